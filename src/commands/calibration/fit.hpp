#pragma once
// Calibration arithmetic: colour conversion, the correction fit and the balance scaling.
// Pure functions, no I/O. Inputs are 3 x N matrices of (x, y, Y) columns: columns 0 to 2
// are the fit colours, column 3 the balance colour.

#include <optional>

#include <Eigen/Core>

namespace orvex::calibration {

// Columns a calibration uses; further columns are ignored.
inline constexpr Eigen::Index kFitColours = 3;
inline constexpr Eigen::Index kBalanceColumn = 3;
inline constexpr Eigen::Index kCalibrationColumns = kBalanceColumn + 1;

// Both matrices 3 x N with the same N, and N large enough to hold the balance colour.
bool CalibrationShapeOk(const Eigen::MatrixXd& target, const Eigen::MatrixXd& measured);

// Columns 0 to 3: x and y strictly inside (0, 1), Y strictly above 0; NaN fails.
bool CalibrationValuesOk(const Eigen::MatrixXd& xyY);

// CIE xyY -> XYZ; X and Z are 0 when y is exactly 0.
Eigen::Vector3d XyYToXYZ(double x, double y, double Y);
Eigen::Vector3d ColumnXYZ(const Eigen::MatrixXd& xyY, Eigen::Index column);
// The XYZ of the three fit colours, one per column.
Eigen::Matrix3d FitColoursXYZ(const Eigen::MatrixXd& xyY);

// F = A * B^T * (B * B^T)^-1 through a partial-pivoting LU: the least-squares F with
// F * B ~ A. Empty when B * B^T is numerically singular (measured fit colours linearly
// dependent) or when any value involved is not finite.
std::optional<Eigen::Matrix3d> FitCorrection(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B);

// D = diag(W1(i) / T(i)) with T = F * W2. Empty when W1, W2, T or D holds a value that is
// not finite, or when a diagonal element would be 0 (T(i) or W1(i) exactly 0).
std::optional<Eigen::Matrix3d> BalanceScaling(const Eigen::Matrix3d& F, const Eigen::Vector3d& W1,
                                              const Eigen::Vector3d& W2);

}  // namespace orvex::calibration
