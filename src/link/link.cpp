#include "link/link.hpp"

#include <algorithm>

#include "link/protocol.hpp"
#include "link/reply.hpp"
#include "link/serial_port.hpp"

namespace orvex {
namespace {

constexpr std::size_t kAcceptedReply = 50;

}  // namespace

Link::Link() = default;

Link::~Link() {
    if (port_) ClosePort(*port_);
}

bool Link::Open(const char* name) {
    measureMode_ = kModeUnknown;
    if (!port_) port_ = std::make_unique<SerialPort>();
    return OpenPort(*port_, name);
}

void Link::Close() {
    if (port_) {
        ClosePort(*port_);
        port_.reset();
    }
}

bool Link::IsOpen() const { return port_ && port_->fd != -1; }

int Link::OpenErrno() const { return port_ ? port_->openErrno : 0; }

void Link::Exchange(std::string_view cmd, std::span<char> reply, int timeoutSec) {
    orvex::Exchange(port_.get(), cmd.data(), int(cmd.size()), reply.data(), int(reply.size()),
                    timeoutSec);
}

std::optional<int> Link::TimedExchange(std::string_view cmd, std::span<char> reply, int timeoutSec,
                                       int crCount) {
    int elapsedMs = -1;
    orvex::TimedExchange(port_.get(), cmd.data(), int(cmd.size()), reply.data(), int(reply.size()),
                         timeoutSec, &elapsedMs, crCount);
    if (elapsedMs < 0) return std::nullopt;
    return elapsedMs;
}

bool Link::Accepted(std::string_view cmd, int timeoutSec, std::span<char> reply) {
    char own[kAcceptedReply];
    if (reply.empty()) reply = own;
    std::fill(reply.begin(), reply.end(), '\0');
    Exchange(cmd, reply, timeoutSec);
    return IsAccepted(ReplyText(reply));
}

}  // namespace orvex
