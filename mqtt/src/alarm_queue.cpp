// SPDX-License-Identifier: MIT
#include "alarm_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace krm5830mqtt {

namespace {

// Past this many acknowledged lines the file is rewritten without them.
constexpr uint64_t kRotateAfter = 1024;

// Adds the text of the current errno to `what`. It never returns, so callers carry on without a
// check of their own.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// write() may take only part of the data: if 6 of 10 bytes go out, the next turn writes the
// remaining 4 from offset 6. A signal before any byte is written just repeats the call; other
// errors throw and may leave part of the data in the file.
void writeAll(int fd, const std::string& data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write " + path);
        done += static_cast<size_t>(n);
    }
}

// A directory that takes no new file (read-only by its mode) may still let
// an existing file be written: `data` over the start of `path`, padded with
// blanks to the file's length so that nothing of the old text stays behind
// (JSON allows trailing blanks). Only a file that is already there.
bool overwriteInPlace(const std::string& path, std::string data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && static_cast<size_t>(st.st_size) > data.size()) data.insert(data.size() - 1, static_cast<size_t>(st.st_size) - data.size(), ' ');
    ok = ok && ::pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size()) && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// Written to a temporary file and renamed over `path`: a crash of the bridge
// leaves the old or the new file. `durable` also survives a power cut.
void replaceFile(const std::string& path, const std::string& data, bool durable) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + temporary);
    try {
        writeAll(fd, data, temporary);
        if (durable && ::fdatasync(fd) != 0) fail("cannot write " + temporary);
    } catch (const std::runtime_error&) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());  // its blocks back to a full disk
        errno = saved;
        throw;
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot write " + path);
}

}  // namespace

AlarmQueue::AlarmQueue(std::string dir, size_t limit) : dir_(std::move(dir)), limit_(limit) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
        diskError_ = "cannot create the state directory " + dir_ + ": " + ec.message();
        return;
    }
    // Two bridges on one directory would each rewrite the other's files.
    lockFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(lockFd_);
        lockFd_ = -1;
        throw StateDirectoryInUse("the state directory " + dir_ + " is in use by another krm5830-mqtt");
    }
    load();
    onDisk([this] { rotate(); });  // a clean file: no delivered lines, no half-written last line
}

template <class Write>
bool AlarmQueue::onDisk(Write write) {
    try {
        write();
        diskError_.clear();
        return true;
    } catch (const std::runtime_error& e) {
        diskError_ = e.what();
        return false;
    }
}

void AlarmQueue::retrySaving() {
    if (!diskError_.empty()) onDisk([this] { rotate(); });
}

AlarmQueue::~AlarmQueue() {
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string AlarmQueue::path(uint64_t generation) const {
    return dir_ + "/alarms-" + std::to_string(generation) + ".jsonl";
}

void AlarmQueue::load() {
    const std::string statePath = dir_ + "/alarms.state";
    std::ifstream stateFile(statePath);
    if (!stateFile) return;
    try {
        const auto state = nlohmann::json::parse(stateFile);
        generation_ = state.at("generation").get<uint64_t>();
        delivered_ = state.value("delivered", uint64_t{0});
        dropped_ = state.value("dropped", uint64_t{0});
    } catch (const nlohmann::json::exception& e) {
        return recoverFromDamagedState(e.what());
    }
    loadLines();
}

namespace {

// What the bridge writes is a JSON object with the alarm's value (and its
// time and names). A line damaged on disk is no alarm and is never published as one.
bool isAlarm(const std::string& line) {
    const auto alarm = nlohmann::json::parse(line, nullptr, false);
    return alarm.is_object() && alarm.contains("value") && alarm["value"].is_number_unsigned();
}

}  // namespace

void AlarmQueue::loadLines() {
    std::ifstream lines(path(generation_));
    std::string line;
    uint64_t skipped = 0;
    for (uint64_t n = 0; std::getline(lines, line); ++n) {
        if (lines.eof()) break;  // no newline: cut short by a crash while it was written
        if (n < delivered_ || line.empty()) continue;
        if (isAlarm(line))
            entries_.push_back(line);
        else
            ++skipped;
    }
    // The queue's lines of the file, in order: what a directory that takes no
    // new file can still mark delivered in alarms.state.
    if (skipped == 0) saved_ = entries_.size();
    if (skipped > 0)
        damage_ = std::to_string(skipped) + " damaged line" + (skipped == 1 ? "" : "s") + " in " + path(generation_) +
                  " skipped: not an alarm";
}

// Without the state, which lines were acknowledged is unknown: every line of
// the newest generation is published again (at least once, as after a lost
// acknowledgement). The damaged file is kept beside, under another name.
void AlarmQueue::recoverFromDamagedState(const std::string& why) {
    generation_ = delivered_ = dropped_ = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        uint64_t generation = 0;
        char rest = 0;
        if (std::sscanf(name.c_str(), "alarms-%" SCNu64 ".jsonl%c", &generation, &rest) == 1 &&
            name == "alarms-" + std::to_string(generation) + ".jsonl")
            generation_ = std::max(generation_, generation);
    }
    loadLines();
    const std::string aside = dir_ + "/alarms.state.damaged-" + std::to_string(::time(nullptr));
    damagedStateAside_ = aside;
    for (int n = 1; std::filesystem::exists(damagedStateAside_, ec); ++n) damagedStateAside_ = aside + "." + std::to_string(n);
    damage_ = (damage_.empty() ? "" : damage_ + "; ") + "the alarm queue's state " + dir_ + "/alarms.state was damaged (" + why + "); set aside as " +
              damagedStateAside_ + ", " + std::to_string(entries_.size()) + " alarms taken from " + path(generation_) +
              " and published again";
    setDamagedStateAside();
}

