#include "waveform/replies.hpp"

#include "link/reply.hpp"

namespace orvex {

std::string DirectSamplePart(const std::string& reply) {
    const bool labelled = Contains(reply, "JAA:");
    return reply.substr(labelled ? kLabelledSampleStart : kPlainSampleStart);
}

void AppendSampleTexts(std::string_view text, std::vector<std::string>& out) {
    for (const std::string_view piece : SplitPieces(text, ',')) out.emplace_back(piece);
}

std::vector<std::string_view> JwaRecords(std::string_view reply) {
    return SplitTokens(SkipChars(reply, kJwaHeader), ';');
}

std::optional<std::array<double, 3>> ReadXYZ(std::string_view record) {
    const auto values = SplitTokens(record, ',');
    if (values.size() < 3) return std::nullopt;
    return std::array<double, 3>{std::stod(std::string(values[0])),
                                 std::stod(std::string(values[1])),
                                 std::stod(std::string(values[2]))};
}

int JEITAResolutionCode(double r) {
    for (const JEITAResolutionRow& row : kJEITAResolutionCodes) {
        if (r < row.below) return row.code;
    }
    return kJEITAResolutionCodes.back().code;
}

std::vector<std::string_view> JEITAGridFields(std::string_view reply) {
    // The first five characters are taken to be "OK00," unchecked.
    return SplitTokens(SkipChars(reply, 5), ',');
}

double JEITAGridValue(std::string_view field) {
    return static_cast<double>(std::stof(std::string(field)));
}

void AppendJEITASamples(std::string_view reply, std::vector<double>& samples) {
    for (std::string_view piece : SplitPieces(SkipChars(reply, kJEITABlockHeader), ',')) {
        if (!piece.empty() && piece.back() == '.') piece.remove_suffix(1);
        samples.push_back(std::stod(std::string(piece)));
    }
}

}  // namespace orvex
