#pragma once
// Reading the waveform and JEITA replies. Pure text functions, no I/O. Number
// conversions are the standard library's own, so their errors ("stof", "stod")
// reach the caller unchanged.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::waveform {

// --- luminance waveform ----------------------------------------------------------------

// A direct (JAA) reply carries its samples from index 12 when it is labelled "JAA:"
// anywhere, else from index 8; both counted from the start of the reply text.
inline constexpr std::size_t kLabelledSampleStart = 12;
inline constexpr std::size_t kPlainSampleStart = 8;
// Characters in front of the samples of a block (WDR) reply.
inline constexpr std::size_t kBlockHeader = 8;

// The sample part of a direct reply. A reply shorter than its start index throws
// std::string::substr's std::out_of_range.
std::string DirectSamplePart(const std::string& reply);

// Appends the pieces between commas: empty pieces count (they fail to convert later),
// a comma at the very end adds nothing, an empty text adds nothing.
void AppendSampleTexts(std::string_view text, std::vector<std::string>& out);

// --- colour waveform (JWA) -------------------------------------------------------------

inline constexpr std::size_t kJwaHeader = 8;

// The records after the first 8 characters, separated by ";"; empty records skipped.
std::vector<std::string_view> JwaRecords(std::string_view reply);

// X, Y, Z of one record: its first three non-empty comma-separated values, each by
// std::stod; further values ignored. nullopt when the record has fewer than three.
std::optional<std::array<double, 3>> ReadXYZ(std::string_view record);

// --- JEITA -----------------------------------------------------------------------------

// Resolution code for a resolution in Hz: the code of the first row whose bound the
// resolution is below; 2^code samples make the record.
struct JEITAResolutionRow {
    double below;  // Hz, exclusive
    int code;
};
inline constexpr std::array<JEITAResolutionRow, 8> kJEITAResolutionCodes{{
    {0.1, 15},
    {0.2, 14},
    {0.3, 13},
    {0.5, 12},
    {0.9, 11},
    {2.0, 10},
    {4.0, 9},
    {std::numeric_limits<double>::infinity(), 8},
}};
int JEITAResolutionCode(double resolution);

// The grid fields of a set-up reply "OK00,<start>,<stop>,<interval>": the text from
// its sixth character on, split at commas (no empty fields). The caller stores them one
// by one, so a field that fails to convert leaves the ones before it stored.
std::vector<std::string_view> JEITAGridFields(std::string_view reply);
// One grid field: std::stof (it stops before the reply's CR), widened to double.
double JEITAGridValue(std::string_view field);

inline constexpr std::size_t kJEITABlockHeader = 8;

// Appends the samples of one block reply: the text after its first 8 characters, cut
// at every comma (empty pieces kept, so they fail to convert), one final "." of a piece
// dropped, each converted with std::stod.
void AppendJEITASamples(std::string_view reply, std::vector<double>& samples);

}  // namespace orvex::waveform
