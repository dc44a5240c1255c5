// SPDX-License-Identifier: MIT
#include "message_box.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>

namespace utility {
namespace {

// A wrapped label breaks inside a word only when the word is wider than the
// label: as wide as its widest word (a path, say), up to most of the screen.
void keepWordsWhole(QLabel* label, int widest)
{
    if (label == nullptr)
        return;
    int width = 0;
    const QStringList words = label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& word : words)
        width = std::max(width, label->fontMetrics().horizontalAdvance(word));
    label->setMinimumWidth(std::min(width + 2, widest));
}

}  // namespace

void showMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon, const QString& detail)
{
    QMessageBox box(icon, kProgramName, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(detail);
    // Some styles put a theme icon on standard buttons; the other dialogs'
    // buttons carry text only.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    const int widest = box.screen()->availableGeometry().width() * 3 / 4;
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
        keepWordsWhole(box.findChild<QLabel*>(QLatin1String(name)), widest);
    box.exec();
}

}  // namespace utility
