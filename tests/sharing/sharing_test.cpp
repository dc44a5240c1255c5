// SPDX-License-Identifier: MIT
// One krm5830d, three programs at once: the utility (real widgets,
// offscreen), `krm5830ctl watch` and repeated `krm5830ctl status --json`.
// Every alarm reaches both the utility's Event page and the watch output.
// And the utility on the service's read-only socket.
#include <signal.h>

#include <QListWidget>
#include <QTest>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "ctl_run.h"
#include "service_process.h"
#include "utility_fixture.h"

namespace utility::testing {
namespace {

using krm5830ctl::testing::ChildProcess;
using krm5830ctl::testing::ctlArgv;
using krm5830ctl::testing::onPort;
using krm5830ctl::testing::runCtl;

// Runs the utility, a watch and repeated status calls against one service that alone is given the
// simulator's line. Alarms are raised in the simulator, pass through the service and must turn up
// in both the watch's JSON lines and the utility's list. Both listeners have to be connected
// before the first alarm is raised.
constexpr int kEventPage = 5;

using Sharing = UtilityTest;

TEST_F(Sharing, UtilityWatchAndStatusRunAtOnceOnOneService)
{
    krm5830::testing::ServiceProcess service(sim().linkPath());
    const std::string socket = service.socketPath();
    usePort(socket);
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    ChildProcess watch(ctlArgv({"watch", "--json"}), onPort(socket));
    ASSERT_TRUE(service.waitForLog("connected", 2));  // the utility, then the watch

    const std::map<int, std::string> sent = {{1, "Over voltage"}, {4, "Over temperature"}, {2, "Lower voltage"}};
    for (const auto& [value, text] : sent) {
        simSet("alarm " + std::to_string(value));
        const auto status = runCtl({"status", "--json"}, onPort(socket));
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_TRUE(nlohmann::json::parse(status.out, nullptr, false).is_object()) << status.out;
    }

    std::map<int, bool> watched;
    while (watched.size() < sent.size()) {
        const auto line = watch.readLine();
        ASSERT_TRUE(line) << "the watch saw " << watched.size() << " alarms";
        const auto event = nlohmann::json::parse(*line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "alarm") watched[event["value"].get<int>()] = true;
    }
    EXPECT_EQ(watched.size(), sent.size());

    auto* list = page(kEventPage)->findChild<QListWidget*>(QStringLiteral("1059"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= 3; }, kWaitMs));
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    for (const auto& [value, text] : sent)
        EXPECT_EQ(shown.filter(QString::fromStdString("==> " + text)).size(), 1) << text;

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait().status, 0);
}

// Through krm5830d's read-only socket the pages read as usual, and a Set is
// refused with a report that says why.
TEST_F(Sharing, ThroughTheReadOnlySocketASetIsRefusedAndSaysWhy)
{
    krm5830::testing::ServiceProcess service(sim().linkPath());
    simSet("set startup_option 1");
    usePort(service.readOnlySocketPath());
    openDialog();
    EXPECT_TRUE(boxes().seen().empty());
    ASSERT_TRUE(waitForSequence(0));
    EXPECT_EQ(text(0, 1008), QStringLiteral("12.0V / 11.0V       24.0V / 22.0V"));

    select(0, 1009, 3);
    click(0, 1003);
    const QString said = status();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Set Startup Shutdown Option Failed!!! \u2014 ")) &&
                said.contains(QStringLiteral("read-only socket")) && said.contains(QStringLiteral("takes no settings")))
        << said.toStdString();
    EXPECT_EQ(simGet("startup_option"), "1");
    EXPECT_EQ(text(0, 1008), QStringLiteral("12.0V / 11.0V       24.0V / 22.0V"));
}

}  // namespace
}  // namespace utility::testing
