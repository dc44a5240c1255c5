// SPDX-License-Identifier: MIT
// Alarms raised while the broker is away: kept in order on disk, through a
// restart of the bridge too, and delivered with their original time stamps.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <thread>

#include "alarm_queue.h"
#include "bridge_fixture.h"
#include "small_disk.h"
#include "timestamp.h"

namespace krm5830mqtt::testing {
namespace {

using namespace std::chrono_literals;

// Queued alarms on disk: the lines of the current generation, as the bridge left them.
size_t queuedOnDisk(const std::string& dir) {
    std::ifstream state(dir + "/alarms.state");
    if (!state) return 0;
    const auto s = Json::parse(state);
    std::ifstream lines(dir + "/alarms-" + std::to_string(s["generation"].get<uint64_t>()) + ".jsonl");
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) ++n;
    const size_t delivered = s["delivered"].get<size_t>();
    return n > delivered ? n - delivered : 0;  // 0 while the bridge replaces the file
}

void waitQueued(const std::string& dir, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    while (queuedOnDisk(dir) < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(queuedOnDisk(dir), count);
}

// The next alarm on `subscriber` that is not a repeat of `previous` (delivery is at least once).
int nextAlarm(Subscriber& subscriber, int previous) {
    for (std::string line; !(line = subscriber.next()).empty();) {
        const int value = Json::parse(BridgeTest::payloadOf(line))["value"];
        if (value != previous) return value;
    }
    return -1;
}

// The bridge part of the next status document for which `wanted` holds.
Json waitStatus(Subscriber& status, const std::function<bool(const Json&)>& wanted) {
    for (std::string line; !(line = status.next()).empty();) {
        const Json bridge = Json::parse(BridgeTest::payloadOf(line))["bridge"];
        if (wanted(bridge)) return bridge;
    }
    return nullptr;
}

TEST_F(BridgeTest, AlarmsWhileTheBrokerIsDownArriveInOrderWithTheirTimes) {
    startBridge();
    std::optional<Subscriber> early(std::in_place, *broker, kPrefix + "/alarm", "fleet-backend");  // a persistent session
    early.reset();
    broker->stop();

    const std::vector<int> values = {1, 2, 4, 8, 3, 12};
    // One at a time: the library hands over each alarm on a thread of its
    // own, so two raised at once may reach the bridge either way round.
    const auto raise = [&](size_t i) {
        control("alarm " + std::to_string(values[i]));
        waitQueued(state.path(), i + 1);
    };
    for (size_t i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(raise(i));
    stopBridge();  // a restart with alarms still queued
    startBridge({}, false);
    ASSERT_NO_FATAL_FAILURE(waitReading());
    for (size_t i = 3; i < values.size(); ++i) ASSERT_NO_FATAL_FAILURE(raise(i));
    const std::string beforeBroker = krm5830ctl::isoLocalTime(std::chrono::system_clock::now());
    std::this_thread::sleep_for(20ms);

    broker->start();
    Subscriber status(*broker, kPrefix + "/status");
    Subscriber backend(*broker, kPrefix + "/alarm", "fleet-backend");
    std::vector<int> received;
    for (std::string line; received.size() < values.size() && !(line = backend.next()).empty();) {
        const Json alarm = Json::parse(payloadOf(line));
        // At least once: a repeat of the alarm before it is not a new one.
        if (!received.empty() && received.back() == alarm["value"]) continue;
        received.push_back(alarm["value"]);
        EXPECT_LT(alarm["time"].get<std::string>(), beforeBroker) << "raised before the broker came back";
    }
    EXPECT_EQ(received, values);
    // The status sent at the connection counted them queued; one follows that does not.
    const Json bridge = waitStatus(status, [](const Json& b) { return b["alarms_queued"] == 0; });
    EXPECT_FALSE(bridge.is_null()) << "a status with the queue empty";
}

// A full disk stops nothing: alarms go on in memory and are published, the
// status and the log say why, a restart on the full disk comes up, and the
// queue is written again once there is room.
TEST_F(BridgeTest, FullDiskKeepsAlarmsInMemoryAndSaysSo) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::vector<std::string> onDisk = {"--state-dir", disk.path("state")};
    startBridge(onDisk);
    ASSERT_NO_FATAL_FAILURE(waitReading());
    Subscriber alarms(*broker, kPrefix + "/alarm");
    Subscriber status(*broker, kPrefix + "/status");
    const auto full = [](const Json& bridge) {
        return bridge.value("state_error", "").find("No space left on device") != std::string::npos;
    };

    disk.fill();
    control("alarm 1");
    EXPECT_EQ(nextAlarm(alarms, 0), 1);
    EXPECT_TRUE(full(waitStatus(status, full)));
    EXPECT_NE(stopBridge().find("No space left on device"), std::string::npos);

    startBridge(onDisk);  // no crash loop on a full disk
    ASSERT_NO_FATAL_FAILURE(waitReading());
    control("alarm 2");
    EXPECT_EQ(nextAlarm(alarms, 1), 2);

    disk.free();
    control("alarm 4");
    EXPECT_EQ(nextAlarm(alarms, 2), 4);
    const Json bridge = waitStatus(status, [&](const Json& b) { return !full(b); });
    EXPECT_FALSE(bridge.is_null() || bridge.contains("state_error")) << bridge;
}

// A damaged state file stops nothing: the bridge comes up, publishes the
// alarms its file still holds (again, for all it knows), keeps the damaged
// file under another name and says so in the log and the status.
TEST_F(BridgeTest, ADamagedQueueStateIsSetAsideAndTheAlarmsKept) {
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"cut short", "{\"generation\": 3, \"deliv"},
        {"not JSON", "\x01\x02garbage"},
        {"wrong type", "{\"generation\": \"three\", \"delivered\": 0, \"dropped\": 0}\n"},
        {"empty", ""},
    };
    for (const auto& [name, text] : damaged) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir.file("alarms-3.jsonl"), "{\"value\": 1}\n{\"value\": 2}\n");
        writeFile(dir.file("alarms.state"), text);
        Subscriber alarms(*broker, kPrefix + "/alarm");
        Subscriber status(*broker, kPrefix + "/status");
        startBridge({"--state-dir", dir.path()});
        EXPECT_EQ(nextAlarm(alarms, 0), 1);
        EXPECT_EQ(nextAlarm(alarms, 1), 2);
        const Json bridge = waitStatus(status, [](const Json& b) { return b.contains("state_damaged"); });
        ASSERT_FALSE(bridge.is_null()) << "the status says so";
        EXPECT_NE(bridge["state_damaged"].get<std::string>().find("alarms.state.damaged-"), std::string::npos) << bridge;
        const std::string log = stopBridge();
        EXPECT_NE(log.find("alarms.state was damaged"), std::string::npos) << log;

        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("alarms.state.damaged-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream kept(aside[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text) << "nothing of it lost";
        EXPECT_NO_THROW(Json::parse(std::ifstream(dir.file("alarms.state")))) << "a sound state in its place";
    }
}

