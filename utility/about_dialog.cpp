// SPDX-License-Identifier: MIT
#include "about_dialog.h"

#include "app_icon.h"
#include "dialog_units.h"
#include "form.h"

#include <QLabel>
#include <QPushButton>

using namespace utility;

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    // Must come before the units are made: they are measured from this font, and the window size
    // and every position follow from them.
    setFont(dialogFont());
    const DialogUnits units(font());
    setWindowTitle(QStringLiteral("About KRM5830 Utility"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(units.x(170), units.y(62));

    auto* icon = new QLabel(this);
    const QRect iconRect = units.toPixels({14, 14, 20, 20});
    icon->setGeometry(iconRect);
    icon->setPixmap(applicationIcon().pixmap(iconRect.size()));

    buildForm(this, units,
              {label(QStringLiteral("KRM5830 Utility, Version 1.0"), {42, 14, 114, 8}),
               button(1, QStringLiteral("OK"), {113, 41, 50, 14})});
    // buildForm names each control after its id, so this text must match the 1 given to button
    // above.
    auto* ok = findChild<QPushButton*>(QStringLiteral("1"));
    // buildForm turns off automatic defaults, so Enter needs this to press OK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
