/* SPDX-License-Identifier: MIT */
// krm5830-power as a real process against the simulated MCU, with the test
// as its service manager (NOTIFY_SOCKET) and a shell command as its action
// that counts its runs in a file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ctl_run.h"
#include "notify_listener.h"
#include "sim_process.h"

namespace krm5830power::testing {

using krm5830::testing::NotifyListener;
using krm5830ctl::testing::ChildProcess;
using krm5830ctl::testing::RunOptions;
using krm5830ctl::testing::RunResult;

inline std::vector<std::string> powerArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRM5830_POWER_PATH, "--config", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline std::string describe(const RunResult& r) {
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PowerTest : public ::testing::Test {
protected:
    PowerTest() {
        char templ[] = "/tmp/krm5830-power-test-XXXXXX";
        dir_ = ::mkdtemp(templ);
        actionsPath_ = dir_ + "/actions";
    }
    ~PowerTest() override { std::filesystem::remove_all(dir_); }

    RunOptions options() const {
        RunOptions o;
        o.env["KRM5830_PORT"] = sim.linkPath();
        o.env["NOTIFY_SOCKET"] = notify.path();
        o.env["RUNTIME_DIRECTORY"] = dir_;  // where the key-off is kept across restarts
        return o;
    }
    // The action: appends a line to the actions file.
    std::vector<std::string> countingAction() const {
        return {"--action-command", "/bin/sh -c 'echo run >> " + actionsPath_ + "'"};
    }
    // Quick times and the counting action, plus `args`.
    std::vector<std::string> quickArgs(std::vector<std::string> args) const {
        std::vector<std::string> all = {"--poll-interval", "0.1", "--debounce", "0.2", "--retry-interval", "0.2"};
        const auto action = countingAction();
        all.insert(all.end(), action.begin(), action.end());
        all.insert(all.end(), args.begin(), args.end());
        return powerArgv(all);
    }
    int actionRuns() const {
        std::ifstream in(actionsPath_);
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    const std::string& dir() const { return dir_; }

    void control(const std::string& line) {
        const std::string reply = sim.command(line);
        EXPECT_EQ(reply.rfind("OK", 0), 0u) << line << " -> " << reply;
    }
    // Ends the service as systemd would and returns how it went; it ends
    // cleanly (a sanitizer report would change the status).
    static RunResult stop(ChildProcess& service) {
        service.signal(SIGTERM);
        RunResult result = service.wait();
        EXPECT_EQ(result.status, 0) << describe(result);
        return result;
    }

    krm5830::testing::SimProcess sim;
    NotifyListener notify;

private:
    std::string dir_;
    std::string actionsPath_;
};

}  // namespace krm5830power::testing
