// SPDX-License-Identifier: MIT
// The main dialog: version line, Connect failure, tab switching, Load Default
// and Save, against the simulator.
#include "about_dialog.h"
#include "utility_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>


namespace utility::testing {
namespace {

// Opens the main dialog on a simulator prepared beforehand and checks what a user would see: the
// status line, the recorded message boxes and the texts of the pages. Settings and faults that
// concern connecting go in before openDialog, because the version line and the Connect box are
// already there when it returns. Message boxes pile up in a recorder shared by the whole test, and
// expectOneBox both checks and empties it, so each step that raises a box has to be followed by
// that call before the next one. Load Default ties the pages together: when it succeeds it resets
// their started flags, and a page without the flag reads again when shown.
const QString kCaption = QStringLiteral("KRM5830_Utility");
const QString kSavedText = QStringLiteral(
    "The following settings have been saved :\n\n1. Startup/Shutdown voltage\n"
    "2. Power On/Off Delay Timer\n3. WWAN\n4. Wake On LAN\n5. RTC Wake Up Timer");

using MainDialog = UtilityTest;

// One box, with a plain OK button; returns its detail text.
QString expectOneBox(MessageBoxes& boxes, const QString& text, QMessageBox::Icon icon)
{
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // The check that follows keeps the index below within bounds.
    EXPECT_EQ(boxes.seen().size(), 1u);
    if (boxes.seen().size() != 1u)
        return {};
    // A copy, not a reference: the detail is still returned after clear() has emptied the list.
    const MessageBoxes::Box box = boxes.seen()[0];
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, icon);
    EXPECT_FALSE(box.okHasIcon);
    EXPECT_TRUE(box.wordsWhole) << box.detail.toStdString();
    boxes.clear();
    return box.detail;
}

TEST_F(MainDialog, VersionLineShowsLibraryAndMcuVersions)
{
    struct Case {
        const char* setup;
        QString line;
    };
    // The PCB version is a letter counted from A, so 0 and 25 are the two ends, A and Z.
    const Case cases[] = {
        {"set hw_version 0", QStringLiteral("DLL ver : 1.0, PCB : A, MCU DTP : 5, MCU BL : 2")},
        {"set hw_version 25", QStringLiteral("DLL ver : 1.0, PCB : Z, MCU DTP : 5, MCU BL : 2")},
        // The first request after Connect is the PCB query; only its part fails.
        {"fault noreply 1", QStringLiteral("DLL ver : 1.0, PCB : ?, MCU DTP : 5, MCU BL : 2")},
    };
    simSet("set dtp_version 5");
    simSet("set bl_version 2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        simSet(c.setup);
        openDialog();
        EXPECT_EQ(status(), c.line);
        EXPECT_TRUE(boxes().seen().empty());
        // The versions are asked for on opening, so each case needs a new dialog.
        closeDialog();
    }
}

TEST_F(MainDialog, TabSwitchClearsStatusAndStartsEachPageOnce)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    EXPECT_FALSE(page(1)->started());

    selectTab(1);
    EXPECT_EQ(status(), QString());
    ASSERT_TRUE(waitForSequence(1));
    select(1, 1013, 1);  // RTC Wake Up: Enable
    click(1, 1003);
    EXPECT_EQ(status(), QStringLiteral("Set RTC Control Success."));
    EXPECT_EQ(text(1, 1007), QStringLiteral("Enable"));

    // Shown again, the page does not read again: a changed device value
    // stays unseen.
    simSet("set rtc_enable 0");
    selectTab(0);
    EXPECT_EQ(status(), QString());
    selectTab(1);
    // Gives an unwanted second reading time to arrive; without the wait the old text would prove
    // nothing.
    QTest::qWait(300);
    EXPECT_EQ(text(1, 1007), QStringLiteral("Enable"));

    // The Event page has no start sequence.
    selectTab(5);
    EXPECT_EQ(status(), QString());
    EXPECT_FALSE(page(5)->started());
}

