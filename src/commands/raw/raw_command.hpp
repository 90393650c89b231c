#pragma once
// The raw pass-through: a caller's command text, its CR added, sent as it stands. Thin
// adapters over the link's own calls, which the families use directly.

#include "link/link.hpp"

namespace orvex::raw {

// Sends cmd and CR; true when the reply (a 50-byte buffer, 5-second time-out) holds "OK00".
// A null cmd throws std::logic_error, as building a string from it would.
bool Command(Link& link, const char* cmd);

// Sends cmd and CR and receives the reply into outbuf itself (outbuflen bytes, timeout
// seconds): Link::Query. outbuflen <= 0: false, nothing sent.
bool SendRecvCommand(Link& link, const char* cmd, char* outbuf, int outbuflen, int timeout);

}  // namespace orvex::raw
