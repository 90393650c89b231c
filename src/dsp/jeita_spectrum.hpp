#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "records/waveform_records.hpp"

namespace orvex {

// JEITA visual-sensitivity correction in dB for each whole frequency 0 .. 65 Hz.
inline constexpr std::size_t kJEITATableSize = 66;
extern const std::array<float, kJEITATableSize> kJEITATableDb;

inline constexpr double kJEITAGridTolerance = 0.0005;  // Hz, around FreqStart/FreqStop
inline constexpr double kJEITAWeightedTop = 65.0005;   // Hz, on the line frequency k * FreqInterval
inline constexpr double kJEITAStoredTop =
    65.005;  // Hz, on the nominal FreqStart + i * FreqInterval

// The JEITA value and weighted spectrum of a sampled luminance record: Hann
// window, ComputeFFT, levels relative to the steady component on the grid
// f = k * FreqInterval, JEITA weighting up to 65 Hz, maximum, storage.
// Reads FreqStart, FreqStop and FreqInterval from the record; on success
// writes JEITA, FreqResult, FreqResultLen and FreqStop and returns true.
// A sample count that is not a power of two of at least 4 cannot be
// transformed: the record is left untouched, `message` receives the text for
// ErrorCode and the result is false.
bool ComputeJEITASpectrum(std::span<const double> samples, JEITAResult& record,
                          std::string& message);

}  // namespace orvex
