#include "commands/measure/colour.hpp"

namespace orvex::measure {

Chromaticity ChromaticityFromXYZ(float X, float Y, float Z) {
    const float sum = (X + Y) + Z;
    return {X / sum, Y / sum};
}

Tristimulus XYZFromChromaticity(float x, float y, float Lv) {
    const float t = (1.0f - x) - y;
    const float Z = t > 0.0f ? (t / y) * Lv : 0.0f;
    return {(x / y) * Lv, Lv, Z};
}

ChannelRGB RGBFromXYZ(float X, float Y, float Z) {
    const double dX = X, dY = Y, dZ = Z;
    const double R = 0.4185 * dX - 0.1587 * dY - 0.0828 * dZ;
    const double G = -0.0912 * dX + 0.2524 * dY + 0.0157 * dZ;
    const double B = 0.0009 * dX - 0.0025 * dY + 0.1786 * dZ;
    return {float(R), float(G), float(B)};
}

}  // namespace orvex::measure
