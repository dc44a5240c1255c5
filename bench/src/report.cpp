// SPDX-License-Identifier: MIT
#include "report.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace bench {

namespace {

// Prints each result as it arrives and keeps it for the CSV and Markdown files. value() and
// target() both build a Row for add(), which prints it and then stores it; only target() fills in
// a bound and a verdict. The console and both files share one number format, while verdicts are
// decided on the unrounded value.
std::string formatValue(double value) {
    std::ostringstream out;
    const double magnitude = value < 0 ? -value : value;
    // Fewer decimals as the number grows: 0.1234 becomes 0.123, 86.81 becomes 86.8 and 150.4
    // becomes 150.
    out << std::fixed << std::setprecision(magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3)
        << value;
    return out.str();
}

std::string boundText(Bound bound, double limit, const std::string& unit) {
    const char* op = bound == Bound::Below ? "< " : bound == Bound::AtMost ? "<= " : ">= ";
    return op + formatValue(limit) + (unit.empty() ? "" : " " + unit);
}

// A NaN, such as 0 divided by 0, fails all three comparisons and so counts as missed.
bool meets(Bound bound, double value, double limit) {
    switch (bound) {
        case Bound::Below: return value < limit;
        case Bound::AtMost: return value <= limit;
        case Bound::AtLeast: return value >= limit;
    }
    return false;
}

}  // namespace

const char* figureTitle(int figure) {
    static const char* const titles[] = {"",
                                         "Floor and peer",
                                         "Library exchange",
                                         "Idle cost",
                                         "Alarm latency",
                                         "Paced line",
                                         "Utility start",
                                         "Shared service"};
    // Slot 0 is blank so that figure numbers index the table directly. The 7 has to grow along
    // with the table.
    return figure >= 1 && figure <= 7 ? titles[figure] : "";
}

void Report::value(int figure, const std::string& series, const std::string& measure, double value,
                   const std::string& unit) {
    add({figure, series, measure, value, unit, "", ""});
}

void Report::target(int figure, const std::string& series, const std::string& measure, double value,
                    const std::string& unit, Bound bound, double limit) {
    // A value of 1.3004 against a limit of 1.3 prints as 1.30 and is still missed.
    add({figure, series, measure, value, unit, boundText(bound, limit, unit),
         meets(bound, value, limit) ? "holds" : "missed"});
}

void Report::note(const std::string& text) {
    notes_.push_back(text);
    std::cout << "    note: " << text << std::endl;
}

void Report::add(Row row) {
    std::cout << "[" << row.figure << "] " << std::left << std::setw(22) << row.series << std::setw(26)
              << row.measure << std::right << std::setw(10) << formatValue(row.value) << " " << std::left
              << std::setw(5) << row.unit;
    if (!row.target.empty()) std::cout << "  target " << row.target << ": " << row.verdict;
    // Alignment sticks to std::cout, unlike setw, so it is put back for later output.
    std::cout << std::right << std::endl;
    rows_.push_back(std::move(row));
}

bool Report::writeCsv(const std::string& path) const {
    std::ofstream out(path);
    // Fields go out unquoted, so names, measures and units must not contain commas.
    out << "figure,series,measure,value,unit,target,verdict\n";
    for (const Row& r : rows_)
        out << r.figure << ',' << r.series << ',' << r.measure << ',' << formatValue(r.value) << ',' << r.unit
            << ',' << r.target << ',' << r.verdict << '\n';
    // A failed open leaves the stream in a failed state and later writes do nothing, so one check
    // at the end covers it.
    return static_cast<bool>(out);
}

bool Report::writeMarkdown(const std::string& path) const {
    std::ofstream out(path);
    out << "| # | Figure | Series | Measure | Value | Target |\n|---|---|---|---|---|---|\n";
    for (const Row& r : rows_) {
        out << "| " << r.figure << " | " << figureTitle(r.figure) << " | " << r.series << " | " << r.measure
            << " | " << formatValue(r.value) << (r.unit.empty() ? "" : " " + r.unit) << " | ";
        if (!r.target.empty()) out << r.target << ": **" << r.verdict << "**";
        out << " |\n";
    }
    // The leading newline makes the blank line between table and list, and then ends each previous
    // note; the last one gets its newline below.
    for (const std::string& n : notes_) out << "\n- " << n;
    if (!notes_.empty()) out << '\n';
    return static_cast<bool>(out);
}

}  // namespace bench
