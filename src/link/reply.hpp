#pragma once
// Reading the instrument's replies: status-code search, trimming, payload and fields.
// Pure text functions, no I/O.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// The text of a reply buffer: the bytes up to the first NUL (or the whole buffer).
std::string_view ReplyText(std::span<const char> buffer);

// True when code occurs anywhere in the reply text.
bool Contains(std::string_view text, std::string_view code);

// Removes leading and trailing space characters (0x20 only).
std::string_view TrimSpaces(std::string_view text);
// In place on a NUL-terminated buffer: shifts the text left over its leading spaces and
// cuts trailing spaces.
void TrimSpaces(std::span<char> buffer);

// The payload of a status reply: the trimmed reply from its sixth character on, cut
// before the first CR. The first five characters ("OK00,") are skipped unchecked.
std::string_view Payload(std::string_view reply);

// The text from index `skip` on, or empty when the text is shorter.
std::string_view SkipChars(std::string_view text, std::size_t skip);

// Splits like strtok: runs of delimiters count as one, no empty fields.
std::vector<std::string_view> SplitTokens(std::string_view text, char delimiter);

// Splits at every delimiter, keeping empty pieces; a trailing delimiter adds no piece and
// an empty text gives none.
std::vector<std::string_view> SplitPieces(std::string_view text, char delimiter);

// std::stoi on a view: ValueError/IndexError semantics ("stoi") come from std::stoi itself.
int StoI(std::string_view text);

}  // namespace orvex
