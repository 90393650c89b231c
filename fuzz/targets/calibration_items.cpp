// Calibration memory replies: each line is the reply to "CMR,<item>" for items 0 to 8.
// When all nine read, they go through the arithmetic of a calibration as the stored
// matrix, with fixed, valid target and measured colours.

#include <cmath>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "calibration/fit.hpp"
#include "calibration/items.hpp"
#include "harness.hpp"
#include "link/reply.hpp"

using namespace orvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Text(data, size);

    Eigen::Matrix3d old;
    int read = 0;
    for (const std::string_view line : SplitPieces(input, '\n')) {
        const std::string_view reply = line.substr(0, line.find('\0'));
        const std::optional<double> value = ParseStoredElement(reply);
        if (!value) continue;
        FUZZ_CHECK(std::isfinite(*value));
        if (read < 9) {
            old(read / 3, read % 3) = *value;
            ++read;
        }
    }
    if (read < 9) return 0;

    Eigen::MatrixXd target(3, 4), measured(3, 4);
    target << 0.64, 0.30, 0.15, 0.3127,
              0.33, 0.60, 0.06, 0.3290,
              21.0, 72.0, 7.0, 100.0;
    measured << 0.63, 0.31, 0.16, 0.3100,
                0.34, 0.59, 0.07, 0.3300,
                20.0, 70.0, 8.0, 98.0;
    FUZZ_CHECK(CalibrationShapeOk(target, measured));
    FUZZ_CHECK(CalibrationValuesOk(target) && CalibrationValuesOk(measured));
    const auto F = FitCorrection(FitColoursXYZ(target), FitColoursXYZ(measured));
    FUZZ_CHECK(F.has_value());
    const auto D = BalanceScaling(*F, ColumnXYZ(target, kBalanceColumn),
                                  ColumnXYZ(measured, kBalanceColumn));
    FUZZ_CHECK(D.has_value());
    const Eigen::Matrix3d updated = *D * (*F * old);
    (void)updated.allFinite();
    return 0;
}
