// SPDX-License-Identifier: MIT
#include "session_requests.h"

#include <krm5830.h>

#include <functional>
#include <map>
#include <set>

#include "exit_status.h"
#include "feature_table.h"
#include "gsensor_data.h"
#include "gsensor_registers.h"
#include "render.h"
#include "session_describe.h"
#include "set_request.h"

namespace krm5830ctl {

namespace {

// A request that cannot be served; `code` is a word or the library's result.
struct RequestError {
    Json code;
    std::string message;
};

[[noreturn]] void fail(const char* code, const std::string& message) { throw RequestError{code, message}; }
[[noreturn]] void badRequest(const std::string& message) { fail("bad-request", message); }

// Serves one parsed request. run() picks the handler from 'op'. Each handler looks up its members,
// calls rejectUnknownMembers(), and sends its library calls through onLink(). Failures leave as
// RequestError or CtlError, which handleRequest() turns into an error reply.
class Request {
public:
    Request(const Json& body, Access access) : body_(body), access_(access) {}

    Json run();
    std::optional<int> libraryResult() const { return libraryResult_; }

private:
    // Members of the request, checked by type.
    const Json* member(const char* name) const {
        // The name is recorded even when the member is absent, because used_ is the list of names
        // this op understands. rejectUnknownMembers() compares against it, so a handler must look
        // up every optional member before calling that.
        used_.insert(name);
        const auto it = body_.find(name);
        // The pointer goes into body_, so it stays good as long as the caller's JSON object is
        // neither changed nor destroyed.
        return it == body_.end() ? nullptr : &*it;
    }
    const Json& required(const char* name) const {
        const Json* value = member(name);
        if (!value) badRequest(std::string("'") + name + "' is missing");
        return *value;
    }
    std::string text(const char* name) const {
        const Json& value = required(name);
        if (!value.is_string()) badRequest(std::string("'") + name + "' must be a string");
        return value.get<std::string>();
    }
    void rejectUnknownMembers() const {
        for (const auto& [key, value] : body_.items())
            if (!used_.count(key)) badRequest("unknown member '" + key + "'");
    }

    // A library call (or several); its outcome tells the session about the line.
    template <typename F>
    auto onLink(F&& f) -> decltype(f()) {
        // f must return a value, since the result is held in a variable before it is passed on.
        // Callers with nothing to return give back 0.
        try {
            auto result = f();
            libraryResult_ = KRM5830_OK;
            return result;
        } catch (const CtlError& e) {
            // A refusal counts as KRM5830_OK because the MCU did answer, so the line works. Other
            // errors hand over the library's own result. An exception that is not a CtlError
            // passes through and leaves libraryResult_ as it was.
            libraryResult_ = e.status() == ExitStatus::Refused ? KRM5830_OK : e.result();
            throw;
        }
    }
    // Called after a handler has checked its request and before its onLink(), so a read-only
    // session still hears about malformed input first, and a denied change leaves libraryResult_
    // unset.
    void requireFullAccess(const std::string& what) const {
        if (access_ == Access::ReadOnly)
            fail("read-only", what + ": this session uses krm5830d's read-only socket; nothing was sent");
    }

    Json get();
    Json set();
    Json gsensorRead();
    Json gsensorWrite();
    Json gsensorAxes();
    Json wholeConfig(const WholeConfigCommand& command);

