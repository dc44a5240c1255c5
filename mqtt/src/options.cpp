// SPDX-License-Identifier: MIT
#include "options.h"

#include "payload_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace krm5830mqtt {

namespace config = krm5830config;

// Describes the bridge's settings as a table of keys tied to the fields of one Options object,
// then checks and completes them together. The table gives each key its help text and value kind,
// with limits for the numbers. resolve() needs the final values: it parses the broker URL, settles
// the device id before the prefix built from it, and then takes the password and the TLS files.
// The first problem found ends it with a std::runtime_error, so the fields filled in up to then
// stay changed.
std::vector<config::Key> optionKeys(Options& o) {
    return {
        {"port", "PATH", "The MCU's serial device (default: $KRM5830_PORT, else the library's default)",
         config::text(o.port)},
        {"broker", "URL", "mqtt://host[:port] or mqtts://host[:port] (default mqtt://localhost:1883)", config::text(o.broker)},
        {"device-id", "ID", "This board's name in topics (default: /etc/machine-id)", config::text(o.deviceId)},
        {"prefix", "P", "Topic prefix (default: krm5830/<device id>)", config::text(o.prefix)},
        {"poll-interval", "S", "Seconds between ignition and voltage reads (default 1)",
         config::number(o.pollInterval, 0.05, 3600)},
        {"status-interval", "S", "Seconds between full status reads; a changed status is published (default 60)",
         config::number(o.statusInterval, 0.1, 86400)},
        {"status-heartbeat", "S", "Seconds after which an unchanged status is published again (default 600)",
         config::number(o.statusHeartbeat, 0.1, 86400)},
        {"voltage-deadband", "V", "Volts of change that publish a new voltage (default 0.2)",
         config::number(o.voltageDeadband, 0, 100)},
        {"read-only", "true|false", "Refuse every set command", config::trueFalse(o.readOnly), "true"},
        {"homeassistant", "true|false", "Publish Home Assistant MQTT discovery under homeassistant/",
         config::trueFalse(o.homeAssistant), "true"},
        {"username", "U", "User name at the broker", config::text(o.username)},
        {"password-file", "F", "File holding the password (first line; not readable by others)", config::text(o.passwordFile)},
        {"ca-file", "F", "CA certificates that sign the broker's certificate (mqtts)", config::text(o.caFile)},
        {"cert-file", "F", "Client certificate (mqtts)", config::text(o.certFile)},
        {"key-file", "F", "Client certificate's private key (mqtts)", config::text(o.keyFile)},
        {"state-dir", "DIR", "Directory of the alarm queue (default /var/lib/krm5830-mqtt)", config::text(o.stateDir)},
        {"queue-limit", "N", "Alarms kept while the broker is unreachable (default 10000)",
         config::integer(o.queueLimit, 1, 10000000)},
        {"reconnect-max", "S", "Longest wait in seconds between connection attempts (default 60)",
         config::number(o.reconnectMax, 0.1, 3600)},
        {"keepalive", "S", "Seconds between keep-alive pings (default 30)", config::integer(o.keepalive, 5, 3600)},
    };
}

namespace {

// An empty file gives an empty string rather than an error; for the device id, topicProblem() then
// refuses it. A trailing carriage return is cut, so a file with CRLF line ends gives the same
// text.
std::string firstLine(const std::string& path, const char* what) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password's first line. Like ssh with a private key, a file other
// users can read or change is refused; so is anything but a regular file
// (a FIFO would block the start) and an empty one (which would connect
// with the user name alone).
std::string readPasswordFile(const std::string& path) {
    // Throws on every call, so the code after a failed check can rely on that check having passed.
    const auto refuse = [&](const std::string& why) { throw std::runtime_error("the password file " + path + " " + why); };
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that it can be
    // refused by type below. The type and mode are then taken from this descriptor, not from the
    // path, so they belong to the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuse(std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[4096];
    // Refusals wait until the descriptor is closed, because refuse() throws and nothing else would
    // close it.
    const ssize_t n = regular ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (!regular) refuse("is not a regular file");
    // Only the bits for other users count: mode 0640 passes, while 0644 is refused for its 0004
    // bit.
    if (st.st_mode & (S_IROTH | S_IWOTH)) {
        char mode[8];
        // The mask drops the file type bits from st_mode, so 0100644 is shown as 0644.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        refuse(std::string("is open to every user (mode ") + mode + "): allow its owner and group only (chmod o-rwx)");
    }
    if (n < 0) refuse(std::string("cannot be read: ") + std::strerror(errno));
    std::string line(buffer, static_cast<size_t>(n));
    // Without a newline find() gives npos, and substr() then keeps the whole text.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) refuse("holds no password on its first line");
    return line;
}

// Why `s` cannot be (part of) a topic; empty when it can. A device id is
// one level. Topics are UTF-8 text of their own: no wildcards, no control bytes.
std::string topicProblem(const std::string& s, bool oneLevel, size_t longest) {
    if (s.empty()) return "empty";
    if (s.size() > longest) return "longer than " + std::to_string(longest) + " bytes";
    if (!isUtf8(s)) return "not UTF-8 text";
    for (const char c : s) {
        if (c == '+' || c == '#') return "holds an MQTT wildcard (+ or #)";
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and pass for a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
        if (oneLevel && c == '/') return "more than one topic level (/)";
    }
    // front() and back() need the empty check at the top. This refuses "/a", "a/" and "a//b"; a
    // device id with any slash has already been turned away in the loop.
    if (s.front() == '/' || s.back() == '/' || s.find("//") != std::string::npos) return "has an empty topic level";
    return "";
}

void requireReadable(const std::string& path, const char* what) {
    // An empty path means the setting is not used and passes. Only opening is tried here; the
    // contents are first parsed when the TLS settings are applied.
    if (!path.empty() && !std::ifstream(path)) throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
}

}  // namespace

void resolve(Options& o, const std::string& machineIdFile) {
    const auto url = parseBrokerUrl(o.broker);
    if (!url) throw std::runtime_error("invalid broker '" + o.broker + "': expected mqtt://host[:port] or mqtts://host[:port]");
    o.url = *url;
    // The machine id file is read only when no device id is set, so it may be missing otherwise.
    if (o.deviceId.empty()) o.deviceId = firstLine(machineIdFile, "machine id");
    if (const auto problem = topicProblem(o.deviceId, true, 128); !problem.empty())
        throw std::runtime_error("invalid device id " + quote(o.deviceId) + ": " + problem);
    // Built from an id that has passed its check, so a default prefix has at most 8 + 128 = 136
    // bytes, well within the 512 allowed below.
    if (o.prefix.empty()) o.prefix = "krm5830/" + o.deviceId;
    if (const auto problem = topicProblem(o.prefix, false, 512); !problem.empty())
        throw std::runtime_error("invalid prefix " + quote(o.prefix) + ": " + problem);
    if (!o.passwordFile.empty()) {
        if (o.username.empty()) throw std::runtime_error("a password file needs a user name (--username)");
        o.password = readPasswordFile(o.passwordFile);
    }
    if (!o.url.tls && (!o.caFile.empty() || !o.certFile.empty() || !o.keyFile.empty()))
        throw std::runtime_error("certificates are for mqtts:// brokers; the broker is " + o.broker);
    // Unequal means exactly one of the two is set; both or neither pass.
    if (o.certFile.empty() != o.keyFile.empty())
        throw std::runtime_error("a client certificate needs its key, and a key its certificate");
    requireReadable(o.caFile, "CA file");
    requireReadable(o.certFile, "certificate file");
    requireReadable(o.keyFile, "key file");
}

}  // namespace krm5830mqtt
