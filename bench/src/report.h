/* SPDX-License-Identifier: MIT */
// The figures of one run: printed as they come, then written as CSV and as
// the markdown table of docs/performance.md.
#pragma once

#include <string>
#include <vector>

namespace bench {

enum class Bound { Below, AtMost, AtLeast };

struct Row {
    int figure = 0;
    std::string series;
    std::string measure;
    double value = 0;
    std::string unit;
    std::string target;   // empty for a plain figure
    std::string verdict;  // "holds" / "missed" for a target
};

class Report {
public:
    void value(int figure, const std::string& series, const std::string& measure, double value,
               const std::string& unit);
    // A figure with a target: value compared against limit.
    void target(int figure, const std::string& series, const std::string& measure, double value,
                const std::string& unit, Bound bound, double limit);
    void note(const std::string& text);

    const std::vector<Row>& rows() const { return rows_; }
    bool writeCsv(const std::string& path) const;
    bool writeMarkdown(const std::string& path) const;

private:
    void add(Row row);

    std::vector<Row> rows_;
    std::vector<std::string> notes_;
};

const char* figureTitle(int figure);

}  // namespace bench
