#include "dsp/jeita_spectrum.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/dsp_math.hpp"
#include "dsp/fft.hpp"
#include "records/error_texts.hpp"

namespace orvex {

constinit const std::array<float, kJEITATableSize> kJEITATableDb = {
    0.009339378f, 0.009339378f,  0.009339378f, 0.009339378f,  0.009339378f, 0.009339378f,
    0.009339378f, -0.00282838f,  0.001787058f, -0.003429101f, 0.002628375f, -0.00039219f,
    0.000556459f, -0.000914899f, 0.001073368f, -0.002508976f, 0.000869984f, -0.000179337f,
    0.001897347f, 0.000203931f,  -0.00314045f, -0.18538742f,  -0.38767445f, -0.5904556f,
    -0.7871205f,  -1.0011235f,   -1.3641217f,  -1.7425413f,   -2.144974f,   -2.5605445f,
    -3.0011759f,  -3.1892648f,   -3.3942802f,  -3.583901f,    -3.7880745f,  -3.9990394f,
    -4.367997f,   -4.744422f,    -5.1442337f,  -5.557891f,    -5.995586f,   -6.3693533f,
    -6.745909f,   -7.14362f,     -7.5612974f,  -7.9964714f,   -8.669076f,   -9.387725f,
    -10.172901f,  -11.039347f,   -11.996104f,  -13.114185f,   -14.392466f,  -15.890917f,
    -17.704098f,  -19.997972f,   -21.724754f,  -23.87421f,    -26.747065f,  -31.054874f,
    -40.0203f,    -41.934914f,   -44.43574f,   -47.957493f,   -53.97421f,   -53.97421f,
};

namespace {

// Symmetric Hann window; the weights are single precision, from i and n - 1
// taken as floats.
std::vector<Complex> HannWindowed(std::span<const double> samples) {
    const std::size_t n = samples.size();
    const double last = static_cast<float>(n - 1);
    std::vector<Complex> windowed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double angle = static_cast<double>(static_cast<float>(i)) * kTwoPi / last;
        const float w = static_cast<float>(0.5 - 0.5 * std::cos(angle));
        windowed[i] = {samples[i] * static_cast<double>(w), 0.0};
    }
    return windowed;
}

}  // namespace

bool ComputeJEITASpectrum(std::span<const double> samples, JEITAResult& record,
                          std::string& message) {
    const std::size_t n = samples.size();
    if (n < 4 || !IsPowerOfTwo(n)) {
        char text[96];
        std::snprintf(text, sizeof text, error_text::kJeitaSampleCount, n);
        message = text;
        return false;
    }

    const std::vector<Complex> windowed = HannWindowed(samples);
    std::vector<Complex> x(n);
    ComputeFFT(windowed, x);

    const double p0 = 0.5 * Power(x[0]);
    const std::size_t count = n / 2 - 1;  // lines k = 1 .. n/2 - 1 at positions k - 1
    std::vector<double> level(count);
    for (std::size_t j = 0; j < count; ++j) level[j] = PowerDb(Power(x[j + 1]) / p0);

    const double lowest = record.FreqStart - kJEITAGridTolerance;
    const double highest = record.FreqStop + kJEITAGridTolerance;
    float runningMax = -1000.0f;
    std::size_t maxPos = 0;
    std::vector<double> candidates;
    for (std::size_t j = 0; j < count; ++j) {
        const double f = static_cast<double>(j + 1) * record.FreqInterval;
        if (!(lowest <= f && f <= highest)) continue;
        // Only weighted lines compete for the maximum. A line that rounds
        // below 0 Hz (negative grid) has no table entry and stays unweighted,
        // like a line above 65 Hz; it is still stored at its grid position.
        const double hz = std::round(f);
        if (f <= kJEITAWeightedTop && hz >= 0.0) {
            level[j] += static_cast<double>(kJEITATableDb[static_cast<std::size_t>(hz)]);
            if (level[j] > static_cast<double>(runningMax)) {
                runningMax = static_cast<float>(level[j]);
                maxPos = j;
            }
        }
        candidates.push_back(level[j]);
    }
    record.JEITA = level[maxPos];

    const double start = record.FreqStart;
    const double step = record.FreqInterval;
    std::size_t stored = 0;
    while (stored < candidates.size() && stored < record.FreqResult.size() &&
           start + static_cast<double>(stored) * step <= kJEITAStoredTop) {
        record.FreqResult[stored] = candidates[stored];
        ++stored;
    }
    record.FreqResultLen = static_cast<std::int32_t>(stored);
    record.FreqStop = start + (static_cast<double>(stored) - 1.0) * step;
    return true;
}

}  // namespace orvex
