/* SPDX-License-Identifier: MIT */
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace utility {

class DialogUnits;

// One control of a form, positioned in dialog units. Controls with an id get
// that id as their object name ("1001"), so tests and accessibility tools can
// find them.
struct ControlSpec {
    enum class Kind { Group, Label, ReadOut, Input, Selector, Button };

    Kind kind = Kind::Label;
    int id = 0;                 // 0: the control has no id
    QString text;               // caption, label text or initial input text
    QRect rect;                 // x, y, width, height in dialog units
    bool centred = false;       // read-out boxes and labels
    QStringList items;          // selectors, inserted in order: position = code
    int initialItem = 0;        // selectors
};

using Form = std::vector<ControlSpec>;

ControlSpec group(const QString& caption, QRect rect, int id = 0);
ControlSpec label(const QString& text, QRect rect, int id = 0);
// A heading centred over the column rect spans.
ControlSpec centredLabel(const QString& text, QRect rect);
ControlSpec readOut(int id, QRect rect);
ControlSpec centredReadOut(int id, QRect rect);
ControlSpec input(int id, QRect rect, const QString& initialText);
// A drop-down list without a text field; rect's height is the height of
// the dropped list, as in the forms.
ControlSpec selector(int id, QRect rect, QStringList items, int initialItem = 0);
ControlSpec button(int id, const QString& caption, QRect rect);

// The decimal numbers first..last ("%d"), as selector items.
QStringList numbers(int first, int last);

// Creates the controls as direct children of parent, in form order (so group
// boxes listed first lie beneath the controls they frame).
void buildForm(QWidget* parent, const DialogUnits& units, const Form& form);

}  // namespace utility
