#pragma once
// Spot-measurement records: plain values, zero on construction, copied byte for byte.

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
};

struct MeasDataBoth {
    MeasData inner{};
    MeasData outer{};
    int dt = 0;
};

static_assert(std::is_trivially_copyable_v<MeasData>);
static_assert(std::is_trivially_copyable_v<MeasDataBoth>);

}  // namespace orvex
