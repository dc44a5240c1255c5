// SPDX-License-Identifier: MIT
// krm5830d: owns the MCU's serial line and shares it with local programs.
#include <cstdio>
#include <exception>

#include "listeners.h"
#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    const auto options = krm5830d::parseOptions(argc, argv, exitCode);
    if (!options) return exitCode;
    try {
        krm5830d::Server server(*options, krm5830d::openListeners(*options));
        return server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krm5830d: %s\n", e.what());
        return 1;
    }
}
