/* SPDX-License-Identifier: MIT */
#pragma once

#include <QDialog>

#include <array>

class QLineEdit;
class QTabWidget;

namespace utility {
class PageBase;
}

// The main dialog: six tab pages, the (hidden) status line, "Load Default"
// and "Save". Connects to the device while it is built; disconnects when it
// is destroyed.
class CKRM5830_UtilityDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kPageCount = 6;

    explicit CKRM5830_UtilityDlg(QWidget* parent = nullptr);
    ~CKRM5830_UtilityDlg() override;

    utility::PageBase* page(int position) const { return pages_[position]; }
    QTabWidget* tabs() const { return tabs_; }
    QString statusText() const;

private:
    void report(const QString& text);
    void writeVersionLine();
    void onTabChanged(int position);
    void loadDefault();
    void save();
    void showAbout();

    QTabWidget* tabs_;
    QLineEdit* statusLine_;
    std::array<utility::PageBase*, kPageCount> pages_{};
};
