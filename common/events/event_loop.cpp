// SPDX-License-Identifier: MIT
#include "event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "exit_status.h"

namespace krm5830ctl {

EventLoop::EventLoop(Hangup hangup) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    if (hangup == Hangup::Reloads) sigaddset(&stops, SIGHUP);
    // A closed pipe shows as a write error instead of killing us before Disconnect.
    ::signal(SIGPIPE, SIG_IGN);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0 ||
        (signalFd_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK)) < 0 ||
        (wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
        throw CtlError(ExitStatus::Internal, std::string("cannot set up signal handling: ") + std::strerror(errno));
}

EventLoop::~EventLoop() {
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

EventLoop::Event EventLoop::wait(std::chrono::milliseconds timeout, Watch* extra) {
    pollfd fds[3] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    if (extra) {
        fds[2] = {extra->fd, extra->events, 0};
        extra->revents = 0;
    }
    const int ready = ::poll(fds, extra ? 3 : 2, static_cast<int>(std::max<long long>(0, timeout.count())));
    if (ready < 0 && errno != EINTR)
        throw CtlError(ExitStatus::Internal, std::string("poll failed: ") + std::strerror(errno));
    if (ready <= 0) return Event::Timeout;
    if (fds[0].revents & POLLIN) {
        // Every pending signal at once: a stop that came with a reload still stops.
        signalfd_siginfo info{};
        bool reload = false;
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGHUP) return Event::Stop;
            reload = true;
        }
        if (reload) return Event::Reload;
    }
    if (extra) extra->revents = fds[2].revents;
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        // The eventfd only wakes the loop; its count is not needed.
        if (::read(wakeFd_, &count, sizeof count) < 0) count = 0;
    }
    return Event::Woken;
}

void EventLoop::wake() {
    const uint64_t one = 1;
    // A full eventfd counter already wakes the loop: nothing to do on failure.
    if (::write(wakeFd_, &one, sizeof one) < 0) return;
}

}  // namespace krm5830ctl
