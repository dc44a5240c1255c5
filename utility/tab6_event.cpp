// SPDX-License-Identifier: MIT
#include "tab6_event.h"

#include "alarm_hand_over.h"
#include "alarm_lines.h"

#include <krm5830.h>

#include <QDateTime>
#include <QLabel>
#include <QListWidget>

#include <algorithm>

using namespace utility;

namespace {

const QString kHelpText = QStringLiteral(
    "System event type : \n1. Over voltage\n2. Lower voltage\n3. Over temperature\n"
    "4. Lower temperature");

}  // namespace

CDialogConfigTab6::CDialogConfigTab6(QWidget* parent)
    : PageBase(parent), list_(new QListWidget)
{
    // The help text starts at the top of its tall box; the box grows to the
    // longest line should the desktop font be wider than the form's.
    auto* help = new QLabel(kHelpText);
    help->setTextFormat(Qt::PlainText);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(help, 0, {7, 7, 71, 221});
    help->resize(std::max(help->width(), help->sizeHint().width()), help->height());

    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lines are one text row each; without this every addition lays out
    // every line again, which an alarm storm makes slow.
    list_->setUniformItemSizes(true);
    place(list_, 1059, {83, 7, 376, 221});

    handOver_ = std::make_unique<AlarmHandOver>([this](const QString& line) { addLine(line); });
    RegisterSystemAlarmCallBackFunction(&CDialogConfigTab6::onSystemAlarm);
}

CDialogConfigTab6::~CDialogConfigTab6() = default;

// Each line gets its own time stamp as it is handed over (so lines from
// alarm threads running at once go in in time order) and waits until the
// user-interface thread has added it.
void CDialogConfigTab6::onSystemAlarm(unsigned char alarm)
{
    for (const QString& text : alarmTexts(alarm))
        AlarmHandOver::deliver([&text] { return alarmLine(QDateTime::currentDateTime(), text); });
}

// The newest line becomes the caret line and is scrolled to, without taking
// the selection from a line the user has picked.
void CDialogConfigTab6::addLine(const QString& line)
{
    while (list_->count() >= kMaxLines)
        delete list_->takeItem(0);
    auto* item = new QListWidgetItem(line, list_);
    list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    list_->scrollToItem(item);
    emit lineAdded(line);
}
