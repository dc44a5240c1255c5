/* SPDX-License-Identifier: MIT */
#pragma once

#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;
class QTabWidget;

namespace utility {
class LinkWatch;
class PageBase;
}

// The main dialog: seven tab pages, the status line, "Load Default"
// and "Save". Connects to the device while it is built; disconnects when it
// is destroyed. A lost link is shown by a notice in place of the status
// line and brought back by itself.
class CKRM5830_UtilityDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kPageCount = 7;
    static constexpr int kMonitorPage = 6;

    explicit CKRM5830_UtilityDlg(QWidget* parent = nullptr);
    ~CKRM5830_UtilityDlg() override;

    utility::PageBase* page(int position) const { return pages_[position]; }
    QTabWidget* tabs() const { return tabs_; }
    QString statusText() const;
    QLineEdit* statusLine() const { return statusLine_; }
    // "Connection to the MCU lost — reconnecting…" while it is, or "No
    // connection — retrying" when none could be made at start.
    QLabel* linkNotice() const { return linkNotice_; }
    utility::LinkWatch* linkWatch() const { return linkWatch_; }
    // The first Connect and the version reads have run (they start once the
    // window is up, so it appears at once whatever the MCU does).
    bool startupDone() const { return startupDone_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void report(const QString& text);
    void connectAtStart();
    bool writeVersionLine();
    void retryWithoutLink(const QString& notice);
    QMargins assumedFrame() const;
    void fitToScreen(QMargins frame);
    void fitToFrame();
    void onTabChanged(int position);
    void loadDefault();
    void save();
    void showAbout();
    void onLinkLost();
    void onLinkRestored();

    QTabWidget* tabs_;
    QLineEdit* statusLine_;
    QLabel* linkNotice_;
    utility::LinkWatch* linkWatch_;
    std::array<utility::PageBase*, kPageCount> pages_{};
    QSize formSize_;
    bool startupDone_ = false;
    bool versionsRead_ = false;
};