TEST_F(MainDialog, LoadDefaultRereadsThePagesItRestores)
{
    // Both settings differ from the factory defaults, so a page that failed to read again would
    // keep a text the checks below can tell apart.
    simSet("set startup_option 3");
    simSet("set rtc_enable 1");
    openDialog();
    EXPECT_TRUE(waitForText(0, 1008, QStringLiteral("12.5V / 11.5V       25.0V / 23.0V")));
    selectTab(1);
    EXPECT_TRUE(waitForText(1, 1007, QStringLiteral("Enable")));
    selectTab(0);

    clickDialogButton(1002);
    expectOneBox(boxes(), QStringLiteral("Loading factory default settings successfully."),
                 QMessageBox::NoIcon);
    EXPECT_EQ(status(), QStringLiteral("Load Default Success."));
    // The selected page reads again at once, the others when next shown.
    EXPECT_TRUE(waitForText(0, 1008, QStringLiteral("11.5V / 10.5V       23.0V / 21.0V")));
    // Cleared although tab 1 did not read again yet; this flag is what makes the visit below run
    // its start sequence.
    EXPECT_FALSE(page(1)->started());
    selectTab(1);
    EXPECT_TRUE(waitForText(1, 1007, QStringLiteral("Disable")));
}

TEST_F(MainDialog, LoadDefaultAndSaveReportAndShowTheirBoxes)
{
    struct Case {
        int button;
        const char* fault;  // nullptr: the MCU accepts
        QString report;
        QString box;
        QMessageBox::Icon icon;
    };
    // The failed Load Default comes last, after the Saves, so that the flag check below the loop
    // sees its effect and no successful one hides it.
    const Case cases[] = {
        {1003, nullptr, QStringLiteral("Update Flash Success."), kSavedText, QMessageBox::NoIcon},
        {1003, "fault ack 0 1", QStringLiteral("Update Flash Failed!!!"),
         QStringLiteral("Failed to save settings!!!"), QMessageBox::Warning},
        {1002, "fault ack 2 1", QStringLiteral("Load Default Failed!!!"),
         QStringLiteral("Loading factory default settings failed!!!"), QMessageBox::Warning},
    };
    openDialog();
    // The start sequence has to be over first, so that nothing but the key press could change the
    // status line.
    ASSERT_TRUE(waitForSequence(0));
    // Enter presses no button of the dialog by itself.
    const QString versionLine = status();
    QTest::keyClick(&dialog(), Qt::Key_Return);
    EXPECT_TRUE(boxes().seen().empty());
    EXPECT_EQ(status(), versionLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.toStdString());
        if (c.fault != nullptr)
            simSet(c.fault);
        clickDialogButton(c.button);
        if (c.fault == nullptr) {
            EXPECT_EQ(status(), c.report);
            expectOneBox(boxes(), c.box, c.icon);
        } else {
            // The reason, in the status line and below the box's text.
            EXPECT_TRUE(reportsFailure(c.report));
            // Character 10 of the fault command is the acknowledged digit: "fault ack 2 1" gives
            // "acknowledged 2, not 1". A command worded differently would need another index.
            EXPECT_EQ(expectOneBox(boxes(), c.box, c.icon),
                      QStringLiteral("Refused by the MCU (acknowledged %1, not 1).").arg(c.fault[10]));
        }
    }
    // A failed Load Default leaves the started flags alone.
    EXPECT_TRUE(page(0)->started());
}

TEST_F(MainDialog, WithoutDeviceWarnsOnceAndRunsOn)
{
    sim().stop();
    usePort("/nonexistent/krm5830-port");
    openDialog();
    // Why, and what to do, as krm5830ctl says it.
    const QString why =
        expectOneBox(boxes(), QStringLiteral("Connect to device failed!!!"), QMessageBox::Warning);
    EXPECT_TRUE(why.contains(QStringLiteral("/nonexistent/krm5830-port does not exist")))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("KRM5830_PORT"))) << why.toStdString();
    // Only the library's own version is left; the other parts come from the MCU.
    EXPECT_EQ(status(), QStringLiteral("DLL ver : 1.0"));
    ASSERT_TRUE(waitForSequence(0));
    for (int id : {1004, 1005, 1006, 1007, 1008})
        EXPECT_EQ(text(0, id), QStringLiteral("?")) << id;
    // This box does not depend on an answer from the device, so it must not fall to "?" with the
    // others.
    EXPECT_NE(text(0, 1001), QStringLiteral("?"));

    clickDialogButton(1002);
    expectOneBox(boxes(), QStringLiteral("Loading factory default settings failed!!!"),
                 QMessageBox::Warning);
    clickDialogButton(1003);
    expectOneBox(boxes(), QStringLiteral("Failed to save settings!!!"), QMessageBox::Warning);
}

