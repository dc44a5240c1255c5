// SPDX-License-Identifier: MIT
#include "library_host.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "clock.h"
#include "krm5830.h"
#include "responder.h"

namespace bench {

namespace {

int mixedSupply() { int mv = 0; return GetSupplyVoltage(&mv); }
int mixedWatchdogTimer() { return SetWatchdogTimer(60); }
int mixedWatchdogConfig() { int on = 0, t = 0; return GetWatchdogConfig(&on, &t); }
int mixedGpo() { return SetGPOControl(1, 0, 1, 0); }
int mixedGpi() { int a = 0, b = 0, c = 0, d = 0; return GetGPIStatus(&a, &b, &c, &d); }
int mixedLed() { return SetProgramLEDControl(2, 1, 0, 1); }
int mixedAlarmTimer() { int h = 0, m = 0, s = 0; return GetAlarmTimer(&h, &m, &s); }
int mixedSlotMode() { int a = 0, b = 0; return GetPCIESlotMode(&a, &b); }

int (*const kMixed[])() = {mixedSupply, mixedWatchdogTimer, mixedWatchdogConfig, mixedGpo,
                           mixedGpi,    mixedLed,           mixedAlarmTimer,     mixedSlotMode};

constexpr int kGsensorRegisters = 29;

// The callback's side of the alarm probe: when each alarm value came in. Each
// alarm carries a value of its own, so a late callback cannot pass for the
// one awaited.
std::atomic<int64_t> callbackEnteredAt[256];
sem_t callbackDone;

void onAlarm(unsigned char value) {
    callbackEnteredAt[value].store(nowNs(), std::memory_order_release);
    sem_post(&callbackDone);
}

}  // namespace

void connectLibrary(const std::string& port) {
    setenv("KRM5830_PORT", port.c_str(), 1);
    if (Connect() != KRM5830_OK) throw std::runtime_error("Connect failed on " + port);
}

bool exchangeVersion() {
    int version = 0;
    return GetMCUVersion(&version) == KRM5830_OK;
}

bool exchangeMixed() {
    static size_t next = 0;
    const auto call = kMixed[next++ % std::size(kMixed)];
    return call() == KRM5830_OK;
}

bool exchangeGsensor() {
    unsigned char registers[kGsensorRegisters];
    return GetGsensorData(0, registers, kGsensorRegisters) == KRM5830_OK;
}

AlarmProbe::AlarmProbe(Responder& responder) : responder_(responder) {
    sem_init(&callbackDone, 0, 0);
    RegisterSystemAlarmCallBackFunction(onAlarm);
}

AlarmProbe::~AlarmProbe() {
    RegisterSystemAlarmCallBackFunction(nullptr);
    sleepUs(5000);  // lets a late alarm thread finish before the semaphore goes
    sem_destroy(&callbackDone);
}

int64_t AlarmProbe::measure() {
    // The library gives each alarm thread a millisecond's breath; alarms on a
    // real line come far apart, so each one meets an idle host.
    sleepUs(2000);
    const auto value = static_cast<uint8_t>(1 + next_++ % 255);
    callbackEnteredAt[value].store(0, std::memory_order_relaxed);
    responder_.sendAlarm(value);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    int64_t entered = 0;
    while ((entered = callbackEnteredAt[value].load(std::memory_order_acquire)) == 0) {
        if (sem_timedwait(&callbackDone, &deadline) != 0 && errno != EINTR) return -1;
    }
    return entered - responder_.alarmWrittenAt();
}

}  // namespace bench
