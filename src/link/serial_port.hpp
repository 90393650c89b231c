#pragma once
// Serial link to the instrument: one terminal device, one command at a time.

#include <cstdint>
#include <mutex>
#include <string>

namespace orvex {

struct SerialPort {
    int fd = -1;
    // Set when the line reports a hangup; later exchanges then fail at once.
    bool hungUp = false;
    // errno of the last OpenPort that failed; 0 after one that opened the port.
    int openErrno = 0;
    // A reply the instrument may still send for a command whose exchange ended early (a
    // time-out, an interruption): the CRs still owed, and the monotonic time after which
    // it is taken as lost. The next exchange lets it pass before it writes.
    int lateCrs = 0;
    std::int64_t lateUntilNs = 0;
    // The replies by which the two probes are recognised: the handshake's ("TYP") and the
    // identification's ("RPR", empty until one has been read); probes sent and not yet
    // answered; whether the last line let pass was the first probe's reply; the part of a
    // line read while letting a reply pass.
    std::string probeReply;
    std::string idReply;
    bool probeSent = false;
    bool firstProbeSeen = false;
    int linesSinceProbes = 0;
    std::string lateLine;
    std::mutex mutex;
};

// What an exchange leaves in its reply buffer when an earlier command's reply had still not
// passed by its deadline; nothing was sent.
inline constexpr char kStillBusy[] = "the instrument is still busy with an earlier command";

// Opens /dev/<name>, or <name> itself when it contains "/dev/" (any length the system
// accepts), locks it for this device object alone, and sets the line up (115200 8N1, raw
// input and output, whatever state it was in). On failure, a port another program or
// device object holds included, prints the system's error text and number on standard
// output, keeps the errno in openErrno and leaves fd at -1. Closes an already open descriptor
// first.
bool OpenPort(SerialPort& port, const char* name);
void ClosePort(SerialPort& port);

// Writes cmd, then reads the reply into reply[0 .. replySize-1] until a CR arrives or
// the whole-second deadline passes (between timeoutSec and timeoutSec + 1 s). The reply
// is always NUL-terminated. A null or closed port leaves the buffer untouched; so does a
// write the line has not taken in full by the same deadline.
// After an exchange that ended before its reply (time-out, interruption) the reply may
// still come: the next exchange first resynchronises, within its own deadline. It sends two
// probes, "TYP" and the identification query "RPR", and discards every line up to the pair
// of their replies, one right after the other; the instrument answers in order, so the
// pair comes only after the late reply. The two replies differ from each other (the
// identification carries data, the handshake's reply is the line the handshake got), so a
// late reply equal to either of them, bare "OK00" included, never ends the wait: no
// command ever takes an earlier command's reply, and a reply that was lost costs the two
// probes. When the pair has not come by the deadline, the command is not sent and the reply
// buffer holds kStillBusy (the probes stay owed for the next exchange, and only their
// replies end the wait: an instrument that answers nothing fails every command clearly
// until it is connected again). An instrument whose identification reply equals its
// handshake reply gives no such pair: for it the wait ends once every owed line and both
// probes' replies have come, or once the line has been quiet for twice the earlier
// command's time-out from its sending (as it does when no handshake reply is known).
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