// A long path stays whole in the box, and the reason reads as a sentence.
TEST_F(MainDialog, AFailureBoxKeepsPathsWholeAndStartsWithACapital)
{
    sim().stop();
    const std::string path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-absent";
    usePort(path);
    openDialog();
    const QString why =
        expectOneBox(boxes(), QStringLiteral("Connect to device failed!!!"), QMessageBox::Warning);
    // Fatal, because front() may not be called on an empty string.
    ASSERT_FALSE(why.isEmpty());
    EXPECT_TRUE(why.front().isUpper()) << why.toStdString();
    EXPECT_TRUE(why.contains(QString::fromStdString(path))) << why.toStdString();
}

TEST_F(MainDialog, HeldPortNamesTheProgramHoldingIt)
{
    // flock(1) opens and locks the line and holds it until cat, reading our
    // pipe, ends.
    QProcess holder;
    // With -o flock closes its descriptor before starting cat, so cat does not inherit the lock
    // and flock itself is the one holder. That makes holder.processId() the pid the message has to
    // name.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-o"), QString::fromStdString(sim().linkPath()), QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted());
    // Tries the lock through a descriptor of its own: flock locks belong to the open file, so the
    // holder's lock makes this attempt fail. If the attempt succeeds, closing the descriptor gives
    // the lock back at once.
    const auto locked = [&] {
        const int fd = ::open(sim().linkPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    };
    // A started process need not hold the lock yet; opening the dialog too early would let Connect
    // succeed.
    ASSERT_TRUE(QTest::qWaitFor(locked, kWaitMs));
    openDialog();
    const QString why =
        expectOneBox(boxes(), QStringLiteral("Connect to device failed!!!"), QMessageBox::Warning);
    const QString pid = QString::number(holder.processId());
    EXPECT_TRUE(why.contains(QStringLiteral("is in use by another program: flock (pid %1)").arg(pid))) << why.toStdString();
    // End of input stops cat, then flock, which frees the line.
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(kWaitMs));
}

TEST_F(MainDialog, ContextMenuEntryOpensTheAboutBox)
{
    openDialog();
    QAction* entry = nullptr;
    for (QAction* action : dialog().actions())
        if (action->text() == QStringLiteral("&About KRM5830_Utility..."))
            entry = action;
    ASSERT_NE(entry, nullptr);
    // Under this policy Qt builds the context menu from actions(), so finding the entry there
    // shows it is in the menu.
    EXPECT_EQ(dialog().contextMenuPolicy(), Qt::ActionsContextMenu);

    QString title;
    QStringList texts;
    QTimer closer;
    // Runs inside the modal box's own event loop, while trigger() below is still waiting. Ticks
    // before the box is visible or after it has closed find nothing, so the texts are collected
    // once.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* about = qobject_cast<CAboutDlg*>(widget);
            if (about == nullptr || !about->isVisible())
                continue;
            title = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>())
                texts << label->text();
            about->findChild<QPushButton*>(QStringLiteral("1"))->click();
        }
    });
    // Has to start before trigger(), or nothing would close the box and the test would hang.
    closer.start(10);
    entry->trigger();  // returns when the modal box is closed
    EXPECT_EQ(title, QStringLiteral("About KRM5830 Utility"));
    EXPECT_TRUE(texts.contains(QStringLiteral("KRM5830 Utility, Version 1.0"))) << texts.join('|').toStdString();
}

}  // namespace
}  // namespace utility::testing
