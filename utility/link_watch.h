/* SPDX-License-Identifier: MIT */
#pragma once

#include <QObject>
#include <QTimer>

namespace utility {

// Notices a lost link to the MCU as soon as the library thread sees it
// (linkGate in library_thread.h: no queued call has to time out first), and
// brings it back: while lost (or never made), Connect is tried again a
// second after each failed try, until the MCU answers on the new link. The
// tries run on the library thread, so a silent MCU never holds up the
// window.
class LinkWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 1000;

    explicit LinkWatch(QObject* parent = nullptr);
    ~LinkWatch() override;

    // The link came up (Connect succeeded); only a link that was up can be
    // lost.
    void linkUp();
    // No link was made at start: try until one is.
    void startRetrying();
    // A link has been up at some time (so a loss is a loss, not a start
    // that never connected).
    bool everUp() const { return everUp_; }
    bool lost() const { return lost_; }

signals:
    void linkLost();
    void linkRestored();

private:
    void onGateShut();
    void retry();

    QTimer retryTimer_;
    bool up_ = false;
    bool everUp_ = false;
    bool lost_ = false;
};

}  // namespace utility
