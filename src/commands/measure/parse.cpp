#include "commands/measure/parse.hpp"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "commands/measure/colour.hpp"
#include "common/text.hpp"
#include "link/protocol.hpp"
#include "link/reply.hpp"
#include "records/error_texts.hpp"

namespace orvex::measure {
namespace {

// Characters in front of the values: the status code and the instrument's own fields.
constexpr std::size_t kValueListSkip = 10;
constexpr std::size_t kFlickerSkip = 8;
constexpr std::size_t kJeitaSkip = 8;
constexpr std::size_t kBothLineSkip = 10;

constexpr std::string_view kRefused = "ER97";
constexpr std::string_view kOutOfRange = "OK04";
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

constexpr char kValueSeparator = ',';
constexpr char kJeitaSeparator = ';';

constexpr std::size_t kValueFields = 5;
constexpr std::size_t kColourFields = 10;
constexpr std::size_t kShortColourFields = 5;
constexpr std::size_t kChromaticityFields = 3;

bool Refused(std::string_view reply) {
    return Contains(reply, kRefused) || !Contains(reply, kStatusOk);
}

void StoreXyLv(MeasData& rec, float x, float y, float Lv) {
    rec.x = x;
    rec.y = y;
    rec.Lv = Lv;
    const Tristimulus t = XYZFromChromaticity(x, y, Lv);
    rec.X = t.X;
    rec.Y = t.Y;
    rec.Z = t.Z;
}

void StoreXYZ(MeasData& rec, float X, float Y, float Z) {
    rec.X = X;
    rec.Y = Y;
    rec.Z = Z;
    rec.Lv = Y;
    const Chromaticity c = ChromaticityFromXYZ(X, Y, Z);
    rec.x = c.x;
    rec.y = c.y;
}

// X, Y, Z, TCP, Duv, u', v', Lv as the instrument sends them in its ten-value form.
void StoreColour(MeasData& rec, const float (&v)[8]) {
    rec.X = v[0];
    rec.Y = v[1];
    rec.Z = v[2];
    rec.tcp = v[3];
    rec.duv = v[4];
    rec.ud = v[5];
    rec.vd = v[6];
    rec.Lv = v[7];
    const Chromaticity c = ChromaticityFromXYZ(rec.X, rec.Y, rec.Z);
    rec.x = c.x;
    rec.y = c.y;
    const ChannelRGB rgb = RGBFromXYZ(rec.X, rec.Y, rec.Z);
    rec.R = rgb.R;
    rec.G = rgb.G;
    rec.B = rgb.B;
}

void StoreShortColour(MeasData& rec, float tcp, float duv, float Lv) {
    rec.tcp = tcp;
    rec.duv = duv;
    rec.Lv = Lv;
}

// Reads the first N fields as "%f" numbers; a field without one counts as 0. Bit i of the
// result is set when field i held a number.
template <std::size_t N>
unsigned ScanFields(const std::vector<std::string_view>& fields, float (&values)[N]) {
    unsigned read = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (ScanFloat(fields[i], values[i])) read |= 1u << i;
    }
    return read;
}

// Maps the bits of the values read, in reply order, to the record fields they set; a
// computed field counts as read when all of its inputs were.
std::uint16_t ReadBits(unsigned read, std::initializer_list<std::uint16_t> direct,
                       std::uint16_t computed) {
    std::uint16_t bits = 0;
    unsigned i = 0;
    bool all = true;
    for (const std::uint16_t bit : direct) {
        if (read & (1u << i)) {
            bits |= bit;
        } else if (i < 3) {
            all = false;  // the first three values are what the computed fields come from
        }
        ++i;
    }
    return all ? std::uint16_t(bits | computed) : bits;
}

constexpr std::uint16_t kFromXyLv = kBitX | kBitY | kBitZ;
constexpr std::uint16_t kFromXYZ = kBitx | kBity;
constexpr std::uint16_t kFromColour = kBitx | kBity | kBitR | kBitG | kBitB;

std::string_view TrimWhite(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// One line of a dual-sensor reply. Every non-empty field is converted, stored or not.
bool ReadBothLine(std::string_view line, int mode, MeasData& rec) {
    std::vector<double> values;
    for (const std::string_view piece :
         SplitPieces(SkipChars(line, kBothLineSkip), kValueSeparator)) {
        const std::string_view field = TrimWhite(piece);
        if (!field.empty()) values.push_back(std::stod(std::string(field)));
    }
    const std::size_t count = values.size();
    switch (mode) {
        case kModeXyLv:
            if (count < kChromaticityFields) return false;
            StoreXyLv(rec, float(values[0]), float(values[1]), float(values[2]));
            rec.valuesRead = kBitx | kBity | kBitLv | kFromXyLv;
            return true;
        case kModeXYZ:
            if (count < kChromaticityFields) return false;
            StoreXYZ(rec, float(values[0]), float(values[1]), float(values[2]));
            rec.valuesRead = kBitX | kBitY | kBitZ | kBitLv | kFromXYZ;
            return true;
        case kModeColour:
            if (count == kColourFields) {
                float v[8];
                for (std::size_t i = 0; i < 8; ++i) v[i] = float(values[i]);
                StoreColour(rec, v);
                rec.valuesRead = kBitX | kBitY | kBitZ | kBitTcp | kBitDuv | kBitUd | kBitVd |
                                 kBitLv | kFromColour;
                return true;
            }
            if (count == kShortColourFields) {
                StoreShortColour(rec, float(values[0]), float(values[1]), float(values[2]));
                rec.valuesRead = kBitTcp | kBitDuv | kBitLv;
                return true;
            }
            return false;
        default: return false;
    }
}

}  // namespace

bool ScanFloat(std::string_view text, float& value) {
    const std::string terminated(text);
    return std::sscanf(terminated.c_str(), "%f", &value) == 1;
}

void ReadSpotReply(std::string_view reply, int mode, MeasData& rec) {
    if (Refused(reply)) {
        rec.bRet = false;
        SetText(rec.ErrorCode, reply);
        return;
    }
    const std::string_view text = TrimSpaces(reply);
    if (mode == kModeFlicker) {
        if (ScanFloat(SkipChars(text, kFlickerSkip), rec.flicker)) rec.valuesRead = kBitFlicker;
        rec.bRet = true;
        return;
    }
    const auto fields = SplitTokens(SkipChars(text, kValueListSkip), kValueSeparator);
    if (mode == kModeColour) {
        if (fields.size() == kColourFields) {
            float v[8] = {};
            const unsigned read = ScanFields(fields, v);
            StoreColour(rec, v);
            rec.valuesRead = ReadBits(
                read, {kBitX, kBitY, kBitZ, kBitTcp, kBitDuv, kBitUd, kBitVd, kBitLv}, kFromColour);
            rec.bRet = true;
        } else if (fields.size() == kShortColourFields) {
            float v[3] = {};
            const unsigned read = ScanFields(fields, v);
            StoreShortColour(rec, v[0], v[1], v[2]);
            rec.valuesRead = ReadBits(read, {kBitTcp, kBitDuv, kBitLv}, 0);
            rec.bRet = true;
        } else {
            rec.bRet = false;
        }
        return;
    }
    if (fields.size() != kValueFields) {
        rec.bRet = false;
        return;
    }
    float v[3] = {};
    const unsigned read = ScanFields(fields, v);
    if (mode == kModeXyLv) {
        StoreXyLv(rec, v[0], v[1], v[2]);
        rec.valuesRead = ReadBits(read, {kBitx, kBity, kBitLv}, kFromXyLv);
    }
    if (mode == kModeXYZ) {
        StoreXYZ(rec, v[0], v[1], v[2]);
        // Lv is Y itself.
        rec.valuesRead = ReadBits(read, {kBitX, kBitY, kBitZ}, kFromXYZ);
        if (rec.valuesRead & kBitY) rec.valuesRead |= kBitLv;
    }
    rec.bRet = true;
}

void ReadJeitaReply(std::string_view reply, MeasData& rec) {
    if (!Contains(reply, kStatusOk)) {
        rec.bRet = false;
        SetText(rec.ErrorCode, reply);
        return;
    }
    if (Contains(reply, kOutOfRange)) SetText(rec.ErrorCode, error_text::kOutOfRange);
    const auto fields = SplitTokens(SkipChars(TrimSpaces(reply), kJeitaSkip), kJeitaSeparator);
    if (fields.size() != std::size_t(kJeitaReadings)) {
        rec.bRet = false;
        return;
    }
    float smallest = 0.0f;
    bool allRead = true;
    for (int i = 0; i < kJeitaReadings; ++i) {
        float reading = 0.0f;
        allRead = ScanFloat(fields[std::size_t(i)], reading) && allRead;
        rec.JeitaDatas[i] = -reading;
        if (i == 0 || reading < smallest) smallest = reading;
    }
    rec.jeita = -smallest;
    if (allRead) rec.valuesRead = kBitJeita;
    rec.bRet = true;
}

void ReadBothReply(std::string_view reply, int mode, MeasDataBoth& rec) {
    if (Refused(reply)) {
        for (MeasData* side : {&rec.outer, &rec.inner}) {
            side->bRet = false;
            SetText(side->ErrorCode, reply);
        }
        return;
    }
    const auto cr = reply.find('\r');
    if (cr == std::string_view::npos) return;
    const std::string_view first = reply.substr(0, cr);
    const std::string_view second = reply.substr(cr + 1);
    if (first.size() < kBothLineSkip || second.size() < kBothLineSkip) return;
    const std::pair<std::string_view, MeasData*> lines[] = {{first, &rec.outer},
                                                            {second, &rec.inner}};
    for (const auto& [line, side] : lines) {
        if (!ReadBothLine(line, mode, *side)) {
            rec.outer.bRet = false;
            rec.inner.bRet = false;
            return;
        }
        side->bRet = true;
    }
}

}  // namespace orvex::measure
