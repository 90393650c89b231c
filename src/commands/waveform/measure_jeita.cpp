// JEITA at a chosen frequency resolution: the protocol steps. The instrument is set up
// with ACS and answers with its analysis grid; MES,1 samples the record, which is read
// back in blocks of 64. Reading the replies is in replies.cpp, the spectrum and the
// weighting in jeita_spectrum.cpp.

#include <cstdio>
#include <string>
#include <vector>

#include "commands/waveform/replies.hpp"
#include "commands/waveform/sampling.hpp"
#include "commands/waveform/sampling_time.hpp"
#include "commands/waveform/waveform.hpp"
#include "dsp/jeita_spectrum.hpp"
#include "link/reply.hpp"
#include "records/error_texts.hpp"
#include "records/waveform_records.hpp"

namespace orvex::waveform {
namespace {

constexpr double kLowestResolution = 0.07;   // Hz
constexpr double kHighestResolution = 10.0;  // Hz

constexpr const char* kSetup = "ACS,%.2f,%d\r";
constexpr std::size_t kSetupReplySize = 200;
constexpr int kSetupTimeout = 1;
constexpr std::string_view kSetupAccepted = "OK00,";

constexpr std::size_t kCommandSize = kWaveCommandSize;
constexpr std::size_t kStartReplySize = kWaveShortReplySize;
constexpr std::size_t kBlockReplySize = kWaveLongReplySize;

constexpr std::string_view kStart = "MES,1\r";
constexpr const char* kBlockRead = "WDR,%d,0\r";

std::string UnsupportedResolution(double r) {
    // "%f" of any double fits: at most 309 digits, the sign and ".000000".
    char text[512];
    std::snprintf(text, sizeof text, error_text::kResolutionUnsupported, r);
    return text;
}

}  // namespace

bool MeasureJEITAByFreqResolution(Link& link, double resolution, JEITAResult* record) {
    if (record == nullptr) return false;
    JEITAResult& rec = *record;
    auto fail = [&rec](std::string_view message) {
        SetErrorCode(rec, message);
        return false;
    };
    // Written so that a not-a-number resolution is refused as well.
    if (!(resolution >= kLowestResolution && resolution <= kHighestResolution)) {
        return fail(UnsupportedResolution(resolution));
    }
    const int code = JEITAResolutionCode(resolution);

    char setup[32];
    const int setupLen = std::snprintf(setup, sizeof setup, kSetup, resolution, code);
    std::vector<char> setupReply(kSetupReplySize, '\0');
    link.Exchange({setup, std::size_t(setupLen)}, setupReply, kSetupTimeout);
    const std::string_view grid = ReplyText(setupReply);
    if (!Contains(grid, kSetupAccepted)) {
        return fail(error_text::kJeitaUnsupported);
    }
    // Stored one by one: a field that does not convert leaves the earlier ones written.
    const auto fields = JEITAGridFields(grid);
    if (fields.size() > 0) rec.FreqStart = JEITAGridValue(fields[0]);
    if (fields.size() > 1) rec.FreqStop = JEITAGridValue(fields[1]);
    if (fields.size() > 2) rec.FreqInterval = JEITAGridValue(fields[2]);

    std::vector<char> command(kCommandSize, '\0');
    std::vector<char> startReply(kStartReplySize, '\0');
    std::vector<char> blockReply(kBlockReplySize, '\0');
    // The record takes one period of the grid interval this reply reported.
    const double interval = fields.size() > 2 ? rec.FreqInterval : 0.0;
    const int timeout = SamplingTimeout(kStartTimeout, JEITASamplingSeconds(interval));
    if (!link.Query(kStart, std::span(startReply).first(kStartReply), timeout)) {
        return fail(error_text::kSamplingFailed);
    }

    const int blocks = (1 << code) / kSamplesPerBlock;
    std::vector<double> samples;
    samples.reserve(std::size_t(1) << code);
    for (int b = 1; b <= blocks; ++b) {
        const int length = std::snprintf(command.data(), command.size(), kBlockRead, b);
        if (!link.Query({command.data(), std::size_t(length)},
                        std::span(blockReply).first(kBlockReply), kBlockTimeout)) {
            return fail(error_text::kSendWdrFailed);
        }
        AppendJEITASamples(ReplyText(std::span(blockReply).first(kBlockReply)), samples);
    }

    std::string message;
    if (!ComputeJEITASpectrum(samples, rec, message)) return fail(message);
    return true;
}

}  // namespace orvex::waveform
