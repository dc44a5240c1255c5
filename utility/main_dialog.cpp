// SPDX-License-Identifier: MIT
#include "main_dialog.h"

#include "about_dialog.h"
#include "app_icon.h"
#include "dialog_units.h"
#include "form.h"
#include "library_thread.h"
#include "link_watch.h"
#include "message_box.h"
#include "mcu_port.h"
#include "result_reason.h"
#include "result_words.h"
#include "tab1_system1.h"
#include "tab2_system2.h"
#include "tab3_io.h"
#include "tab4_module.h"
#include "tab5_gsensor.h"
#include "tab6_event.h"
#include "tab7_monitor.h"
#include "window_fit.h"

#include <krm5830.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <QStyle>

#include <algorithm>

using namespace utility;

namespace {

// Load Default restores these pages' settings, so they read again; the
// G-Sensor and Event pages keep what they have.
constexpr int kPagesReadAfterLoadDefault = 4;

// The caption at position i labels pages_[i], so this order and the order of pages_ in the
// constructor must change together.
const char* const kTabCaptions[CKRM5830_UtilityDlg::kPageCount] = {
    "System 1", "System 2", "I/O", "Module", "G-Sensor", "Event", "Monitor"};

const QString kLinkLostText = QStringLiteral("Connection to the MCU lost \u2014 reconnecting\u2026");
const QString kNoConnectionText = QStringLiteral("No connection \u2014 retrying");
// The port opened, but the MCU behind it says nothing.
const QString kSilentText = QStringLiteral("The MCU does not answer \u2014 retrying\u2026");

// Tabs 20 pixels taller than the style's default, as the forms expect.
class TallTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        return QTabBar::tabSizeHint(index) + QSize(0, 20);
    }
};

class TabControl : public QTabWidget {
public:
    // setTabBar is protected in QTabWidget, which is why a subclass is needed. Qt requires the tab
    // bar to be replaced before the first tab is added, so it is done during construction.
    explicit TabControl(QWidget* parent) : QTabWidget(parent) { setTabBar(new TallTabBar(this)); }
};

// "The MCU did not answer." below a failure box's text.
QString reasonSentence(int result)
{
    return failureReason(result) + QLatin1Char('.');
}

// Adds one version to the line; true when the MCU answered at all.
bool addVersion(QString& line, const char* format, int (*query)(int*), int offset = 0)
{
    int value = 0;
    const int result = libraryCall([&] { return query(&value); });
    line += QStringLiteral(", ");
    if (result != 1)
        line += QString::fromLatin1(format).section('%', 0, 0) + QStringLiteral("?");
    else
        line += QString::asprintf(format, value + offset);
    return result >= 0;
}

}  // namespace

