#include "form.h"

#include "dialog_units.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace utility {
namespace {

// Height of an edit box in the forms, used for the closed selectors too so a
// row of box and selector lines up.
constexpr int kBoxHeight = 14;
// Height of one item of a dropped list, in dialog units.
constexpr int kListItemHeight = 9;

QWidget* createLineEdit(const ControlSpec& spec, QWidget* parent, bool readOnly)
{
    auto* edit = new QLineEdit(spec.text, parent);
    edit->setReadOnly(readOnly);
    edit->setAlignment((spec.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    return edit;
}

QWidget* createSelector(const ControlSpec& spec, QWidget* parent, const DialogUnits& units,
                        QRect& rect)
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(spec.editable);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(spec.items);
    combo->setCurrentIndex(spec.initialItem);
    const int listRows = (spec.rect.height() - kBoxHeight) / kListItemHeight;
    combo->setMaxVisibleItems(std::max(2, listRows));
    rect.setHeight(units.y(kBoxHeight));
    return combo;
}

QWidget* create(const ControlSpec& spec, QWidget* parent, const DialogUnits& units, QRect& rect)
{
    using Kind = ControlSpec::Kind;
    switch (spec.kind) {
    case Kind::Group:
        return new QGroupBox(spec.text, parent);
    case Kind::Label: {
        auto* text = new QLabel(spec.text, parent);
        text->setTextFormat(Qt::PlainText);
        return text;
    }
    case Kind::ReadOut:
        return createLineEdit(spec, parent, true);
    case Kind::Input:
        return createLineEdit(spec, parent, false);
    case Kind::Selector:
        return createSelector(spec, parent, units, rect);
    case Kind::Button: {
        // No implicit default button: Enter must never press "Load Default"
        // or a page's Set button that merely happens to come first.
        auto* push = new QPushButton(spec.text, parent);
        push->setAutoDefault(false);
        return push;
    }
    }
    return nullptr;
}

ControlSpec make(ControlSpec::Kind kind, int id, const QString& text, QRect rect)
{
    ControlSpec spec;
    spec.kind = kind;
    spec.id = id;
    spec.text = text;
    spec.rect = rect;
    return spec;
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

ControlSpec readOut(int id, QRect rect)
{
    return make(ControlSpec::Kind::ReadOut, id, {}, rect);
}

ControlSpec centredReadOut(int id, QRect rect)
{
    ControlSpec spec = readOut(id, rect);
    spec.centred = true;
    return spec;
}

ControlSpec input(int id, QRect rect, const QString& initialText)
{
    return make(ControlSpec::Kind::Input, id, initialText, rect);
}

ControlSpec selector(int id, QRect rect, QStringList items, int initialItem)
{
    ControlSpec spec = make(ControlSpec::Kind::Selector, id, {}, rect);
    spec.items = std::move(items);
    spec.initialItem = initialItem;
    return spec;
}

ControlSpec listSelector(int id, QRect rect, QStringList items, int initialItem)
{
    ControlSpec spec = selector(id, rect, std::move(items), initialItem);
    spec.editable = false;
    return spec;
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

void buildForm(QWidget* parent, const DialogUnits& units, const Form& form)
{
    for (const ControlSpec& spec : form) {
        QRect rect = units.toPixels(spec.rect);
        QWidget* widget = create(spec, parent, units, rect);
        // A desktop font may be wider than the forms were drawn for: a label
        // grows to show its whole text rather than clip it.
        if (spec.kind == ControlSpec::Kind::Label)
            rect.setWidth(std::max(rect.width(), widget->sizeHint().width()));
        if (spec.id != 0)
            widget->setObjectName(QString::number(spec.id));
        widget->setGeometry(rect);
    }
}

}  // namespace utility
