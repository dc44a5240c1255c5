// SPDX-License-Identifier: MIT
#include "page_base.h"

#include "library_thread.h"
#include "result_reason.h"

#include <krm5830.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace utility {

TextFn fromTable(QStringList table)
{
    return [table = std::move(table)](int value) {
        const auto code = static_cast<unsigned>(value);
        return code < static_cast<unsigned>(table.size()) ? table[code] : kUndefinedText;
    };
}

TextFn formatted(const char* format)
{
    return [format](int value) { return QString::asprintf(format, value); };
}

PageBase::PageBase(QWidget* parent)
    : QWidget(parent), units_(dialogFont())
{
    setFont(dialogFont());
    stageTimer_.setSingleShot(true);
    pollTimer_.setSingleShot(true);
    connect(&stageTimer_, &QTimer::timeout, this, &PageBase::onStageTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &PageBase::onPollTimer);
}

void PageBase::start()
{
    if (started_ || stages_.empty())
        return;
    started_ = true;
    stage_ = 0;
    stageTimer_.start(0);
}

void PageBase::clearStarted()
{
    started_ = false;
}

void PageBase::setLinkDown(bool down)
{
    linkDown_ = down;
    if (down)
        staleValuesLost();
}

int PageBase::observe(int result)
{
    emit libraryResult(result);
    return result;
}

int PageBase::call(const std::function<int()>& libraryFunction)
{
    if (linkDown_)
        return observe(KRM5830_E_PORT);
    return observe(libraryCall(libraryFunction));
}

namespace {

bool isReadOut(const QWidget* widget)
{
    const auto* edit = qobject_cast<const QLineEdit*>(widget);
    return edit != nullptr && edit->isReadOnly();
}

bool takesInput(const QWidget* widget)
{
    return widget->isVisibleTo(widget->parentWidget()) && widget->isEnabled()
           && (widget->focusPolicy() & Qt::TabFocus) != 0 && !isReadOut(widget);
}

}  // namespace

void PageBase::placeFocus()
{
    const QWidget* focused = window()->focusWidget();
    if (focused != nullptr && focused->isVisible() && !isReadOut(focused))
        return;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (takesInput(child)) {
            child->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void PageBase::buildForm(const Form& form)
{
    utility::buildForm(this, units_, form);
}

void PageBase::setSequence(std::vector<Action> stages, Timing timing, Action poll)
{
    stages_ = std::move(stages);
    timing_ = timing;
    poll_ = std::move(poll);
}

// Each tick runs one stage; the timer is armed again only after the stage's
// library call has returned, so a slow reply delays the sequence rather than
// piling up ticks. The sequence runs to its end even if the page is hidden.
void PageBase::onStageTimer()
{
    stageTimer_.stop();
    const int count = static_cast<int>(stages_.size());
    if (stage_ < count) {
        stages_[stage_]();
        ++stage_;
    }
    if (stage_ < count)
        stageTimer_.start(timing_.stageGap);
    else if (poll_ && timing_.pollPeriod > 0)
        pollTimer_.start(timing_.firstPoll);
}

// A hidden page keeps its poll timer running but sends nothing to the device.
void PageBase::onPollTimer()
{
    pollTimer_.stop();
    if (isVisible() && !linkDown_)
        poll_();
    pollTimer_.start(timing_.pollPeriod);
}

int PageBase::read(const Read& r)
{
    std::vector<int> values(r.query.count, 0);
    std::copy_n(r.presets.begin(), std::min(r.presets.size(), values.size()), values.begin());
    const int result = call([&] { return r.query.call(values.data()); });
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        const Field& field = r.fields[i];
        const bool haveValue = result == 1 && i < values.size();
        box(field.box)->setText(haveValue ? field.text(values[i]) : kFailedText);
        if (haveValue && field.selector != 0) {
            QComboBox* combo = selector(field.selector);
            const int position = values[i] - field.offset;
            if (position >= 0 && position < combo->count())
                combo->setCurrentIndex(position);
        }
    }
    return result;
}

PageBase::Action PageBase::readAction(Read r)
{
    return [this, r = std::move(r)] { read(r); };
}

bool PageBase::set(const SetAction& action)
{
    std::vector<int> arguments;
    arguments.reserve(action.args.size());
    for (const Arg& arg : action.args)
        arguments.push_back((arg.selector != 0 ? selectedPosition(arg.selector) : 0) + arg.add);
    Q_ASSERT(static_cast<int>(arguments.size()) == action.command.count);
    const int result = call([&] { return action.command.call(arguments.data()); });
    const bool ok = result == 1;
    report(ok ? action.success : failureReport(action.failure, result));
    if (ok && action.reread)
        action.reread();
    return ok;
}

void PageBase::onClick(int buttonId, Action action)
{
    connect(button(buttonId), &QPushButton::clicked, this, [action = std::move(action)] { action(); });
}

void PageBase::onSetButton(int buttonId, SetAction action)
{
    onClick(buttonId, [this, action = std::move(action)] { set(action); });
}

void PageBase::report(const QString& text)
{
    emit reported(text);
}

QWidget* PageBase::control(int id) const
{
    auto* widget = findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    Q_ASSERT_X(widget, "PageBase::control", "no control with this id on the page");
    return widget;
}

QLineEdit* PageBase::box(int id) const
{
    return qobject_cast<QLineEdit*>(control(id));
}

QComboBox* PageBase::selector(int id) const
{
    return qobject_cast<QComboBox*>(control(id));
}

QPushButton* PageBase::button(int id) const
{
    return qobject_cast<QPushButton*>(control(id));
}

int PageBase::selectedPosition(int selectorId) const
{
    return selector(selectorId)->currentIndex();
}

void PageBase::place(QWidget* widget, int id, QRect dialogUnits)
{
    widget->setParent(this);
    if (id != 0)
        widget->setObjectName(QString::number(id));
    widget->setGeometry(units_.toPixels(dialogUnits));
}

}  // namespace utility
