#include "link/line_hooks.hpp"

#include <cstdio>

namespace orvex {
namespace {

thread_local LineHooks* currentHooks = nullptr;

}  // namespace

LineHooks* CurrentLineHooks() { return currentHooks; }

ScopedLineHooks::ScopedLineHooks(LineHooks& hooks) : previous_(currentHooks) {
    currentHooks = &hooks;
}

ScopedLineHooks::~ScopedLineHooks() { currentHooks = previous_; }

const char* OutcomeName(ExchangeOutcome outcome) {
    switch (outcome) {
        case ExchangeOutcome::Complete: return "complete";
        case ExchangeOutcome::TimedOut: return "timed out";
        case ExchangeOutcome::Interrupted: return "interrupted";
        case ExchangeOutcome::HungUp: return "hung up";
        case ExchangeOutcome::NotSent: return "not sent";
        case ExchangeOutcome::Busy: return "busy with an earlier command";
    }
    return "unknown";
}

std::string TraceText(std::string_view bytes, std::size_t shown, std::size_t total) {
    std::string out;
    const std::size_t n = bytes.size() < shown ? bytes.size() : shown;
    out.reserve(n + 32);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\t': out += "\\t"; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
        }
        if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (n < total) {
        out += "... (";
        out += std::to_string(total);
        out += " bytes)";
    }
    return out;
}

}  // namespace orvex
