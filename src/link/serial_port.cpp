#include "link/serial_port.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "link/line_hooks.hpp"

namespace orvex {
namespace {

constexpr char kCR = '\r';
constexpr std::int64_t kNsPerSec = 1'000'000'000;

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

#ifdef IMAXBEL
constexpr tcflag_t kInputBell = IMAXBEL;
#else
constexpr tcflag_t kInputBell = 0;
#endif

// A port may start in any state: the kernel hands a freshly plugged one over canonical, with
// echo, CR-to-LF translation and XON/XOFF flow control. Everything that translates, drops or
// strips a byte, or holds the line on a flow-control byte, goes; HUPCL stays as found.
void ConfigureLine(int fd) {
    termios tio{};
    tcgetattr(fd, &tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INPCK | INLCR |
                                          IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY);
    tio.c_iflag &= ~kInputBell;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE);
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
}

std::string DevicePath(const char* name) {
    if (std::strstr(name, "/dev/") != nullptr) return name;
    return std::string("/dev/") + name;
}

// One program per instrument: the advisory lock keeps out every program that asks for it
// (another device object too), TIOCEXCL every later open by an unprivileged one.
bool TakeExclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    ::ioctl(fd, TIOCEXCL);
    return true;
}

bool FailOpen(SerialPort& port, int err) {
    port.openErrno = err;
    std::printf("错误信息：%s, %d\n", std::strerror(err), err);
    std::fflush(stdout);
    return false;
}

}  // namespace

bool OpenPort(SerialPort& port, const char* name) {
    if (port.fd != -1) ClosePort(port);
    const std::string path = DevicePath(name);
    std::lock_guard lock(port.mutex);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) return FailOpen(port, errno);
    if (!TakeExclusive(fd)) {
        const int err = errno;
        ::close(fd);
        return FailOpen(port, err);
    }
    port.fd = fd;
    port.hungUp = false;
    port.lateCrs = 0;
    port.probeSent = false;
    port.firstProbeSeen = false;
    port.probeReply.clear();
    port.idReply.clear();
    port.openErrno = 0;
    // Stays non-blocking: reads and writes wait in poll, bounded by the exchange's deadline.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    ConfigureLine(fd);
    return true;
}

void ClosePort(SerialPort& port) {
    if (port.fd != -1) {
        ::ioctl(port.fd, TIOCNXCL);
        ::flock(port.fd, LOCK_UN);
        ::close(port.fd);
        port.fd = -1;
    }
    port.hungUp = false;
    port.lateCrs = 0;
    port.probeSent = false;
    port.firstProbeSeen = false;
}

namespace {

// Waits on the descriptor in poll until it is ready or a deadline passes. With hooks the
// wait is cut into slices of at most kWaitSliceMs, and the hooks are asked between slices
// (and at once after a signal woke the wait) whether it was interrupted.
class LineWait {
public:
    enum Result { Ready, TimedOut, Interrupted, Failed };

    LineWait(LineHooks* hooks, std::int64_t startNs)
        : hooks_(hooks), nextCheckNs_(startNs + kSliceNs) {}

