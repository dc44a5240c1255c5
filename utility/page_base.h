/* SPDX-License-Identifier: MIT */
#pragma once

#include "dialog_units.h"
#include "form.h"
#include "library_call.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace utility {

// Shown for a read that did not return 1, and for a code outside a table.
inline const QString kFailedText = QStringLiteral("?");
inline const QString kUndefinedText = QStringLiteral("Undefined");

using TextFn = std::function<QString(int value)>;

// Table text by code (position = code); codes compare as unsigned, so a
// negative code is outside the table and shows "Undefined".
TextFn fromTable(QStringList table);
// printf-style text of the value, e.g. formatted("%d Sec").
TextFn formatted(const char* format);

// One value of a read and the read-out box it goes to; and the selector
// that sets it, which is put on the value read (value - offset; empty for a
// value it has no item for), so that a Set can tell what the technician
// moved.
struct Field {
    int box;
    TextFn text;
    int selector = 0;
    int offset = 0;
};

// A query and where its values go: value i is shown by fields[i]; values past
// the fields are ignored. presets are the out-parameters' values before the
// call (zero if not given).
struct Read {
    Query query;
    std::vector<Field> fields;
    std::vector<int> presets = {};
};

// A failed first read of a row is tried again this long after.
inline constexpr int kRereadMs = 1000;

// One argument of a setting: the selected position of a selector plus an
// offset, or (selector 0) a constant.
struct Arg {
    int selector;
    int add = 0;
};
inline Arg constant(int value) { return {0, value}; }

// A Set button's work: the call, its arguments, its two reports and what to
// read again after success.
struct SetAction {
    Command command;
    std::vector<Arg> args;
    QString success;
    QString failure;
    std::function<void()> reread = {};
};

// A selector that sets one field of a feature of the feature table (the
// same table krm5830ctl and krm5830-mqtt write through): its position plus
// `offset` is the field's code.
struct SetField {
    int selector;
    std::size_t field;
    int offset = 0;
};

// A Set button that writes one feature: only the fields whose selector the
// technician moved away from what was read, merged into the feature's values
// read again right before the write. Nothing moved sends nothing: the row is
// read again instead, so it shows what the MCU holds now. `row` is the read
// that fills the button's row (again after a successful Set).
struct FeatureSet {
    const char* feature;
    std::vector<SetField> fields;
    QString success;
    QString failure;
    Read row;
};

// Timing of the start sequence (timer 1) and the periodic poll (timer 2), in
// milliseconds. pollPeriod 0 means the page has no poll.
struct Timing {
    int stageGap = 0;
    int firstPoll = 0;
    int pollPeriod = 0;
};

// The pattern every tab page follows. A page declares its form, its reads,
// its start-sequence stages, its poll and its Set buttons as data; this class
// runs them.
class PageBase : public QWidget {
    Q_OBJECT

public:
    explicit PageBase(QWidget* parent = nullptr);

    // Start sequence: does nothing if already started (or if the page has no
    // stages); else runs the stages one per timer-1 tick, the first at once.
    void start();
    // Lets the next start() run the sequence again (after Load Default).
    void clearStarted();
    bool started() const { return started_; }
    int stage() const { return stage_; }
    // The start sequence has run all its stages (the poll may run on).
    bool sequenceDone() const { return started_ && stage_ >= static_cast<int>(stages_.size()); }

    const DialogUnits& units() const { return units_; }

    // While the link to the MCU is down the poll sends nothing, and values
    // that change by themselves show "?" (staleValuesLost).
    void setLinkDown(bool down);
    bool linkDown() const { return linkDown_; }

    // When the page opens, a focus left on a read-out (or nowhere) moves to
    // the page's first control that takes input, as in a native dialog.
    void placeFocus();

signals:
    // A report for the status line; the main dialog shows it.
    void reported(const QString& text);

protected:
    using Action = std::function<void()>;

    // Makes one library call off the user-interface thread. While the link
    // is down nothing is sent: the call fails at once as "port not open", so
    // sequences end quickly and the link's probe is not kept waiting behind
    // them.
    int call(const std::function<int()>& libraryFunction);
    // Live values shown on the page that go stale while the link is down.
    virtual void staleValuesLost() {}

    void buildForm(const Form& form);
    void setSequence(std::vector<Action> stages, Timing timing, Action poll = {});

    // Runs the query; on result 1 shows each value through its field, else
    // writes "?" into every box of the read. Returns the library's result.
    int read(const Read& read);
    Action readAction(Read r);
    // Calls the setting with the current selections; reports and re-reads.
    bool set(const SetAction& action);
    bool set(const FeatureSet& action);
    void onClick(int buttonId, Action action);
    void onSetButton(int buttonId, SetAction action);
    void onSetButton(int buttonId, FeatureSet action);
    // The button stays off, saying why, until each of `selectors` has been
    // put on a value read from the MCU: a Set never sends a default.
    void requireRead(int buttonId, std::vector<int> selectors);
    void report(const QString& text);

    QLineEdit* box(int id) const;
    QComboBox* selector(int id) const;
    QPushButton* button(int id) const;
    QWidget* control(int id) const;
    // Current position of a selector; -1 when nothing is selected.
    int selectedPosition(int selectorId) const;
    // Places a widget the page makes itself (lists and the like).
    void place(QWidget* widget, int id, QRect dialogUnits);

private:
    void onStageTimer();
    void onPollTimer();
    void updateReadGates();
    // Ends a Set: its report, and on success the row read again.
    bool finishSet(const QString& success, const QString& failure, int result, const QString& reason,
                   const std::function<void()>& reread);
    // Bars a Set while the link is down, or while another waits for its
    // reply, saying so.
    bool beginSet(const QString& failure);
    // A Set with nothing moved: reads the row again and says that nothing
    // was sent.
    void refreshUnchanged(const Read& row);

    struct ReadGate {
        int button;
        std::vector<int> selectors;
    };
    std::vector<ReadGate> readGates_;
    // Reads that failed before their row was ever read: tried again while
    // the page is shown, so its Set comes on once the MCU answers.
    std::vector<Read> retries_;
    QTimer retryTimer_;
    void retryReads();
    // Per selector: the position the last good read put it on (-1: a value
    // it has no item for). Absent: never read.
    std::map<int, int> readPositions_;
    bool setRunning_ = false;

    DialogUnits units_;
    std::vector<Action> stages_;
    Action poll_;
    Timing timing_;
    bool started_ = false;
    bool linkDown_ = false;
    int stage_ = 0;
    QTimer stageTimer_;  // timer 1
    QTimer pollTimer_;   // timer 2
};

}  // namespace utility
