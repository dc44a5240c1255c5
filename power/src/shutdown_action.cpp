// SPDX-License-Identifier: MIT
#include "shutdown_action.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <variant>

// Shuts the host down in one of two ways and returns the outcome with a text for the log: a
// PowerOff call to logind through sd-bus, or a configured command that is spawned with this
// process's environment and waited for. Both block the caller, the logind call with a time limit
// and the command for as long as it runs. Nothing is kept between calls: a connection or child
// belongs to the one attempt, so a failed attempt can be repeated from the start.
extern char** environ;

namespace krm5830power {

namespace {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

struct PendingCall {
    std::string timeout;  // for the message when logind does not answer
    std::optional<ActionResult> result;
};

int onPowerOffReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& pending = *static_cast<PendingCall*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) {
        pending.result = ActionResult{true, "logind accepted PowerOff"};
    } else if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
        pending.result = ActionResult{false, "logind did not answer PowerOff within " + pending.timeout + " s"};
    } else {
        pending.result = ActionResult{false, "logind refused PowerOff: " + std::string(error->name) + ": " +
                                                 (error->message ? error->message : "")};
    }
    return 0;
}

// Until sd-bus's next timeout (a call's), for poll().
int pollTimeoutMs(sd_bus* bus) {
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    return until <= nowUsec ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUsec + 999) / 1000, 60000));
}

// sd-bus returns errors as negated errno values: -13 is looked up as 13, "Permission denied".
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// A connection to the system bus or to `address`; the error in words on failure.
std::variant<Bus, std::string> openBus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        const int r = sd_bus_open_system(&raw);
        if (r < 0) return "cannot connect to the system bus: " + errnoText(r);
        return Bus(raw);
    }
    int r = sd_bus_new(&raw);
    if (r < 0) return "cannot create a bus connection: " + errnoText(r);
    // Owned from here on, so the error return below releases the connection too.
    Bus bus(raw);
    // The address and the client flag must be set before the start. The flag makes sd-bus register
    // with a bus daemon instead of treating the other end as a direct peer. r keeps the first
    // failure, since || stops there.
    if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
        (r = sd_bus_start(bus.get())) < 0)
        return "cannot connect to the bus at " + address + ": " + errnoText(r);
    return bus;
}

}  // namespace

ActionResult callLogindPowerOff(const std::string& busAddress, Seconds timeout, int cancelFd) {
    auto opened = openBus(busAddress);
    if (auto* error = std::get_if<std::string>(&opened)) return {false, *error};
    Bus bus = std::move(std::get<Bus>(opened));

    sd_bus_message* rawCall = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "PowerOff");
    if (r < 0) return {false, "cannot build the PowerOff call: " + errnoText(r)};
    Message call(rawCall);
    // Not interactive: a service has nobody to ask for a password.
    if ((r = sd_bus_message_append(call.get(), "b", 0)) < 0)
        return {false, "cannot build the PowerOff call: " + errnoText(r)};

    // Sent without blocking, so that a stop (a byte on `cancelFd`) ends the
    // wait for the answer at once.
    PendingCall pending{formatSeconds(timeout), std::nullopt};
    sd_bus_slot* rawSlot = nullptr;
    r = sd_bus_call_async(bus.get(), &rawSlot, call.get(), onPowerOffReply, &pending,
                          static_cast<uint64_t>(timeout.count() * 1e6));
    if (r < 0) return {false, "cannot send the PowerOff call: " + errnoText(r)};
    const std::unique_ptr<sd_bus_slot, SlotUnref> slot(rawSlot);
    for (;;) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return {false, "lost the bus while waiting for logind: " + errnoText(r)};
        if (pending.result) return *pending.result;
        if (r > 0) continue;
        pollfd fds[2] = {{sd_bus_get_fd(bus.get()), static_cast<short>(sd_bus_get_events(bus.get())), 0},
                         {cancelFd, POLLIN, 0}};
        if (::poll(fds, cancelFd >= 0 ? 2 : 1, pollTimeoutMs(bus.get())) < 0 && errno != EINTR)
            return {false, std::string("cannot wait for logind: ") + std::strerror(errno)};
        if (cancelFd >= 0 && (fds[1].revents & POLLIN) != 0) return {false, "the PowerOff call abandoned on a stop"};
    }
}

std::variant<pid_t, std::string> spawnActionCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The service blocks its stop signals for its signal thread; the command
    // gets the ordinary mask and dispositions, and a process group of its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return "cannot run '" + argv.front() + "': " + std::strerror(spawned);
    return pid;
}

ActionResult describeExit(const std::string& name, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, name + " exited 0"};
    if (WIFEXITED(status)) return {false, name + " exited " + std::to_string(WEXITSTATUS(status))};
    return {false, name + " killed by signal " + std::to_string(WTERMSIG(status))};
}

namespace {

bool executableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> programProblem(const std::string& program) {
    const std::string name = "'" + program + "'";
    if (program.find('/') != std::string::npos) {
        if (executableFile(program)) return std::nullopt;
        return name + " is not an executable file";
    }
    // The search posix_spawnp does: PATH, or the system's default path.
    std::string path;
    if (const char* env = std::getenv("PATH")) {
        path = env;
    } else {
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        ::confstr(_CS_PATH, path.data(), path.size());
        path.resize(std::strlen(path.c_str()));
    }
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = end == start ? "." : path.substr(start, end - start);
        if (executableFile(dir + "/" + program)) return std::nullopt;
        start = end + 1;
    }
    return name + " is not an executable file in PATH (" + path + ")";
}

}  // namespace krm5830power
