/* SPDX-License-Identifier: MIT */
// Alarms waiting for the broker, in order, on disk so that a restart of the
// bridge loses none. Bounded: alarms beyond the bound are counted, not kept.
//
// On disk: alarms-<generation>.jsonl holds one published payload per line;
// alarms.state says which generation is current, how many of its lines the
// broker has already acknowledged, and how many alarms were dropped. A new
// generation is written before the state points at it, so a crash at any
// point leaves a consistent pair (at worst an alarm is published twice).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace krm5830mqtt {

class AlarmQueue {
public:
    // Loads what an earlier run left in `dir` (created when missing).
    // Throws std::runtime_error when the directory cannot be used.
    AlarmQueue(std::string dir, size_t limit);
    ~AlarmQueue();
    AlarmQueue(const AlarmQueue&) = delete;
    AlarmQueue& operator=(const AlarmQueue&) = delete;

    // Appends one payload; false (and counted) when the queue is full.
    bool push(const std::string& payload);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::string& at(size_t i) const { return entries_[i]; }
    // The oldest `count` alarms reached the broker.
    void dropFront(size_t count);

    uint64_t dropped() const { return dropped_; }

private:
    std::string path(uint64_t generation) const;
    void load();
    void writeState(bool durable);
    // Starts a new generation holding the queued alarms.
    void rotate();
    void appendLine(const std::string& line);

    std::string dir_;
    size_t limit_;
    std::deque<std::string> entries_;
    uint64_t generation_ = 0;
    uint64_t delivered_ = 0;  // lines of the current file already acknowledged
    uint64_t dropped_ = 0;
    int fd_ = -1;
};

}  // namespace krm5830mqtt
