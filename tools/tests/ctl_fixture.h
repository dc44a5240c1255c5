/* SPDX-License-Identifier: MIT */
// A fresh simulated MCU per test, and krm5830ctl pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ctl_run.h"
#include "sim_process.h"

namespace krm5830ctl::testing {

using Json = nlohmann::json;

class CtlTest : public ::testing::Test {
protected:
    RunOptions options() const { return onPort(sim.linkPath()); }
    RunResult ctl(const std::vector<std::string>& args) const { return runCtl(args, options()); }

    // One control line; the reply's value after "OK ".
    std::string control(const std::string& line) {
        const std::string reply = sim.command(line);
        EXPECT_EQ(reply.rfind("OK", 0), 0u) << line << " -> " << reply;
        return reply.size() > 3 ? reply.substr(3) : "";
    }
    long simValue(const std::string& name) { return std::stol(control("get " + name), nullptr, 0); }

    static Json parse(const RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(r.out);
    }

    krm5830::testing::SimProcess sim;
};

// A private link name for a line that goes away and comes back.
struct LinkDir {
    std::string dir = [] {
        char pattern[] = "/tmp/krm5830-ctl-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "");
    }();
    std::string link = dir + "/mcu";
    ~LinkDir() { std::filesystem::remove_all(dir); }
};

// Run output, for assertion messages.
inline std::string describe(const RunResult& r) {
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

}  // namespace krm5830ctl::testing
