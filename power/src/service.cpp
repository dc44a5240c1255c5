// SPDX-License-Identifier: MIT
#include "service.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>

#include "action_runner.h"
#include "clock.h"
#include "ignition_poller.h"
#include "key_off_file.h"
#include "mcu_link.h"
#include "shutdown_action.h"

namespace krm5830power {

namespace {

// Runs the service: the main loop takes events off one queue and feeds them to the policy, while
// the poller, the alarm callback, the signal thread and the shutdown action push into it.
// runService() checks the settings, connects, takes a first reading, and then either evaluates
// once or enters the loop. Runner turns each Step into log lines, an action, a kept key-off and a
// status line. The policy is touched on the main thread alone and so needs no lock. Signals must
// be built before other threads start, because they inherit its signal mask.
void log(const std::string& line) { std::cerr << line << std::endl; }

void logAll(const std::vector<std::string>& lines) {
    for (const auto& line : lines) log(line);
}

// SIGTERM and SIGINT become a Stop event, SIGHUP a Reload; they are blocked
// in every thread (set before any thread starts) and taken here with sigwait.
class Signals {
public:
    explicit Signals(EventQueue& queue) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this, &queue] {
            for (;;) {
                int signo = 0;
                sigwait(&set_, &signo);
                // Checked before the signal number, so the destructor's own SIGTERM ends the
                // thread without queuing a Stop.
                if (done_.load()) return;
                if (signo == SIGHUP) {
                    queue.push({Event::Kind::Reload, false, 0, {}, strsignal(signo)});
                    continue;
                }
                queue.push({Event::Kind::Stop, false, 0, {}, strsignal(signo)});
                // One Stop is enough. The signals stay blocked after the thread ends, so a second
                // SIGTERM does not kill the process during its orderly exit.
                return;
            }
        });
    }
    ~Signals() {
        // Set before the signal is sent; the other way round the thread could wake, miss the flag
        // and queue a Stop.
        done_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    sigset_t set_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// systemd's watchdog (WatchdogSec= in the unit): the main loop says it is
// alive at half the interval, so a loop that hangs gets the service restarted.
class Watchdog {
public:
    Watchdog() {
        uint64_t usec = 0;
        // Microseconds to seconds, then halved: 30000000 gives 15 s. Without a watchdog interval_
        // stays empty and the other methods do nothing.
        if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) interval_ = Seconds(static_cast<double>(usec) / 2e6);
    }
    std::optional<Seconds> deadline() const {
        if (!interval_) return std::nullopt;
        return next_;
    }
    void keepAlive(Seconds now) {
        if (!interval_ || now < next_) return;
        sd_notify(0, "WATCHDOG=1");
        // The main loop also waits no longer than this time, so an empty queue does not keep it
        // from reporting.
        next_ = now + *interval_;
    }

private:
    std::optional<Seconds> interval_;
    // Zero, so the first keepAlive() reports at once.
    Seconds next_{0};
};

