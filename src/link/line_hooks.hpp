#pragma once
// What an exchange does besides talking to the line, supplied by the program around the
// core for the length of one call on one thread. The Python binding uses it to let other
// threads run while the line is waited for, to look for pending signals during a wait and
// to trace each exchange. With no hooks installed an exchange simply waits.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex {

// The longest a wait goes without asking the hooks whether it was interrupted.
inline constexpr int kWaitSliceMs = 100;

enum class ExchangeOutcome { Complete, TimedOut, Interrupted, HungUp, NotSent, Busy };

// One exchange as it went over the line.
struct ExchangeTrace {
    std::string_view command;
    std::string_view reply;  // the bytes stored in the reply buffer
    long long received = 0;  // every reply byte read, those that did not fit included
    double elapsedMs = 0.0;
    ExchangeOutcome outcome = ExchangeOutcome::NotSent;
};

class LineHooks {
public:
    virtual ~LineHooks() = default;
    // Before the exchange touches the line (flush, write, wait, read).
    virtual void BeginExchange() = 0;
    // Before each wait on the line. The flush and the write of a command that the line
    // takes at once come before the first wait, so the command is on its way before
    // anything else the program runs meanwhile gets its turn.
    virtual void BeforeWait() = 0;
    // During the wait for the reply, at least every kWaitSliceMs and as soon as a signal
    // wakes the wait. True ends the wait as a time-out would.
    virtual bool Interrupted() = 0;
    // True once a wait of this call was interrupted. The exchanges that still run (the
    // restores every way out of a call sends) then wait at most to the next whole second,
    // so an interruption during an early step does not sit out every later time-out.
    virtual bool Ending() const = 0;
    // After the exchange, before its caller looks at the reply.
    virtual void EndExchange(const ExchangeTrace& trace) = 0;
};

// The hooks installed on the calling thread, or null.
LineHooks* CurrentLineHooks();

// Installs hooks on the calling thread for its lifetime; the previous ones come back after.
class ScopedLineHooks {
public:
    explicit ScopedLineHooks(LineHooks& hooks);
    ~ScopedLineHooks();
    ScopedLineHooks(const ScopedLineHooks&) = delete;
    ScopedLineHooks& operator=(const ScopedLineHooks&) = delete;

private:
    LineHooks* previous_;
};

const char* OutcomeName(ExchangeOutcome outcome);

// Bytes as printable ASCII for a trace: CR, LF and TAB as \r \n \t, a backslash doubled,
// any other control or non-ASCII byte as \xNN. At most the first `shown` bytes are
// written; when that is less than `total` (the length of the whole text, which may be
// more than was kept), the text ends in "..." and the total in bytes.
std::string TraceText(std::string_view bytes, std::size_t shown, std::size_t total);

}  // namespace orvex