    const Json& body_;
    Access access_;
    // Starts with the two members that belong to every request. It is mutable because the const
    // lookups add to it.
    mutable std::set<std::string> used_ = {"id", "op"};
    // Each onLink() overwrites this, so after several calls it holds the outcome of the last one.
    std::optional<int> libraryResult_;
};

Target targetNamed(const std::string& name) {
    const auto target = findTarget(name);
    if (!target) fail("unknown-feature", "unknown feature '" + name + "'");
    return *target;
}

// The raw codes behind a reading, keyed by each field's jsonKey. values runs parallel to
// feature.fields, so the index must stay the field's own even when target.field narrows the output
// to one entry.
Json codesJson(const Target& target, const Values& values) {
    Json codes = Json::object();
    const Feature& feature = *target.feature;
    for (size_t i = 0; i < feature.fields.size(); ++i) {
        if (target.field && *target.field != i) continue;
        std::visit([&](const auto& raw) { codes[feature.fields[i].jsonKey] = raw; }, values[i]);
    }
    return codes;
}

// {"value": ..., "codes": ...} of one reading.
Json readingReply(const Target& target, const Values& values) {
    return {{"value", readingJson(target, values)}, {"codes", codesJson(target, values)}};
}

Json errorJson(const CtlError& e) {
    // Decides between a numeric code and a word. A nonzero result, or a status of Refused, NoReply
    // or Port, gives the library's number. A Usage error with result 0 gives "invalid-value", and
    // whatever remains gives "internal".
    const bool fromLibrary = e.result() != 0 || e.status() == ExitStatus::Refused || e.status() == ExitStatus::NoReply ||
                             e.status() == ExitStatus::Port;
    Json code = fromLibrary                        ? Json(e.result())
                : e.status() == ExitStatus::Usage ? Json("invalid-value")
                                                  : Json("internal");
    return {{"code", code}, {"message", e.what()}};
}

// Answers in one of two shapes: a single 'feature' gives its reading directly, while 'features' or
// the name "status" gives a "values" object keyed by name, plus "errors" if some were refused.
Json Request::get() {
    std::vector<std::string> names;
    bool several = true;
    if (const Json* list = member("features")) {
        if (member("feature")) badRequest("give 'feature' or 'features', not both");
        if (!list->is_array() || list->empty()) badRequest("'features' must be an array of names");
        for (const auto& name : *list) {
            if (!name.is_string()) badRequest("'features' must be an array of names");
            names.push_back(name.get<std::string>());
        }
    } else if (const std::string name = text("feature"); name == "status") {
        for (const auto& feature : features()) names.push_back(feature.name);
    } else {
        names = {name};
        several = false;
    }
    std::vector<Target> targets;
    // Every name is resolved before the first read, so one unknown name fails the request without
    // touching the link.
    for (const auto& name : names) targets.push_back(targetNamed(name));
    rejectUnknownMembers();

    if (!several) {
        const Target& target = targets.front();
        // With a single feature even a refusal is thrown, and handleRequest() makes it the error
        // of the whole request.
        const Values values = onLink([&] { return inContext("get " + names.front() + ": ", target.feature->read); });
        Json reply = {{"feature", names.front()}};
        reply.update(readingReply(target, values));
        return reply;
    }
    // As status reads: a refusal is that feature's error, a silent MCU ends the request.
    Json values = Json::object(), errors = Json::object();
    for (size_t i = 0; i < targets.size(); ++i) {
        try {
            // Results are stored under the name as requested, so a name listed twice is read twice
            // and the later reading replaces the earlier one.
            values[names[i]] = readingReply(targets[i], onLink([&] { return targets[i].feature->read(); }));
        } catch (const CtlError& e) {
            // Anything but a refusal ends the request here, and the values read so far are dropped
            // with it.
            if (e.status() != ExitStatus::Refused) throw;
            errors[names[i]] = errorJson(e);
        }
    }
    Json reply = {{"values", values}};
    // "errors" appears just when something was refused. If all features were refused, the reply is
    // still ok, with an empty "values".
    if (!errors.empty()) reply["errors"] = errors;
    return reply;
}

std::optional<size_t> fieldByNameOrKey(const Feature& feature, const std::string& name) {
    for (size_t i = 0; i < feature.fields.size(); ++i)
        if (feature.fields[i].name == name || feature.fields[i].jsonKey == name) return i;
    return std::nullopt;
}

// A JSON value as a user would type it, for the same checks as the command line.
std::string typedWord(const std::string& field, const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Integers become decimal text, so 30 is handled like a typed "30". A JSON fraction such as
    // 11.5 matches none of these branches and is a bad request, but the string "11.5" is accepted.
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_string()) return value.get<std::string>();
    badRequest("value of '" + field + "' must be a string, an integer or a boolean");
}

// Takes either 'values', which are words parsed by the Assigner, or 'codes', which are raw
// integers checked here against the field's codec. Both end in applySet() and a read-back of the
// target.
Json Request::set() {
    const std::string name = text("feature");
    const Target target = targetNamed(name);
    const Feature& feature = *target.feature;
    const Json* values = member("values");
    const Json* codes = member("codes");
    // The two negations are equal when both members are present and also when both are absent, so
    // exactly one must be given.
    if (!values == !codes) badRequest("give 'values' or 'codes'");
    const Json& given = values ? *values : *codes;
    if (!given.is_object() || given.empty()) badRequest(std::string("'") + (values ? "values" : "codes") +
                                                        "' must be an object of FIELD: VALUE");
    rejectUnknownMembers();
    const bool writable = target.field ? feature.writable(*target.field) : feature.writable();
    if (!writable) fail("invalid-value", "set " + name + ": " + name + " is read-only");

    Assigner assigner(target);
    Codes byCode;
    for (const auto& [key, value] : given.items()) {
        const auto index = fieldByNameOrKey(feature, key);
        // A jsonKey is translated to the field's name for the Assigner. A key that matches no
        // field is passed on unchanged.
        const std::string fieldName = index ? feature.fields[*index].name : key;
        if (values) {
            try {
                // typedWord() reports a wrong JSON type with a RequestError, which the handler
                // below does not catch, so it keeps its "bad-request" code. CtlErrors from the
                // Assigner become "invalid-value".
                assigner.named(fieldName, typedWord(key, value));
            } catch (const CtlError& e) {
                fail("invalid-value", e.what());
            }
            continue;
        }
        // When the target is a single field, naming another field of the same feature is refused
        // as well, even if that one is writable.
        if (!index || !feature.writable(*index) || (target.field && *target.field != *index))
            fail("invalid-value", "set " + name + ": no settable field '" + key + "'; fields: " + fieldList(feature));
        const Field& field = feature.fields[*index];
        if (!value.is_number_integer()) badRequest("code of '" + key + "' must be an integer");
        const long long code = value.get<long long>();
        // The range is tested while the code is still a long long, before the cast. Otherwise
        // 4294967297 would shrink to 1 and could be accepted as a different code.
        if (code < INT32_MIN || code > INT32_MAX || !field.codec->accepts(static_cast<int>(code)))
            fail("invalid-value", "set " + name + ": invalid code " + std::to_string(code) + " for " + field.name +
                                      ": expected " + field.codec->accepted());
        // A field answers to both its name and its jsonKey, so two different keys in one object
        // can lead to the same index.
        if (byCode.count(*index)) fail("invalid-value", "set " + name + ": " + field.name + " is given twice");
        byCode[*index] = static_cast<int>(code);
    }
    requireFullAccess("set " + name);
    onLink([&] {
        // A Usage error is turned into a RequestError inside the onLink() call. onLink() catches
        // just CtlError, so this case records no library result, while the rethrown errors below
        // do get recorded.
        try {
            applySet(target, values ? assigner.codes() : byCode);
        } catch (const CtlError& e) {
            // A value the MCU holds that cannot be written back: name it too.
            if (e.status() == ExitStatus::Usage) fail("invalid-value", e.what());
            throw;
        }
        return 0;
    });
    // Read back, as the dialog program does after every set.
    Json reply = {{"feature", name}};
    // The setting has been applied by now, so a failed read-back must not turn the reply into an
    // error. It is reported as "read_error" beside ok, and libraryResult_ then reflects the failed
    // read.
    try {
        reply.update(readingReply(target, onLink([&] { return inContext("get " + name + ": ", feature.read); })));
    } catch (const CtlError& e) {
        reply["read_error"] = errorJson(e);
    }
    return reply;
}

// Accepts a register number or name and returns its address, which is at least lowest: 0 for reads
// and 1 for writes. A number out of range leaves address empty and gets the same message as one
// below lowest.
int registerMember(const Json& value, int lowest) {
    std::optional<int> address;
    if (value.is_number_integer()) {
        const long long n = value.get<long long>();
        if (n >= 0 && n <= kGsensorLastRegister) address = static_cast<int>(n);
    } else if (value.is_string()) {
        address = parseGsensorRegister(value.get<std::string>());
    } else {
        badRequest("'register' must be a number or a register name");
    }
    if (!address || *address < lowest)
        fail("invalid-value", "invalid register " + value.dump() + ": expected " + std::to_string(lowest) +
                                  "-57 or a register name (POWER_CTL)");
    return *address;
}

Json Request::gsensorRead() {
    const int address = registerMember(required("register"), 0);
    long long count = 1;
    if (const Json* c = member("count")) {
        if (!c->is_number_integer()) badRequest("'count' must be an integer");
        count = c->get<long long>();
    }
    rejectUnknownMembers();
    // A read may not run past the last register. With 57 as the last one, as the messages give it,
    // address 55 leaves 57 - 55 + 1 = 3 registers, and kGsensorMaxRead caps the result for lower
    // addresses.
    const int most = std::min(kGsensorMaxRead, kGsensorLastRegister - address + 1);
    // count is still a long long here. Once it is within 1 to most, the cast to int below cannot
    // lose anything.
    if (count < 1 || count > most)
        fail("invalid-value", "invalid count " + std::to_string(count) + ": expected 1-" + std::to_string(most) +
                                  " from register " + std::to_string(address));
    const auto bytes =
        onLink([&] { return inContext("gsensor read: ", [&] { return readGsensorRegisters(address, int(count)); }); });
    return {{"register", address}, {"bytes", bytes}};
}

Json Request::gsensorWrite() {
    const int address = registerMember(required("register"), 1);
    const Json& list = required("bytes");
    rejectUnknownMembers();
    if (!list.is_array() || list.empty()) badRequest("'bytes' must be an array of values 0-255");
    std::vector<uint8_t> bytes;
    for (const auto& b : list) {
        // The type test comes first, so the numeric comparisons run on integers alone, and the
        // cast below is exact.
        if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
            fail("invalid-value", "invalid byte " + b.dump() + ": expected 0-255");
        bytes.push_back(static_cast<uint8_t>(b.get<int>()));
    }
    // The last byte lands on address + size - 1. Two bytes from register 56 end on 57 and pass,
    // while three would end on 58 and are refused.
    if (bytes.size() > size_t(kGsensorMaxWrite) || address + int(bytes.size()) - 1 > kGsensorLastRegister)
        fail("invalid-value", std::to_string(bytes.size()) + " bytes from register " + std::to_string(address) +
                                  " go past the last register (57)");
    requireFullAccess("gsensor write");
    onLink([&] {
        inContext("gsensor write: ", [&] { writeGsensorRegisters(address, bytes); });
        return 0;
    });
    return Json::object();
}

Json Request::gsensorAxes() {
    rejectUnknownMembers();
    const GsensorAxes a = onLink([] { return inContext("gsensor axes: ", readGsensorAxes); });
    return {{"x", a.x}, {"y", a.y}, {"z", a.z}};
}

Json Request::wholeConfig(const WholeConfigCommand& command) {
    rejectUnknownMembers();
    requireFullAccess(command.name);
    onLink([&] {
        runWholeConfigCommand(command);
        return 0;
    });
    return Json::object();
}

// Dispatches on 'op'. The whole-configuration commands are looked up by name in their own table,
// after the fixed ops have been tried.
Json Request::run() {
    const std::string op = text("op");
    if (op == "describe") {
        // describe makes no onLink() call, so its outcome carries no library result.
        rejectUnknownMembers();
        return describeEverything();
    }
    if (op == "get") return get();
    if (op == "set") return set();
    if (op == "gsensor-read") return gsensorRead();
    if (op == "gsensor-write") return gsensorWrite();
    if (op == "gsensor-axes") return gsensorAxes();
    if (const auto* command = findWholeConfigCommand(op)) return wholeConfig(*command);
    fail("unknown-op", "unknown op '" + op +
                           "'; ops: describe, get, set, gsensor-read, gsensor-write, gsensor-axes, load-defaults, save");
}

Json errorReply(const Json& id, const Json& error) { return {{"id", id}, {"ok", false}, {"error", error}}; }

}  // namespace

