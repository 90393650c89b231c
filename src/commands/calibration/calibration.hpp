#pragma once
// Device calibration over a link: fit a correction for a channel and store it.

#include <string_view>

#include "common/matrix_input.hpp"
#include "link/link.hpp"

namespace orvex::calibration {

// target and measured: 3 x N matrices of (x, y, Y) columns. Returns 0 when calibrated, else
// the code of the step that failed (1 channel refused ... 7 matrix not written).
int CalibrationDevice(Link& link, int channel, const char* name, const MatrixInput& target,
                      const MatrixInput& measured);
// "CMW,<item>,<text>\r"; a balance item (14 to 16) the instrument declines with "ER10" also
// counts as written.
bool WriteCalibrationItem(Link& link, int item, std::string_view text);

}  // namespace orvex::calibration
