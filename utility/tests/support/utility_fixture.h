/* SPDX-License-Identifier: MIT */
#pragma once

#include "main_dialog.h"
#include "mcu_port.h"
#include "message_boxes.h"
#include "page_base.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>

namespace utility::testing {

// Generous bound for anything the utility does on its timers; a failing
// library call alone takes a second.
constexpr int kWaitMs = 20000;

// The simulator as a real process, the utility's port (usePort) pointing at
// it, and the main dialog built and shown (offscreen) by openDialog(). The
// environment is left alone: the library thread reads it while it connects.
class UtilityTest : public ::testing::Test {
protected:
    // Fixed simulator values unless a test's fixture asks for live ones.
    explicit UtilityTest(krm5830::testing::SimProcess::Values values =
                             krm5830::testing::SimProcess::Values::Static)
        : values_(values) {}

    void SetUp() override;
    void TearDown() override;

    // Builds and shows the main dialog and, unless told not to, waits for
    // the first Connect (which runs once the window is up).
    void openDialog(bool waitForStartup = true);
    // Waits until the link is up again after a loss.
    ::testing::AssertionResult waitForLink();
    void closeDialog();

    krm5830::testing::SimProcess& sim() { return *sim_; }
    // A new simulator process (the old one stopped) on a new line, with the
    // utility's port pointing at it.
    void restartSimulator();
    // Sends a control line to the simulator and expects "OK".
    void simSet(const std::string& line);
    std::string simGet(const std::string& name);

    CKRM5830_UtilityDlg& dialog() { return *dialog_; }
    utility::PageBase* page(int position) { return dialog_->page(position); }
    MessageBoxes& boxes() { return boxes_; }

    void selectTab(int position);
    QString text(int position, int id);
    QString status() { return dialog_->statusText(); }
    // The status line holds `failure`, then " — " and the reason.
    ::testing::AssertionResult reportsFailure(const QString& failure);
    ::testing::AssertionResult waitForText(int position, int id, const QString& expected);
    ::testing::AssertionResult waitForSequence(int position);
    // Clears the started flag and runs the start sequence again to its end.
    ::testing::AssertionResult rerunSequence(int position);
    void select(int position, int selectorId, int index);
    // Moves a selector to its next item (the first after the last), so that
    // a Set has a change to send.
    void moveSelector(int position, int selectorId);
    void click(int position, int buttonId);
    // Clicks "Load Default" (1002) or "Save" (1003) of the main dialog.
    void clickDialogButton(int buttonId);

private:
    krm5830::testing::SimProcess::Values values_;
    std::unique_ptr<krm5830::testing::SimProcess> sim_;
    MessageBoxes boxes_;
    std::unique_ptr<CKRM5830_UtilityDlg> dialog_;
};

}  // namespace utility::testing
