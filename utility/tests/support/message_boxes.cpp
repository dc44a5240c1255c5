// SPDX-License-Identifier: MIT
#include "message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>

namespace utility::testing {
namespace {

// Each word of every wrapped label is narrower than the label.
bool wordsFit(const QMessageBox& box)
{
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->wordWrap())
            continue;
        const QStringList words =
            label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // A word exactly as wide as the label's contents still passes; one pixel more fails the
        // box.
        for (const QString& word : words)
            if (label->fontMetrics().horizontalAdvance(word) > label->contentsRect().width())
                return false;
    }
    return true;
}

}  // namespace

MessageBoxes::MessageBoxes()
{
    // A modal box runs its own event loop, which still delivers this timer's timeouts. That is how
    // the box gets closed while the code that opened it is blocked.
    connect(&timer_, &QTimer::timeout, this, &MessageBoxes::closeOpenBoxes);
    timer_.start(10);
}

void MessageBoxes::closeOpenBoxes()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible())
            continue;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        // The record is taken before the click, because the click closes the box and wordsFit
        // skips labels that are no longer visible.
        seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText(),
                         !ok->icon().isNull(), wordsFit(*box)});
        ok->click();
    }
}

}  // namespace utility::testing
