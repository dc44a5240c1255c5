// SPDX-License-Identifier: MIT
// session: JSON requests on standard input, replies and events on standard
// output, one object per line. The main thread reads the input and pushes
// alarms; one worker serves the requests in order and keeps the line's state.
#include <krm5830.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "alarm_inbox.h"
#include "commands.h"
#include "event_loop.h"
#include "render.h"
#include "session_link.h"
#include "session_requests.h"
#include "timestamp.h"

namespace krm5830ctl {

namespace {

// One line per object, written whole and flushed. After a failed write the
// session ends (status 1): its reader is gone.
class Output {
public:
    explicit Output(EventLoop& loop) : loop_(loop) {}

    void emit(const Json& object) {
        const std::string line = jsonText(object) + "\n";
        std::lock_guard lock(mutex_);
        if (failed_) return;
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
            failed_ = true;
            loop_.wake();
        }
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    EventLoop& loop_;
    std::mutex mutex_;
    bool failed_ = false;
};

struct InputLine {
    std::string text;
    bool overlong = false;
};

// Serves the requests in the order they came, one at a time, and while the
// line is down tries to get it back.
class Worker {
public:
    // Input lines held before the session stops reading more.
    static constexpr size_t kMaxQueued = 256;

    Worker(SessionLink& link, Output& out, EventLoop& loop) : link_(link), out_(out), loop_(loop) {
        thread_ = std::thread([this] { run(); });
    }
    ~Worker() { stop(); }

    void push(InputLine line) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(line));
        wake_.notify_one();
    }
    bool full() {
        std::lock_guard lock(mutex_);
        return queue_.size() >= kMaxQueued;
    }
    // No more input: answer what is queued, then end.
    void finish() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    // Ended (after finish, or stop).
    bool done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    // Ends after the request under way; what is queued is dropped.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
            wake_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                if (stopping_) {
                    done_ = true;
                    loop_.wake();
                    return;
                }
                if (link_.up()) {
                    wake_.wait(lock);
                } else if (!wake_.wait_for(lock, link_.retryDelay(), [this] { return !queue_.empty() || stopping_; })) {
                    lock.unlock();
                    if (link_.retry()) out_.emit(link_.lineEvent());
                    lock.lock();
                }
                continue;
            }
            InputLine line = std::move(queue_.front());
            queue_.pop_front();
            const bool wasFull = queue_.size() + 1 >= kMaxQueued;
            lock.unlock();
            if (wasFull) loop_.wake();  // reading may go on
            serve(line);
            lock.lock();
        }
    }

    void serve(const InputLine& line) {
        if (line.overlong) return out_.emit(overlongLineReply());
        Outcome outcome = handleRequest(line.text, link_.access());
        // The line's change is told before the reply it explains.
        if (link_.observe(outcome.libraryResult)) out_.emit(link_.lineEvent());
        out_.emit(outcome.reply);
    }

    SessionLink& link_;
    Output& out_;
    EventLoop& loop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<InputLine> queue_;
    bool stopping_ = false;
    bool done_ = false;
    std::thread thread_;
};

// Standard input cut into lines, none kept longer than kMaxRequestLine.
class LineReader {
public:
    // Reads what is there; false at end of input.
    bool read(Worker& worker) {
        char chunk[16384];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            if (!pending_.empty() || overlong_) finishLine(worker);
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                finishLine(worker);
            } else if (!overlong_) {
                if (pending_.size() < kMaxRequestLine)
                    pending_ += chunk[i];
                else
                    overlong_ = true, pending_.clear();
            }
        }
        return true;
    }

private:
    void finishLine(Worker& worker) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        const bool blank = pending_.find_first_not_of(" \t") == std::string::npos;
        if (overlong_ || !blank) worker.push({std::move(pending_), overlong_});
        pending_.clear();
        overlong_ = false;
    }

    std::string pending_;
    bool overlong_ = false;
};

std::string programVersion() { return "krm5830ctl " KRM5830CTL_VERSION; }

Json hello(const SessionLink& link) {
    int major = 0, minor = 0;
    Get_DLL_Version(&major, &minor);
    return {{"event", "hello"},
            {"protocol", 1},
            {"program", programVersion()},
            {"library", std::to_string(major) + "." + std::to_string(minor)},
            {"access", link.access() == Access::ReadOnly ? "read-only" : "full"},
            {"port", link.port().empty() ? Json(nullptr) : Json(link.port())}};
}

void pushAlarms(AlarmInbox& inbox, Output& out) {
    for (const Alarm& alarm : inbox.take())
        out.emit({{"event", "alarm"},
                  {"time", isoLocalTime(alarm.when)},
                  {"value", alarm.value},
                  {"alarms", alarmJson(alarm.value)}});
}

ExitStatus runSession() {
    EventLoop loop;  // before any thread: the stop signals are taken here only
    AlarmInbox inbox(loop);
    Output out(loop);
    SessionLink link;
    out.emit(hello(link));
    out.emit(link.lineEvent());
    {
        Worker worker(link, out, loop);
        LineReader reader;
        bool inputOpen = true;
        // After the end of input alarms still go out until the last reply has.
        while (inputOpen || !worker.done()) {
            EventLoop::Watch input{STDIN_FILENO, POLLIN};
            const bool reading = inputOpen && !worker.full();
            const auto event = loop.wait(std::chrono::milliseconds(INT_MAX), reading ? &input : nullptr);
            pushAlarms(inbox, out);
            if (event == EventLoop::Event::Stop || out.failed()) break;
            if (reading && (input.revents & (POLLIN | POLLHUP | POLLERR)) && !reader.read(worker)) {
                inputOpen = false;
                worker.finish();
            }
        }
        worker.stop();
    }
    pushAlarms(inbox, out);
    return out.failed() ? ExitStatus::Internal : ExitStatus::Ok;
}

}  // namespace

void addSessionCommand(CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "session", "Serve JSON requests from standard input, one per line, with replies and events on standard output");
    cmd->footer("Requests: {\"id\": ID, \"op\": \"describe\"|\"get\"|\"set\"|\"gsensor-read\"|\"gsensor-write\"|"
                "\"gsensor-axes\"|\"load-defaults\"|\"save\", ...}.\n"
                "Events: hello, line (up/down with the reason), alarm. Ends at the end of input, SIGINT or SIGTERM.\n"
                "The protocol is in krm5830ctl(1) and the README.");
    cmd->callback([&action] { action = [] { return runSession(); }; });
}

}  // namespace krm5830ctl