CKRM5830_UtilityDlg::CKRM5830_UtilityDlg(QWidget* parent)
    : QDialog(parent)
{
    setFont(dialogFont());
    const DialogUnits units(font());
    setWindowTitle(QStringLiteral("KRM5830 Utility"));
    setWindowIcon(applicationIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The form keeps its size; on a display smaller than the form (large
    // fonts or a scale factor on a 1024 x 600 screen) the window shrinks to
    // the screen and the form scrolls inside it.
    auto* form = new QWidget;
    form->setFixedSize(units.x(480), units.y(305));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    setMaximumSize(form->size());

    // Linux has no window menu to extend; the About entry goes on the
    // dialog's context menu instead.
    auto* about = new QAction(QStringLiteral("&About KRM5830_Utility..."), this);
    connect(about, &QAction::triggered, this, &CKRM5830_UtilityDlg::showAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    tabs_ = new TabControl(form);
    tabs_->setObjectName(QStringLiteral("1000"));
    tabs_->setGeometry(units.toPixels({7, 7, 466, 263}));
    buildForm(form, units,
              {readOut(1001, {7, 274, 332, 14}),
               button(1002, QStringLiteral("Load Default"), {345, 274, 62, 24}),
               button(1003, QStringLiteral("Save"), {411, 274, 62, 24})});
    statusLine_ = form->findChild<QLineEdit*>(QStringLiteral("1001"), Qt::FindDirectChildrenOnly);
    // Below the status line: it stays readable whichever page is shown, and
    // does not stop the user from working.
    linkNotice_ = new QLabel(kLinkLostText, form);
    linkNotice_->setTextFormat(Qt::PlainText);
    linkNotice_->setObjectName(QStringLiteral("linkNotice"));
    linkNotice_->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
    linkNotice_->setGeometry(units.toPixels({7, 289, 332, 10}));
    linkNotice_->hide();
    linkWatch_ = new LinkWatch(this);
    connect(linkWatch_, &LinkWatch::linkLost, this, &CKRM5830_UtilityDlg::onLinkLost);
    connect(linkWatch_, &LinkWatch::linkRestored, this, &CKRM5830_UtilityDlg::onLinkRestored);
    connect(form->findChild<QPushButton*>(QStringLiteral("1002"), Qt::FindDirectChildrenOnly),
            &QPushButton::clicked, this, &CKRM5830_UtilityDlg::loadDefault);
    connect(form->findChild<QPushButton*>(QStringLiteral("1003"), Qt::FindDirectChildrenOnly),
            &QPushButton::clicked, this, &CKRM5830_UtilityDlg::save);

    // Pages initialise as they are built: selectors filled, BIOS version read,
    // alarm callback registered; all before Connect.
    auto* events = new CDialogConfigTab6;
    auto* monitor = new CDialogConfigTab7;
    pages_ = {new CDialogConfigTab1, new CDialogConfigTab2, new CDialogConfigTab3,
              new CDialogConfigTab4, new CDialogConfigTab5, events, monitor};
    for (int position = 0; position < kPageCount; ++position) {
        tabs_->addTab(pages_[position], QString::fromLatin1(kTabCaptions[position]));
        connect(pages_[position], &PageBase::reported, this, &CKRM5830_UtilityDlg::report);
    }
    connect(events, &CDialogConfigTab6::lineAdded, monitor, &CDialogConfigTab7::markAlarm);
    tabs_->setCurrentIndex(0);
    connect(tabs_, &QTabWidget::currentChanged, this, &CKRM5830_UtilityDlg::onTabChanged);

    // The status line is shown: a Set's outcome is read there. The window
    // with its title bar stays on the screen; the window manager's frame is
    // known once shown, a title bar's height is assumed until then.
    formSize_ = form->size();
    fitToScreen(assumedFrame());
    QTimer::singleShot(0, this, &CKRM5830_UtilityDlg::connectAtStart);
}

// The pages (children) are deleted after this; with no event loop running in
// between, none of their timers can call the library once the link is gone.
CKRM5830_UtilityDlg::~CKRM5830_UtilityDlg()
{
    Disconnect();
}

QString CKRM5830_UtilityDlg::statusText() const
{
    return statusLine_->text();
}

void CKRM5830_UtilityDlg::report(const QString& text)
{
    statusLine_->setText(text);
}

// Runs once the window is up. Without a port, or with an MCU that does not
// answer, the utility runs on and keeps trying in the background.
void CKRM5830_UtilityDlg::connectAtStart()
{
    int major = 0;
    int minor = 0;
    Get_DLL_Version(&major, &minor);
    report(QString::asprintf("DLL ver : %d.%d", major, minor));

    if (probeCall(connectToMcu) != 1) {
        showMessage(this, QStringLiteral("Connect to device failed!!!"), QMessageBox::Warning,
                    QString::fromStdString(krm5830ctl::capitalised(explainConnectFailure())));
        retryWithoutLink(kNoConnectionText);
    } else {
        linkGate::open();
        if (writeVersionLine())
            linkWatch_->linkUp();
        else
            retryWithoutLink(kSilentText);
    }
    startupDone_ = true;
    pages_[0]->start();
}

// The versions after the DLL's; false when the MCU answered none of them.
bool CKRM5830_UtilityDlg::writeVersionLine()
{
    int major = 0;
    int minor = 0;
    Get_DLL_Version(&major, &minor);
    QString line = QString::asprintf("DLL ver : %d.%d", major, minor);
    // The PCB revision is an index: 0 is revision A.
    bool answered = addVersion(line, "PCB : %c", GetHWVersion, 'A');
    answered = addVersion(line, "MCU DTP : %d", GetDTPVersion) || answered;
    answered = addVersion(line, "MCU BL : %d", GetBLVersion) || answered;
    report(line);
    versionsRead_ = answered;
    return answered;
}

void CKRM5830_UtilityDlg::retryWithoutLink(const QString& notice)
{
    linkNotice_->setText(notice);
    linkNotice_->show();
    for (PageBase* page : pages_)
        page->setLinkDown(true);
    linkWatch_->startRetrying();
}

void CKRM5830_UtilityDlg::onTabChanged(int position)
{
    // Clears the previous page's report, so the text does not seem to belong to the page now
    // shown.
    report(QString());
    // Protects the index into pages_; Qt reports -1 when no tab is current. If setCurrentIndex
    // changes the tab, it calls this slot again with 0, and that nested call starts the page.
    if (position < 0 || position >= kPageCount) {
        tabs_->setCurrentIndex(0);
        return;
    }
    // Does nothing for a page that has already started, so going back to a tab does not repeat its
    // reads unless clearStarted was called in between.
    pages_[position]->start();
    pages_[position]->placeFocus();
}

QMargins CKRM5830_UtilityDlg::assumedFrame() const
{
    const int border = std::max(style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth), 4);
    const int title = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight), 32);
    return {border, title + border, border, border};
}

