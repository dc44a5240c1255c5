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
    linkGate::onLost([this] { onGateShut(); });
}

LinkWatch::~LinkWatch()
{
    linkGate::onLost({});
}

void LinkWatch::linkUp()
{
    up_ = true;
    everUp_ = true;
    lost_ = false;
    retryTimer_.stop();
    linkGate::open();
}

void LinkWatch::startRetrying()
{
    up_ = false;
    lost_ = true;
    linkGate::shut();
    retryTimer_.start();
}

void LinkWatch::onGateShut()
{
    if (!up_ || lost_)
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
    if (probeCall(connectToMcu) != KRM5830_OK
        || probeCall([&version] { return GetMCUVersion(&version); }) < 0) {
        retryTimer_.start();
        return;
    }
    linkUp();
    emit linkRestored();
}

}  // namespace utility
