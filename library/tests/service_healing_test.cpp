// SPDX-License-Identifier: MIT
// The library's connection to a real krm5830d that stops, crashes or
// restarts: the library reconnects by itself, requests fail at once with -2
// meanwhile, and Disconnect ends the retries.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "eventually.h"
#include "krm5830.h"
#include "krm5830_extensions.h"
#include "process_census.h"
#include "service_process.h"
#include "sim_process.h"

using krm5830::testing::eventually;
using krm5830::testing::ProcessCensus;
using krm5830::testing::ServiceProcess;
using krm5830::testing::SimProcess;
using namespace std::chrono_literals;

namespace service_healing {

std::atomic<int> lastAlarm{-1};
void onAlarm(unsigned char v) { lastAlarm = v; }

void control(SimProcess& sim, const std::string& line) {
    ASSERT_EQ(sim.command(line).substr(0, 2), "OK") << line;
}

// Requests succeed, and an alarm raised now reaches the callback.
void expectLinkWorks(SimProcess& sim, int alarm) {
    int v = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_OK; }));
    lastAlarm = -1;
    RegisterSystemAlarmCallBackFunction(&onAlarm);
    control(sim, "alarm " + std::to_string(alarm));
    EXPECT_TRUE(eventually([&] { return lastAlarm == alarm; }));
    RegisterSystemAlarmCallBackFunction(nullptr);
}

struct Gap {
    const char* name;
    int signal;  // how the service goes away
    bool readOnly;
};
void PrintTo(const Gap& gap, std::ostream* out) { *out << gap.name; }

class ServiceGoesAway : public testing::TestWithParam<Gap> {
protected:
    SimProcess sim;
    ServiceProcess service{sim.linkPath()};
    void SetUp() override {
        const std::string& socket = GetParam().readOnly ? service.readOnlySocketPath() : service.socketPath();
        setenv("KRM5830_PORT", socket.c_str(), 1);
        ASSERT_EQ(Connect(), KRM5830_OK);
    }
    void TearDown() override { Disconnect(); }
    void goAway() {
        ASSERT_EQ(::kill(service.pid(), GetParam().signal), 0);
        (void)service.stop();  // reaps it
    }
};

// While it is away every request fails at once with -2 (argument checks
// still come first); once it is back requests and alarms work again without
// a new Connect.
TEST_P(ServiceGoesAway, LibraryReconnectsByItself) {
    expectLinkWorks(sim, 3);
    goAway();
    int v = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_E_WRITE; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_WRITE);
    EXPECT_EQ(SetGPSControl(7), KRM5830_E_RANGE);
    service.restart();
    expectLinkWorks(sim, 5);
}

// A call waiting for its reply when the connection closes ends then, with
// -4 (sent, not answered), well before the library's own limit for a
// service that stops answering.
TEST_P(ServiceGoesAway, CallInFlightEndsWhenTheConnectionCloses) {
    control(sim, "fault noreply 1");
    int v = -1;
    auto call = std::async(std::launch::async, [&] { return GetMCUVersion(&v); });
    ASSERT_TRUE(eventually([&] { return sim.command("frames") != "OK 0"; }));
    goAway();
    ASSERT_EQ(call.wait_for(2s), std::future_status::ready) << "the call waited out the service's limit";
    EXPECT_EQ(call.get(), KRM5830_E_TIMEOUT);
    service.restart();
    expectLinkWorks(sim, 6);
}

INSTANTIATE_TEST_SUITE_P(, ServiceGoesAway,
                         testing::Values(Gap{"Stopped", SIGTERM, false}, Gap{"Killed", SIGKILL, false},
                                         Gap{"KilledReadOnly", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Disconnect while the library is retrying leaves no thread or descriptor,
// and a service that comes back later is not reached.
TEST(ServiceHealing, DisconnectStopsTheRetries) {
    SimProcess sim;
    std::thread([] {}).join();  // a sanitizer runtime starts a thread of its own with our first one
    const ProcessCensus before = ProcessCensus::take();
    ServiceProcess service(sim.linkPath());
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    const ProcessCensus connected = ProcessCensus::take();
    (void)service.stop();
    int v = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_E_WRITE; }));
    std::this_thread::sleep_for(400ms);  // a few tries
    Disconnect();
    const ProcessCensus after = ProcessCensus::take();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors + 3, connected.descriptors);  // the connection and the receiver's two wake-ups
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    service.restart();
    std::this_thread::sleep_for(300ms);  // the first tries' waits, had they gone on
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    EXPECT_FALSE(service.waitForLog(" connected (", 2, 0ms)) << service.log();
}

// One thread that runs every call it is given, in turn, as a program's own
// library thread does; Disconnect may come from another thread.
class CallThread {
public:
    CallThread() : thread_([this] { run(); }) {}
    ~CallThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    int call(std::function<int()> fn) {
        std::packaged_task<int()> task(std::move(fn));
        std::future<int> result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    void run() {
        for (;;) {
            std::packaged_task<int()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<int()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// A Connect made on one thread after a Disconnect made on another, again
// and again in one process, each time to a new krm5830d: the receiver that
// Disconnect ends, whether it was reading or reopening a connection the
// service closed, is gone before the next Connect starts another.
TEST(ServiceHealing, ConnectAfterDisconnectFromAnotherThreadAcrossServices) {
    enum class Then { Disconnect, RestartService, StopService };
    const Then rounds[] = {Then::Disconnect, Then::RestartService, Then::StopService, Then::Disconnect};
    SimProcess sim;
    CallThread library;
    const ProcessCensus before = ProcessCensus::take();
    for (const Then then : rounds) {
        SCOPED_TRACE(static_cast<int>(then));
        ServiceProcess service(sim.linkPath());
        const std::string socket = service.socketPath();
        int v = -1;
        const auto version = [&] { return library.call([&] { return GetMCUVersion(&v); }); };
        ASSERT_EQ(library.call([&] { return KRM5830_ConnectPort(socket.c_str()); }), KRM5830_OK);
        EXPECT_EQ(version(), KRM5830_OK);
        if (then == Then::RestartService) {
            service.restart();  // the connection is closed; the receiver reopens it
            EXPECT_TRUE(eventually([&] { return version() == KRM5830_OK; }));
        } else if (then == Then::StopService) {
            (void)service.stop();  // Disconnect comes while the receiver retries
            EXPECT_TRUE(eventually([&] { return version() == KRM5830_E_WRITE; }));
        }
        Disconnect();
        EXPECT_EQ(version(), KRM5830_E_PORT);
        EXPECT_EQ(ProcessCensus::take().threads, before.threads);
    }
}

}  // namespace service_healing
