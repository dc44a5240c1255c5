// SPDX-License-Identifier: MIT
#include "form.h"

#include "dialog_units.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>

#include <limits>

namespace utility {
namespace {

// Height of an edit box in the forms, used for the closed selectors too so a
// row of box and selector lines up.
constexpr int kBoxHeight = 14;
// Height of one item of a dropped list, in dialog units.
constexpr int kListItemHeight = 9;

// A read-out box: the window's colour behind the text, as a native read-only
// edit box has, so that it is never taken for a box to type in.
void giveReadOutLook(QLineEdit* edit)
{
    QPalette palette = edit->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit->setPalette(palette);
}

// A text longer than its box shows whole on hover.
void showWholeOnHover(QLineEdit* edit)
{
    const QString text = edit->text();
    const QMargins margins = edit->textMargins() + edit->contentsMargins();
    // The frame and the text's own padding take a few pixels on each side.
    const int room = edit->width() - margins.left() - margins.right() - 6;
    edit->setToolTip(edit->fontMetrics().horizontalAdvance(text) > room ? text : QString());
}

QWidget* createLineEdit(const ControlSpec& control, QWidget* parent, bool readOnly)
{
    auto* edit = new QLineEdit(control.text, parent);
    edit->setReadOnly(readOnly);
    edit->setAlignment((control.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    // setText leaves the cursor at the end, which scrolls a text longer than
    // its box to its end; a read-out shows the start, as a native one does.
    if (readOnly) {
        giveReadOutLook(edit);
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] {
            edit->setCursorPosition(0);
            showWholeOnHover(edit);
        });
    }
    return edit;
}

// Some styles drop a non-editable selector's list as a menu over the
// control, as tall as all its items; the forms give every list a dropped
// height and expect it to scroll beyond that.
class DroppedListStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QStyle* droppedListStyle()
{
    // One for the application, deleted with it.
    static QPointer<DroppedListStyle> style;
    if (style.isNull()) {
        style = new DroppedListStyle;
        style->setParent(qApp);
    }
    return style;
}

QWidget* createSelector(const ControlSpec& control, QWidget* parent, const DialogUnits& units,
                        QRect& rect)
{
    auto* combo = new QComboBox(parent);
    // A list without a text field: typed text would never be sent.
    combo->setEditable(false);
    combo->addItems(control.items);
    combo->setCurrentIndex(control.initialItem);
    const int listRows = (control.rect.height() - kBoxHeight) / kListItemHeight;
    combo->setMaxVisibleItems(std::max(2, listRows));
    combo->setStyle(droppedListStyle());
    rect.setHeight(units.y(kBoxHeight));
    return combo;
}

QWidget* create(const ControlSpec& control, QWidget* parent, const DialogUnits& units, QRect& rect)
{
    using Kind = ControlSpec::Kind;
    switch (control.kind) {
    case Kind::Group:
        return new QGroupBox(control.text, parent);
    case Kind::Label: {
        auto* text = new QLabel(control.text, parent);
        text->setTextFormat(Qt::PlainText);
        if (control.centred)
            text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        return text;
    }
    case Kind::ReadOut:
        return createLineEdit(control, parent, true);
    case Kind::Input:
        return createLineEdit(control, parent, false);
    case Kind::Selector:
        return createSelector(control, parent, units, rect);
    case Kind::Button: {
        // No implicit default button: Enter must never press "Load Default"
        // or a page's Set button that merely happens to come first.
        auto* push = new QPushButton(control.text, parent);
        push->setAutoDefault(false);
        return push;
    }
    }
    return nullptr;
}

ControlSpec make(ControlSpec::Kind kind, int id, const QString& text, QRect rect)
{
    ControlSpec control;
    control.kind = kind;
    control.id = id;
    control.text = text;
    control.rect = rect;
    return control;
}

}  // namespace

ControlSpec group(const QString& caption, QRect rect, int id)
{
    return make(ControlSpec::Kind::Group, id, caption, rect);
}

ControlSpec label(const QString& text, QRect rect, int id)
{
    return make(ControlSpec::Kind::Label, id, text, rect);
}

ControlSpec centredLabel(const QString& text, QRect rect)
{
    ControlSpec control = label(text, rect);
    control.centred = true;
    return control;
}

ControlSpec readOut(int id, QRect rect)
{
    return make(ControlSpec::Kind::ReadOut, id, {}, rect);
}

ControlSpec centredReadOut(int id, QRect rect)
{
    ControlSpec control = readOut(id, rect);
    control.centred = true;
    return control;
}

ControlSpec input(int id, QRect rect, const QString& initialText)
{
    return make(ControlSpec::Kind::Input, id, initialText, rect);
}

ControlSpec selector(int id, QRect rect, QStringList items, int initialItem)
{
    ControlSpec control = make(ControlSpec::Kind::Selector, id, {}, rect);
    control.items = std::move(items);
    control.initialItem = initialItem;
    return control;
}

ControlSpec button(int id, const QString& caption, QRect rect)
{
    return make(ControlSpec::Kind::Button, id, caption, rect);
}

QStringList numbers(int first, int last)
{
    QStringList list;
    for (int n = first; n <= last; ++n)
        list << QString::number(n);
    return list;
}

namespace {

// Pixels kept between a label and the box it names.
constexpr int kLabelGap = 3;

struct Placed {
    ControlSpec::Kind kind;
    QWidget* widget;
};

bool sameRow(const QRect& a, const QRect& b)
{
    return a.top() < b.bottom() && b.top() < a.bottom();
}

// A desktop font may be wider than the forms were drawn for. A label grows
// to show its whole text; where that would run under the box it names, it
// moves left instead (within its group box) so its end stays readable.
void fitLabel(QWidget* label, const std::vector<Placed>& placed)
{
    QRect rect = label->geometry();
    rect.setWidth(std::max(rect.width(), label->sizeHint().width()));
    int rightLimit = std::numeric_limits<int>::max();
    int leftLimit = 0;
    for (const Placed& other : placed) {
        const QRect o = other.widget->geometry();
        if (other.widget == label)
            continue;
        if (other.kind == ControlSpec::Kind::Group) {
            if (o.contains(label->geometry().topLeft()))
                leftLimit = std::max(leftLimit, o.left() + kLabelGap);
            continue;
        }
        if (!sameRow(o, rect))
            continue;
        if (o.left() >= label->x())
            rightLimit = std::min(rightLimit, o.left() - kLabelGap);
        else
            leftLimit = std::max(leftLimit, o.right() + 1 + kLabelGap);
    }
    if (rect.right() > rightLimit)
        rect.moveRight(rightLimit);
    if (rect.left() < leftLimit)
        rect.moveLeft(leftLimit);
    label->setGeometry(rect);
}

}  // namespace

void buildForm(QWidget* parent, const DialogUnits& units, const Form& form)
{
    std::vector<Placed> placed;
    for (const ControlSpec& control : form) {
        QRect rect = units.toPixels(control.rect);
        QWidget* widget = create(control, parent, units, rect);
        if (control.id != 0)
            widget->setObjectName(QString::number(control.id));
        widget->setGeometry(rect);
        placed.push_back({control.kind, widget});
    }
    for (const Placed& p : placed)
        if (p.kind == ControlSpec::Kind::Label)
            fitLabel(p.widget, placed);
}

}  // namespace utility
