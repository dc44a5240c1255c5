// SPDX-License-Identifier: MIT
// The Event page: alarm lines and their format, the 100-line limit, alarms
// from the simulator, and the hand-over from the alarm threads when the page
// goes away while they wait.
#include "alarm_lines.h"
#include "tab6_event.h"
#include "utility_fixture.h"

#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace utility::testing {
namespace {

constexpr int kPage = 5;

QListWidget* eventList(QWidget* page)
{
    return page->findChild<QListWidget*>(QStringLiteral("1059"), Qt::FindDirectChildrenOnly);
}

QStringList lines(QWidget* page)
{
    QStringList texts;
    QListWidget* list = eventList(page);
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// The alarm text of each line, after checking the time stamp's shape.
QStringList alarmTextsOf(const QStringList& shown)
{
    static const QRegularExpression format(
        QStringLiteral(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3} ==> (.*)$)"));
    QStringList texts;
    for (const QString& line : shown) {
        const QRegularExpressionMatch match = format.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        texts << match.captured(1);
    }
    return texts;
}

TEST(AlarmLines, OneTextPerBitInBitOrder)
{
    struct Case {
        unsigned char value;
        QStringList texts;
    };
    const Case cases[] = {
        {0x00, {}},
        {0x01, {"Over voltage"}},
        {0x05, {"Over voltage", "Over temperature"}},
        {0x0F, {"Over voltage", "Lower voltage", "Over temperature", "Lower temperature"}},
        {0x10, {}},
        {0xFA, {"Lower voltage", "Lower temperature"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alarmTexts(c.value), c.texts) << int(c.value);
}

TEST(AlarmLines, TimeIsZeroPaddedWithMilliseconds)
{
    struct Case {
        QDateTime time;
        const char* line;
    };
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)),
         "2024/03/05 14:07:09:045 ==> Over voltage"},
        {QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 9)), "0987/01/02 03:04:05:009 ==> Over voltage"},
        {QDateTime(QDate(2031, 12, 31), QTime(23, 59, 59, 999)),
         "2031/12/31 23:59:59:999 ==> Over voltage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alarmLine(c.time, QStringLiteral("Over voltage")), QString::fromLatin1(c.line));
}

// Calls the page's alarm callback on threads of its own, as the library does.
class AlarmThreads {
public:
    void start(unsigned char value, int count = 1)
    {
        for (int i = 0; i < count; ++i)
            done_.push_back(std::async(std::launch::async, [value] {
                CDialogConfigTab6::onSystemAlarm(value);
            }));
    }
    // Every thread has returned, within a generous bound.
    bool allReturned()
    {
        for (auto& done : done_) {
            if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                return false;
        }
        done_.clear();
        return true;
    }

private:
    std::vector<std::future<void>> done_;
};

TEST(EventPageHandOver, LinesWaitingWhenThePageGoesAreDroppedAndLaterOnesToo)
{
    auto page = std::make_unique<CDialogConfigTab6>();
    AlarmThreads threads;
    threads.start(0x05);
    ASSERT_TRUE(QTest::qWaitFor([&] { return eventList(page.get())->count() == 2; }));
    ASSERT_TRUE(threads.allReturned());
    EXPECT_EQ(alarmTextsOf(lines(page.get())),
              (QStringList{"Over voltage", "Over temperature"}));
    // Called on the user-interface thread itself, the line goes in at once.
    CDialogConfigTab6::onSystemAlarm(0x02);
    EXPECT_EQ(eventList(page.get())->count(), 3);

    // These threads wait for the user-interface thread, which does not run
    // its event loop until the page is gone.
    threads.start(0x0F, 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    page.reset();
    EXPECT_TRUE(threads.allReturned());
    threads.start(0x01, 4);
    EXPECT_TRUE(threads.allReturned());

    // A new page takes lines again, and only new ones.
    page = std::make_unique<CDialogConfigTab6>();
    QTest::qWait(100);
    EXPECT_EQ(eventList(page.get())->count(), 0);
    threads.start(0x08);
    ASSERT_TRUE(QTest::qWaitFor([&] { return eventList(page.get())->count() == 1; }));
    EXPECT_TRUE(threads.allReturned());
}

TEST(EventPageHandOver, KeepsTheNewestHundredLinesAndFollowsTheNewest)
{
    CDialogConfigTab6 page;
    QListWidget* list = eventList(&page);
    AlarmThreads threads;
    threads.start(0x01, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 60; }));
    ASSERT_TRUE(threads.allReturned());
    // A line the user picked stays selected while new lines come in.
    list->setCurrentRow(50);
    QListWidgetItem* picked = list->currentItem();
    threads.start(0x08, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return alarmTextsOf(lines(&page)).count(QStringLiteral("Lower temperature")) == 60;
    }));
    ASSERT_TRUE(threads.allReturned());

    const QStringList texts = alarmTextsOf(lines(&page));
    ASSERT_EQ(texts.size(), CDialogConfigTab6::kMaxLines);
    EXPECT_EQ(texts.count(QStringLiteral("Over voltage")), 40);
    EXPECT_EQ(texts.indexOf(QStringLiteral("Lower temperature")), 40);
    EXPECT_EQ(list->currentRow(), 99);
    EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*>{picked});
    EXPECT_EQ(list->row(picked), 30);
}

