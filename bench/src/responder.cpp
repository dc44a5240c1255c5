// SPDX-License-Identifier: MIT
#include "responder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "clock.h"
#include "frame.h"
#include "frame_reader.h"
#include "pty_pair.h"

namespace bench {

namespace {

using krm5830::encodeFrame;
using krm5830::Frame;
using krm5830::FrameReader;
using krm5830::kDecodeOk;

constexpr uint8_t kFill = 0x05;        // every answered value: escapes nothing, valid everywhere
constexpr size_t kModbusRequest = 8;   // slave, function 3, address, count, CRC
constexpr uint8_t kModbusSlave = 1;

// Builds the one request and reply pair that the Raw line uses. Both have fixed sizes, and a
// request of another length throws.
VersionFrames makeVersionFrames() {
    VersionFrames frames{};
    uint8_t out[krm5830::kMaxFrame];
    if (encodeFrame(0, krm5830::kKindQuery, 1, nullptr, 0, out) != sizeof frames.request)
        throw std::logic_error("version request is not 6 bytes");
    std::memcpy(frames.request, out, sizeof frames.request);
    // A version whose checksum escapes nothing, so the reply is 7 bytes.
    for (uint8_t version = 0x10;; ++version) {
        // An escaped byte makes the frame longer, so the loop moves on to the next version until
        // the encoded reply has exactly the size of the array.
        if (encodeFrame(0, krm5830::kKindQuery, 1, &version, 1, out) == sizeof frames.reply) break;
    }
    std::memcpy(frames.reply, out, sizeof frames.reply);
    return frames;
}

// The Modbus RTU checksum: start at 0xFFFF and shift right, low bit first, with the reflected
// polynomial 0xA001.
uint16_t modbusCrc(const uint8_t* data, size_t len) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Reply data count of each catalogue query, as the library accepts it.
size_t queryReplyCount(const Frame& request) {
    // Tested before the switch, since group 5 gets one value whatever its command number is.
    if (request.group == 5) return 1;
    switch (request.command) {
        case 11: case 28: return 2;
        case 19: return 3;
        // The second data byte is the number of registers asked for: 29 gives 30 bytes with the
        // leading one. A request too short to hold it gets just the leading byte.
        case 35: return 1 + (request.dataLen >= 2 ? request.data[1] : 0);  // leading byte + registers
        default: return 1;
    }
}

// Builds the answer to one MCU request; 0 when it gets none.
size_t answerKrm(const Frame& request, uint8_t* out) {
    uint8_t data[krm5830::kMaxBody - 4];
    size_t count = 0;
    if (request.kind == krm5830::kKindQuery) {
        count = queryReplyCount(request);
        // The register count comes from the request and can reach 255, so it is checked before
        // memset fills the buffer. Too large a count gets no answer.
        if (count > sizeof data) return 0;
        std::memset(data, kFill, count);
        if (request.command == 35) data[0] = 0;
    } else if (request.kind == krm5830::kKindSet) {
        // A set is acknowledged with the single value 1, whatever it asked to change; the
        // responder keeps no state.
        data[0] = 1;
        count = 1;
    } else {
        return 0;
    }
    return encodeFrame(request.group, request.kind, request.command, data, count, out);
}

struct FixedAnswer {
    size_t requestLen;
    uint8_t reply[16];
    size_t replyLen;
};

// Prepares the whole reply for a Raw or Modbus line up front, so answering costs one write and no
// encoding.
FixedAnswer fixedAnswer(Protocol protocol) {
    FixedAnswer answer{};
    if (protocol == Protocol::Raw) {
        const auto& frames = versionFrames();
        answer.requestLen = sizeof frames.request;
        std::memcpy(answer.reply, frames.reply, sizeof frames.reply);
        answer.replyLen = sizeof frames.reply;
    } else {
        // Slave, function 3, a byte count of 2, then the value 0x0005 with its high byte first.
        // The two CRC bytes bring it to 7.
        const uint8_t reply[5] = {kModbusSlave, 0x03, 0x02, 0x00, kFill};
        std::memcpy(answer.reply, reply, sizeof reply);
        const uint16_t crc = modbusCrc(reply, sizeof reply);
        // Modbus RTU sends the low byte of the CRC first, unlike its register values.
        answer.reply[5] = static_cast<uint8_t>(crc & 0xFF);
        answer.reply[6] = static_cast<uint8_t>(crc >> 8);
        answer.requestLen = kModbusRequest;
        answer.replyLen = 7;
    }
    return answer;
}

// One line's end: its master, and what it has of the request so far.
struct Line {
    // `fixed` and `pending` serve the Raw and Modbus lines, `reader` the Krm lines.
    Protocol protocol = Protocol::Raw;
    int master = -1;
    FixedAnswer fixed{};
    size_t pending = 0;
    FrameReader reader;
};

void answer(Line& line, const uint8_t* in, size_t got) {
    if (line.protocol != Protocol::Krm) {
        // Requests come one at a time; every full request gets the reply.
        line.pending += got;
        // Bytes are counted, not inspected. With 6-byte requests, a read of 4 bytes gives no reply
        // and a following read of 8 makes 12 pending, which gives two.
        while (line.pending >= line.fixed.requestLen) {
            line.pending -= line.fixed.requestLen;
            (void)writeAll(line.master, line.fixed.reply, line.fixed.replyLen);
        }
        return;
    }
    uint8_t out[krm5830::kMaxFrame];
    for (size_t i = 0; i < got; ++i) {
        // The reader keeps a partial frame between reads and reports kDecodeOk only on the byte
        // that completes one.
        if (line.reader.push(in[i]) != kDecodeOk) continue;
        if (const size_t n = answerKrm(line.reader.frame(), out); n > 0) (void)writeAll(line.master, out, n);
    }
}

void sendAlarmFrame(int master, uint8_t value, std::atomic<int64_t>* writtenAt) {
    uint8_t out[krm5830::kMaxFrame];
    const size_t n = encodeFrame(0, krm5830::kKindEvent, 3, &value, 1, out);
    // Stamped before the write, so the time is in place before the host can react to the frame.
    // Latency therefore includes the write itself.
    writtenAt->store(nowNs(), std::memory_order_release);
    (void)writeAll(master, out, n);
}

// The child's whole life: it never returns, so the benchmark's destructors and later code do not
// run a second time in the child.
[[noreturn]] void serve(std::vector<Line>& lines, int trigger, std::atomic<int64_t>* alarmWrittenAt) {
    constexpr size_t kMaxLines = 6;
    if (lines.size() > kMaxLines) _exit(1);
    pollfd fds[kMaxLines + 1];
    uint8_t in[4096];
    for (;;) {
        // Slot 0 is the trigger pipe, and line i sits in slot i + 1.
        fds[0] = {trigger, POLLIN, 0};
        for (size_t i = 0; i < lines.size(); ++i) fds[i + 1] = {lines[i].master, POLLIN, 0};
        if (poll(fds, lines.size() + 1, -1) < 0) continue;
        if (fds[0].revents & (POLLHUP | POLLERR)) _exit(0);  // the benchmark is gone
        if (fds[0].revents & POLLIN) {
            uint8_t value = 0;
            if (read(trigger, &value, 1) == 1) {
                // Only the first Krm line gets the alarm, which is the one the linked library
                // uses.
                for (const Line& line : lines) {
                    if (line.protocol != Protocol::Krm) continue;
                    sendAlarmFrame(line.master, value, alarmWrittenAt);
                    break;
                }
            }
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!(fds[i + 1].revents & POLLIN)) continue;
            const ssize_t got = read(lines[i].master, in, sizeof in);
            if (got > 0) answer(lines[i], in, static_cast<size_t>(got));
        }
    }
}

}  // namespace

