/* SPDX-License-Identifier: MIT */
#pragma once

#include <QObject>
#include <QTimer>

namespace utility {

// Notices a lost link to the MCU from the results of the library calls, and
// brings it back: while lost (or never made), Connect is tried again a
// second after each failed try, until the MCU answers on the new link. The
// tries run on the library thread, so a silent MCU never holds up the
// window.
//
// Lost means a hang-up the library saw (the port cannot be written, or is
// no longer open), or several calls in a row without a reply. A single
// missing reply is the device's business, not a lost link.
class LinkWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 1000;
    static constexpr int kUnansweredForLoss = 3;

    explicit LinkWatch(QObject* parent = nullptr);

    // The link came up (Connect succeeded); only a link that was up can be
    // lost.
    void linkUp();
    // No link was made at start: try until one is.
    void startRetrying();
    // A link has been up at some time (so a loss is a loss, not a start
    // that never connected).
    bool everUp() const { return everUp_; }
    // The result of one library call.
    void observe(int result);
    bool lost() const { return lost_; }

signals:
    void linkLost();
    void linkRestored();

private:
    void retry();

    QTimer retryTimer_;
    bool up_ = false;
    bool everUp_ = false;
    bool lost_ = false;
    int unanswered_ = 0;
};

}  // namespace utility
