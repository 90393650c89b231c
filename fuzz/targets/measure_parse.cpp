// Measuring replies: every reader on the same text, in every mode it distinguishes.

#include <cmath>
#include <string>

#include "commands/measure/parse.hpp"
#include "common/text.hpp"
#include "harness.hpp"

using namespace orvex;
using namespace orvex::measure;

namespace {

void CheckText(const MeasData& rec) {
    FUZZ_CHECK(rec.ErrorCode[kErrorCodeSize - 1] == '\0');
    FUZZ_CHECK(rec.dt == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The exchange hands over the text up to the first NUL.
    std::string_view reply = fuzz::Text(data, size);
    reply = reply.substr(0, reply.find('\0'));

    float value = 0.0f;
    ScanFloat(reply, value);

    for (const int mode : {0, 1, 3, 6, 7}) {
        MeasData rec{};
        ReadSpotReply(reply, mode, rec);
        CheckText(rec);
        // A refusal is kept as received, cut to the field.
        if (!rec.bRet && rec.ErrorCode[0] != '\0') {
            FUZZ_CHECK(reply.starts_with(GetText(rec.ErrorCode)));
        }
    }

    MeasData jeita{};
    ReadJeitaReply(reply, jeita);
    CheckText(jeita);
    if (jeita.bRet) {
        float largest = jeita.JeitaDatas[0];
        for (const float v : jeita.JeitaDatas) largest = std::fmax(largest, v);
        // NaN readings take no part in the minimum, except the first, which starts it.
        if (!std::isnan(jeita.JeitaDatas[0])) FUZZ_CHECK(jeita.jeita == largest);
    }

    for (const int mode : {0, 1, 7}) {
        fuzz::AllowConversionErrors([&] {
            MeasDataBoth both{};
            ReadBothReply(reply, mode, both);
            CheckText(both.inner);
            CheckText(both.outer);
            FUZZ_CHECK(both.dt == 0);
            if (both.inner.bRet) FUZZ_CHECK(both.outer.bRet);
        });
    }
    return 0;
}
