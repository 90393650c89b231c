#pragma once
// Serial link to the instrument: one terminal device, one command at a time.

#include <mutex>

namespace orvex {

struct SerialPort {
    int fd = -1;
    // Set when the line reports a hangup; later exchanges then fail at once.
    bool hungUp = false;
    // errno of the last OpenPort that failed; 0 after one that opened the port.
    int openErrno = 0;
    std::mutex mutex;
};

// Opens /dev/<name>, or <name> itself when it contains "/dev/" (any length the system
// accepts), locks it for this device object alone, and sets the line up (115200 8N1, raw
// input and output, whatever state it was in). On failure, a port another program or
// device object holds included, prints the system's error text and number on standard
// output, keeps the errno in openErrno and leaves fd at -1. Closes an already open descriptor first.
bool OpenPort(SerialPort& port, const char* name);
void ClosePort(SerialPort& port);

// Writes cmd, then reads the reply into reply[0 .. replySize-1] until a CR arrives or
// the whole-second deadline passes (between timeoutSec and timeoutSec + 1 s). The reply
// is always NUL-terminated. A null or closed port leaves the buffer untouched; so does a
// write the line has not taken in full by the same deadline.
// With line hooks installed on the calling thread (line_hooks.hpp), the exchange tells
// them when it starts and ends, and an interruption they report ends the wait (for room to
// write, or for the reply) like a time-out.
void Exchange(SerialPort* port, const char* cmd, int cmdLen, char* reply, int replySize,
              int timeoutSec);

// As Exchange, but ends at the crCount-th CR and then stores the milliseconds since
// entry in *elapsedMs (when given).
void TimedExchange(SerialPort* port, const char* cmd, int cmdLen, char* reply, int replySize,
                   int timeoutSec, int* elapsedMs, int crCount);

}  // namespace orvex