const VersionFrames& versionFrames() {
    static const VersionFrames frames = makeVersionFrames();
    return frames;
}

Responder::Responder(const std::vector<Protocol>& protocols) {
    (void)versionFrames();  // built before the fork
    std::vector<Line> lines;
    lines.reserve(protocols.size());
    for (const Protocol protocol : protocols) {
        const PtyPair pair = openPtyPair();
        ports_.emplace_back(protocol, pair.slavePath);
        Line& line = lines.emplace_back();
        line.protocol = protocol;
        line.master = pair.master;
        if (protocol != Protocol::Krm) line.fixed = fixedAnswer(protocol);
    }
    // A shared mapping survives the fork as the same memory, so the time the child stores is
    // visible to the parent.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("cannot map shared memory");
    shared_ = new (memory) Shared;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork the responder");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; this catches one that died
        // before it.
        if (getppid() != parent) _exit(0);
        // If the child kept the writing end, the pipe would never hang up and serve() would miss
        // the benchmark's exit.
        close(pipeFds[1]);
        // Holding each slave open keeps its master from seeing a hang-up while no host has it open.
        for (const auto& [protocol, port] : ports_) (void)open(port.c_str(), O_RDWR | O_NOCTTY);
        serve(lines, pipeFds[0], &shared_->alarmWrittenAt);
    }
    close(pipeFds[0]);
    // The child owns the masters from here on; the parent needs only the slave paths in `ports_`.
    for (const Line& line : lines) close(line.master);
    trigger_ = pipeFds[1];
}

const std::string& Responder::port(Protocol protocol, size_t nth) const {
    // `nth` counts down only on lines of the wanted protocol. With Raw, Krm, Modbus, Krm, asking
    // for Krm number 1 passes over the first Krm line and returns the fourth entry.
    for (const auto& [p, path] : ports_)
        if (p == protocol && nth-- == 0) return path;
    throw std::logic_error("responder has no line for that protocol");
}

Responder::~Responder() {
    if (trigger_ >= 0) close(trigger_);  // the child sees the hang-up and exits
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the child to end before the shared memory is unmapped below, and collects its
        // exit status.
        waitpid(pid_, nullptr, 0);
    }
    if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
}

// One byte through the pipe asks the child to send the alarm, so the frame is written and stamped
// in the responder process.
void Responder::sendAlarm(uint8_t value) { (void)writeAll(trigger_, &value, 1); }

}  // namespace bench
