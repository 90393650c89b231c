#pragma once
// Time stamps and luminance range shared by the two waveform measurements.

#include <cstddef>
#include <cstdint>

namespace orvex::waveform {

inline constexpr float kLvMaxStart = -1.0e9f;
inline constexpr float kLvMinStart = 1.0e9f;

// Seconds from the first sample to sample i, one sample every `interval` clock periods.
// The product is formed in 64 bits, so no count the instrument sends can overflow it.
inline float SampleTime(std::size_t i, std::int32_t interval, double baseRate) {
    const std::int64_t periods = static_cast<std::int64_t>(i) * interval;
    return static_cast<float>(static_cast<double>(periods) / baseRate);
}

// Start values of a measurement: a range no sample can fail to widen.
template <class Record>
void ResetLvRange(Record& r) {
    r.flicker_max = 0.0f;
    r.Lv_max = kLvMaxStart;
    r.Lv_min = kLvMinStart;
}

// Written into the record sample by sample, so a conversion error further on leaves the
// range of the samples already stored.
template <class Record>
void TakeLv(Record& r, float lv, float& sum) {
    if (lv > r.Lv_max) r.Lv_max = lv;
    if (lv < r.Lv_min) r.Lv_min = lv;
    sum += lv;
}

}  // namespace orvex::waveform
