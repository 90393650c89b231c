#include "commands/raw/raw_command.hpp"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace orvex::raw {
namespace {

constexpr int kCommandTimeout = 5;

std::string WithCR(const char* cmd) {
    if (cmd == nullptr) throw std::logic_error("basic_string: construction from null is not valid");
    std::string line(cmd);
    line += '\r';
    return line;
}

}  // namespace

bool Command(Link& link, const char* cmd) { return link.Accepted(WithCR(cmd), kCommandTimeout); }

bool SendRecvCommand(Link& link, const char* cmd, char* outbuf, int outbuflen, int timeout) {
    if (outbuflen <= 0) return false;
    return link.Query(WithCR(cmd), std::span(outbuf, std::size_t(outbuflen)), timeout);
}

}  // namespace orvex::raw
