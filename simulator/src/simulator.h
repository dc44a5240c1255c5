/* SPDX-License-Identifier: MIT */
// The simulator's event loop: answers requests arriving on the line, runs the
// live model, serves the control channel and sends what is due.
#pragma once

#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "control.h"
#include "control_server.h"
#include "frame_reader.h"
#include "live_model.h"
#include "options.h"
#include "port.h"
#include "sender.h"

namespace krm5830::sim {

class Simulator final : public ControlTarget {
public:
    Simulator(const Options& options, std::unique_ptr<Port> port, ControlServer& control, McuState initial);

    // Runs until `quit`, a stop signal (sets `stopRequested`) or a fatal line
    // error. Returns the exit status.
    int run(const volatile std::sig_atomic_t& stopRequested);

    // ControlTarget
    McuState& state() override { return state_; }
    Faults& faults() override { return faults_; }
    const LineStats& stats() const override { return stats_; }
    std::string portPath() const override { return port_ ? port_->path() : std::string(); }
    void sendAlarm(uint8_t value) override;
    void setSilent(bool silent) override { silent_ = silent; }
    std::string hangup() override;
    void reset() override;
    void quit() override { quit_ = true; }

private:
    using Clock = Sender::Clock;

    void readLine();
    void onRequest(const Frame& frame);
    void queue(const std::vector<uint8_t>& bytes, Clock::time_point due);
    bool storeSettings();
    void checkFarEnd(Clock::time_point now);
    void tickLive(Clock::time_point now);
    Clock::time_point nextWake(Clock::time_point now) const;
    void fail(const std::string& message);

    Options options_;
    std::unique_ptr<Port> port_;
    ControlServer& control_;
    McuState state_;
    Faults faults_;
    LineStats stats_;
    Sender sender_;
    FrameReader reader_;
    std::vector<uint8_t> raw_;  // the frame being received, as on the wire
    std::optional<LiveModel> live_;
    Clock::time_point nextTick_;
    // A pseudo-terminal whose slave nobody holds reports a hang-up on every
    // poll; it is then looked at again after a pause instead.
    bool farEndPresent_ = true;
    Clock::time_point recheckAt_;
    bool dropping_ = false;  // the outgoing queue is refusing frames
    bool silent_ = false;
    bool quit_ = false;
    int exitStatus_ = 0;
};

}  // namespace krm5830::sim
