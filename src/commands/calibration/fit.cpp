#include "commands/calibration/fit.hpp"

#include <cmath>

#include <Eigen/LU>

namespace orvex::calibration {
namespace {

// Below this reciprocal condition of B * B^T the fit keeps fewer than about four
// correct digits: the measured fit colours are (nearly) linearly dependent.
constexpr double kMinFitRcond = 1e-12;

bool InOpenUnit(double v) { return v > 0.0 && v < 1.0; }

}  // namespace

bool CalibrationShapeOk(const Eigen::MatrixXd& target, const Eigen::MatrixXd& measured) {
    return target.rows() == 3 && measured.rows() == 3 && target.cols() == measured.cols() &&
           target.cols() >= kCalibrationColumns;
}

bool CalibrationValuesOk(const Eigen::MatrixXd& xyY) {
    for (Eigen::Index c = 0; c < kCalibrationColumns; ++c) {
        if (!InOpenUnit(xyY(0, c)) || !InOpenUnit(xyY(1, c)) || !(xyY(2, c) > 0.0)) return false;
    }
    return true;
}

Eigen::Vector3d XyYToXYZ(double x, double y, double Y) {
    if (y == 0.0) return {0.0, Y, 0.0};
    return {x * Y / y, Y, (1.0 - x - y) * Y / y};
}

Eigen::Vector3d ColumnXYZ(const Eigen::MatrixXd& xyY, Eigen::Index column) {
    return XyYToXYZ(xyY(0, column), xyY(1, column), xyY(2, column));
}

Eigen::Matrix3d FitColoursXYZ(const Eigen::MatrixXd& xyY) {
    Eigen::Matrix3d xyz;
    for (Eigen::Index c = 0; c < kFitColours; ++c) xyz.col(c) = ColumnXYZ(xyY, c);
    return xyz;
}

std::optional<Eigen::Matrix3d> FitCorrection(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    if (!A.allFinite() || !B.allFinite()) return std::nullopt;
    const Eigen::Matrix3d BBt = B * B.transpose();
    const Eigen::PartialPivLU<Eigen::Matrix3d> lu(BBt);
    if (!(lu.rcond() >= kMinFitRcond)) return std::nullopt;
    const Eigen::Matrix3d F = (A * B.transpose()) * lu.inverse();
    if (!F.allFinite()) return std::nullopt;
    return F;
}

std::optional<Eigen::Matrix3d> BalanceScaling(const Eigen::Matrix3d& F, const Eigen::Vector3d& W1,
                                              const Eigen::Vector3d& W2) {
    const Eigen::Vector3d T = F * W2;
    if (!W1.allFinite() || !W2.allFinite() || !T.allFinite()) return std::nullopt;
    // A zero component of T or W1 would zero a whole row of the channel's matrix: refused,
    // like a scaling that is not finite.
    if ((T.array() == 0.0).any()) return std::nullopt;
    Eigen::Matrix3d D = Eigen::Matrix3d::Zero();
    for (int i = 0; i < 3; ++i) D(i, i) = W1(i) / T(i);
    if (!D.allFinite() || (D.diagonal().array() == 0.0).any()) return std::nullopt;
    return D;
}

}  // namespace orvex::calibration