// An alarm as the bridge queues it, told apart by `name`.
std::string alarm(const std::string& name) { return R"({"value": 1, "name": ")" + name + "\"}"; }

// An ACL that refuses the alarm topic: the broker answers each alarm with a
// refusal (MQTT 5 reason 135), which is no delivery. The alarms stay queued,
// the status and the log say so, and once the broker takes them they arrive
// in order.
TEST_F(BridgeTest, AlarmsTheBrokerRefusesStayQueuedUntilItTakesThem) {
    TempDir aclDir;
    const std::string acl = aclDir.file("acl");
    const std::string open = "topic readwrite #\nuser bus7\ntopic readwrite krm5830/bus7/#\n";
    writeFile(acl, open + "topic deny krm5830/bus7/alarm\n");
    broker = std::make_unique<Broker>("", std::vector<std::string>{}, "acl_file " + acl + "\n");
    startBridge({"--username", "bus7", "--reconnect-max", "2"});
    ASSERT_NO_FATAL_FAILURE(waitReading());
    Subscriber status(*broker, kPrefix + "/status");
    Subscriber alarms(*broker, kPrefix + "/alarm");
    const std::vector<int> values = {1, 2, 4};
    for (size_t i = 0; i < values.size(); ++i) {  // one at a time: two at once may reach the bridge either way round
        control("alarm " + std::to_string(values[i]));
        ASSERT_NO_FATAL_FAILURE(waitQueued(state.path(), i + 1));
    }
    const Json refused = waitStatus(status, [](const Json& b) { return b.value("alarms_refused", 0) > 0; });
    ASSERT_FALSE(refused.is_null()) << "the status says the broker refuses them";

    writeFile(acl, open);
    broker->reload();
    std::vector<int> received;
    for (int value = 0; received.size() < values.size() && (value = nextAlarm(alarms, value)) > 0;) received.push_back(value);
    EXPECT_EQ(received, values);
    const Json taken = waitStatus(status, [](const Json& b) { return b["alarms_queued"] == 0; });
    EXPECT_FALSE(taken.is_null() || taken.contains("alarms_refused")) << taken;
    const std::string log = stopBridge();
    EXPECT_NE(log.find("the broker refused an alarm on " + kPrefix + "/alarm: Not authorized (reason 135)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("the broker takes alarms again"), std::string::npos) << log;
}

// A name server that does not answer holds up only the connection: alarms
// reach the disk at once (a power cut loses none) and SIGTERM ends the bridge.
TEST_F(BridgeTest, AHangingLookupOfTheBrokerStallsNothingElse) {
    bridgeOptions.env["LD_PRELOAD"] = KRM5830_HANGING_LOOKUP;
    const char* asan = std::getenv("ASAN_OPTIONS");
    bridgeOptions.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    startBridge({"--broker", "mqtt://broker.hang.invalid:" + std::to_string(broker->port())}, false);
    ASSERT_NO_FATAL_FAILURE(waitReading());
    control("alarm 3");
    ASSERT_NO_FATAL_FAILURE(waitQueued(state.path(), 1));
    bridge->signal(SIGTERM);
    const auto r = bridge->wait(std::chrono::seconds(10));
    bridge.reset();
    EXPECT_EQ(r.status, 0) << "stopped while the lookup hangs: " << r.err;
}

// A line damaged on disk (a bad sector, a hand edit) is no alarm: it is
// skipped and said, the alarms around it are published.
TEST_F(BridgeTest, ADamagedLineInTheQueueIsNotPublished) {
    writeFile(state.file("alarms.state"), R"({"generation": 3, "delivered": 0, "dropped": 0})" "\n");
    writeFile(state.file("alarms-3.jsonl"), "{\"value\": 1}\n{\"val\x01ue\": 1\n[\"not\", \"an alarm\"]\n{\"value\": 2}\n");
    Subscriber alarms(*broker, kPrefix + "/alarm");
    Subscriber status(*broker, kPrefix + "/status");
    startBridge();
    std::vector<Json> received;
    for (std::string line; (received.empty() || received.back() != Json{{"value", 2}}) && !(line = alarms.next()).empty();)
        received.push_back(Json::parse(payloadOf(line), nullptr, false));
    EXPECT_EQ(received, (std::vector<Json>{{{"value", 1}}, {{"value", 2}}}));
    const Json bridge = waitStatus(status, [](const Json& b) { return b.contains("state_damaged"); });
    ASSERT_FALSE(bridge.is_null());
    EXPECT_NE(bridge["state_damaged"].get<std::string>().find("2 damaged lines in "), std::string::npos) << bridge;
}

// A state directory its owner may not add files to (its mode says
// read-only) still lets the bridge mark delivered alarms in alarms.state:
// the next start does not publish them again. Run as another user, for whom
// the mode counts.
TEST_F(BridgeTest, AReadOnlyStateDirectoryDoesNotRepublishDeliveredAlarms) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the bridge as another user";
    namespace fs = std::filesystem;
    constexpr uid_t kNobody = 65534;
    const std::string line = fs::canonical(sim.linkPath());  // the link's directory is the test's own
    fs::permissions(line, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read | fs::perms::others_write);
    TempDir base;
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string dir = base.file("state");
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    bridgeOptions.asUnprivileged = true;
    const std::vector<std::string> args = {"--state-dir", dir, "--port", line};

    broker->stop();
    startBridge(args, false);
    ASSERT_NO_FATAL_FAILURE(waitReading());
    for (size_t i = 1; i <= 2; ++i) {
        control("alarm " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(waitQueued(dir, i));
    }
    stopBridge();
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

    broker->start();
    startBridge(args);
    const auto delivered = [&] {
        std::ifstream state(dir + "/alarms.state");
        const Json s = Json::parse(state, nullptr, false);
        return s.is_object() ? s.value("delivered", 0) : 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    while (delivered() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(delivered(), 2) << "the delivery marked in place";
    stopBridge();

    Subscriber status(*broker, kPrefix + "/status");
    startBridge(args);
    const Json bridge = waitStatus(status, [](const Json& b) { return b.contains("alarms_queued"); });
    EXPECT_EQ(bridge["alarms_queued"], 0) << "nothing to publish again: " << bridge;
}

TEST(AlarmQueueTest, KeepsOrderAcrossReloadAndCountsWhatItCannotHold) {
    TempDir dir;
    {
        AlarmQueue queue(dir.path(), 3);
        for (const char* a : {"a", "b", "c", "d", "e"}) queue.push(alarm(a));
        EXPECT_EQ(queue.size(), 3u);
        EXPECT_EQ(queue.dropped(), 2u);
        queue.dropFront(1);
    }
    {
        // A crash in the middle of a write leaves half a line: not an alarm.
        std::ifstream state(dir.file("alarms.state"));
        const auto s = Json::parse(state);
        std::ofstream(dir.file("alarms-" + std::to_string(s["generation"].get<uint64_t>()) + ".jsonl"), std::ios::app)
            << "{\"half";
    }
    AlarmQueue queue(dir.path(), 3);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.at(0), alarm("b"));
    EXPECT_EQ(queue.at(1), alarm("c"));
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_TRUE(queue.push(alarm("f")));
    EXPECT_FALSE(queue.push(alarm("g")));
    EXPECT_EQ(queue.dropped(), 3u);
}

// Alarms held in memory while the disk was full are on disk once it has room.
TEST(AlarmQueueTest, AFullDiskKeepsAlarmsInMemoryUntilThereIsRoom) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // Alarms larger than a block: each needs room of its own.
    const auto big = [](char c) { return alarm(std::string(5000, c)); };
    {
        AlarmQueue queue(disk.path("state"), 10);
        queue.push(big('a'));
        disk.fill();
        EXPECT_TRUE(queue.push(big('b')));
        EXPECT_TRUE(queue.push(big('c')));
        EXPECT_NE(queue.diskError().find("No space left on device"), std::string::npos) << queue.diskError();
        EXPECT_EQ(queue.unsaved(), 2u);
        queue.dropFront(1);
        EXPECT_EQ(queue.size(), 2u);
        disk.free();
        queue.push(big('d'));
        EXPECT_EQ(queue.diskError(), "");
        EXPECT_EQ(queue.unsaved(), 0u);
    }
    AlarmQueue reloaded(disk.path("state"), 10);
    ASSERT_EQ(reloaded.size(), 3u);
    EXPECT_EQ(reloaded.at(0), big('b'));
    EXPECT_EQ(reloaded.at(2), big('d'));
}

TEST(AlarmQueueTest, ManyAcknowledgedAlarmsDoNotGrowTheFile) {
    TempDir dir;
    {
        AlarmQueue queue(dir.path(), 10);
        for (int i = 0; i < 1100; ++i) {  // past a rewrite of the file
            queue.push(alarm(std::to_string(i)));
            queue.dropFront(1);
        }
        queue.push(alarm("last"));
    }  // a directory is one queue's at a time
    std::ifstream state(dir.file("alarms.state"));
    const auto s = Json::parse(state);
    EXPECT_LT(s["delivered"].get<size_t>(), 1024u) << "the acknowledged lines were cut away";
    AlarmQueue reloaded(dir.path(), 10);
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded.at(0), alarm("last"));
    
}

}  // namespace
}  // namespace krm5830mqtt::testing
