// Link::Query: the exchange whose reply line a family reads itself. The raw pass-through
// SendRecvCommand is this call with the caller's text and a CR.

#include <algorithm>
#include <cstring>

#include "link/link.hpp"
#include "link/protocol.hpp"
#include "link/reply.hpp"

namespace orvex {

bool Link::Query(std::string_view line, std::span<char> reply, int timeoutSec) {
    if (reply.empty()) return false;
    // The reply is received in the caller's buffer itself: a second buffer of its size
    // would double the memory and the zero-filling of a large reply.
    reply[0] = '\0';  // an exchange that sends nothing leaves the buffer untouched
    Exchange(line, reply, timeoutSec);
    char* const buffer = reply.data();
    std::string_view text = ReplyText(reply);
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    const auto cr = text.find('\r');
    const bool ok = cr != std::string_view::npos && Contains(text, kStatusOk);
    const std::string_view line1 = cr == std::string_view::npos ? text : text.substr(0, cr);
    // The line moves to the front; what followed it becomes zeros again, as in the
    // zero-filled buffer the exchange left behind the text.
    const std::size_t end = std::size_t(text.data() - buffer) + text.size();
    std::memmove(buffer, line1.data(), line1.size());
    std::memset(buffer + line1.size(), 0, end - line1.size());
    reply.back() = '\0';
    return ok;
}

}  // namespace orvex