void CKRM5830_UtilityDlg::fitToScreen(QMargins frame)
{
    const QRect available = screen()->availableGeometry();
    const QPoint where = isVisible() ? geometry().topLeft() : available.topLeft();
    const QRect fitted = fitWindow(formSize_, available, frame, where);
    resize(fitted.size());
    if (isVisible() && fitted.topLeft() != geometry().topLeft())
        move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}

// With the real frame known, once more.
void CKRM5830_UtilityDlg::fitToFrame()
{
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    if (!frame.isNull())
        fitToScreen(frame);
}

void CKRM5830_UtilityDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, &CKRM5830_UtilityDlg::fitToFrame);
    if (auto* page = qobject_cast<PageBase*>(tabs_->currentWidget()))
        page->placeFocus();
}

void CKRM5830_UtilityDlg::onLinkLost()
{
    linkNotice_->setText(linkGate::lostToSilence() ? kSilentText : kLinkLostText);
    linkNotice_->show();
    for (PageBase* page : pages_)
        page->setLinkDown(true);
}

// Back: the page in view runs its start sequence again at once, the others
// when next shown.
void CKRM5830_UtilityDlg::onLinkRestored()
{
    linkNotice_->hide();
    if (!versionsRead_)
        writeVersionLine();
    for (PageBase* page : pages_) {
        page->setLinkDown(false);
        page->clearStarted();
    }
    pages_[tabs_->currentIndex()]->start();
}

void CKRM5830_UtilityDlg::loadDefault()
{
    const int result = libraryCall(SetLoadDefault);
    if (result != 1) {
        report(failureReport(QStringLiteral("Load Default Failed!!!"), result));
        showMessage(this, QStringLiteral("Loading factory default settings failed!!!"),
                    QMessageBox::Warning, reasonSentence(result));
        return;
    }
    report(QStringLiteral("Load Default Success."));
    showMessage(this, QStringLiteral("Loading factory default settings successfully."),
                QMessageBox::NoIcon);
    for (int position = 0; position < kPagesReadAfterLoadDefault; ++position)
        pages_[position]->clearStarted();
    const int selected = tabs_->currentIndex();
    if (selected >= 0 && selected < kPagesReadAfterLoadDefault)
        pages_[selected]->start();
}

void CKRM5830_UtilityDlg::save()
{
    const int result = libraryCall(SetFlashUpdate);
    if (result != 1) {
        report(failureReport(QStringLiteral("Update Flash Failed!!!"), result));
        showMessage(this, QStringLiteral("Failed to save settings!!!"), QMessageBox::Warning,
                    reasonSentence(result));
        return;
    }
    report(QStringLiteral("Update Flash Success."));
    showMessage(this,
                QStringLiteral("The following settings have been saved :\n\n"
                               "1. Startup/Shutdown voltage\n"
                               "2. Power On/Off Delay Timer\n"
                               "3. WWAN\n"
                               "4. Wake On LAN\n"
                               "5. RTC Wake Up Timer"),
                QMessageBox::NoIcon);
}

void CKRM5830_UtilityDlg::showAbout()
{
    CAboutDlg about(this);
    about.exec();
}
