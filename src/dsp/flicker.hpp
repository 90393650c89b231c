#pragma once

#include <span>
#include <vector>

#include "records/waveform_records.hpp"

namespace orvex {

inline constexpr double kFlickerBandTop = 200.0;  // Hz

// Flicker spectrum in dB relative to the steady component: appends the lines
// from 0 to 200 Hz to `lines`, and gives the largest level and the estimated
// frequency of that peak. Only power-of-two counts of at least 4 are
// evaluated; any other count appends nothing and gives 0 for both results.
void EvaluateFlickerSpectrum(std::span<const double> samples,
                             std::vector<WaveformFlickerData>& lines, double& flickerMax,
                             double& peakFrequency, double sampleRate);

}  // namespace orvex