// Empty means no deadline; if both are empty the caller waits for an event without limit.
std::optional<Seconds> earliest(std::optional<Seconds> a, std::optional<Seconds> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

// Joins the policy to the outside world. settings_ refers to the caller's object and sees a reload
// at once, while policy_ holds a copy and must be told through reconfigure().
class Runner {
public:
    Runner(const ServiceSettings& settings, EventQueue& queue)
        : settings_(settings), policy_(settings.policy), action_(queue, settings) {}

    void handle(const Event& event) {
        const Seconds now = monotonicNow();
        switch (event.kind) {
        case Event::Kind::IgnitionAsked:
            policy_.ignitionAsked(event.at);
            break;
        case Event::Kind::Ignition:
            // Passes the time of the request, not `now`: the event may have waited in the queue,
            // and the MCU's delay must not be counted from too late a moment.
            apply(policy_.ignition(event.on, event.at));
            break;
        case Event::Kind::IgnitionUnreadable:
            apply(policy_.ignitionUnreadable(event.text, now));
            break;
        case Event::Kind::Alarm:
            apply(policy_.alarm(event.bits, now));
            break;
        case Event::Kind::OffDelay:
            policy_.setOffDelay(event.delay);
            break;
        case Event::Kind::OffDelayUnreadable:
            log("cannot read the MCU's power-off delay: " + event.text + "; keeping the last value read");
            break;
        case Event::Kind::ActionDone:
            apply(policy_.actionDone(event.on, event.text, now));
            break;
        // The main loop deals with both: a Reload passes through here after it has been carried
        // out, and a Stop leaves the loop first.
        case Event::Kind::Reload:
        case Event::Kind::Stop:
            break;
        }
    }

    void start(bool on, Seconds at) {
        std::string note;
        // Loaded before apply(), which replaces or removes the file to match the new state.
        const auto kept = keyOffFile_.load(note);
        if (!note.empty()) log("ignoring the key-off kept before: " + note);
        apply(policy_.start(on, at, kept));
    }

    // Called after each event as well as after a timeout, so a steady stream of events cannot hold
    // back a deadline.
    void tick() {
        if (auto killing = action_.expire(monotonicNow())) log(*killing);
        apply(policy_.tick(monotonicNow()));
    }

    std::optional<Seconds> nextDeadline() const { return earliest(policy_.nextDeadline(), action_.deadline()); }
    PowerPolicy& policy() { return policy_; }
    ActionRunner& action() { return action_; }

private:
    void apply(Step step) {
        logAll(step.log);
        if (step.shutDown) {
            // Sent before the action starts, so the service manager already shows the shutdown
            // while the command runs.
            reportStatus();
            if (!settings_.dryRun) log("calling " + action_.describe());
            action_.start();
        }
        keepKeyOff();
        reportStatus();
    }

    void reportStatus() {
        const std::string status = policy_.status();
        // Most readings change nothing; the service manager hears only of a new text.
        if (status == lastStatus_) return;
        lastStatus_ = status;
        sd_notify(0, ("STATUS=" + status).c_str());
    }

    // The key-off goes to the runtime directory as it changes, so that a
    // restart goes on from it instead of starting a new countdown.
    void keepKeyOff() {
        const auto& keyOff = policy_.keyOff();
        const bool same = keyOff == kept_;
        // The first call stores even when both are empty, which removes a file left by an earlier
        // run that no longer counts.
        if (same && keptOnce_) return;
        if (auto error = keyOffFile_.store(keyOff)) {
            // Warns once per run of failures. kept_ stays unchanged, so the next apply() tries
            // again, and a success re-arms the warning.
            if (!storeFailed_) log("warning: " + *error + "; a restart of the service would start a new countdown");
            storeFailed_ = true;
            return;
        }
        kept_ = keyOff;
        keptOnce_ = true;
        storeFailed_ = false;
    }

    const ServiceSettings& settings_;
    PowerPolicy policy_;
    ActionRunner action_;
    KeyOffFile keyOffFile_;
    std::optional<KeyOff> kept_;
    bool keptOnce_ = false;
    bool storeFailed_ = false;
    std::string lastStatus_;
};

std::string describeDelay(const std::optional<OffDelay>& delay) {
    if (!delay) return "unknown";
    if (!delay->enabled) return "off (the MCU cuts power at once)";
    return formatSeconds(delay->length) + " s";
}

// Waits for the action started on `action`; its result, or nothing after a stop signal.
std::optional<ActionResult> awaitAction(EventQueue& queue, ActionRunner& action) {
    for (;;) {
        // Waits no longer than the action's own deadline; expire() then deals with an action that
        // overran it, and the loop goes on waiting for its ActionDone.
        const auto event = queue.waitUntil(action.deadline());
        if (!event) {
            if (auto killing = action.expire(monotonicNow())) log(*killing);
        } else if (event->kind == Event::Kind::ActionDone) {
            return ActionResult{event->on, event->text};
        } else if (event->kind == Event::Kind::Stop) {
            log("stopping on " + event->text);
            // Nobody will wait for the result any more, so the action is cancelled before
            // returning.
            action.cancel();
            return std::nullopt;
        }
    }
}

// --once: the ignition as read now, taken as settled and as gone off now.
int evaluateOnce(const ServiceSettings& settings, bool on, const std::optional<OffDelay>& delay, EventQueue& queue) {
    if (on) {
        std::cout << "ignition on: nothing to do" << std::endl;
        return 0;
    }
    if (settings.policy.bootWithIgnitionOff == BootWithIgnitionOff::Stay) {
        std::cout << "ignition off: staying up until it has been on (boot-with-ignition-off = stay)" << std::endl;
        return 0;
    }
    const auto& countdown = settings.policy.countdown;
    // Passing the debounce as the time gone treats the last "on" as the moment of the key-off,
    // with the debounce just ended.
    const CountdownPlan plan = planCountdown(countdown, delay, countdown.debounce);
    logAll(plan.notes);
    // With time left on the countdown this mode only prints it; the action is started below only
    // when the plan leaves none.
    if (plan.length > Seconds(0)) {
        std::cout << "ignition off: shutdown " << formatSeconds(plan.length) << " s after the debounce" << std::endl;
        return 0;
    }
    std::cout << "ignition off: shutting down now" << std::endl;
    ActionRunner action(queue, settings);
    if (!settings.dryRun) log("calling " + action.describe());
    action.start();
    const auto result = awaitAction(queue, action);
    if (!result) return 1;
    log(std::string(result->ok ? "shutdown action done: " : "shutdown action failed: ") + result->detail);
    return result->ok ? 0 : 1;
}

// What a configuration cannot run with, checked at the start and on a reload.
std::optional<std::string> actionProblem(const ServiceSettings& settings) {
    if (settings.actionCommand.empty()) return std::nullopt;
    // A dry run too: it is the check before the service is enabled.
    if (auto problem = programProblem(settings.actionCommand.front())) return "action-command: " + *problem;
    return std::nullopt;
}

std::string describeWatching(const ServiceSettings& settings, const ActionRunner& action) {
    const auto& countdown = settings.policy.countdown;
    return "watching: ignition every " + formatSeconds(settings.pollInterval) + " s, debounce " +
           formatSeconds(countdown.debounce) + " s, countdown " +
           (countdown.fixed ? formatSeconds(*countdown.fixed) + " s"
                            : "from the MCU's delay, margin " + formatSeconds(countdown.margin) + " s") +
           "; lower-voltage shutdown " + (settings.policy.lowVoltageShutdown ? "on" : "off") +
           ", over-temperature shutdown " + (settings.policy.overTemperatureShutdown ? "on" : "off") + "; action: " +
           action.describe() + " (timeout " + formatSeconds(settings.actionTimeout) + " s)" +
           (settings.dryRun ? " (dry run)" : "");
}

// SIGHUP: the configuration read and checked again; on any error the running
// one stays. A countdown already running keeps its length.
void reload(ServiceSettings& running, const Reread& reread, Runner& runner, IgnitionPoller& poller) {
    // Everything is checked on `fresh` before `running` is touched, so a refused reload leaves no
    // half-applied settings. The margin is judged against the MCU delay last read.
    sd_notify(0, "RELOADING=1");
    ServiceSettings fresh;
    auto error = reread(fresh);
    if (!error) error = actionProblem(fresh);
    if (!error) error = marginProblem(fresh.policy.countdown, fresh.pollInterval, runner.policy().offDelay());
    if (error) {
        log("reload refused, keeping the running configuration: " + *error);
    } else {
        if (fresh.port != running.port) log("reload: the new port takes effect at the next start");
        // Keeps recording the port really in use, so a later reload compares with that one.
        fresh.port = running.port;
        // Assigned in place, because Runner refers to this object; the policy and the poller keep
        // copies and are updated separately.
        running = std::move(fresh);
        runner.policy().reconfigure(running.policy);
        poller.setInterval(running.pollInterval);
        log("configuration reloaded; " + describeWatching(running, runner.action()));
    }
    // Sent after a refusal too, since systemd treats the service as reloading until it hears
    // READY=1.
    sd_notify(0, "READY=1");
}

}  // namespace

