// Luminance waveform: the protocol steps. The instrument delivers the waveform either
// directly, in one JAA reply, or in blocks after a WCS set-up; which one is decided from
// the measure mode and the instrument's answer to a bare "WDR". Reading the replies is in
// replies.cpp, the flicker analysis in analysis.cpp.

#include <algorithm>
#include <cmath>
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
constexpr std::size_t kShortReplySize = kWaveShortReplySize;
constexpr std::size_t kLongReplySize = kWaveLongReplySize;

constexpr std::string_view kProbe = "WDR\r";
constexpr std::size_t kProbeReply = 50;
constexpr int kProbeTimeout = 5;
constexpr std::string_view kBlockInstrument = "ER76";

constexpr const char* kDirectRead = "JAA,%d,%d\r";
constexpr std::size_t kDirectReply = kWaveLongReplySize;
constexpr int kDirectTimeout = 20;

constexpr const char* kBlockSetup = "WCS,0,0,%d,%d,1\r";
constexpr std::string_view kFactoryMode = "FCS,2,0\r";
// Two CRs: the instrument has always been sent this step so.
constexpr std::string_view kMeasureSource = "MMS,2\r\r";
constexpr std::string_view kStart = "MES,1\r";
constexpr std::string_view kRewind = "WDR,0\r";
constexpr const char* kBlockRead = "WDR,%d\r";

enum class Acquisition { Direct, Block };

// Working buffers of one call; released with it on every way out.
struct Buffers {
    std::vector<char> command = std::vector<char>(kCommandSize, '\0');
    std::vector<char> shortReply = std::vector<char>(kShortReplySize, '\0');
    std::vector<char> longReply = std::vector<char>(kLongReplySize, '\0');

    // Integer parameters only: the text always fits the 50-byte buffer.
    template <typename... Args>
    std::string_view Format(const char* format, Args... args) {
        std::fill(command.begin(), command.end(), '\0');
        const int n = std::snprintf(command.data(), command.size(), format, args...);
        return {command.data(), std::size_t(n)};
    }

    // Only the part offered to a reply can hold anything, so only that part is cleared.
    std::span<char> ClearLong(std::size_t offered) {
        std::fill_n(longReply.begin(), offered, '\0');
        return std::span(longReply).first(offered);
    }

    std::string_view LongText(std::size_t offered) const {
        return ReplyText(std::span(longReply).first(offered));
    }
};

Acquisition ChooseAcquisition(Link& link, int& mode, Buffers& buf) {
    if (!status::GetMeasureMode(link, mode)) return Acquisition::Direct;
    if (mode == kModeBlockWaveform) return Acquisition::Block;
    const bool ok = link.Query(kProbe, std::span(buf.shortReply).first(kProbeReply), kProbeTimeout);
    if (!ok && Contains(ReplyText(buf.shortReply), kBlockInstrument)) return Acquisition::Block;
    return Acquisition::Direct;
}

// Sample texts, times, Lv and the luminance range. The count goes in first, so a
// conversion error leaves the samples before it stored and lvLen holding n.
void StoreSamples(std::span<const std::string> texts, int M, int baseRate, WaveformData& rec) {
    const std::size_t n = texts.size();
    rec.lvLen = static_cast<std::int32_t>(n);
    EnsureLvCapacity(rec, n);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        WaveformLvData& sample = (*rec.LvDatas)[i];
        sample.time = SampleTime(i, M, static_cast<double>(baseRate));
        sample.Lv = std::stof(texts[i]);
        sample.weightedLv = 0.0f;
        TakeLv(rec, sample.Lv, sum);
    }
    // Mean of the samples received: the instrument may return another count than asked.
    rec.Lv_ave = n == 0 ? 0.0f : sum / static_cast<float>(n);
}

}  // namespace

bool MeasureWaveForm(Link& link, int N, int M, WaveformData* record) {
    if (record == nullptr) return false;
    WaveformData& rec = *record;
    ResetLvRange(rec);
    auto fail = [&rec](std::string_view message) {
        SetErrorCode(rec, message);
        return false;
    };
    if (N < 1 || M < 1 || !rec.LvDatas || !rec.FlickerDatas)
        return fail(error_text::kWaveformInvalidInput);

    Buffers buf;
    int mode = 0;
    std::vector<std::string> texts;
    int baseRate = 0;

    if (ChooseAcquisition(link, mode, buf) == Acquisition::Direct) {
        if (!settings::SetMeasureMode(link, kModeJeita)) {
            return fail(error_text::kSetDisplayModeFailed);
        }
        // Back to the saved mode on leaving this block, before the samples are converted.
        const ModeRestore restore(link, mode);
        const int timeout =
            SamplingTimeout(kDirectTimeout, SamplingSeconds(N, M, kDirectClockRate));
        if (!link.Query(buf.Format(kDirectRead, N, M), buf.ClearLong(kDirectReply), timeout)) {
            return fail(error_text::kSamplingFailed);
        }
        AppendSampleTexts(DirectSamplePart(std::string(buf.LongText(kDirectReply))), texts);
        baseRate = kDirectClockRate;
    } else {
        const int exponent = static_cast<int>(std::log2(static_cast<double>(N)));
        if (!link.Accepted(buf.Format(kBlockSetup, exponent, M), kStepTimeout)) {
            return fail(error_text::kSendWcsFailed);
        }
        if (!link.Accepted(kFactoryMode, kStepTimeout)) {
            return fail(error_text::kFactoryModeFailed);
        }
        if (!link.Accepted(kMeasureSource, kStepTimeout)) return fail(error_text::kSendMmsFailed);
        std::fill(buf.shortReply.begin(), buf.shortReply.end(), '\0');
        // The record holds 2^(E+1) samples, enough for every N with this exponent.
        const double captured = std::ldexp(1.0, exponent + 1);
        const int timeout =
            SamplingTimeout(kStartTimeout, SamplingSeconds(captured, M, kBlockClockRate));
        if (!link.Query(kStart, std::span(buf.shortReply).first(kStartReply), timeout)) {
            return fail(error_text::kSamplingFailed);
        }
        link.Accepted(kRewind, kStepTimeout);
        const int blocks = N >> kBlockShift;
        for (int i = 1; i <= blocks; ++i) {
            if (!link.Query(buf.Format(kBlockRead, i), buf.ClearLong(kBlockReply), kBlockTimeout)) {
                return fail(error_text::kSendWdrFailed);
            }
            AppendSampleTexts(SkipChars(buf.LongText(kBlockReply), kBlockHeader), texts);
        }
        // FCS and MMS stay in force, and the measure mode is not touched.
        baseRate = kBlockClockRate;
    }

    StoreSamples(texts, M, baseRate, rec);
    AnalyzeWaveform(texts, baseRate, M, rec);
    return true;
}

}  // namespace orvex::waveform