// Before anything writes a new state over it.
void AlarmQueue::setDamagedStateAside() {
    if (damagedStateAside_.empty()) return;
    if (::rename((dir_ + "/alarms.state").c_str(), damagedStateAside_.c_str()) != 0 && errno != ENOENT)
        fail("cannot set the damaged alarms.state aside as " + damagedStateAside_);
    damagedStateAside_.clear();
}

void AlarmQueue::writeState(bool durable) {
    const nlohmann::json state = {{"generation", generation_}, {"delivered", delivered_}, {"dropped", dropped_}};
    try {
        replaceFile(dir_ + "/alarms.state", state.dump() + "\n", durable);
    } catch (const std::runtime_error&) {
        // Delivered alarms are not published again at every start.
        if ((errno != EACCES && errno != EPERM) || !overwriteInPlace(dir_ + "/alarms.state", state.dump() + "\n")) throw;
    }
}

void AlarmQueue::rotate() {
    setDamagedStateAside();
    const uint64_t previous = generation_, previousDelivered = delivered_;
    std::string data;
    for (const auto& e : entries_) data += e + "\n";
    replaceFile(path(previous + 1), data, true);
    generation_ = previous + 1;
    delivered_ = 0;
    try {
        writeState(true);
    } catch (const std::runtime_error&) {
        // The state on disk still names the previous generation.
        ::unlink(path(generation_).c_str());
        generation_ = previous;
        delivered_ = previousDelivered;
        throw;
    }
    saved_ = entries_.size();
    ::unlink(path(previous).c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path(generation_).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open " + path(generation_));
}

void AlarmQueue::appendLine(const std::string& line) {
    writeAll(fd_, line + "\n", path(generation_));
    unsynced_ = true;
}

void AlarmQueue::sync() {
    if (!unsynced_ || fd_ < 0) return;
    unsynced_ = false;
    if (::fdatasync(fd_) != 0) onDisk([this] { fail("cannot write " + path(generation_)); });
}

bool AlarmQueue::push(const std::string& payload) {
    if (entries_.size() >= limit_) {
        ++dropped_;
        if (diskError_.empty()) onDisk([this] { writeState(false); });
        return false;
    }
    entries_.push_back(payload);
    // Appended only after everything before it is on disk: a failed write may
    // leave half a line, which only a new generation puts behind it.
    if (!diskError_.empty())
        retrySaving();
    else if (onDisk([&] { appendLine(payload); }))
        ++saved_;
    return true;
}

void AlarmQueue::dropFront(size_t count) {
    count = std::min(count, entries_.size());
    if (count == 0) return;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(count));
    const size_t savedDelivered = std::min(count, saved_);
    saved_ -= savedDelivered;
    if (!diskError_.empty()) {
        retrySaving();
        if (!diskError_.empty() && savedDelivered > 0) {
            // Still no new file; the lines on disk that were delivered are at least marked so.
            delivered_ += savedDelivered;
            try {
                writeState(false);
            } catch (const std::runtime_error&) {
                delivered_ -= savedDelivered;
            }
        }
        return;
    }
    delivered_ += count;
    if (delivered_ >= kRotateAfter)
        onDisk([this] { rotate(); });
    else
        onDisk([this] { writeState(false); });  // at worst an alarm is published again
}

}  // namespace krm5830mqtt
