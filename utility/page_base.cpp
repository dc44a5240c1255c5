// SPDX-License-Identifier: MIT
#include "page_base.h"

#include "exit_status.h"
#include "library_thread.h"
#include "result_reason.h"
#include "result_words.h"
#include "set_request.h"

#include <krm5830.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace utility {

// Runs a tab page from data: one timer steps through the start stages, a second repeats the poll,
// and a third retries rows that were never read. Reads and Sets reach the library through call(),
// which fails at once while the link is down. read() fills the boxes, puts the selectors on the
// values and records those positions; the FeatureSet form of set() compares the selectors with
// that record to find what was moved. The form must be built before buttons are connected or
// gated, and the sequence set before start().
TextFn fromTable(QStringList table)
{
    return [table = std::move(table)](int value) {
        const auto code = static_cast<unsigned>(value);
        return code < static_cast<unsigned>(table.size()) ? table[code] : kUndefinedText;
    };
}

TextFn formatted(const char* format)
{
    // Captures the pointer, not the text, so the format must outlive the returned function, as a
    // string literal does.
    return [format](int value) { return QString::asprintf(format, value); };
}

PageBase::PageBase(QWidget* parent)
    : QWidget(parent), units_(dialogFont())
{
    setFont(dialogFont());
    // Each timer fires once and is armed again by hand, so a delay counts from the end of the work
    // before it.
    stageTimer_.setSingleShot(true);
    pollTimer_.setSingleShot(true);
    connect(&stageTimer_, &QTimer::timeout, this, &PageBase::onStageTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &PageBase::onPollTimer);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &PageBase::retryReads);
}

void PageBase::start()
{
    if (started_ || stages_.empty())
        return;
    started_ = true;
    stage_ = 0;
    // A zero delay runs the first stage from the event loop, after start() has returned.
    stageTimer_.start(0);
}

void PageBase::clearStarted()
{
    // Timers are left running and stage_ keeps its value until start() puts it back to 0.
    started_ = false;
}

void PageBase::setLinkDown(bool down)
{
    linkDown_ = down;
    // Runs on each call with true, even if the link was already down, so an override must bear
    // repetition.
    if (down)
        staleValuesLost();
}

int PageBase::call(const std::function<int()>& libraryFunction)
{
    if (linkDown_)
        return KRM5830_E_PORT;
    return libraryCall(libraryFunction);
}

namespace {

bool isReadOut(const QWidget* widget)
{
    const auto* edit = qobject_cast<const QLineEdit*>(widget);
    return edit != nullptr && edit->isReadOnly();
}

bool takesInput(const QWidget* widget)
{
    // Visibility is asked relative to the parent, so a control counts even while the page itself
    // is not shown yet.
    return widget->isVisibleTo(widget->parentWidget()) && widget->isEnabled()
           && (widget->focusPolicy() & Qt::TabFocus) != 0 && !isReadOut(widget);
}

}  // namespace

void PageBase::placeFocus()
{
    const QWidget* focused = window()->focusWidget();
    // A visible control elsewhere in the window, such as the tab bar, keeps the focus; one on a
    // page now hidden does not.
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
    // The qualifier is needed: the member of the same name hides the free function.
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
        // stage_ grows only after the stage has returned, so sequenceDone() stays false while the
        // last stage still waits for its reply.
        stages_[stage_]();
        ++stage_;
    }
    // With five stages, the fifth tick runs index 4 and makes stage_ 5, so that same tick goes on
    // to arm the poll.
    if (stage_ < count)
        stageTimer_.start(timing_.stageGap);
    else if (poll_ && timing_.pollPeriod > 0)
        pollTimer_.start(timing_.firstPoll);
}

// A hidden page, or one in a minimized window, keeps its poll timer running
// but sends nothing to the device: on a shared line every request counts.
void PageBase::onPollTimer()
{
    pollTimer_.stop();
    if (isVisible() && !window()->isMinimized() && !linkDown_)
        poll_();
    // Armed even when the poll was skipped, so polling resumes by itself once the page is shown or
    // the link is back.
    pollTimer_.start(timing_.pollPeriod);
}

namespace {

const QString kNeverReadTip = QStringLiteral(
    "Not read from the MCU yet: this Set stays off until a read succeeds, so that it never "
    "sends a value the MCU does not hold");

// "No reply…" inside a sentence.
QString lowerFirst(QString text)
{
    // The abbreviation keeps its capital; otherwise the sentence would go on with "mCU".
    if (!text.isEmpty() && !text.startsWith(QStringLiteral("MCU")))
        text[0] = text[0].toLower();
    return text;
}

}  // namespace

