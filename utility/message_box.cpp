// SPDX-License-Identifier: MIT
#include "message_box.h"

namespace utility {

void showMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, kProgramName, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace utility
