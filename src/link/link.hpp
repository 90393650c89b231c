#pragma once
// The link to one instrument: owns the serial port, runs the exchanges on it and keeps the
// measure mode the instrument last accepted. Every command family talks through it.

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace orvex {

struct SerialPort;

class Link {
public:
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Opens the port (creating it on first use) and forgets the measure mode; false when
    // the port does not open. Close closes and releases it.
    bool Open(const char* name);
    void Close();
    bool IsOpen() const;
    // errno of the last Open that could not open the port; 0 when it opened.
    int OpenErrno() const;

    // Sends cmd and reads one reply line into `reply` (NUL-terminated) within the time-out.
    // Without an open port nothing is sent and the buffer stays untouched.
    void Exchange(std::string_view cmd, std::span<char> reply, int timeoutSec);
    // As Exchange, but the reply ends at its crCount-th CR; gives the milliseconds since
    // the call began when it got there, nothing otherwise.
    std::optional<int> TimedExchange(std::string_view cmd, std::span<char> reply, int timeoutSec,
                                     int crCount);
    // One exchange into a zero-filled reply buffer (`reply`, or a 50-byte one of its own
    // when none is given); true when the reply holds "OK00".
    bool Accepted(std::string_view cmd, int timeoutSec, std::span<char> reply = {});
    // A query (query.cpp): sends line (its CR included) and reads the reply into `reply`
    // itself, which is left holding the reply's first line, trimmed of leading spaces and
    // NUL-terminated. True when the reply had a CR and holds "OK". An empty buffer: false,
    // nothing sent.
    bool Query(std::string_view line, std::span<char> reply, int timeoutSec);

    // The measure mode last accepted, kModeUnknown (-1) when none.
    int MeasureMode() const { return measureMode_; }
    void RememberMode(int mode) { measureMode_ = mode; }

private:
    std::unique_ptr<SerialPort> port_;
    int measureMode_ = -1;
};

}  // namespace orvex
