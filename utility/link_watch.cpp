// SPDX-License-Identifier: MIT
#include "link_watch.h"

#include "library_thread.h"
#include "mcu_port.h"

#include <krm5830.h>

namespace utility {

LinkWatch::LinkWatch(QObject* parent)
    : QObject(parent)
{
    retryTimer_.setInterval(kRetryMs);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &LinkWatch::retry);
}

void LinkWatch::linkUp()
{
    up_ = true;
    everUp_ = true;
    lost_ = false;
    unanswered_ = 0;
    retryTimer_.stop();
}

void LinkWatch::startRetrying()
{
    up_ = false;
    lost_ = true;
    unanswered_ = 0;
    retryTimer_.start();
}

void LinkWatch::observe(int result)
{
    if (!up_ || lost_)
        return;
    switch (result) {
    case KRM5830_E_WRITE:
    case KRM5830_E_PORT:
        unanswered_ = kUnansweredForLoss;
        break;
    case KRM5830_E_TIMEOUT:
        ++unanswered_;
        break;
    case KRM5830_E_RANGE:
    case KRM5830_E_NULL:
        return;  // refused before anything was sent: says nothing of the link
    default:
        unanswered_ = 0;  // a reply came, whatever it said
        return;
    }
    if (unanswered_ < kUnansweredForLoss)
        return;
    lost_ = true;
    retryTimer_.start();
    emit linkLost();
}

// A line that opens is not enough: a silent MCU behind a working line would
// have the pages start over and over. Back means the MCU answers again.
void LinkWatch::retry()
{
    int version = 0;
    if (libraryCall(connectToMcu) != KRM5830_OK
        || libraryCall([&version] { return GetMCUVersion(&version); }) < 0) {
        retryTimer_.start();
        return;
    }
    linkUp();
    emit linkRestored();
}

}  // namespace utility
