// SPDX-License-Identifier: MIT
#include "state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "number.h"

namespace krm5830::sim {

namespace {

// Keeps the settings on disk as lines of name and value, with names and ranges taken from the
// field table. Loading parses into a copy and hands it over only when the whole file is good.
// Saving writes a temporary file, syncs it and renames it over the old one, so a reader finds
// either the old settings or the new. Both return an empty string on success and a message
// otherwise.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives "." for the current directory.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text; the next pass continues after the bytes already
        // taken.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A word of a bad line as it may be shown: short, printable.
std::string shown(const std::string& word) {
    constexpr size_t kShown = 32;
    std::string text;
    for (size_t i = 0; i < word.size() && i < kShown; ++i) {
        const auto ch = static_cast<unsigned char>(word[i]);
        text += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    return word.size() > kShown ? text + "..." : text;
}

}  // namespace

std::string loadSettings(const std::string& path, McuState& state) {
    std::ifstream in(path);
    if (!in) return systemError("cannot read", path);
    // Starts from the caller's state, so settings the file does not mention keep their values.
    McuState loaded = state;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string name, value, extra;
        if (!(words >> name) || name.front() == '#') continue;
        const FieldInfo* field = findField(name);
        const auto where = path + ":" + std::to_string(number) + ": ";
        // Board inputs such as voltage_raw are refused like unknown names, as they are not part of
        // the saved configuration.
        if (!field || !field->setting) return where + "unknown setting '" + shown(name) + "'";
        std::optional<long> parsed;
        if (words >> value) parsed = parseNumberIn(value, field->min, field->max);
        // A third word is an error, which also rules out a comment after a value.
        if (!parsed || (words >> extra)) return where + "bad value for " + name;
        loaded[field->field] = *parsed;
    }
    // getline stops the same way at the end of the file and on a read error; only the latter sets
    // bad().
    if (in.bad()) return systemError("cannot read", path);
    state = loaded;
    return {};
}

std::string saveSettings(const std::string& path, const McuState& state) {
    std::string text = "# krm5830-mcu-sim saved settings\n";
    for (const FieldInfo& f : fieldTable())
        if (f.setting) text += std::string(f.name) + " " + std::to_string(state[f.field]) + "\n";

    // Made in the same directory because rename cannot cross file systems. mkstemp fills in the
    // X's in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return systemError("cannot create a temporary file beside", path);
    // Synced before the rename, or a crash could leave the final name on incomplete contents.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    // Kept aside because close and unlink may overwrite errno before the message is built.
    int error = errno;
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
        return systemError("cannot write", path);
    }
    // Make the rename itself durable.
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new file is already in place under its name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace krm5830::sim