int runService(ServiceSettings settings, const Reread& reread) {
    static EventQueue& queue = *new EventQueue;  // alarm callbacks may outlive main's stack
    Signals signals(queue);

    if (auto problem = actionProblem(settings)) {
        log("krm5830-power: " + *problem);
        return kUsageExit;
    }
    if (auto error = mcu::connect(settings.port)) {
        log("krm5830-power: " + *error);
        return kMcuExit;
    }
    // Built once the link is open and before the runner and the poller. Locals are destroyed in
    // reverse order, so the poller thread has been joined before the link closes.
    McuSession session;
    // Taken before the request, so the time of a first "on" is never later than the reading
    // itself.
    const Seconds firstAt = monotonicNow();
    const auto first = mcu::readIgnition();
    if (const auto* error = std::get_if<std::string>(&first)) {
        log("krm5830-power: the MCU does not answer on " + mcu::portDescription() + ": " + *error);
        return kMcuExit;
    }
    const bool on = std::get<bool>(first);
    const Event delayEvent = offDelayEvent();
    std::optional<OffDelay> delay;
    // A delay that cannot be read stays empty; that alone does not end the start, and
    // marginProblem() below is given the unknown value.
    if (delayEvent.kind == Event::Kind::OffDelay) delay = delayEvent.delay;
    log("MCU on " + mcu::portDescription() + ": ignition " + (on ? "on" : "off") + ", power-off delay " +
        describeDelay(delay) + (delay ? "" : " (" + delayEvent.text + ")"));
    if (auto problem = marginProblem(settings.policy.countdown, settings.pollInterval, delay)) {
        log("krm5830-power: " + *problem);
        return kUsageExit;
    }
    if (settings.once) return evaluateOnce(settings, on, delay, queue);

    Runner runner(settings, queue);
    log(describeWatching(settings, runner.action()));

    // Must come before runner.start(), which needs the delay to tell whether a kept key-off is
    // stale.
    runner.policy().setOffDelay(delay);
    mcu::forwardAlarms(queue);
    sd_notify(0, "READY=1");
    runner.start(on, firstAt);
    // Started after the first reading has been applied, so its events cannot overtake that one.
    // Passing `on` keeps a first "off" poll from reading the delay again when the ignition was
    // already off.
    IgnitionPoller poller(queue, settings.pollInterval, on);
    Watchdog watchdog;

    for (;;) {
        watchdog.keepAlive(monotonicNow());
        // Wakes for the next event, the policy's or the action's deadline, or the watchdog,
        // whichever comes first.
        const auto event = queue.waitUntil(earliest(runner.nextDeadline(), watchdog.deadline()));
        if (event && event->kind == Event::Kind::Stop) {
            log("stopping on " + event->text);
            // An action still running is cancelled, not waited for, when the service stops.
            runner.action().cancel();
            break;
        }
        if (event && event->kind == Event::Kind::Reload) reload(settings, reread, runner, poller);
        if (event) runner.handle(*event);
        runner.tick();
    }
    sd_notify(0, "STOPPING=1");
    return 0;
}

}  // namespace krm5830power
