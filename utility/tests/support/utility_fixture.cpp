// SPDX-License-Identifier: MIT
#include "utility_fixture.h"

#include "link_watch.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <vector>

namespace utility::testing {
namespace {

// Controls are named by their decimal id, and ids repeat between pages, so only direct children of
// the given parent are searched. A missing control records a failure without stopping the test and
// returns null, which callers must check.
template <typename Widget>
Widget* find(QWidget* parent, int id)
{
    auto* widget = parent->findChild<Widget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    if (widget == nullptr)
        ADD_FAILURE() << "no control " << id;
    return widget;
}

}  // namespace

void UtilityTest::SetUp()
{
    restartSimulator();
}

void UtilityTest::restartSimulator()
{
    // The old simulator is destroyed first. Assigning the new one directly would start it while
    // the old process was still running.
    sim_.reset();
    sim_ = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{}, values_);
    usePort(sim_->linkPath());
}

void UtilityTest::TearDown()
{
    // The dialog goes before the simulator, so it is never left running against a process that has
    // ended.
    closeDialog();
    sim_.reset();
    usePort({});
}

void UtilityTest::openDialog(bool waitForStartup)
{
    // The port already points at the simulator here, because SetUp runs before the test body.
    dialog_ = std::make_unique<CKRM5830_UtilityDlg>();
    dialog_->show();
    if (waitForStartup) {
        // qWaitFor keeps processing events, which the dialog's startup needs. A timeout is a fatal
        // failure but returns only from this function, so the calling test carries on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return dialog_->startupDone(); }, kWaitMs));
    }
}

::testing::AssertionResult UtilityTest::waitForLink()
{
    if (QTest::qWaitFor([this] { return !dialog_->linkWatch()->lost(); }, kWaitMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the link is still down";
}

void UtilityTest::closeDialog()
{
    // Resetting an empty pointer does nothing, so a test may close the dialog itself before
    // TearDown does it again.
    dialog_.reset();
}

void UtilityTest::simSet(const std::string& line)
{
    ASSERT_EQ(sim_->command(line), "OK") << line;
}

std::string UtilityTest::simGet(const std::string& name)
{
    const std::string reply = sim_->command("get " + name);
    // "OK 12" becomes "12". Any other reply is returned whole, so a failed comparison shows what
    // the simulator answered.
    return reply.rfind("OK ", 0) == 0 ? reply.substr(3) : reply;
}

void UtilityTest::selectTab(int position)
{
    dialog_->tabs()->setCurrentIndex(position);
}

QString UtilityTest::text(int position, int id)
{
    auto* edit = find<QLineEdit>(page(position), id);
    return edit != nullptr ? edit->text() : QString();
}

::testing::AssertionResult UtilityTest::waitForText(int position, int id, const QString& expected)
{
    // The box is looked up again on every poll, so a wrong id records a failure each time until
    // the wait ends.
    if (QTest::qWaitFor([&] { return text(position, id) == expected; }, kWaitMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "control " << id << " shows \""
                                         << text(position, id).toStdString() << "\", expected \""
                                         << expected.toStdString() << "\"";
}

::testing::AssertionResult UtilityTest::waitForSequence(int position)
{
    if (QTest::qWaitFor([&] { return page(position)->sequenceDone(); }, kWaitMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "start sequence of page " << position
                                         << " stuck at stage " << page(position)->stage();
}

::testing::AssertionResult UtilityTest::rerunSequence(int position)
{
    page(position)->clearStarted();
    page(position)->start();
    return waitForSequence(position);
}

::testing::AssertionResult UtilityTest::reportsFailure(const QString& failure)
{
    const QString prefix = failure + QStringLiteral(" \u2014 ");
    // The size check demands a reason: the failure text and dash with nothing after them do not
    // count.
    if (status().startsWith(prefix) && status().size() > prefix.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the status line holds \"" << status().toStdString()
                                         << "\", expected \"" << prefix.toStdString() << "<reason>\"";
}

void UtilityTest::select(int position, int selectorId, int index)
{
    if (auto* combo = find<QComboBox>(page(position), selectorId))
        combo->setCurrentIndex(index);
}

void UtilityTest::moveSelector(int position, int selectorId)
{
    if (auto* combo = find<QComboBox>(page(position), selectorId))
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
}

void UtilityTest::click(int position, int buttonId)
{
    if (auto* button = find<QPushButton>(page(position), buttonId))
        button->click();
}

}  // namespace utility::testing

namespace utility::testing {

// Pages reuse ids such as 1002, so the search starts at the form that holds the tabs and does not
// descend into the pages.
void UtilityTest::clickDialogButton(int buttonId)
{
    // The dialog's own controls sit on its form, inside the scroll area.
    if (auto* button = find<QPushButton>(dialog_->tabs()->parentWidget(), buttonId))
        button->click();
}

}  // namespace utility::testing
