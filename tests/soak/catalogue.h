/* SPDX-License-Identifier: MIT */
// The library's request exports as the soak drives them: each operation picks
// valid arguments, makes the call and, for a query, says what the outputs
// must be given the simulator's true state.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace krm5830::soak {

// The simulator's true state, read through its control channel.
struct Truth {
    std::function<long(const std::string& field)> field;
    std::function<long(int reg)> gsensorRegister;
};

struct Call {
    int result = 0;
    std::vector<int> outputs;  // a query's outputs, as written by the library
    // A query's correct outputs; empty for a set.
    std::function<std::vector<int>(const Truth&)> expected;
};

struct Operation {
    std::string name;
    bool isSet;
    std::function<Call(std::mt19937&)> run;
};

const std::vector<Operation>& operations();

}  // namespace krm5830::soak
