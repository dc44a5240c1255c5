// SPDX-License-Identifier: MIT
#include "service.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>

#include "clock.h"
#include "ignition_poller.h"
#include "mcu_link.h"
#include "shutdown_action.h"

namespace krm5830power {

namespace {

// Runs the service as one event loop fed by several sources. The ignition poller, the alarm
// callback and the signal thread push events into one queue; runService takes them out and hands
// them to Runner. Runner adds the current time, asks PowerPolicy for a Step and carries it out:
// log lines first, then the shutdown action if wanted, whose result goes back to the policy.
// StopSignals has to be built before other threads start, since they inherit its signal mask. With
// settings.once the loop is skipped and a single ignition reading is judged directly.
void log(const std::string& line) { std::cerr << line << std::endl; }

void logAll(const std::vector<std::string>& lines) {
    for (const auto& line : lines) log(line);
}

std::string describeAction(const ServiceSettings& settings) {
    if (settings.actionCommand.empty())
        return "logind PowerOff on " + (settings.busAddress.empty() ? std::string("the system bus") : settings.busAddress);
    std::string text = "the command";
    for (const auto& word : settings.actionCommand) text += " '" + word + "'";
    return text;
}

// A dry run reports success without calling anything, so the policy carries on as it would after a
// real shutdown request.
ActionResult shutDown(const ServiceSettings& settings) {
    if (settings.dryRun) return {true, "dry run: would call " + describeAction(settings)};
    log("calling " + describeAction(settings));
    return settings.actionCommand.empty() ? callLogindPowerOff(settings.busAddress)
                                          : runActionCommand(settings.actionCommand);
}

// SIGTERM and SIGINT become a Stop event; they are blocked in every thread
// (set before any thread starts) and taken here with sigwait.
class StopSignals {
public:
    explicit StopSignals(EventQueue& queue) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this, &queue] {
            int signo = 0;
            // sigwait needs the signals blocked; one that arrives before this point stays pending
            // and is taken here.
            sigwait(&set_, &signo);
            // The destructor wakes this thread with a SIGTERM of its own, which must not turn into
            // a Stop event.
            if (!done_.load()) queue.push({Event::Kind::Stop, false, 0, {}, strsignal(signo)});
        });
    }
    ~StopSignals() {
        // The flag goes first, or the woken thread could still queue a Stop. The signal then gets
        // it out of sigwait so that join can return.
        done_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    sigset_t set_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Connects the policy to the clock, the log, the status line and the shutdown action. It has no
// lock because runService uses it from its own thread alone. The settings are held by reference
// and must outlive it.
class Runner {
public:
    explicit Runner(const ServiceSettings& settings) : settings_(settings), policy_(settings.policy) {}

    void handle(const Event& event) {
        const Seconds now = monotonicNow();
        switch (event.kind) {
        case Event::Kind::Ignition:
            apply(policy_.ignition(event.on, now));
            break;
        case Event::Kind::IgnitionUnreadable:
            apply(policy_.ignitionUnreadable(event.text, now));
            break;
        case Event::Kind::Alarm:
            apply(policy_.alarm(event.bits, now));
            break;
        case Event::Kind::OffDelay:
            // This yields no Step, so there is nothing to apply; the loop's tick() follows anyway.
            policy_.setOffDelay(event.delay);
            break;
        case Event::Kind::OffDelayUnreadable:
            log("cannot read the MCU's power-off delay: " + event.text + "; keeping the last value read");
            break;
        case Event::Kind::Stop:
            break;
        }
    }

    void tick() { apply(policy_.tick(monotonicNow())); }

    std::optional<Seconds> nextDeadline() const { return policy_.nextDeadline(); }
    PowerPolicy& policy() { return policy_; }

private:
    // Carries out one Step on the calling thread. While the action runs no further event is
    // handled; new ones wait in the queue.
    void apply(Step step) {
        logAll(step.log);
        if (step.shutDown) {
            // The status goes out before the action because that may block for a while.
            reportStatus();
            const ActionResult result = shutDown(settings_);
            // Only the log of this second Step is used, so another attempt has to come from a
            // later event or tick.
            logAll(policy_.actionDone(result.ok, result.detail, monotonicNow()).log);
        }
        reportStatus();
    }

    void reportStatus() {
        const std::string status = policy_.status();
        // Events can arrive several times a second, so the service manager is told only when the
        // text differs from the last one sent.
        if (status == lastStatus_) return;
        lastStatus_ = status;
        sd_notify(0, ("STATUS=" + status).c_str());
    }

    const ServiceSettings& settings_;
    PowerPolicy policy_;
    std::string lastStatus_;
};

std::string describeDelay(const std::optional<OffDelay>& delay) {
    if (!delay) return "unknown";
    if (!delay->enabled) return "off (the MCU cuts power at once)";
    return formatSeconds(delay->length) + " s";
}

// --once: the ignition as read now, taken as settled.
int evaluateOnce(const ServiceSettings& settings, bool on, const std::optional<OffDelay>& delay) {
    if (on) {
        std::cout << "ignition on: nothing to do" << std::endl;
        return 0;
    }
    const CountdownPlan plan = planCountdown(settings.policy.countdown, delay);
    logAll(plan.notes);
    // With a delay of 60 s, a debounce of 2 s and a margin of 30 s the length is 28 s: that is
    // printed and nothing is shut down. Only a length of 0 goes on to the action.
    if (plan.length > Seconds(0)) {
        std::cout << "ignition off: shutdown " << formatSeconds(plan.length) << " s after the debounce" << std::endl;
        return 0;
    }
    std::cout << "ignition off: shutting down now" << std::endl;
    const ActionResult result = shutDown(settings);
    log(std::string(result.ok ? "shutdown action done: " : "shutdown action failed: ") + result.detail);
    return result.ok ? 0 : 1;
}

}  // namespace

