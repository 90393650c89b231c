// Colour waveform: the protocol steps. One JWA reply holds every X,Y,Z record; the
// instrument measures in mode 8 and goes back to the mode it was in on every way out,
// exceptions included. Reading the reply is in replies.cpp.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/settings/settings.hpp"
#include "commands/status/status.hpp"
#include "commands/waveform/analysis.hpp"
#include "commands/waveform/mode_restore.hpp"
#include "commands/waveform/replies.hpp"
#include "commands/waveform/sampling.hpp"
#include "commands/waveform/sampling_time.hpp"
#include "commands/waveform/series.hpp"
#include "commands/waveform/waveform.hpp"
#include "link/protocol.hpp"
#include "link/reply.hpp"
#include "records/error_texts.hpp"
#include "records/waveform_records.hpp"

namespace orvex::waveform {
namespace {

constexpr std::size_t kCommandSize = kWaveCommandSize;
constexpr std::size_t kReplySize = kWaveLongReplySize;

constexpr const char* kColourRead = "JWA,%d,%d\r";
constexpr std::size_t kColourReply = kWaveLongReplySize;
constexpr int kColourTimeout = 20;

// The records, one sample each; false at the first record without three values (the
// ones before it stay stored). Returns the luminance series through `series`.
bool StoreRecords(std::span<const std::string_view> records, int M, WaveformxyLvData& rec,
                  std::vector<double>& series) {
    const std::size_t n = records.size();
    rec.sampleLen = static_cast<std::int32_t>(n);
    EnsureSampleCapacity(rec, n);
    series.reserve(n);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const auto xyz = ReadXYZ(records[i]);
        if (!xyz) return false;
        const auto [X, Y, Z] = *xyz;
        const double s = (X + Y) + Z;
        WaveformxyLvSample& sample = (*rec.Samples)[i];
        sample.time = SampleTime(i, M, static_cast<double>(kDirectClockRate));
        sample.x = s > 0.0 ? static_cast<float>(X / s) : 0.0f;
        sample.y = s > 0.0 ? static_cast<float>(Y / s) : 0.0f;
        sample.Lv = static_cast<float>(Y);
        sample.X = static_cast<float>(X);
        sample.Y = static_cast<float>(Y);
        sample.Z = static_cast<float>(Z);
        TakeLv(rec, sample.Lv, sum);
        series.push_back(Y);
    }
    // No record: 0 / 0, a not-a-number mean.
    rec.Lv_ave = sum / static_cast<float>(n);
    return true;
}

}  // namespace

bool MeasureWaveformWithxyLv(Link& link, int N, int M, WaveformxyLvData* record) {
    if (record == nullptr) return false;
    WaveformxyLvData& rec = *record;
    ResetLvRange(rec);
    if (N < 1 || M < 1 || !rec.Samples || !rec.FlickerDatas) {
        SetErrorCode(rec, error_text::kColourInvalidInput);
        return false;
    }

    std::vector<char> command(kCommandSize, '\0');
    std::vector<char> reply(kReplySize, '\0');
    int mode = 0;
    status::GetMeasureMode(link, mode);
    if (!settings::SetMeasureMode(link, kModeJeita)) {
        SetErrorCode(rec, error_text::kSetDisplayModeFailed);
        return false;
    }
    const ModeRestore restore(link, mode);

    const int length = std::snprintf(command.data(), command.size(), kColourRead, N, M);
    const int timeout = SamplingTimeout(kColourTimeout, SamplingSeconds(N, M, kDirectClockRate));
    if (!link.Query({command.data(), std::size_t(length)}, std::span(reply).first(kColourReply),
                    timeout)) {
        SetErrorCode(rec, error_text::kJwaSamplingFailed);
        return false;
    }
    const std::string_view text = ReplyText(reply);
    if (text.size() <= kJwaHeader) {
        SetErrorCode(rec, error_text::kInvalidJwaResponse);
        return false;
    }

    std::vector<double> series;
    if (!StoreRecords(JwaRecords(text), M, rec, series)) {
        SetErrorCode(rec, error_text::kInvalidXyzFormat);
        return false;
    }

    // The exact rate, as the time stamps use: a truncated one puts every line low.
    StoreFlickerSpectrum(series, static_cast<double>(kDirectClockRate) / M, rec);
    return true;
}

}  // namespace orvex::waveform