// The time stamps of the lines a page adds, in the order it adds them.
class LineStamps {
public:
    explicit LineStamps(CDialogConfigTab6* page)
    {
        QObject::connect(page, &CDialogConfigTab6::lineAdded,
                         [this](const QString& line) { stamps_ << line.left(kStampLength); });
    }
    qsizetype count() const { return stamps_.size(); }
    // The stamps' fields are fixed-width, so text order is time order.
    ::testing::AssertionResult inTimeOrder() const
    {
        for (qsizetype i = 1; i < stamps_.size(); ++i) {
            if (stamps_[i] < stamps_[i - 1])
                return ::testing::AssertionFailure() << "line " << i << " at " << stamps_[i].toStdString()
                                                     << " after " << stamps_[i - 1].toStdString();
        }
        return ::testing::AssertionSuccess();
    }

private:
    static constexpr int kStampLength = 23;  // "2024/03/05 14:07:09:045"
    QStringList stamps_;
};

TEST(EventPageHandOver, LinesFromAlarmThreadsRunningAtOnceGoInInTimeOrder)
{
    CDialogConfigTab6 page;
    LineStamps stamps(&page);
    AlarmThreads threads;
    constexpr int kThreads = 64;
    qsizetype expected = 0;
    for (int round = 1; round <= 8; ++round) {
        threads.start(0x0F, kThreads);
        expected += kThreads * 4;
        ASSERT_TRUE(QTest::qWaitFor([&] { return stamps.count() == expected; }, kWaitMs));
        ASSERT_TRUE(threads.allReturned());
        // One from the user-interface thread itself after them.
        CDialogConfigTab6::onSystemAlarm(0x01);
        ++expected;
        ASSERT_EQ(stamps.count(), expected);
        ASSERT_TRUE(stamps.inTimeOrder()) << "round " << round;
    }
}

using EventPage = UtilityTest;

TEST_F(EventPage, DeviceAlarmsAddOneLinePerBitEvenWhileHidden)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    QListWidget* list = eventList(page(kPage));
    simSet("alarm 5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= 2; }, kWaitMs));
    // Alarms without a known bit add nothing.
    for (const char* alarm : {"alarm 0x10", "alarm 0", "alarm 15"})
        simSet(alarm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= 6; }, kWaitMs));
    QTest::qWait(200);
    EXPECT_EQ(alarmTextsOf(lines(page(kPage))),
              (QStringList{"Over voltage", "Over temperature", "Over voltage", "Lower voltage",
                           "Over temperature", "Lower temperature"}));

    selectTab(kPage);
    EXPECT_EQ(lines(page(kPage)).size(), 6);
}

TEST_F(EventPage, AStormOfDeviceAlarmsIsLoggedInTimeOrder)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    LineStamps stamps(static_cast<CDialogConfigTab6*>(page(kPage)));
    simSet("alarm 15 500");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stamps.count() >= 2000; }, kWaitMs));
    EXPECT_TRUE(stamps.inTimeOrder());
}

TEST_F(EventPage, ClosingWhileAlarmsArriveNeitherCrashesNorHangs)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        openDialog();
        selectTab(round % 2 == 0 ? kPage : 0);
        simSet("alarm 15 1500");
        ASSERT_TRUE(QTest::qWaitFor([&] { return eventList(page(kPage))->count() >= 20; },
                                    kWaitMs));
        closeDialog();
    }
    // The simulator still answers; the utility connects again.
    simSet("reset");
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    EXPECT_NE(text(0, 1004), QStringLiteral("?"));
}

}  // namespace
}  // namespace utility::testing
