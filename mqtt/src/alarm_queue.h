/* SPDX-License-Identifier: MIT */
// Alarms waiting for the broker, in order, on disk so that a restart of the
// bridge loses none. Bounded: alarms beyond the bound are counted, not kept.
//
// On disk: alarms-<generation>.jsonl holds one published payload per line;
// alarms.state says which generation is current, how many of its lines the
// broker has already acknowledged, and how many alarms were dropped. A new
// generation is written before the state points at it, so a crash at any
// point leaves a consistent pair (at worst an alarm is published twice).
//
// When the directory cannot be written (a full disk) the queue goes on in
// memory, within the same bound, says why in diskError(), and writes
// everything it holds as soon as the directory takes it again. A directory
// that takes no new file but lets alarms.state be written (its mode says
// read-only) still records what was delivered, in place.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

namespace krm5830mqtt {

// Another bridge holds the state directory.
class StateDirectoryInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AlarmQueue {
public:
    // Loads what an earlier run left in `dir` (created when missing). A
    // damaged state file is set aside and the newest alarms file read whole
    // (see damage()); a line that is no alarm is skipped and said in
    // damage() too. Throws StateDirectoryInUse for a directory another queue
    // holds.
    AlarmQueue(std::string dir, size_t limit);
    ~AlarmQueue();
    AlarmQueue(const AlarmQueue&) = delete;
    AlarmQueue& operator=(const AlarmQueue&) = delete;

    // Appends one payload; false (and counted) when the queue is full.
    bool push(const std::string& payload);
    // What push() wrote, through to the disk (a power cut loses none of it).
    // Apart from push, so that an alarm can be handed to the broker first
    // and a burst costs one sync.
    void sync();

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::string& at(size_t i) const { return entries_[i]; }
    // The oldest `count` alarms reached the broker.
    void dropFront(size_t count);

    uint64_t dropped() const { return dropped_; }

    // Empty while the directory holds every queued alarm; else why not.
    const std::string& diskError() const { return diskError_; }
    // Queued alarms that live in memory only.
    size_t unsaved() const { return entries_.size() - saved_; }
    // Tries to write what is held in memory only.
    void retrySaving();

    // Empty unless the state an earlier run left was damaged: then what was
    // done about it, for as long as the queue lives.
    const std::string& damage() const { return damage_; }

private:
    std::string path(uint64_t generation) const;
    void load();
    void loadLines();
    void recoverFromDamagedState(const std::string& why);
    void setDamagedStateAside();
    void writeState(bool durable);
    // Starts a new generation holding the queued alarms.
    void rotate();
    void appendLine(const std::string& line);
    // Runs a write; false, and the queue in memory only, when it fails.
    template <class Write>
    bool onDisk(Write write);

    std::string dir_;
    size_t limit_;
    std::deque<std::string> entries_;
    uint64_t generation_ = 0;
    uint64_t delivered_ = 0;  // lines of the current file already acknowledged
    uint64_t dropped_ = 0;
    int fd_ = -1;
    bool unsynced_ = false;  // appended since the last sync()
    int lockFd_ = -1;  // the directory, locked while the queue lives
    size_t saved_ = 0;  // the oldest entries, that many, are on disk
    std::string diskError_;
    std::string damage_;
    std::string damagedStateAside_;  // where the damaged state goes, until it is there
};

}  // namespace krm5830mqtt
