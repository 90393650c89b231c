#pragma once
// The instrument's protocol in one place: measure and sync modes, status items, the
// sampling clocks, the block and reply sizes shared by the waveform and JEITA reads, and
// what "accepted" means. Command texts, time-outs and the buffers of a single command stay
// beside the code that sends them.

#include <array>
#include <cstddef>
#include <string_view>

namespace orvex {

// --- status codes ----------------------------------------------------------------------

// A command is accepted when its reply holds this code anywhere.
inline constexpr std::string_view kAccepted = "OK00";
// Any "OKnn" of a measurement reply: the values are there (OK04: out of range). The raw
// pass-through SendRecvCommand judges its line by this code too.
inline constexpr std::string_view kStatusOk = "OK";

constexpr bool IsAccepted(std::string_view reply) {
    return reply.find(kAccepted) != std::string_view::npos;
}

// --- measure modes (SetMeasureMode, "MDS,%d") ------------------------------------------

enum MeasureMode : int {
    kModeUnknown = -1,  // none accepted since Connect
    kModeXyLv = 0,
    kModeColour = 1,
    kModeFlicker = 6,
    kModeXYZ = 7,
    // JEITA spot value; also the mode in which direct and colour waveform sampling run.
    kModeJeita = 8,
    kModeBlockWaveform = 11,  // waveform by block acquisition
};

// The modes by name, as the Python layer reads them.
struct NamedMeasureMode {
    std::string_view name;
    MeasureMode mode;
};
inline constexpr std::array<NamedMeasureMode, 6> kMeasureModeNames{{
    {"XYLV", kModeXyLv},
    {"COLOUR", kModeColour},
    {"FLICKER", kModeFlicker},
    {"XYZ", kModeXYZ},
    {"JEITA", kModeJeita},
    {"BLOCK_WAVEFORM", kModeBlockWaveform},
}};

// --- synchronisation modes ("SCS,%d") --------------------------------------------------

enum SyncMode : int {
    kSyncFrequency = 4,  // carries the frequency text; read back with kSyncFreqItem
    kSyncPeriod = 5,     // carries the period text; read back with kSyncPeriodItem
};

// --- status items ("STR,<item>\r") -----------------------------------------------------

inline constexpr std::string_view kMeasureModeItem = "STR,0\r";
inline constexpr std::string_view kSyncModeItem = "STR,1\r";
inline constexpr std::string_view kChannelItem = "STR,3\r";
inline constexpr std::string_view kSpeedItem = "STR,7\r";
inline constexpr std::string_view kSyncPeriodItem = "STR,17\r";
inline constexpr std::string_view kSyncFreqItem = "STR,28\r";
inline constexpr std::string_view kSensorItem = "STR,41\r";
inline constexpr std::string_view kAuxListItem = "STR,43\r";
inline constexpr std::string_view kAuxEnableItem = "STR,45\r";

// --- sampling --------------------------------------------------------------------------

// Clock of direct (JAA) and colour (JWA) sampling, samples per second at M = 1.
inline constexpr int kDirectClockRate = 3072;
// Clock of block acquisition (WCS set-up, WDR reads).
inline constexpr int kBlockClockRate = 3000;

// Block reads ("WDR,<i>" and "WDR,<i>,0"): 64 samples per block.
inline constexpr int kSamplesPerBlock = 64;
inline constexpr int kBlockShift = 6;  // log2(kSamplesPerBlock)

// Replies shared by the waveform and JEITA reads.
inline constexpr std::size_t kWaveCommandSize = 50;
inline constexpr std::size_t kWaveShortReplySize = 1024;
inline constexpr std::size_t kWaveLongReplySize = 1'000'000;
inline constexpr int kStartReply = 100;   // "MES,1" before block reads
inline constexpr int kStartTimeout = 15;
inline constexpr int kBlockReply = 1500;  // one block read
inline constexpr int kBlockTimeout = 10;

}  // namespace orvex
