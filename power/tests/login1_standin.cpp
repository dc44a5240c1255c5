// SPDX-License-Identifier: MIT
// A stand-in for systemd-logind on a private bus, for tests: owns
// org.freedesktop.login1, answers Manager.PowerOff(b) and writes one line per
// call ("PowerOff interactive=false", "... refused", "... unanswered") to a
// record file. The first --hang calls get no answer at all; the first
// --refuse calls after them get an AccessDenied error, as logind gives when
// polkit says no. Prints READY once the name is owned; SIGTERM ends it.
#include <systemd/sd-bus.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

struct Standin {
    std::string recordPath;
    int refusalsLeft = 0;
    int hangsLeft = 0;
};

int powerOff(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& standin = *static_cast<Standin*>(userdata);
    int interactive = 0;
    if (const int r = sd_bus_message_read(call, "b", &interactive); r < 0) return r;
    const bool hang = standin.hangsLeft > 0;
    const bool refuse = !hang && standin.refusalsLeft > 0;
    {
        std::ofstream record(standin.recordPath, std::ios::app);
        record << "PowerOff interactive=" << (interactive ? "true" : "false") << (refuse ? " refused" : "")
               << (hang ? " unanswered" : "") << "\n";
    }
    if (hang) {
        --standin.hangsLeft;
        return 1;  // handled, and never answered
    }
    if (refuse) {
        --standin.refusalsLeft;
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "stand-in refuses to power off");
    }
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("PowerOff", "b", "", powerOff, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int r) {
    std::cerr << "login1-standin: " << what << ": " << std::strerror(-r) << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Stand-in logind for tests"};
    std::string address;
    Standin standin;
    app.add_option("--address", address, "Bus address")->required();
    app.add_option("--record", standin.recordPath, "File that gets one line per PowerOff call")->required();
    app.add_option("--refuse", standin.refusalsLeft, "Refuse this many calls first");
    app.add_option("--hang", standin.hangsLeft, "Leave this many calls unanswered first");
    CLI11_PARSE(app, argc, argv);

    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return fail("sd_bus_new", r);
    if ((r = sd_bus_set_address(bus, address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus, 1)) < 0 ||
        (r = sd_bus_start(bus)) < 0)
        return fail("connect", r);
    if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      kManager, &standin)) < 0)
        return fail("add object", r);
    if ((r = sd_bus_request_name(bus, "org.freedesktop.login1", 0)) < 0) return fail("request name", r);
    std::cout << "READY" << std::endl;
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return fail("process", r);
        if (r > 0) continue;
        if ((r = sd_bus_wait(bus, UINT64_MAX)) < 0) return fail("wait", r);
    }
}
