// SPDX-License-Identifier: MIT
#include "port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace portdiag {

namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// A failed opendir gives a null DirPtr, for which unique_ptr never calls closedir, so callers only
// have to test the pointer.
DirPtr openDir(const std::string& path) { return {::opendir(path.c_str()), &::closedir}; }

// Keeps the all-digit entries of /proc: "1234" passes, "self" and "net" do not, and neither does
// an empty name.
bool isPid(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// An inode number is unique only within its device, so both must match. Comparing them instead of
// paths finds a holder that opened the device through another name or a symlink.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool holds(const std::string& fdDir, const struct stat& target) {
    DirPtr dir = openDir(fdDir);
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        // A descriptor closed since readdir makes stat fail and is passed over.
        struct stat st {};
        // stat() follows the magic link to the open file itself.
        if (::stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0 && sameFile(st, target)) return true;
    }
    return false;
}

std::string commandName(const std::string& procDir) {
    std::ifstream comm(procDir + "/comm");
    std::string name;
    std::getline(comm, name);
    // A process that has exited by now leaves nothing to read, and the fallback keeps the sentence
    // whole.
    return name.empty() ? "unknown program" : name;
}

}  // namespace

std::vector<Holder> findHolders(const std::string& path) {
    std::vector<Holder> holders;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return holders;
    DirPtr proc = openDir("/proc");
    if (!proc) return holders;
    // The caller may have the device open itself and must not be reported as the other program.
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isPid(entry->d_name)) continue;
        const auto pid = static_cast<pid_t>(std::atol(entry->d_name));
        const std::string procDir = std::string("/proc/") + entry->d_name;
        if (pid != self && holds(procDir + "/fd", target)) holders.push_back({pid, commandName(procDir)});
    }
    return holders;
}

std::string describeHolders(const std::vector<Holder>& holders) {
    std::string text;
    for (const Holder& h : holders)
        text += (text.empty() ? "" : ", ") + h.name + " (pid " + std::to_string(h.pid) + ")";
    return text;
}

}  // namespace portdiag