int runService(const ServiceSettings& settings) {
    static EventQueue& queue = *new EventQueue;  // alarm callbacks may outlive main's stack
    StopSignals stopSignals(queue);

    if (auto error = mcu::connect(settings.port)) {
        log("krm5830-power: " + *error);
        return kMcuExit;
    }
    McuSession session;
    // This first read also proves that the MCU answers; the string alternative holds the error.
    const auto first = mcu::readIgnition();
    if (const auto* error = std::get_if<std::string>(&first)) {
        log("krm5830-power: the MCU does not answer on " + mcu::portDescription() + ": " + *error);
        return kMcuExit;
    }
    const bool on = std::get<bool>(first);
    const Event delayEvent = offDelayEvent();
    // An unreadable delay does not prevent the start. It stays empty, and unless a fixed countdown
    // is set the plan then has length 0.
    std::optional<OffDelay> delay;
    if (delayEvent.kind == Event::Kind::OffDelay) delay = delayEvent.delay;
    log("MCU on " + mcu::portDescription() + ": ignition " + (on ? "on" : "off") + ", power-off delay " +
        describeDelay(delay) + (delay ? "" : " (" + delayEvent.text + ")"));
    if (settings.once) return evaluateOnce(settings, on, delay);

    const auto& countdown = settings.policy.countdown;
    log("watching: ignition every " + formatSeconds(settings.pollInterval) + " s, debounce " +
        formatSeconds(countdown.debounce) + " s, countdown " +
        (countdown.fixed ? formatSeconds(*countdown.fixed) + " s" : "from the MCU's delay, margin " +
                                                                        formatSeconds(countdown.margin) + " s") +
        "; lower-voltage shutdown " + (settings.policy.lowVoltageShutdown ? "on" : "off") +
        ", over-temperature shutdown " + (settings.policy.overTemperatureShutdown ? "on" : "off") + "; action: " +
        describeAction(settings) + (settings.dryRun ? " (dry run)" : ""));

    Runner runner(settings);
    // The delay has to be known before the first ignition event, which may already start a
    // shutdown plan.
    runner.policy().setOffDelay(delay);
    mcu::forwardAlarms(queue);
    sd_notify(0, "READY=1");
    // The reading taken above goes in as the first event, so an ignition that is already off at
    // start counts.
    runner.handle({Event::Kind::Ignition, on, 0, {}, {}});
    IgnitionPoller poller(queue, settings.pollInterval, on);

    for (;;) {
        const auto event = queue.waitUntil(runner.nextDeadline());
        // Stopping leaves the loop before tick(), so a countdown still running ends without its
        // action.
        if (event && event->kind == Event::Kind::Stop) {
            log("stopping on " + event->text);
            break;
        }
        if (event) runner.handle(*event);
        // Called after an event too, because a deadline may have passed while the event was
        // waiting or being handled.
        runner.tick();
    }
    sd_notify(0, "STOPPING=1");
    return 0;
}

}  // namespace krm5830power