int PageBase::read(const Read& r)
{
    std::vector<int> values(r.query.count, 0);
    // Surplus presets are dropped and lacking ones stay 0: a count of 3 with presets {7, 8} starts
    // the call from 7, 8, 0.
    std::copy_n(r.presets.begin(), std::min(r.presets.size(), values.size()), values.begin());
    const int result = call([&] { return r.query.call(values.data()); });
    const QString failedTip = result == 1 ? QString()
                                          : QStringLiteral("Could not be read: %1")
                                                .arg(lowerFirst(failureReason(result, false)));
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        const Field& field = r.fields[i];
        const bool haveValue = result == 1 && i < values.size();
        box(field.box)->setText(haveValue ? field.text(values[i]) : kFailedText);
        // A value's box tells on hover why it holds "?" (a new text sets
        // the box's own tip).
        if (!haveValue)
            box(field.box)->setToolTip(failedTip);
        if (haveValue && field.selector != 0) {
            // A value the selector has no item for leaves it empty: a Set
            // then sends nothing in its place.
            QComboBox* combo = selector(field.selector);
            // With offset 1, value 3 gives position 2, while value 0 gives -1 and so counts as not
            // listed.
            const int position = values[i] - field.offset;
            const bool listed = position >= 0 && position < combo->count();
            combo->setCurrentIndex(listed ? position : -1);
            // Stored even when it is -1: the presence of the key is what opens the read gate, not
            // the position.
            readPositions_[field.selector] = listed ? position : -1;
        }
    }
    if (result != 1) {
        // Only a row with a selector that has never been read is queued. After one good read a
        // later failure keeps the recorded positions, so the Set button stays on.
        const bool rowNeverRead = std::any_of(r.fields.begin(), r.fields.end(), [this](const Field& f) {
            return f.selector != 0 && readPositions_.count(f.selector) == 0;
        });
        if (rowNeverRead) {
            retries_.push_back(r);
            // One timer serves all queued rows; starting it again would put off the rows already
            // waiting.
            if (!retryTimer_.isActive())
                retryTimer_.start(kRereadMs);
        }
    }
    updateReadGates();
    return result;
}

void PageBase::retryReads()
{
    if (!isVisible() || linkDown_) {
        // The queue is kept and looked at again one interval later, without a request to the MCU.
        retryTimer_.start(kRereadMs);
        return;
    }
    std::vector<Read> again;
    // read() appends a row that fails again to retries_, so the loop must walk a separate list;
    // growing the one it walks would invalidate its iterators.
    again.swap(retries_);
    for (const Read& r : again)
        read(r);
}

void PageBase::requireRead(int buttonId, std::vector<int> selectors)
{
    readGates_.push_back({buttonId, std::move(selectors)});
    // Applies the gate at once, so the button is off from the moment it is registered, unless its
    // selectors were read before.
    updateReadGates();
}

void PageBase::updateReadGates()
{
    for (const ReadGate& gate : readGates_) {
        // A gate with no selectors counts as read and leaves its button on.
        const bool read = std::all_of(gate.selectors.begin(), gate.selectors.end(),
                                      [this](int id) { return readPositions_.count(id) != 0; });
        QPushButton* set = button(gate.button);
        set->setEnabled(read);
        set->setToolTip(read ? QString() : kNeverReadTip);
    }
}

PageBase::Action PageBase::readAction(Read r)
{
    // The action owns its copy of the read, but it holds a plain pointer to the page and must not
    // outlive it.
    return [this, r = std::move(r)] { read(r); };
}

// Only checks; it does not raise setRunning_. The callers do that just around their library call,
// so a return before then has nothing to undo.
bool PageBase::beginSet(const QString& failure)
{
    if (linkDown_) {
        report(failure + QStringLiteral(" \u2014 No link to the MCU (reconnecting); nothing was sent"));
        return false;
    }
    if (!setRunning_)
        return true;
    report(QStringLiteral("Waiting for the MCU's answer to the last Set\u2026"));
    return false;
}

bool PageBase::finishSet(const QString& success, const QString& failure, int result,
                         const QString& reason, const std::function<void()>& reread)
{
    const bool ok = result == 1;
    report(ok ? success : failure + QStringLiteral(" \u2014 ") + reason);
    // A failed Set skips the reread, which leaves the selectors where the technician put them for
    // another try.
    if (ok && reread)
        reread();
    return ok;
}