    // revents receives poll's report when the result is Ready.
    Result Until(int fd, short events, std::int64_t deadlineNs, short& revents) {
        if (hooks_ != nullptr) hooks_->BeforeWait();
        for (;;) {
            std::int64_t now = MonotonicNs();
            if (now >= deadlineNs) return TimedOut;
            std::int64_t until = deadlineNs;
            if (hooks_ != nullptr) {
                if (woken_ || now >= nextCheckNs_) {
                    woken_ = false;
                    if (hooks_->Interrupted()) return Interrupted;
                    now = MonotonicNs();
                    nextCheckNs_ = now + kSliceNs;
                }
                until = std::min(until, nextCheckNs_);
            }
            pollfd pfd{fd, events, 0};
            const std::int64_t waitMs =
                std::max<std::int64_t>(0, (until - now + 999'999) / 1'000'000);
            const int pr = ::poll(&pfd, 1, int(waitMs));
            if (pr < 0) {
                if (errno != EINTR) return Failed;
                woken_ = true;
                continue;
            }
            if (pr > 0) {
                revents = pfd.revents;
                return Ready;
            }
        }
    }

private:
    static constexpr std::int64_t kSliceNs = std::int64_t(kWaitSliceMs) * 1'000'000;
    LineHooks* hooks_;
    std::int64_t nextCheckNs_;
    bool woken_ = false;
};

enum class WriteResult { Written, NotWritten, Interrupted };

// Writes all cmdLen bytes, waiting for room until deadlineNs. NotWritten when the line took
// fewer bytes by then or the write failed.
WriteResult WriteAll(SerialPort& port, const char* cmd, int cmdLen, std::int64_t deadlineNs,
                     LineWait& wait) {
    if (cmdLen < 0) return WriteResult::NotWritten;
    std::size_t done = 0;
    const std::size_t total = std::size_t(cmdLen);
    while (done < total) {
        ssize_t wrote;
        {
            std::lock_guard lock(port.mutex);
            wrote = ::write(port.fd, cmd + done, total - done);
        }
        if (wrote > 0) {
            done += std::size_t(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) return WriteResult::NotWritten;
        short revents = 0;
        switch (wait.Until(port.fd, POLLOUT, deadlineNs, revents)) {
            case LineWait::Ready: break;
            case LineWait::Interrupted: return WriteResult::Interrupted;
            case LineWait::TimedOut:
            case LineWait::Failed: return WriteResult::NotWritten;
        }
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) return WriteResult::NotWritten;
    }
    return WriteResult::Written;
}

// A reply later than this many times its command's time-out (counted from sending it) is
// taken as lost: a quick setting whose reply went missing holds up the next command for at
// most about its own time-out, a long acquisition's reply is still let pass.
constexpr std::int64_t kLateWindowFactor = 2;
// The probes whose replies, one right after the other, tell where a late reply has ended:
// the handshake (its reply stored when the handshake got it) and the identification query.
constexpr std::string_view kProbe = "TYP\r";
constexpr std::string_view kIdProbe = "RPR\r";
constexpr std::string_view kProbes = "TYP\rRPR\r";
constexpr std::string_view kAccepted = "OK00";
constexpr std::size_t kProbeLineMax = 256;

std::string_view TrimLeadingSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Whether a whole line let pass is the identification probe's reply. Until one has been
// read the reply is not known: any accepted line other than the handshake's reply is taken
// (the late reply is already behind the first probe's reply by then).
bool IsIdProbeReply(const SerialPort& port, std::string_view line) {
    line = TrimLeadingSpaces(line);
    // A line equal to the handshake's reply could be either probe's, or a late reply.
    if (line == port.probeReply) return false;
    if (!port.idReply.empty()) return line == port.idReply;
    return line.find(kAccepted) != std::string_view::npos;
}

void ProbesAnswered(SerialPort& port) {
    port.lateCrs = 0;
    port.probeSent = false;
    port.firstProbeSeen = false;
    port.linesSinceProbes = 0;
}

// Whether the end of a late reply may be taken from the line's silence: only where the
// probes cannot mark it.
bool QuietEndsLateReply(const SerialPort& port) {
    return port.probeReply.empty() || port.idReply == port.probeReply;
}

enum class LateResult { Passed, Busy, Interrupted, HungUp };

// Makes sure an owed late reply has passed: sends the probes (once) and discards every line
// up to their pair of replies, which the instrument sends only after the late one; without a
// handshake reply known, waits for the late reply's own CRs. Bytes that arrived already are
// read first. Busy when that has not happened by deadlineNs. Where the probes cannot mark
// the end, Passed also when the late window closes without a byte: nothing is coming.
LateResult PassLateReply(SerialPort& port, LineWait& wait, std::int64_t deadlineNs) {
    const bool probing = !port.probeReply.empty();
    if (probing && !port.probeSent) {
        switch (WriteAll(port, kProbes.data(), int(kProbes.size()), deadlineNs, wait)) {
            case WriteResult::Written: break;
            case WriteResult::NotWritten: return LateResult::Busy;
            case WriteResult::Interrupted: return LateResult::Interrupted;
        }
        port.probeSent = true;
        port.firstProbeSeen = false;
        port.linesSinceProbes = 0;
        port.lateLine.clear();
    }
    char scratch[4096];
    short revents = 0;
    for (;;) {
        ssize_t got;
        {
            std::lock_guard lock(port.mutex);
            got = ::read(port.fd, scratch, sizeof scratch);
        }
        if (got < 0 && errno != EINTR && errno != EAGAIN) return LateResult::HungUp;
        if (got == 0 && (revents & (POLLHUP | POLLERR))) return LateResult::HungUp;
        // Bytes after the line that ends the wait belong to no one; the flush drops them.
        for (ssize_t i = 0; i < got; ++i) {
            const char c = scratch[i];
            if (c != kCR) {
                if (port.lateLine.size() == kProbeLineMax) port.lateLine.erase(0, 1);
                port.lateLine += c;
                continue;
            }
            const std::string_view line(port.lateLine);
            bool passed;
            if (probing) {
                // Every owed line and both probes' replies: nothing else can be on its way.
                passed = (port.firstProbeSeen && IsIdProbeReply(port, line)) ||
                         ++port.linesSinceProbes >= port.lateCrs + 2;
                // A late reply cut short before its CR runs into the first probe's reply on
                // one line.
                port.firstProbeSeen = line.ends_with(port.probeReply);
            } else {
                passed = --port.lateCrs == 0;
            }
            port.lateLine.clear();
            if (passed) {
                ProbesAnswered(port);
                return LateResult::Passed;
            }
        }
        const std::int64_t now = MonotonicNs();
        // A reply that is arriving is not lost, however late.
        if (got > 0) port.lateUntilNs = std::max(port.lateUntilNs, now + kNsPerSec);
        const bool quietEnds = QuietEndsLateReply(port);
        if (quietEnds && now >= port.lateUntilNs) {
            ProbesAnswered(port);
            return LateResult::Passed;
        }
        if (now >= deadlineNs) return LateResult::Busy;
        revents = 0;
        const std::int64_t untilNs =
            quietEnds ? std::min(deadlineNs, port.lateUntilNs) : deadlineNs;
        switch (wait.Until(port.fd, POLLIN, untilNs, revents)) {
            case LineWait::Ready: break;
            case LineWait::TimedOut: continue;
            case LineWait::Interrupted: return LateResult::Interrupted;
            case LineWait::Failed: return LateResult::HungUp;
        }
        if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return LateResult::HungUp;
        }
    }
}

// The replies the probes are recognised by: the handshake's, and the identification's
// whenever an identification query is answered in its own exchange.
void RememberProbeReply(SerialPort& port, std::string_view cmd, std::string_view reply) {
    if (cmd != kProbe && cmd != kIdProbe) return;
    const std::string_view line = TrimLeadingSpaces(reply.substr(0, reply.find(kCR)));
    if (line.find(kAccepted) == std::string_view::npos || line.size() >= kProbeLineMax) return;
    (cmd == kProbe ? port.probeReply : port.idReply).assign(line);
}

struct ExchangeRun {
    ExchangeOutcome outcome = ExchangeOutcome::NotSent;
    int stored = 0;          // bytes kept in the reply buffer
    long long received = 0;  // reply bytes read up to the final CR, kept or not
};

ExchangeRun RunExchange(SerialPort& port, const char* cmd, int cmdLen, char* reply, int replySize,
                        int timeoutSec, int* elapsedMs, int crCount, std::int64_t entryNs,
                        LineHooks* hooks) {
    ExchangeRun run;
    const int fd = port.fd;
    // The write keeps the whole-second deadline the reply wait keeps, and is interruptible
    // like it; so is the wait for an earlier command's late reply.
    LineWait wait(hooks, entryNs);
    const std::int64_t writeDeadlineNs =
        (entryNs / kNsPerSec + std::int64_t(timeoutSec) + 1) * kNsPerSec;
    if (port.lateCrs > 0) {
        switch (PassLateReply(port, wait, writeDeadlineNs)) {
            case LateResult::Passed: break;
            case LateResult::Busy:
                run.outcome = ExchangeOutcome::Busy;
                if (replySize > 0) {
                    std::memset(reply, 0, std::size_t(replySize));
                    run.stored = std::min(replySize - 1, int(sizeof kStillBusy) - 1);
                    std::memcpy(reply, kStillBusy, std::size_t(run.stored));
                }
                return run;
            case LateResult::Interrupted: run.outcome = ExchangeOutcome::Interrupted; return run;
            case LateResult::HungUp:
                port.hungUp = true;
                run.outcome = ExchangeOutcome::HungUp;
                return run;
        }
    }
    tcflush(fd, TCIFLUSH);
    switch (WriteAll(port, cmd, cmdLen, writeDeadlineNs, wait)) {
        case WriteResult::Written: break;
        case WriteResult::NotWritten: return run;
        case WriteResult::Interrupted: run.outcome = ExchangeOutcome::Interrupted; return run;
    }
    // From here until the final CR arrives, a reply is owed; an early way out leaves it
    // for the next exchange to let pass.
    int crSeen = 0;
    const std::int64_t sentNs = MonotonicNs();
    const auto owed = [&port, &crSeen, crCount, timeoutSec, sentNs](ExchangeRun r) {
        port.lateCrs = std::max(1, crCount - crSeen);
        port.lateUntilNs = sentNs + kLateWindowFactor * std::max(timeoutSec, 1) * kNsPerSec;
        return r;
    };
    run.outcome = ExchangeOutcome::TimedOut;
    if (replySize <= 0) return owed(run);
    std::memset(reply, 0, std::size_t(replySize));

    // The deadline keeps whole-second semantics on the monotonic clock: the wait ends
    // when the whole second has advanced by more than timeoutSec since the start.
    const std::int64_t startNs = MonotonicNs();
    if (timeoutSec < 0) return owed(run);
    const std::int64_t deadlineNs =
        (startNs / kNsPerSec + std::int64_t(timeoutSec) + 1) * kNsPerSec;
    const auto hangUp = [&port, &run] {
        port.hungUp = true;
        run.outcome = ExchangeOutcome::HungUp;
        return run;
    };

    // Reads take whatever has arrived, several bytes per call. Every exchange starts by
    // discarding pending input, so the bytes read here past the final CR are exactly the
    // ones the next exchange would have discarded.
    const int capacity = replySize - 1;
    char scratch[4096];
    for (;;) {
        short revents = 0;
        switch (wait.Until(fd, POLLIN, deadlineNs, revents)) {
            case LineWait::Ready: break;
            case LineWait::TimedOut: return owed(run);
            case LineWait::Interrupted:
                run.outcome = ExchangeOutcome::Interrupted;
                return owed(run);
            case LineWait::Failed: return hangUp();
        }
        if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return hangUp();
        }
        const bool toReply = run.stored < capacity;
        char* dst = toReply ? reply + run.stored : scratch;
        const std::size_t room = toReply ? std::size_t(capacity - run.stored) : sizeof scratch;
        ssize_t got;
        {
            std::lock_guard lock(port.mutex);
            got = ::read(fd, dst, room);
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return hangUp();  // EIO: the other end has gone
        }
        if (got == 0) {
            if (revents & (POLLHUP | POLLERR)) return hangUp();
            continue;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (dst[i] != kCR || ++crSeen < crCount) continue;
            if (toReply) {
                std::memset(dst + i + 1, 0, std::size_t(got - i - 1));
                run.stored += int(i + 1);
            }
            run.received += i + 1;
            if (elapsedMs) *elapsedMs = int((MonotonicNs() - entryNs) / 1'000'000);
            run.outcome = ExchangeOutcome::Complete;
            RememberProbeReply(port, {cmd, std::size_t(cmdLen)}, {reply, std::size_t(run.stored)});
            return run;
        }
        if (toReply) run.stored += int(got);
        run.received += got;
    }
}

}  // namespace