Json overlongLineReply() {
    // The line was not parsed, so its id is unknown and the reply carries null.
    return errorReply(nullptr, {{"code", "bad-request"},
                                {"message", "request longer than " + std::to_string(kMaxRequestLine) + " bytes"}});
}

// Until a usable 'id' is found, errors are answered with a null id and no library result. From
// then on every reply repeats the id, and error replies also carry the last library result, so the
// caller learns the state of the line either way.
Outcome handleRequest(const std::string& line, Access access) {
    Json body;
    try {
        body = Json::parse(line);
    } catch (const Json::exception& e) {
        return {errorReply(nullptr, {{"code", "bad-request"}, {"message", std::string("not JSON: ") + e.what()}}), {}};
    }
    if (!body.is_object())
        return {errorReply(nullptr, {{"code", "bad-request"}, {"message", "a request is a JSON object"}}), {}};
    const auto id = body.find("id");
    if (id == body.end() || !(id->is_number() || id->is_string()))
        return {errorReply(nullptr, {{"code", "bad-request"}, {"message", "'id' must be a number or a string"}}), {}};

    // The request keeps a reference to body, which therefore has to outlive it and stay
    // unmodified.
    Request request(body, access);
    try {
        Json reply = {{"id", *id}, {"ok", true}};
        reply.update(request.run());
        return {reply, request.libraryResult()};
    } catch (const RequestError& e) {
        // RequestError does not derive from std::exception, so the last handler would not catch
        // it.
        return {errorReply(*id, {{"code", e.code}, {"message", e.message}}), request.libraryResult()};
    } catch (const CtlError& e) {
        return {errorReply(*id, errorJson(e)), request.libraryResult()};
    } catch (const std::exception& e) {
        return {errorReply(*id, {{"code", "internal"}, {"message", e.what()}}), request.libraryResult()};
    }
}

}  // namespace krm5830ctl
