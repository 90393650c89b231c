// Status replies: trimming, payloads, fields and the auxiliary channel list.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "link/reply.hpp"

using namespace orvex;

namespace {

bool Inside(std::string_view part, std::string_view whole) {
    const char* end = whole.data() + whole.size();
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Text(data, size);

    // A reply buffer as the exchange leaves it: the bytes, NUL-terminated.
    std::vector<char> buffer(input.begin(), input.end());
    buffer.push_back('\0');
    const std::string_view reply = ReplyText(buffer);
    FUZZ_CHECK(reply.size() <= input.size());
    FUZZ_CHECK(reply.find('\0') == std::string_view::npos);

    const std::string_view trimmed = TrimSpaces(reply);
    FUZZ_CHECK(Inside(trimmed, reply));
    FUZZ_CHECK(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '));

    std::vector<char> inPlace = buffer;
    TrimSpaces(std::span<char>(inPlace));
    FUZZ_CHECK(ReplyText(inPlace) == trimmed);
    FUZZ_CHECK(inPlace.back() == '\0');

    const std::string_view payload = Payload(reply);
    FUZZ_CHECK(Inside(payload, reply));
    FUZZ_CHECK(payload.find('\r') == std::string_view::npos);
    FUZZ_CHECK(Inside(SyncParameter(reply), reply));
    FUZZ_CHECK(Inside(NameField(reply), reply));
    if (const auto id = IdentificationField(reply)) {
        FUZZ_CHECK(Inside(*id, reply));
        FUZZ_CHECK(id->find('\r') == std::string_view::npos);
    }

    for (const char delimiter : {',', ';'}) {
        for (const std::string_view field : SplitTokens(reply, delimiter)) {
            FUZZ_CHECK(!field.empty() && Inside(field, reply));
            FUZZ_CHECK(field.find(delimiter) == std::string_view::npos);
        }
        std::size_t total = 0;
        const auto pieces = SplitPieces(reply, delimiter);
        for (const std::string_view piece : pieces) {
            FUZZ_CHECK(Inside(piece, reply));
            FUZZ_CHECK(piece.find(delimiter) == std::string_view::npos);
            total += piece.size();
        }
        FUZZ_CHECK(total + (pieces.empty() ? 0 : pieces.size() - 1) <= reply.size());
    }

    fuzz::AllowConversionErrors([&] { StoI(payload); });
    fuzz::AllowConversionErrors([&] { StoI(SkipChars(reply, 5)); });

    // The tables of the auxiliary channel walk hold 16 entries; the sentinel after them
    // must survive any count the instrument reports.
    constexpr int kSentinel = 0x5a5a5a5a;
    std::array<int, 17> channels;
    channels.fill(kSentinel);
    const ChannelList list = ParseChannelList(reply, std::span<int>(channels.data(), 16));
    FUZZ_CHECK(list.count >= 0 && list.count <= 16);
    FUZZ_CHECK(channels[16] == kSentinel);
    return 0;
}
