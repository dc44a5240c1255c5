// SPDX-License-Identifier: MIT
#include "message_box.h"

#include <QIcon>
#include <QPushButton>

namespace utility {

void showMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon, const QString& detail)
{
    QMessageBox box(icon, kProgramName, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(detail);
    // Some styles put a theme icon on standard buttons; the other dialogs'
    // buttons carry text only.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
}

}  // namespace utility
