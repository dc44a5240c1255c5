// SPDX-License-Identifier: MIT
// gsensor read, write, dump and watch: raw access to the acceleration sensor.
#include <krm5830.h>

#include <array>
#include <climits>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "device.h"
#include "event_loop.h"
#include "gsensor_data.h"
#include "gsensor_registers.h"
#include "number_options.h"
#include "render.h"
#include "timestamp.h"

namespace krm5830ctl {

namespace {

// Builds the `gsensor` command with its read, write, dump and watch subcommands. Parsing and
// device access are kept apart: each subcommand's callback checks its arguments and only stores a
// closure in the caller's action. When that closure runs, it calls one of the run functions, which
// opens a Session for the length of the transfer. Read and dump share one printer, which takes
// runs of consecutive registers and writes either a table or a JSON document.
constexpr GsensorRegister kReserved{-1, "Reserved", "-", "Reserved; do not access"};

// Addresses without a table entry fall back to kReserved, so callers need no null check. That
// entry's own address is -1, which is why the printers show the address they were given.
const GsensorRegister& describe(int address) {
    const GsensorRegister* r = findGsensorRegister(address);
    return r ? *r : kReserved;
}

[[noreturn]] void usage(const std::string& message) { throw CtlError(ExitStatus::Usage, message); }

// `lowest` is 0 for reading and 1 for writing, so register 0 can be read but is refused as a write
// target.
int registerArgument(const std::string& word, int lowest) {
    const auto address = parseGsensorRegister(word);
    if (!address || *address < lowest)
        usage("invalid register '" + word + "': expected " + std::to_string(lowest) +
              "-57 as a number (45 or 0x2D) or a register name (POWER_CTL)");
    return *address;
}

Json registerJson(int address, const uint8_t* value) {
    const GsensorRegister& r = describe(address);
    Json j = Json::object();
    j["address"] = address;
    j["name"] = r.name;
    j["access"] = r.access;
    j["description"] = r.description;
    // A null pointer becomes JSON null, keeping the key present. Both branches are spelled as Json
    // because the conditional needs one common type.
    j["value"] = value ? Json(*value) : Json(nullptr);
    return j;
}

std::string registerLine(const std::string& num, const GsensorRegister& r, const std::string& value) {
    char line[160];
    // The widths are minimums, so a longer name shifts the later columns; a line beyond 159
    // characters is cut by snprintf.
    std::snprintf(line, sizeof line, "%-5s %-15s %-4s %-5s %s", num.c_str(), r.name, r.access, value.c_str(),
                  r.description);
    return line;
}

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Each run pairs a first address with its consecutive values, so value i belongs to register first
// + i: in a run starting at 29, the second value is register 30. `reservedRow` affects only the
// table; JSON lists just the registers that were read.
void printRegisters(const std::vector<std::pair<int, std::vector<uint8_t>>>& runs, bool json, bool reservedRow) {
    if (json) {
        Json doc = jsonDocument();
        Json registers = Json::array();
        for (const auto& [first, values] : runs)
            for (size_t i = 0; i < values.size(); ++i) registers.push_back(registerJson(first + int(i), &values[i]));
        doc["gsensor"] = {{"registers", registers}};
        printLine(jsonText(doc, 2));
        return;
    }
    // The header goes through the same formatter as the rows, so its columns stay aligned with
    // them. The 0 address in this temporary entry is never printed.
    printLine(registerLine("Num", {0, "Name", "Type", "Description"}, "Value"));
    for (const auto& [first, values] : runs) {
        for (size_t i = 0; i < values.size(); ++i) {
            const int address = first + int(i);
            printLine(registerLine(std::to_string(address), describe(address), hexByte(values[i])));
        }
        // The gap row follows the run that starts at register 0, which puts it between that
        // register and the configuration block.
        if (reservedRow && first == 0) printLine(registerLine("1~28", kReserved, ""));
    }
}

ExitStatus runRead(int address, int count, bool json) {
    Session session;
    printRegisters({{address, readGsensorRegisters(address, count)}}, json, false);
    return ExitStatus::Ok;
}

ExitStatus runDump(bool json) {
    Session session;
    constexpr int kFirstConfig = 29;
    auto id = readGsensorRegisters(0, 1);
    // Two reads step over registers 1 to 28, which must not be accessed. With the last register at
    // 57, this one fetches 57 - 29 + 1 = 29 values.
    auto config = readGsensorRegisters(kFirstConfig, kGsensorLastRegister - kFirstConfig + 1);
    printRegisters({{0, std::move(id)}, {kFirstConfig, std::move(config)}}, json, true);
    return ExitStatus::Ok;
}

ExitStatus runWrite(int address, const std::vector<uint8_t>& bytes) {
    Session session;
    writeGsensorRegisters(address, bytes);
    return ExitStatus::Ok;
}

struct AxesOptions {
    double interval = 0.2;
    long count = 0;  // 0: until interrupted
    bool json = false;
};

ExitStatus runAxes(const AxesOptions& options) {
    EventLoop loop;  // before Connect, see event_loop.h
    Session session;
    // Rounded to whole milliseconds: the default 0.2 gives 200, and the smallest accepted
    // interval, 0.01, gives 10.
    const auto period = std::chrono::milliseconds(std::lround(options.interval * 1000));
    for (long n = 0; options.count == 0 || n < options.count; ++n) {
        // The wait comes before every reading except the first, so output starts at once and
        // nothing is waited for after the last: a count of 3 waits twice. A stop event leaves the
        // loop and still counts as success.
        if (n > 0 && loop.wait(period) == EventLoop::Event::Stop) break;
        const GsensorAxes a = readGsensorAxes();
        const std::string time = isoLocalTime(std::chrono::system_clock::now());
        if (options.json) {
            printLine(jsonText(Json{{"time", time}, {"x", a.x}, {"y", a.y}, {"z", a.z}}));
        } else {
            printLine(time + " x=" + std::to_string(a.x) + " y=" + std::to_string(a.y) + " z=" + std::to_string(a.z));
        }
    }
    return ExitStatus::Ok;
}

}  // namespace

void addGsensorCommand(CLI::App& app, Action& action) {
    auto* gsensor = app.add_subcommand("gsensor", "Read and write the acceleration sensor's registers");
    gsensor->require_subcommand(1);

    {
        auto* cmd = gsensor->add_subcommand("read", "Read COUNT registers from REG (default 1)");
        // The option targets are shared because parsing happens after this function has returned.
        // The callback's copies of the pointers keep them alive; `action` is captured by
        // reference, so the caller's object must outlive the parse.
        auto reg = std::make_shared<std::string>();
        auto count = std::make_shared<int>(1);
        auto json = std::make_shared<bool>(false);
        cmd->add_option("REG", *reg, "Register 0-57: 45, 0x2D or POWER_CTL")->required();
        cmd->add_option("COUNT", *count, "Number of registers, up to the last one (57)")
            ->check(wholeNumber(1, kGsensorLastRegister + 1));
        cmd->add_flag("--json", *json, "Print JSON (schema in the README)");
        cmd->callback([&action, reg, count, json] {
            const int address = registerArgument(*reg, 0);
            // The option's own check can't know REG, so the limit that depends on it is applied
            // here. From register 45 at most 57 - 45 + 1 = 13 registers remain, and a COUNT of 14
            // is a usage error.
            if (*count < 1 || *count > kGsensorLastRegister - address + 1)
                usage("invalid COUNT " + std::to_string(*count) + ": expected 1-" +
                      std::to_string(kGsensorLastRegister - address + 1) + " from register " + std::to_string(address));
            action = [address, count = *count, json] { return runRead(address, count, *json); };
        });
    }
    {
        auto* cmd = gsensor->add_subcommand("write", "Write BYTEs to consecutive registers from REG");
        auto reg = std::make_shared<std::string>();
        auto words = std::make_shared<std::vector<std::string>>();
        cmd->add_option("REG", *reg, "Register 1-57: 45, 0x2D or POWER_CTL")->required();
        cmd->add_option("BYTE", *words, "Values 0-255: 10 or 0x0A")->required();
        cmd->callback([&action, reg, words] {
            const int address = registerArgument(*reg, 1);
            // The last register touched is address + size - 1: 8 bytes from register 50 end at 57
            // and pass, 9 would reach 58 and are refused. The size limit is tested first, before
            // the size is narrowed to int.
            if (words->size() > size_t(kGsensorMaxWrite) || address + int(words->size()) - 1 > kGsensorLastRegister)
                usage("too many bytes: " + std::to_string(words->size()) + " from register " + std::to_string(address) +
                      " go past the last register (57)");
            // Every word is converted before the action is stored, so one bad byte rejects the
            // whole command with no register written.
            std::vector<uint8_t> bytes;
            for (const auto& w : *words) {
                const auto b = parseByte(w);
                if (!b) usage("invalid byte '" + w + "': expected 0-255, decimal or 0x-prefixed hex (10 or 0x0A)");
                bytes.push_back(static_cast<uint8_t>(*b));
            }
            action = [address, bytes] { return runWrite(address, bytes); };
        });
    }
    {
        auto* cmd = gsensor->add_subcommand("dump", "Show the register table with the current values");
        auto json = std::make_shared<bool>(false);
        cmd->add_flag("--json", *json, "Print JSON (schema in the README)");
        // The outer lambda runs during parsing and only stores the inner one, which reads the flag
        // when the action is run.
        cmd->callback([&action, json] { action = [json] { return runDump(*json); }; });
    }
    {
        auto* cmd = gsensor->add_subcommand("watch", "Print the X, Y and Z readings until interrupted");
        auto options = std::make_shared<AxesOptions>();
        cmd->add_option("--interval", options->interval, "Seconds between readings")
            ->capture_default_str()
            ->check(finiteNumber(0.01, 3600.0));
        cmd->add_option("--count", options->count, "Stop after this many readings (0: never)")
            ->capture_default_str()
            ->check(wholeNumber(0, LLONG_MAX));
        cmd->add_flag("--json", options->json, "One JSON object per line (schema in the README)");
        cmd->callback([&action, options] { action = [options] { return runAxes(*options); }; });
    }
}

}  // namespace krm5830ctl
