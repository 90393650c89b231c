#pragma once
// Reading the calibration memory's replies. Pure, no I/O.

#include <optional>
#include <string_view>

namespace orvex::calibration {

// The number after the status code of a "CMR" reply (the payload of the trimmed reply,
// leading white space and one '+' allowed). Empty when there is none, or when it is not a
// finite double.
std::optional<double> ParseStoredElement(std::string_view reply);

}  // namespace orvex::calibration
