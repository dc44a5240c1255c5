/* SPDX-License-Identifier: MIT */
// `krm5830ctl session` as a real process, spoken to as a program would: JSON
// lines written to its standard input, replies matched by id, events kept
// apart in the order they came.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <optional>
#include <string>

#include "ctl_run.h"

namespace krm5830ctl::testing {

class SessionClient {
public:
    using Json = nlohmann::json;

    explicit SessionClient(RunOptions options) : process_(ctlArgv({"session"}), withInput(std::move(options))) {}

    // The next object it writes, whatever it is; nullopt when none comes within `bound`.
    std::optional<Json> next(std::chrono::milliseconds bound = kBound) {
        const auto line = process_.readLine(bound);
        if (!line) return std::nullopt;
        try {
            return Json::parse(*line);
        } catch (const Json::exception&) {
            ADD_FAILURE() << "not a JSON line: " << *line;
            return Json(nullptr);
        }
    }

    bool sendLine(const std::string& line) { return process_.write(line + "\n"); }

    // The reply to `request`; events that come first are kept for event().
    Json call(const Json& request) {
        EXPECT_TRUE(sendLine(request.dump()));
        return replyTo(request["id"]);
    }
    Json replyTo(const Json& id) {
        while (auto object = next()) {
            if (object->contains("event")) {
                events_.push_back(*object);
                continue;
            }
            if ((*object)["id"] == id) return *object;
            ADD_FAILURE() << "reply out of order: " << object->dump() << " while waiting for " << id.dump();
        }
        ADD_FAILURE() << "no reply to " << id.dump();
        return Json(nullptr);
    }

    // The next event named `name`, skipping other events; replies are not expected meanwhile.
    std::optional<Json> event(const std::string& name, std::chrono::milliseconds bound = kBound) {
        while (!events_.empty()) {
            Json e = events_.front();
            events_.pop_front();
            if (e["event"] == name) return e;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto object = next(left);
            if (!object) break;
            if ((*object)["event"] == name) return object;
            EXPECT_TRUE(object->contains("event")) << "unexpected reply " << object->dump();
        }
        return std::nullopt;
    }

    ChildProcess& process() { return process_; }

    // Closes its input and waits for the end.
    RunResult finish() {
        process_.closeInput();
        return process_.wait();
    }

private:
    static RunOptions withInput(RunOptions options) {
        options.input = true;
        return options;
    }

    ChildProcess process_;
    std::deque<Json> events_;
};

}  // namespace krm5830ctl::testing
