// Calibration memory replies and the colours of a calibration. The front of the input is
// text: each line the reply to "CMR,<item>" for items 0 to 8. The end holds the target and
// measured (x, y, Y) matrices (see Matrices). Whatever the fit and the balance scaling
// compute must be finite; when all nine items read, they go through the arithmetic as the
// stored matrix.

#include <cmath>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "commands/calibration/fit.hpp"
#include "commands/calibration/items.hpp"
#include "harness.hpp"
#include "link/reply.hpp"

using namespace orvex;
using namespace orvex::calibration;

namespace {

// One element of an (x, y, Y) matrix: mostly within the range a calibration accepts, some
// at its edges, beyond it or any double at all (NaN and infinities included).
double Element(fuzz::TailReader& in) {
    switch (in.Byte() % 4) {
        case 0: return in.Fraction();
        case 1: {
            const double fraction = in.Fraction();
            return std::ldexp(fraction, int(in.Byte()) - 128);
        }
        case 2: return -in.Fraction();
        default: return in.Double();
    }
}

// The matrices come from the end of the input: a first byte 0 keeps a fixed valid pair
// (so that the stored elements alone reach the arithmetic), anything else reads both.
void Matrices(fuzz::TailReader& in, Eigen::MatrixXd& target, Eigen::MatrixXd& measured) {
    target.resize(3, kCalibrationColumns);
    measured.resize(3, kCalibrationColumns);
    if (in.Byte() == 0) {
        target << 0.64, 0.30, 0.15, 0.3127, 0.33, 0.60, 0.06, 0.3290, 21.0, 72.0, 7.0, 100.0;
        measured << 0.63, 0.31, 0.16, 0.3100, 0.34, 0.59, 0.07, 0.3300, 20.0, 70.0, 8.0, 98.0;
        return;
    }
    for (Eigen::MatrixXd* m : {&target, &measured}) {
        for (Eigen::Index c = 0; c < m->cols(); ++c) {
            for (Eigen::Index r = 0; r < 3; ++r) (*m)(r, c) = Element(in);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TailReader in(data, size);
    Eigen::MatrixXd target, measured;
    Matrices(in, target, measured);

    Eigen::Matrix3d old;
    int read = 0;
    for (const std::string_view line : SplitPieces(in.Rest(), '\n')) {
        const std::string_view reply = line.substr(0, line.find('\0'));
        const std::optional<double> value = ParseStoredElement(reply);
        if (!value) continue;
        FUZZ_CHECK(std::isfinite(*value));
        if (read < 9) {
            old(read / 3, read % 3) = *value;
            ++read;
        }
    }

    // The checks a calibration makes before it computes.
    FUZZ_CHECK(CalibrationShapeOk(target, measured));
    if (!CalibrationValuesOk(target) || !CalibrationValuesOk(measured)) return 0;
    const auto F = FitCorrection(FitColoursXYZ(target), FitColoursXYZ(measured));
    if (!F) return 0;
    FUZZ_CHECK(F->allFinite());
    const auto D =
        BalanceScaling(*F, ColumnXYZ(target, kBalanceColumn), ColumnXYZ(measured, kBalanceColumn));
    if (!D) return 0;
    FUZZ_CHECK(D->allFinite());
    FUZZ_CHECK((D->diagonal().array() != 0.0).all());
    if (read < 9) return 0;
    // The calibration writes this only when it is finite; computing it must not trap.
    const Eigen::Matrix3d updated = *D * (*F * old);
    (void)updated.allFinite();
    return 0;
}
