#pragma once
// How long the instrument samples before it answers. A command that starts a sampling waits
// for its written time-out plus this duration, so a long acquisition is not cut off while
// the instrument is still measuring. Pure arithmetic.

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvex::waveform {

// Seconds that `samples` samples take, one every M periods of a clock of `rate` per second.
inline double SamplingSeconds(double samples, double M, double rate) { return samples * M / rate; }

// The longest JEITA record believed: two periods of the finest resolution a caller may ask
// for (0.07 Hz). The grid interval comes from the instrument; a faulty tiny one must not
// stretch the wait without end.
inline constexpr double kLongestJEITARecordSec = 2.0 / 0.07;

// Seconds a JEITA record takes: one period of the analysis grid's interval (Hz), at most
// kLongestJEITARecordSec. An interval that is not a positive number adds nothing.
inline double JEITASamplingSeconds(double interval) {
    if (!(interval > 0.0)) return 0.0;
    return std::min(1.0 / interval, kLongestJEITARecordSec);
}

// The written time-out plus the sampling's duration rounded up to whole seconds; never
// shorter than written, at most the largest time-out an exchange takes.
inline int SamplingTimeout(int writtenSec, double samplingSec) {
    if (!(samplingSec > 0.0)) return writtenSec;
    const double total = static_cast<double>(writtenSec) + std::ceil(samplingSec);
    return total >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

}  // namespace orvex::waveform