bool PageBase::set(const FeatureSet& action)
{
    if (!beginSet(action.failure))
        return false;
    const auto target = krm5830ctl::findTarget(action.feature);
    Q_ASSERT(target && target->feature->writable());
    krm5830ctl::Codes moved;
    krm5830ctl::Codes shown;
    for (const SetField& field : action.fields) {
        const int position = selectedPosition(field.selector);
        if (position < 0)
            continue;
        // With offset 1 and a row read at position 2, choosing position 3 puts code 4 in both
        // maps; left at 2, code 3 goes into shown alone.
        shown[field.field] = position + field.offset;
        const auto read = readPositions_.find(field.selector);
        // A recorded -1 differs from every selectable position, so any choice then counts as
        // moved.
        if (read == readPositions_.end() || read->second != position)
            moved[field.field] = position + field.offset;
    }
    if (shown.empty())
        return finishSet({}, action.failure, KRM5830_E_RANGE,
                         QStringLiteral("Nothing is selected; nothing was sent"), {});
    // Sending the row as shown would put back values another program may
    // have changed since the page read them.
    if (moved.empty()) {
        refreshUnchanged(action.row);
        // False here means that nothing was written, not that something failed.
        return false;
    }
    const krm5830ctl::Codes& codes = moved;

    const bool readFirst = krm5830ctl::needsCurrent(*target, codes);
    bool readFailed = false;
    bool usage = false;
    std::string message;
    setRunning_ = true;
    report(QStringLiteral("Sending to the MCU\u2026"));
    const int result = call([&] {
        try {
            krm5830ctl::Values current;
            if (readFirst) {
                // Raised before the read and lowered after it: if read() throws, it stays true and
                // the report can say that nothing was sent.
                readFailed = true;
                current = target->feature->read();
                readFailed = false;
            }
            krm5830ctl::writeSet(*target, codes, std::move(current));
            return 1;
        } catch (const krm5830ctl::CtlError& e) {
            usage = e.status() == krm5830ctl::ExitStatus::Usage;
            message = e.what();
            // An error that carries result 1 would pass for success below, so it becomes 0.
            return e.result() == 1 ? 0 : e.result();
        }
    });
    setRunning_ = false;
    QString reason;
    if (usage) {
        // "set delay: the MCU reports …": the part after the context.
        const auto colon = message.find(": ");
        // Skips the colon and the space after it; a message without them is used whole.
        reason = QString::fromStdString(
            krm5830ctl::capitalised(colon == std::string::npos ? message : message.substr(colon + 2)));
    } else {
        reason = failureReason(result, !readFailed);
        if (readFailed)
            reason = QStringLiteral("The MCU's values could not be read first, so nothing was sent: ")
                     + lowerFirst(reason);
    }
    // Capturing by reference is enough, as finishSet() runs the reread before it returns.
    return finishSet(action.success, action.failure, result, reason, [&] { read(action.row); });
}

void PageBase::refreshUnchanged(const Read& row)
{
    std::vector<QString> before;
    // The texts are saved first because read() overwrites the boxes.
    for (const Field& field : row.fields)
        before.push_back(box(field.box)->text());
    setRunning_ = true;
    const int result = read(row);
    setRunning_ = false;
    QString text = QStringLiteral("Nothing was changed, so nothing was sent");
    if (result != 1) {
        text += QStringLiteral("; the row could not be read again: ") + lowerFirst(failureReason(result, false));
    } else {
        const bool newer = std::any_of(row.fields.begin(), row.fields.end(), [&](const Field& field) {
            // The field's distance from the start of the array is its index in before: the third
            // field compares with before[2].
            return box(field.box)->text() != before[&field - row.fields.data()];
        });
        if (newer)
            text += QStringLiteral("; the row now shows the MCU's newer values");
    }
    report(text);
}

// Sends every argument, moved or not, unlike the FeatureSet form.
bool PageBase::set(const SetAction& action)
{
    std::vector<int> arguments;
    arguments.reserve(action.args.size());
    for (const Arg& arg : action.args)
        arguments.push_back((arg.selector != 0 ? selectedPosition(arg.selector) : 0) + arg.add);
    // The command gets a bare pointer, so the number of arguments must match its count.
    Q_ASSERT(static_cast<int>(arguments.size()) == action.command.count);
    if (!beginSet(action.failure))
        return false;
    setRunning_ = true;
    report(QStringLiteral("Sending to the MCU\u2026"));
    const int result = call([&] { return action.command.call(arguments.data()); });
    setRunning_ = false;
    return finishSet(action.success, action.failure, result, failureReason(result), action.reread);
}

void PageBase::onClick(int buttonId, Action action)
{
    connect(button(buttonId), &QPushButton::clicked, this, [action = std::move(action)] { action(); });
}

void PageBase::onSetButton(int buttonId, SetAction action)
{
    onClick(buttonId, [this, action = std::move(action)] { set(action); });
}

void PageBase::onSetButton(int buttonId, FeatureSet action)
{
    std::vector<int> selectors;
    // The ids are collected before action is moved into the click handler.
    for (const SetField& field : action.fields)
        selectors.push_back(field.selector);
    requireRead(buttonId, std::move(selectors));
    onClick(buttonId, [this, action = std::move(action)] { set(action); });
}

void PageBase::report(const QString& text)
{
    emit reported(text);
}

QWidget* PageBase::control(int id) const
{
    // Controls are found by object name, which holds the id in decimal; only direct children of
    // the page are searched.
    auto* widget = findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    Q_ASSERT_X(widget, "PageBase::control", "no control with this id on the page");
    return widget;
}

QLineEdit* PageBase::box(int id) const
{
    // Null when the control with this id is of another kind; the same goes for selector() and
    // button().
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
    // The parent comes first, because the geometry set below is relative to it.
    widget->setParent(this);
    // With id 0 the widget gets no name, so control() cannot find it.
    if (id != 0)
        widget->setObjectName(QString::number(id));
    widget->setGeometry(units_.toPixels(dialogUnits));
}

}  // namespace utility
