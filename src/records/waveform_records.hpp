#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace orvex {

struct WaveformLvData {
    float time = 0.0f;
    float Lv = 0.0f;
    float weightedLv = 0.0f;
};

struct WaveformFlickerData {
    float freq = 0.0f;
    float flicker = 0.0f;
};

struct WaveformxyLvSample {
    float time = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float Lv = 0.0f;
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
};

// A record's sample array: absent (nullopt) until a list is assigned or a
// measurement grows it. The vector's size is the number of entries it holds.
template <class T>
using SampleArray = std::optional<std::vector<T>>;

inline constexpr std::size_t kMaxListCopy = 4096;        // LvDatas, FlickerDatas
inline constexpr std::size_t kMaxSampleListCopy = 8192;  // Samples
inline constexpr std::size_t kFreqResultSize = 4000;

struct WaveformData {
    float flicker_max = 0.0f;
    float freq = 0.0f;
    float Lv_max = 0.0f;
    float Lv_min = 0.0f;
    float Lv_ave = 0.0f;
    SampleArray<WaveformLvData> LvDatas;
    std::int32_t lvLen = 0;
    SampleArray<WaveformFlickerData> FlickerDatas;
    std::int32_t flickerLen = 0;
    char ErrorCode[kErrorCodeSize] = {};
};

struct WaveformxyLvData {
    float flicker_max = 0.0f;
    float freq = 0.0f;
    float Lv_max = 0.0f;
    float Lv_min = 0.0f;
    float Lv_ave = 0.0f;
    SampleArray<WaveformxyLvSample> Samples;
    std::int32_t sampleLen = 0;
    SampleArray<WaveformFlickerData> FlickerDatas;
    std::int32_t flickerLen = 0;
    char ErrorCode[kErrorCodeSize] = {};
};

struct JEITAResult {
    double JEITA = 0.0;
    double FreqInterval = 0.0;
    double FreqStart = 0.0;
    double FreqStop = 0.0;
    std::int32_t FreqResultLen = 0;
    char ErrorCode[kErrorCodeSize] = {};
    std::array<double, kFreqResultSize> FreqResult = {};
};

// --- error text ------------------------------------------------------------

// Stores at most N - 1 bytes and zero-fills the rest, so the text always ends
// inside the field whatever the caller passes.
template <class Record>
    requires requires(Record& r) { r.ErrorCode; }
void SetErrorCode(Record& record, std::string_view text) { SetText(record.ErrorCode, text); }

// --- sample arrays ---------------------------------------------------------

// Makes the array hold at least n entries (at least one when it was absent);
// existing entries are kept, new ones are zero.
template <class T>
void EnsureCapacity(SampleArray<T>& array, std::size_t n) {
    if (!array) {
        array.emplace(std::max<std::size_t>(1, n));
    } else if (array->size() < n) {
        array->resize(n);
    }
}

// The valid entries as far as the array holds them: min(count, size), none
// when the count is below 1 or the array is absent.
template <class T>
std::span<const T> ValidEntries(const SampleArray<T>& array, std::int32_t count) {
    if (!array || count < 1) return {};
    return {array->data(), std::min(static_cast<std::size_t>(count), array->size())};
}

// List assignment: the count becomes the list's length; an absent array is
// allocated with max(1, n) entries; at most maxCopy items are copied from
// entry 0, and an existing array grows where it is too small for them.
template <class T>
void AssignList(SampleArray<T>& array, std::int32_t& count, std::span<const T> items,
                std::size_t maxCopy) {
    const std::size_t copied = std::min(items.size(), maxCopy);
    if (!array) array.emplace(std::max<std::size_t>(1, items.size()));
    EnsureCapacity(array, copied);
    std::copy_n(items.begin(), copied, array->begin());
    count = static_cast<std::int32_t>(std::min<std::size_t>(items.size(), INT32_MAX));
}

inline void EnsureLvCapacity(WaveformData& r, std::size_t n) { EnsureCapacity(r.LvDatas, n); }
inline void EnsureFlickerCapacity(WaveformData& r, std::size_t n) {
    EnsureCapacity(r.FlickerDatas, n);
}
inline void EnsureSampleCapacity(WaveformxyLvData& r, std::size_t n) {
    EnsureCapacity(r.Samples, n);
}
inline void EnsureFlickerCapacity(WaveformxyLvData& r, std::size_t n) {
    EnsureCapacity(r.FlickerDatas, n);
}

// FreqResult: the first min(FreqResultLen, 4000) entries; none when the count
// is not positive (the binding refuses a negative count before asking).
inline std::span<const double> ValidFreqResult(const JEITAResult& r) {
    if (r.FreqResultLen < 1) return {};
    return {r.FreqResult.data(),
            std::min(static_cast<std::size_t>(r.FreqResultLen), r.FreqResult.size())};
}

inline void AssignFreqResult(JEITAResult& r, std::span<const double> values) {
    const std::size_t m = std::min(values.size(), r.FreqResult.size());
    std::copy_n(values.begin(), m, r.FreqResult.begin());
    r.FreqResultLen = static_cast<std::int32_t>(m);
}

}  // namespace orvex
