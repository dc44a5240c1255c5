// SPDX-License-Identifier: MIT
// One krm5830d, three programs at once: the utility (real widgets,
// offscreen), `krm5830ctl watch` and repeated `krm5830ctl status --json`.
// Every alarm reaches both the utility's Event page and the watch output.
#include <signal.h>

#include <QListWidget>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdlib>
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
    // The variable must point at the service's socket before the dialog opens, so that the utility
    // shares the service.
    const std::string socket = service.socketPath();
    ::setenv("KRM5830_PORT", socket.c_str(), 1);
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    ChildProcess watch(ctlArgv({"watch", "--json"}), onPort(socket));
    ASSERT_TRUE(service.waitForLog("connected", 2));  // the utility, then the watch

    const std::map<int, std::string> sent = {{1, "Over voltage"}, {4, "Over temperature"}, {2, "Lower voltage"}};
    // The map iterates by key, so alarms go out as 1, 2, 4, whatever the order written above.
    for (const auto& [value, text] : sent) {
        simSet("alarm " + std::to_string(value));
        const auto status = runCtl({"status", "--json"}, onPort(socket));
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_TRUE(nlohmann::json::parse(status.out, nullptr, false).is_object()) << status.out;
    }

    // Keyed by alarm value, so a repeated event doesn't end the loop early; other events are
    // skipped.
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
    // Exactly one match each, so an alarm delivered twice fails as well.
    for (const auto& [value, text] : sent)
        EXPECT_EQ(shown.filter(QString::fromStdString("==> " + text)).size(), 1) << text;

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait().status, 0);
}

}  // namespace
}  // namespace utility::testing