void TimedExchange(SerialPort* port, const char* cmd, int cmdLen, char* reply, int replySize,
                   int timeoutSec, int* elapsedMs, int crCount) {
    const std::int64_t entryNs = MonotonicNs();
    if (port == nullptr || port->fd == -1 || port->hungUp) return;
    LineHooks* hooks = CurrentLineHooks();
    if (hooks != nullptr && hooks->Ending()) timeoutSec = std::min(timeoutSec, 0);
    if (hooks != nullptr) hooks->BeginExchange();
    const ExchangeRun run = RunExchange(*port, cmd, cmdLen, reply, replySize, timeoutSec, elapsedMs,
                                        crCount, entryNs, hooks);
    if (hooks == nullptr) return;
    ExchangeTrace trace;
    trace.command = std::string_view(cmd, std::size_t(std::max(cmdLen, 0)));
    trace.reply = std::string_view(reply, std::size_t(run.stored));
    trace.received = run.received;
    trace.elapsedMs = double(MonotonicNs() - entryNs) / 1e6;
    trace.outcome = run.outcome;
    hooks->EndExchange(trace);
}

void Exchange(SerialPort* port, const char* cmd, int cmdLen, char* reply, int replySize,
              int timeoutSec) {
    TimedExchange(port, cmd, cmdLen, reply, replySize, timeoutSec, nullptr, 1);
}

}  // namespace orvex
