/* SPDX-License-Identifier: MIT */
#pragma once

#include <QMessageBox>
#include <QString>

namespace utility {

// Caption of every message box: the program's name.
inline const QString kProgramName = QStringLiteral("KRM5830_Utility");

// A modal box with one plain OK button, owned by parent; returns when it is
// closed. `detail`, when given, is shown below the text (why, and what to
// do about it).
void showMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                 const QString& detail = {});

}  // namespace utility
