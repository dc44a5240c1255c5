// SPDX-License-Identifier: MIT
#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace krm5830config {

namespace {

// Turns a configuration file into calls on the caller's keys in three stages: read the text, split
// it into numbered entries, apply them in order. Each stage hands back an error message or its
// result, and the first error ends the work. No key is touched until the whole text has parsed,
// but entries applied before a refused one stay applied.
std::string trim(const std::string& s) {
    const size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// The result points into the caller's vector and is valid only as long as that is; nullptr means
// the name is unknown. Names must match exactly, case included.
const Key* findKey(const std::vector<Key>& keys, const std::string& name) {
    for (const auto& key : keys)
        if (key.name == name) return &key;
    return nullptr;
}

// On Linux the null device is character device 1:3. Going by number and not by path also
// recognises it through a symbolic link.
bool isNullDevice(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Closes the descriptor on every return path of readConfigText. Copying is disabled because two
// owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::variant<std::vector<Entry>, std::string> parseConfigText(const std::string& text, const std::string& where) {
    std::vector<Entry> entries;
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        const std::string at = where + ":" + std::to_string(number) + ": ";
        // Tested before comments are skipped, so a NUL is refused there as well.
        if (line.find('\0') != std::string::npos) return at + "a NUL byte";
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' splits: "a = b=c" gives the value "b=c". An empty value is accepted,
        // an empty key is not, and a '#' after the value belongs to it.
        const size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? std::string() : trim(line.substr(0, equals));
        if (key.empty()) return at + "expected key = value, got '" + line + "'";
        entries.push_back({key, trim(line.substr(equals + 1)), number});
    }
    return entries;
}

std::optional<std::string> applyEntries(const std::vector<Entry>& entries, const std::vector<Key>& keys,
                                        const std::string& where) {
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        const std::string at = where + ":" + std::to_string(entry.line) + ": ";
        const Key* key = findKey(keys, entry.key);
        if (key == nullptr) return at + "unknown key '" + entry.key + "'";
        // Checked before applying, so a repeated key leaves its first value in force.
        if (!seen.insert(entry.key).second) return at + entry.key + " is set twice";
        if (auto error = key->apply(entry.value)) return at + entry.key + ": " + *error;
    }
    return std::nullopt;
}

std::optional<std::string> readConfigText(const std::string& path, Presence presence, std::string& text) {
    text.clear();
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Optional excuses only a missing file; one that exists but may not be opened is still an
        // error.
        if (errno == ENOENT && presence == Presence::Optional) return std::nullopt;
        return path + ": cannot read the file: " + std::strerror(errno);
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the type checked is that of the very file
    // read below.
    if (::fstat(fd.get(), &st) != 0) return path + ": cannot read the file: " + std::strerror(errno);
    // Must come before the regular-file test, which would refuse it as a device.
    if (isNullDevice(st)) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return path + ": cannot read the file: " + kindOf(st.st_mode) + ", not a regular file";
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return path + ": read error: " + std::strerror(errno);
        if (got == 0) return std::nullopt;
        // Tested before appending, so text never grows past the limit: exactly 1,048,576 bytes
        // pass, one more is refused.
        if (text.size() + static_cast<size_t>(got) > kMaxConfigBytes)
            return path + ": larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB: not a configuration file";
        text.append(buffer, static_cast<size_t>(got));
    }
}

std::optional<std::string> applyConfigFile(const std::string& path, Presence presence, const std::vector<Key>& keys) {
    std::string text;
    // A missing Optional file arrives here as empty text, which yields no entries and so succeeds
    // without changing a key.
    if (auto error = readConfigText(path, presence, text)) return error;
    auto parsed = parseConfigText(text, path);
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    return applyEntries(std::get<std::vector<Entry>>(parsed), keys, path);
}

}  // namespace krm5830config
