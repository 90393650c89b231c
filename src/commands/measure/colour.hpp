#pragma once
// Colour computations of the spot measurement. Pure arithmetic, no I/O.
// Each formula keeps its own precision (float or double) and order of operations, so the
// results are reproducible to the last bit.

namespace orvex::measure {

struct Chromaticity {
    float x;
    float y;
};

struct Tristimulus {
    float X;
    float Y;
    float Z;
};

struct ChannelRGB {
    float R;
    float G;
    float B;
};

// x = X / S, y = Y / S with S = (X + Y) + Z, in float. S = 0 gives IEEE infinities/NaNs.
Chromaticity ChromaticityFromXYZ(float X, float Y, float Z);

// X = (x / y) * Lv, Y = Lv, Z = ((1 - x) - y) / y * Lv when positive, else 0; in float.
Tristimulus XYZFromChromaticity(float x, float y, float Lv);

// CIE XYZ to CIE RGB, each row summed left to right in double, then rounded to float.
ChannelRGB RGBFromXYZ(float X, float Y, float Z);

}  // namespace orvex::measure
