// Waveform, colour-waveform and JEITA replies: every reader on the same text.

#include <cmath>
#include <string>
#include <vector>

#include "commands/waveform/replies.hpp"
#include "harness.hpp"

using namespace orvex;
using namespace orvex::waveform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // SendRecvCommand hands over the first line, up to the first NUL, without its CR.
    std::string_view reply = fuzz::Text(data, size);
    reply = reply.substr(0, reply.find('\0'));
    const std::string text(reply);

    // Direct acquisition: a reply shorter than its start index throws substr's
    // out_of_range, which is the written behaviour.
    fuzz::AllowConversionErrors(
        [&] {
            const std::string part = DirectSamplePart(text);
            FUZZ_CHECK(part.size() <= text.size());
            std::vector<std::string> pieces;
            AppendSampleTexts(part, pieces);
            std::size_t commas = 0;
            for (const char c : part) commas += c == ',';
            FUZZ_CHECK(pieces.size() <= commas + 1);
            for (const auto& piece : pieces) FUZZ_CHECK(piece.find(',') == std::string::npos);
        },
        fuzz::Substr::Allowed);

    for (const std::string_view record : JwaRecords(reply)) {
        FUZZ_CHECK(!record.empty());
        FUZZ_CHECK(record.find(';') == std::string_view::npos);
        fuzz::AllowConversionErrors([&] { (void)ReadXYZ(record); });
    }

    const auto fields = JEITAGridFields(reply);
    for (const std::string_view field : fields) {
        FUZZ_CHECK(!field.empty());
        fuzz::AllowConversionErrors([&] { (void)JEITAGridValue(field); });
    }

    fuzz::AllowConversionErrors([&] {
        std::vector<double> samples;
        AppendJEITASamples(reply, samples);
        FUZZ_CHECK(samples.size() <= reply.size());
    });

    if (size >= sizeof(double)) {
        double resolution;
        __builtin_memcpy(&resolution, data, sizeof resolution);
        if (std::isfinite(resolution) && resolution >= 0.07 && resolution <= 10.0) {
            const int code = JEITAResolutionCode(resolution);
            FUZZ_CHECK(code >= 8 && code <= 15);
        }
    }
    return 0;
}
