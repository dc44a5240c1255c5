// SPDX-License-Identifier: MIT
#include "message_boxes.h"

#include <QAbstractButton>
#include <QApplication>

namespace utility::testing {

// The timer also fires inside the event loop that a modal box runs, so the box is answered while
// the call that opened it is still waiting.
MessageBoxes::MessageBoxes()
{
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
        // Recorded before the click, because the click closes the box and lets its owner go on.
        seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText(),
                         !ok->icon().isNull()});
        ok->click();
    }
}

}  // namespace utility::testing
