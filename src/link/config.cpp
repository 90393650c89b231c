// Settings: each is one command, or a chain that stops at the first step the instrument
// does not acknowledge with "OK00".

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "link/device.hpp"
#include "link/reply.hpp"

namespace orvex {
namespace {

// Commands that carry text must fit 49 characters and their CR; the others always fit.
constexpr std::size_t kTextCommandSize = 50;
constexpr std::size_t kIntCommandSize = 17;
constexpr std::size_t kAuxCommandSize = 64;
constexpr std::size_t kReplySize = 50;

constexpr int kChannelTimeout = 5;
constexpr int kModeTimeout = 1;
constexpr int kSyncTimeout = 5;
constexpr int kSpeedTimeout = 5;
constexpr int kVsyncTimeout = 5;
constexpr int kAverageTimeout = 5;
constexpr int kZeroTimeout = 10;
constexpr int kAuxEnableTimeout = 5;
constexpr int kAuxListTimeout = 5;
constexpr int kInitTimeout = 5;

constexpr const char* kSelectChannel = "MCH,%d\r";
constexpr const char* kMeasureMode = "MDS,%d\r";
constexpr const char* kSyncMode = "SCS,%d\r";
constexpr const char* kSyncModeWithFreq = "SCS,%d,%s\r";
constexpr const char* kSpeed = "FSC,%d\r";
constexpr const char* kMeasureVsync = "MVS,%s\r";
constexpr const char* kSyncToMeasured = "SCS,4,%s\r";
constexpr const char* kAverage = "MSC,%d\r";
constexpr const char* kZero = "ZRC\r";
constexpr const char* kAuxEnable = "FOA,%d\r";
constexpr const char* kAuxCount = "NCH,%zu";
constexpr const char* kAuxValue = ",%d";
constexpr const char* kInit = "INI\r";

// Sync modes whose SCS command carries the frequency text.
constexpr bool TakesFrequency(int mode) { return mode == 4 || mode == 5; }
// Most channels a NCH command lists after its count.
constexpr std::size_t kAuxListedMax = 4;

// Formats a command; false when it would not fit its buffer (it is then never sent).
template <std::size_t N, typename... Args>
bool Format(char (&buf)[N], const char* format, Args... args) {
    const int n = std::snprintf(buf, N, format, args...);
    return n >= 0 && std::size_t(n) < N;
}

// A frequency text that can be placed in a command.
bool UsableText(const char* text) { return text != nullptr && IsSingleLine(text); }

}  // namespace

bool tkOrvex::SetChannel(int channel) {
    char cmd[kIntCommandSize];
    Format(cmd, kSelectChannel, channel);
    return CommandOk(cmd, kChannelTimeout);
}

bool tkOrvex::SetMeasureMode(int mode) {
    char cmd[kIntCommandSize];
    Format(cmd, kMeasureMode, mode);
    if (!CommandOk(cmd, kModeTimeout)) return false;
    measureMode = mode;
    return true;
}

bool tkOrvex::SetSyncSpeedMode(int mode, const char* freq, int speed) {
    char sync[kTextCommandSize];
    if (TakesFrequency(mode)) {
        if (!UsableText(freq) || !Format(sync, kSyncModeWithFreq, mode, freq)) return false;
    } else {
        Format(sync, kSyncMode, mode);
    }
    if (!CommandOk(sync, kSyncTimeout)) return false;
    char cmd[kIntCommandSize];
    Format(cmd, kSpeed, speed);
    if (!CommandOk(cmd, kSpeedTimeout)) return false;
    return CommandOk(kInit, kInitTimeout);
}

bool tkOrvex::SetSyncFreq(const char* freq) {
    char cmd[kTextCommandSize];
    if (!UsableText(freq) || !Format(cmd, kMeasureVsync, freq)) return false;
    char reply[kReplySize] = {};
    Transact(cmd, reply, kVsyncTimeout);
    const std::string_view text = ReplyText(reply);
    if (!Contains(text, "OK00")) return false;
    const auto fields = SplitTokens(text, ',');
    if (fields.empty()) return false;
    // The measured value goes back exactly as received, its CR included: the command
    // therefore ends in two CRs, which the instrument expects.
    char measured[kReplySize] = {};
    fields.back().copy(measured, sizeof measured - 1);
    if (!Format(cmd, kSyncToMeasured, measured)) return false;
    return CommandOk(cmd, kSyncTimeout);
}

bool tkOrvex::SetAvgTimes(int count) {
    char cmd[kIntCommandSize];
    Format(cmd, kAverage, count);
    if (!CommandOk(cmd, kAverageTimeout)) return false;
    return CommandOk(kInit, kInitTimeout);
}

bool tkOrvex::ZeroCalibration() { return CommandOk(kZero, kZeroTimeout); }

bool tkOrvex::EnableAuxiliaryChannels(int value) {
    char cmd[kIntCommandSize];
    Format(cmd, kAuxEnable, value);
    if (!CommandOk(cmd, kAuxEnableTimeout)) return false;
    return CommandOk(kInit, kInitTimeout);
}

bool tkOrvex::SetAuxiliaryChannels(std::span<const int> channels) {
    // The full count goes out, but at most the first four channel numbers.
    char cmd[kAuxCommandSize];
    char* end = cmd;
    std::size_t room = sizeof cmd;
    auto append = [&](const char* format, auto value) {
        const int n = std::snprintf(end, room, format, value);
        if (n < 0 || std::size_t(n) >= room) return false;
        end += n;
        room -= std::size_t(n);
        return true;
    };
    if (!append(kAuxCount, channels.size())) return false;
    for (std::size_t i = 0; i < channels.size() && i < kAuxListedMax; ++i) {
        if (!append(kAuxValue, channels[i])) return false;
    }
    if (!append("%s", "\r")) return false;
    return CommandOk(std::string_view(cmd, std::size_t(end - cmd)), kAuxListTimeout);
}

}  // namespace orvex
