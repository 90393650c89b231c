#include "commands/calibration/items.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "link/reply.hpp"

namespace orvex::calibration {

std::optional<double> ParseStoredElement(std::string_view reply) {
    std::string_view text = Payload(reply);
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f"), text.size()));
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace orvex::calibration
