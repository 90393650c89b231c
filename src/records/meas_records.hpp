#pragma once
// Spot-measurement records: plain values, zero on construction, copied byte for byte.

#include <cstdint>
#include <type_traits>

#include "common/text.hpp"

namespace orvex {

inline constexpr int kJeitaReadings = 60;

struct MeasData {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float Lv = 0.0f;
    float R = 0.0f;
    float G = 0.0f;
    float B = 0.0f;
    float flicker = 0.0f;
    float jeita = 0.0f;
    float tcp = 0.0f;
    float duv = 0.0f;
    float ud = 0.0f;
    float vd = 0.0f;
    int dt = 0;
    bool bRet = false;
    char ErrorCode[kErrorCodeSize] = {};
    float JeitaDatas[kJeitaReadings] = {};
    // Which value fields the reply set (bit i for the i-th of X ... vd; a computed field
    // when every value it comes from was read). A field the instrument filled with a
    // placeholder keeps its initial 0, as written, and its bit stays clear.
    std::uint16_t valuesRead = 0;
};

// Bits of MeasData::valuesRead, in the order of the value fields.
enum MeasBit : std::uint16_t {
    kBitX = 1u << 0,
    kBitY = 1u << 1,
    kBitZ = 1u << 2,
    kBitx = 1u << 3,
    kBity = 1u << 4,
    kBitLv = 1u << 5,
    kBitR = 1u << 6,
    kBitG = 1u << 7,
    kBitB = 1u << 8,
    kBitFlicker = 1u << 9,
    kBitJeita = 1u << 10,
    kBitTcp = 1u << 11,
    kBitDuv = 1u << 12,
    kBitUd = 1u << 13,
    kBitVd = 1u << 14,
};

struct MeasDataBoth {
    MeasData inner{};
    MeasData outer{};
    int dt = 0;
};

static_assert(std::is_trivially_copyable_v<MeasData>);
static_assert(std::is_trivially_copyable_v<MeasDataBoth>);

}  // namespace orvex
