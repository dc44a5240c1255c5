// SPDX-License-Identifier: MIT
// Renders the main dialog with each tab selected into PNG files, offscreen,
// against whatever device KRM5830_PORT names (screenshots.sh starts the
// simulator for it).
#include "main_dialog.h"
#include "page_base.h"
#include "tab6_event.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const char* const kFileNames[CKRM5830_UtilityDlg::kPageCount] = {
    "1-system1.png", "2-system2.png", "3-io.png",     "4-module.png",
    "5-gsensor.png", "6-event.png",   "7-monitor.png"};

constexpr int kEventPage = 5;

constexpr int kSequenceWaitMs = 30000;
// Lets the polls refresh once more and the widgets settle before the grab.
constexpr int kSettleMs = 800;

// Long enough for the Monitor page's plots to show a few seconds.
constexpr int kPlotMs = 4000;

// A few alarms on the Event page, delivered as the library's alarm threads
// deliver them (each waits until the page has taken its line).
void logSampleAlarms()
{
    std::atomic<bool> done{false};
    std::thread alarms([&done] {
        for (unsigned char alarm : {0x01, 0x02, 0x04, 0x08, 0x03})
            CDialogConfigTab6::onSystemAlarm(alarm);
        done = true;
    });
    // The join below waits regardless; this only lets the page take the lines in.
    if (!QTest::qWaitFor([&done] { return done.load(); }, kSequenceWaitMs))
        qWarning("alarm lines still arriving after %d ms", kSequenceWaitMs);
    alarms.join();
}

// A message box here means the device did not answer: note it and close it
// so the run ends instead of waiting for a click.
int closeMessageBoxes()
{
    int closed = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            std::fprintf(stderr, "render_pages: message box: %s\n", qPrintable(box->text()));
            box->button(QMessageBox::Ok)->click();
            ++closed;
        }
    }
    return closed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // With a window size and a file name: the first page only, in a window
    // of that size (a small display), into that file.
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY [WIDTHxHEIGHT FILE_NAME]\n", argv[0]);
        return 2;
    }
    const bool small = argc == 4;
    const QStringList size = QString::fromLocal8Bit(small ? argv[2] : "0x0").split(QLatin1Char('x'));
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.exists() && !QDir().mkpath(output.path())) {
        std::fprintf(stderr, "render_pages: cannot create %s\n", argv[1]);
        return 1;
    }

    int boxes = 0;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&boxes] { boxes += closeMessageBoxes(); });
    boxCloser.start(10);

    CKRM5830_UtilityDlg dialog;
    dialog.show();
    if (small) {
        // The display's size in device pixels; the window's in its own.
        const qreal ratio = dialog.devicePixelRatioF();
        dialog.resize(qRound(size.value(0).toInt() / ratio), qRound(size.value(1).toInt() / ratio));
        QTest::qWait(200);
    }
    if (!QTest::qWaitFor([&dialog] { return dialog.startupDone(); }, kSequenceWaitMs)) {
        std::fprintf(stderr, "render_pages: the start-up sequence did not finish within %d ms\n", kSequenceWaitMs);
        return 1;
    }
    if (boxes != 0) {
        std::fprintf(stderr, "render_pages: no device answers on KRM5830_PORT\n");
        return 1;
    }
    for (int position = 0; position < (small ? 1 : CKRM5830_UtilityDlg::kPageCount); ++position) {
        dialog.tabs()->setCurrentIndex(position);
        utility::PageBase* page = dialog.page(position);
        if (page->started() && !QTest::qWaitFor([page] { return page->sequenceDone(); },
                                                kSequenceWaitMs)) {
            std::fprintf(stderr, "render_pages: page %d did not finish reading\n", position + 1);
            return 1;
        }
        if (position == kEventPage)
            logSampleAlarms();
        QTest::qWait(position == CKRM5830_UtilityDlg::kMonitorPage ? kPlotMs : kSettleMs);
        const QString path =
            output.filePath(QString::fromLocal8Bit(small ? argv[3] : kFileNames[position]));
        if (!dialog.grab().save(path)) {
            std::fprintf(stderr, "render_pages: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
