#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dsp/flicker.hpp"
#include "records/waveform_records.hpp"

namespace orvex::waveform {

// The flicker spectrum of a luminance series written into a waveform record (either kind):
// flicker_max, freq, flickerLen and FlickerDatas, grown to hold every line.
template <class Record>
void StoreFlickerSpectrum(std::span<const double> series, double sampleRate, Record& record) {
    std::vector<WaveformFlickerData> lines;
    double flickerMax = 0.0;
    double peakFrequency = 0.0;
    EvaluateFlickerSpectrum(series, lines, flickerMax, peakFrequency, sampleRate);
    record.flicker_max = static_cast<float>(flickerMax);
    record.freq = static_cast<float>(peakFrequency);
    record.flickerLen = static_cast<std::int32_t>(lines.size());
    EnsureFlickerCapacity(record, lines.size());
    std::copy(lines.begin(), lines.end(), record.FlickerDatas->begin());
}

// Flicker results and weighted luminance of a sampled waveform, written into
// the record: flicker_max, freq, flickerLen and FlickerDatas (grown to hold
// every line), then, for an even count above 64, LvDatas[i].weightedLv
// (LvDatas is grown to the sample count if it is shorter).
//   sampleTexts: the sample fields as received (already known to convert);
//   baseRate:    3000 (block acquisition) or 3072 (direct acquisition);
//   interval:    M, clock periods per sample, at least 1.
// Throws std::invalid_argument for interval < 1 or baseRate < 1, and the
// std::stod / std::stof conversion errors for a text that is not a number.
void AnalyzeWaveform(std::span<const std::string> sampleTexts, std::int32_t baseRate,
                     std::int32_t interval, WaveformData& record);

}  // namespace orvex::waveform
