// SPDX-License-Identifier: MIT
#include "key_off_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "config_file.h"

namespace krm5830power {

namespace {

// Saves and restores one key-off as a small text file of "key = value" lines. The constructor
// fixes the path and reads the kernel's boot id once; store() writes that id beside the times, and
// load() accepts only a file whose id matches, since monotonic times mean nothing after a reboot.
// Trouble comes back as text, never as a half-filled key-off.
std::string runtimeDirectory() {
    // systemd sets it from RuntimeDirectory=; several are separated by ':'.
    if (const char* env = std::getenv("RUNTIME_DIRECTORY"); env != nullptr && *env != '\0') {
        const std::string all = env;
        return all.substr(0, all.find(':'));
    }
    return "/run/krm5830-power";
}

// Gives an empty string when the id cannot be read; load() then refuses whatever the file holds.
std::string readBootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Fixed six decimals, because formatSeconds() keeps only six digits in total: 123456.789 would
// come back as 123457.
std::string formatTime(Seconds s) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", s.count());
    return text;
}

}  // namespace

KeyOffFile::KeyOffFile() : path_(runtimeDirectory() + "/key-off"), bootId_(readBootId()) {}

std::optional<KeyOff> KeyOffFile::load(std::string& note) const {
    namespace config = krm5830config;
    std::string bootId;
    double lastOn = 0, offSince = 0;
    bool spent = false;
    const std::vector<config::Key> keys = {{"boot-id", "", "", config::text(bootId)},
                                           {"last-on", "", "", config::number(lastOn, 0, 1e12)},
                                           {"off-since", "", "", config::number(offSince, 0, 1e12)},
                                           {"action-ran", "", "", config::oneOf<bool>(spent, {{"yes", true}, {"no", false}})}};
    std::string text;
    if (auto error = config::readConfigText(path_, config::Presence::Optional, text)) {
        note = *error;
        return std::nullopt;
    }
    // No text means no key-off was kept; `note` stays as it was, so the caller has nothing to
    // report.
    if (text.empty()) return std::nullopt;
    auto parsed = config::parseConfigText(text, path_);
    // The entries are applied only if the text parsed; they land in the locals that `keys` refers
    // to.
    auto error = std::get_if<std::string>(&parsed) ? std::optional(std::get<std::string>(parsed))
                                                   : config::applyEntries(std::get<0>(parsed), keys, path_);
    if (error) {
        note = *error;
        return std::nullopt;
    }
    if (bootId.empty() || bootId != bootId_) {
        note = path_ + ": from another boot";
        return std::nullopt;
    }
    return KeyOff{Seconds(lastOn), Seconds(offSince), spent};
}

std::optional<std::string> KeyOffFile::store(const std::optional<KeyOff>& keyOff) const {
    if (!keyOff) {
        // A file that is already gone counts as removed, as on a first start with the ignition on.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return "cannot remove " + path_ + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const std::string text = "# krm5830-power: the ignition's key-off, kept across restarts of the service\n"
                             "boot-id = " + bootId_ + "\nlast-on = " + formatTime(keyOff->lastOn) +
                             "\noff-since = " + formatTime(keyOff->offSince) +
                             "\naction-ran = " + (keyOff->spent ? "yes" : "no") + "\n";
    // A new file renamed over the old: a reader sees the old or the new, whole.
    std::string temporary = path_ + ".XXXXXX";
    // mkstemp() fills in the X's in place. The name lies in the target's directory, so rename()
    // stays within one file system.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return "cannot write " + path_ + ": " + std::strerror(errno);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync() stands left of && so that it runs even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    // Saved now, because close() and unlink() may change errno before the message is built.
    const int writeErrno = errno;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = ok ? errno : writeErrno;
        ::unlink(temporary.c_str());
        return "cannot write " + path_ + ": " + std::strerror(error);
    }
    return std::nullopt;
}

}  // namespace krm5830power
