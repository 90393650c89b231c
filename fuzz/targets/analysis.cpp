// Waveform analysis from sample texts: "<base rate>,<interval>,<sample>,<sample>,..."
// (fields separated by commas, CRs or LFs), as a sampling reply delivers them.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/waveform/analysis.hpp"
#include "harness.hpp"
#include "link/reply.hpp"

using namespace orvex;
using namespace orvex::waveform;

namespace {

std::int32_t Header(std::string_view field) {
    const std::string text(field);
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : std::int32_t(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(fuzz::Text(data, size));
    for (char& c : input) {
        if (c == '\r' || c == '\n') c = ',';
    }
    const auto fields = SplitTokens(input, ',');
    if (fields.size() < 2) return 0;
    const std::int32_t baseRate = Header(fields[0]);
    const std::int32_t interval = Header(fields[1]);
    std::vector<std::string> samples;
    for (std::size_t i = 2; i < fields.size(); ++i) samples.emplace_back(fields[i]);

    WaveformData record{};
    if (baseRate < 1 || interval < 1) {
        // Refused before any sample is read, with its own message.
        bool refused = false;
        try {
            AnalyzeWaveform(samples, baseRate, interval, record);
        } catch (const std::invalid_argument& e) {
            refused = std::string_view(e.what()).starts_with("waveform analysis needs");
        }
        FUZZ_CHECK(refused);
        return 0;
    }
    fuzz::AllowConversionErrors([&] {
        AnalyzeWaveform(samples, baseRate, interval, record);
        // The spectrum: lines k = 1 .. n/2 - 1 of the series, those within 0 to 200 Hz.
        const std::size_t n = samples.size();
        FUZZ_CHECK(record.flickerLen >= 0);
        FUZZ_CHECK(std::size_t(record.flickerLen) <= (n >= 2 ? n / 2 - 1 : 0));
        if (record.flickerLen > 0) {
            FUZZ_CHECK(record.FlickerDatas &&
                       record.FlickerDatas->size() >= std::size_t(record.flickerLen));
            for (std::int32_t i = 0; i < record.flickerLen; ++i) {
                const float freq = (*record.FlickerDatas)[std::size_t(i)].freq;
                FUZZ_CHECK(freq >= 0.0f && freq <= 200.0f);
            }
        }
        if (n % 2 == 0 && n > 64) {
            FUZZ_CHECK(record.LvDatas && record.LvDatas->size() >= n);
        }
    });
    return 0;
}
