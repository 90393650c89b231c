#include "dsp/flicker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/dsp_math.hpp"
#include "dsp/fft.hpp"

namespace orvex {

namespace {

// Where a tone lies relative to line k of an n-point unwindowed transform, in
// lines, from the complex lines k - 1, k, k + 1 (Jacobsen's three-line
// estimator with Candan's factor tan(pi/n) / (pi/n), which removes its bias
// for a pure tone). The answer stays within half a line of k; it is 0 when
// the three lines say nothing (all zero, or not finite).
double PeakOffset(const Complex& below, const Complex& at, const Complex& above, std::size_t n) {
    const Complex denominator = 2.0 * at - below - above;
    if (denominator == Complex(0.0, 0.0)) return 0.0;
    const double halfStep = std::numbers::pi / static_cast<double>(n);
    const double offset = ((below - above) / denominator).real() * (std::tan(halfStep) / halfStep);
    if (!std::isfinite(offset)) return 0.0;
    return std::clamp(offset, -0.5, 0.5);
}

}  // namespace

void EvaluateFlickerSpectrum(std::span<const double> samples,
                             std::vector<WaveformFlickerData>& lines, double& flickerMax,
                             double& peakFrequency, double sampleRate) {
    const std::size_t n = samples.size();
    if (n < 4 || !IsPowerOfTwo(n)) {
        flickerMax = 0.0;
        peakFrequency = 0.0;
        return;
    }

    std::vector<Complex> input(samples.begin(), samples.end());
    std::vector<Complex> x(n);
    ComputeFFT(input, x);

    const double p0 = 0.5 * Power(x[0]);
    const std::size_t count = n / 2 - 1;  // lines k = 1 .. n/2 - 1 at positions k - 1
    std::vector<double> freq(count), level(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t k = j + 1;
        level[j] = PowerDb(Power(x[k]) / p0);
        freq[j] = static_cast<double>(k) * sampleRate / static_cast<double>(n);
    }

    // The running maximum is single precision: a later line that rounds to
    // the same float does not replace an earlier one.
    float runningMax = -1000.0f;
    std::size_t maxPos = 0;
    for (std::size_t j = 0; j < count; ++j) {
        if (!(freq[j] >= 0.0 && freq[j] <= kFlickerBandTop)) continue;
        lines.push_back({static_cast<float>(freq[j]), static_cast<float>(level[j])});
        if (level[j] > static_cast<double>(runningMax)) {
            runningMax = static_cast<float>(level[j]);
            maxPos = j;
        }
    }
    flickerMax = level[maxPos];

    // The peak lies between lines: interpolate it from the complex lines
    // around the maximum. Line k = 1 has the steady component below it, so
    // it is taken as it stands; an undefined level (an all-zero series) gives
    // an undefined frequency.
    const std::size_t k = maxPos + 1;
    const double offset = k > 1 ? PeakOffset(x[k - 1], x[k], x[k + 1], n) : 0.0;
    peakFrequency = std::isnan(level[maxPos])
                        ? level[maxPos]
                        : freq[maxPos] + offset * sampleRate / static_cast<double>(n);
}

}  // namespace orvex
