#include "link/device.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "link/reply.hpp"

namespace orvex {
namespace {

constexpr int kHandshakeReply = 50;
constexpr int kHandshakeTimeout = 1;
constexpr int kCommandReply = 50;
constexpr int kCommandTimeout = 5;

std::string WithCR(const char* cmd) {
    if (cmd == nullptr) throw std::logic_error("basic_string: construction from null is not valid");
    std::string line(cmd);
    line += '\r';
    return line;
}

}  // namespace

tkOrvex::~tkOrvex() {
    if (port) ClosePort(*port);
}

void tkOrvex::Transact(std::string_view cmd, std::span<char> reply, int timeoutSec) {
    Exchange(port.get(), cmd.data(), int(cmd.size()), reply.data(), int(reply.size()),
             timeoutSec);
}

bool tkOrvex::CommandOk(std::string_view cmd, int timeoutSec) {
    char reply[kCommandReply] = {};
    Transact(cmd, reply, timeoutSec);
    return Contains(ReplyText(reply), "OK00");
}

bool tkOrvex::Connect(const char* name) {
    if (name == nullptr) return false;
    measureMode = -1;
    if (!port) port = std::make_unique<SerialPort>();
    if (!OpenPort(*port, name)) return false;
    char reply[kHandshakeReply] = {};
    Transact("TYP\r", reply, kHandshakeTimeout);
    if (Contains(ReplyText(reply), "OK00")) return true;
    ClosePort(*port);
    return false;
}

bool tkOrvex::DisConnect() {
    if (port) {
        ClosePort(*port);
        port.reset();
    }
    return true;
}

bool tkOrvex::IsOpen() const { return port && port->fd != -1; }

bool tkOrvex::Command(const char* cmd) {
    const std::string line = WithCR(cmd);
    return CommandOk(line, kCommandTimeout);
}

bool tkOrvex::SendRecvCommand(const char* cmd, char* outbuf, int outbuflen, int timeout) {
    if (outbuflen <= 0) return false;
    const std::string line = WithCR(cmd);
    // The reply is received in outbuf itself: a second buffer of outbuflen bytes would
    // double the memory and the zero-filling of a large reply.
    const std::span<char> reply(outbuf, std::size_t(outbuflen));
    reply[0] = '\0';  // an exchange that sends nothing leaves the buffer untouched
    Transact(line, reply, timeout);
    std::string_view text = ReplyText(reply);
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    const auto cr = text.find('\r');
    const bool ok = cr != std::string_view::npos && Contains(text, "OK");
    const std::string_view line1 = cr == std::string_view::npos ? text : text.substr(0, cr);
    // The line moves to the front; what followed it becomes zeros again, as in the
    // zero-filled buffer the exchange left behind the text.
    const std::size_t end = std::size_t(text.data() - outbuf) + text.size();
    std::memmove(outbuf, line1.data(), line1.size());
    std::memset(outbuf + line1.size(), 0, end - line1.size());
    outbuf[outbuflen - 1] = '\0';
    return ok;
}

}  // namespace orvex
