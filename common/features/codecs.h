/* SPDX-License-Identifier: MIT */
// Value kinds: how one field's code is shown, written as JSON and typed by a
// user. Codes are the library's integers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krm5830ctl {

using Json = nlohmann::ordered_json;

class Codec {
public:
    virtual ~Codec() = default;
    virtual std::string text(int code) const = 0;
    virtual Json json(int code) const = 0;
    // The code for what the user typed; nullopt when it is not a value of this kind.
    virtual std::optional<int> parse(std::string_view word) const = 0;
    // Whether `code` may be sent to the device.
    virtual bool accepts(int code) const = 0;
    // The accepted forms, for error messages and help ("off or on (or 0-1)").
    virtual std::string accepted() const = 0;
    // Words offered by shell completion.
    virtual std::vector<std::string> words() const { return {}; }
};

// Codes with names. The first spelling is the one shown; JSON gets `json`.
struct NamedCode {
    int code;
    std::string name;
    Json json;
    std::vector<std::string> spellings = {};
};

class NamedCodec : public Codec {
public:
    // `numeric`: the bare codes are accepted as input too.
    NamedCodec(std::vector<NamedCode> names, bool numeric);
    std::string text(int code) const override;
    Json json(int code) const override;
    std::optional<int> parse(std::string_view word) const override;
    bool accepts(int code) const override;
    std::string accepted() const override;
    std::vector<std::string> words() const override;
    // Every code with its names, in code order.
    const std::vector<NamedCode>& codes() const { return names_; }

protected:
    const NamedCode* find(int code) const;

private:
    std::vector<NamedCode> names_;
    bool numeric_;
};

// Named codes that are lengths of time ("5min", "1 Hour", "20 sec").
class DurationCodec : public NamedCodec {
public:
    explicit DurationCodec(const std::vector<int>& secondsByCode);
    std::optional<int> parse(std::string_view word) const override;

private:
    std::vector<int> seconds_;
};

// The startup/shutdown voltage pairs; accepts either system's pair or the code.
class StartupShutdownCodec : public NamedCodec {
public:
    StartupShutdownCodec();
    std::optional<int> parse(std::string_view word) const override;
};

// Plain integers, optionally with a unit suffix ("30s") and a display format.
class NumberCodec : public Codec {
public:
    NumberCodec(int min, int max, std::string unit = {}, std::string format = "%d");
    std::string text(int code) const override;
    Json json(int code) const override;
    std::optional<int> parse(std::string_view word) const override;
    bool accepts(int code) const override;
    std::string accepted() const override;
    int min() const { return min_; }
    int max() const { return max_; }
    const std::string& unit() const { return unit_; }

private:
    int min_, max_;
    std::string unit_, format_;
};

// Millivolts shown as volts with one decimal.
class VoltageCodec : public NumberCodec {
public:
    VoltageCodec() : NumberCodec(0, 0) {}
    std::string text(int millivolts) const override;
};

// A revision index shown as a letter: 0 is A.
class RevisionCodec : public NumberCodec {
public:
    RevisionCodec() : NumberCodec(0, 0) {}
    std::string text(int code) const override;
    Json json(int code) const override;
};

// A time of day packed as hour * 3600 + minute * 60 + second. A time the
// device reports out of range keeps its raw fields instead (fromDevice): shown
// as undefined(99:99:255), never taken for a real time nor written back.
class TimeOfDayCodec : public Codec {
public:
    static int pack(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }
    static int fromDevice(int hour, int minute, int second);
    static int hour(int code) { return code / 3600; }
    static int minute(int code) { return code / 60 % 60; }
    static int second(int code) { return code % 60; }

    std::string text(int code) const override;
    Json json(int code) const override;
    std::optional<int> parse(std::string_view word) const override;
    bool accepts(int code) const override;
    std::string accepted() const override;
};

// The value kinds of the feature table.
namespace kinds {
extern const NamedCodec onOff;          // on/off flags, JSON booleans
extern const NamedCodec level;          // low/high
extern const NamedCodec ledColour;      // off/orange/green
extern const NamedCodec simCard;        // SIM 1 or 2 (bit 0 or 1)
extern const NamedCodec slotMode;       // what a shared PCIe connector carries
extern const NamedCodec powerType;
extern const DurationCodec delayOff;
extern const DurationCodec delayOn;
extern const StartupShutdownCodec startupShutdown;
extern const NumberCodec watchdogTimeout;
extern const NumberCodec byteValue;     // 0-255 read-only numbers
extern const NumberCodec mcuVersion;
extern const VoltageCodec voltage;
extern const RevisionCodec revision;
extern const TimeOfDayCodec timeOfDay;
}  // namespace kinds

// Lower case, for comparing what users type.
std::string lowered(std::string_view s);
// A whole decimal integer, or nullopt.
std::optional<long> parseInteger(std::string_view s);

}  // namespace krm5830ctl
