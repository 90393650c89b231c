// Status queries: read the instrument's settings back. Number conversions of the replies
// raise (std::stoi's own errors) except where the auxiliary channel list is read.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/device.hpp"
#include "link/reply.hpp"

namespace orvex {
namespace {

constexpr std::size_t kStatusReplySize = 100;
constexpr int kStatusTimeout = 5;
constexpr std::size_t kNameReplySize = 100;
constexpr int kNameTimeout = 5;
constexpr std::size_t kSelectCommandSize = 17;
constexpr std::size_t kSelectReplySize = 50;
constexpr int kSelectTimeout = 5;
constexpr std::size_t kIdReplySize = 50;
constexpr int kIdTimeout = 1;
constexpr std::size_t kJeitaReplySize = 200;
constexpr int kJeitaTimeout = 1;

constexpr std::string_view kMeasureModeItem = "STR,0\r";
constexpr std::string_view kSyncModeItem = "STR,1\r";
constexpr std::string_view kChannelItem = "STR,3\r";
constexpr std::string_view kSpeedItem = "STR,7\r";
constexpr std::string_view kSyncPeriodItem = "STR,17\r";
constexpr std::string_view kSyncFreqItem = "STR,28\r";
constexpr std::string_view kAuxListItem = "STR,43\r";
constexpr std::string_view kAuxEnableItem = "STR,45\r";
constexpr std::string_view kChannelName = "CMR,11\r";
constexpr const char* kSelectChannel = "MCH,%d\r";
constexpr std::string_view kIdentify = "RPR\r";
// JEITA set-up for 0.07 Hz (resolution code 15); a supporting instrument answers with
// its grid, which starts at 0.42 Hz.
constexpr std::string_view kJeitaProbe = "ACS,0.07,15\r";
constexpr std::string_view kJeitaProbeAnswer = "OK00,0.42";

// deviceId is a 30-byte field: longer identifications are cut to 29 characters.
constexpr std::size_t kDeviceIdMax = 29;
// Entries of the auxiliary channel tables.
constexpr std::size_t kAuxTableSize = 16;

// One exchange into a zero-filled buffer; true when the reply holds "OK00".
bool Query(tkOrvex& dev, std::string_view cmd, std::span<char> reply, int timeoutSec) {
    std::fill(reply.begin(), reply.end(), '\0');
    dev.Transact(cmd, reply, timeoutSec);
    return Contains(ReplyText(reply), "OK00");
}

// Copies text into a caller's buffer with its terminating NUL, cut to fit.
void CopyOut(std::span<char> out, std::string_view text) {
    if (out.empty()) return;
    const std::size_t n = std::min(text.size(), out.size() - 1);
    text.copy(out.data(), n);
    out[n] = '\0';
}

bool ReadStatusInt(tkOrvex& dev, std::string_view item, int& value) {
    char reply[kStatusReplySize];
    if (!Query(dev, item, reply, kStatusTimeout)) return false;
    value = StoI(Payload(ReplyText(reply)));
    return true;
}

}  // namespace

bool tkOrvex::GetMeasureMode(int& mode) { return ReadStatusInt(*this, kMeasureModeItem, mode); }

bool tkOrvex::GetSpeedMode(int& mode) { return ReadStatusInt(*this, kSpeedItem, mode); }

bool tkOrvex::GetSyncMode(int& mode, std::span<char> para) {
    if (!ReadStatusInt(*this, kSyncModeItem, mode)) return false;
    std::string_view item;
    if (mode == 4) {
        item = kSyncFreqItem;
    } else if (mode == 5) {
        item = kSyncPeriodItem;
    } else {
        return true;
    }
    char reply[kStatusReplySize];
    if (!Query(*this, item, reply, kStatusTimeout)) return false;
    CopyOut(para, SyncParameter(ReplyText(reply)));
    return true;
}

bool tkOrvex::GetCurrentChannel(int& channel, std::span<char> name) {
    if (!ReadStatusInt(*this, kChannelItem, channel)) return false;
    char reply[kNameReplySize];
    if (!Query(*this, kChannelName, reply, kNameTimeout)) return false;
    CopyOut(name, NameField(ReplyText(reply)));
    return true;
}

bool tkOrvex::GetDeviceID(std::span<char> id) {
    char reply[kIdReplySize];
    if (!Query(*this, kIdentify, reply, kIdTimeout)) return false;
    // A reply cut short by the time-out (no CR) is not an identification.
    const auto field = IdentificationField(ReplyText(reply));
    if (!field) return false;
    const std::string_view text = field->substr(0, kDeviceIdMax);
    CopyOut(id, text);
    deviceId.assign(text);
    return true;
}

std::string tkOrvex::GetDeviceIDstr() {
    char id[kIdReplySize] = {};
    GetDeviceID(id);
    return deviceId;
}

bool tkOrvex::IsJEITAFreqResolutionSupported() {
    char reply[kJeitaReplySize];
    std::fill(std::begin(reply), std::end(reply), '\0');
    Transact(kJeitaProbe, reply, kJeitaTimeout);
    return Contains(ReplyText(reply), kJeitaProbeAnswer);
}

AuxiliaryChannels tkOrvex::GetCurrentAuxiliaryChannels() {
    std::array<int, kAuxTableSize> channels{};
    std::array<std::string, kAuxTableSize> names{};
    std::array<int, kAuxTableSize> enabled{};
    int count = 0;
    bool ret = false;

    // Any failure below ends the walk; what was read so far is returned with ret false.
    [&] {
        char reply[kStatusReplySize];
        if (!Query(*this, kAuxListItem, reply, kStatusTimeout)) return;
        const ChannelList list = ParseChannelList(ReplyText(reply), channels);
        count = list.count;
        if (!list.complete) return;

        if (!Query(*this, kAuxEnableItem, reply, kStatusTimeout)) return;
        enabled[0] = StoI(Payload(ReplyText(reply)));

        int current = -1;
        char currentName[kNameReplySize] = {};
        GetCurrentChannel(current, currentName);
        if (current == -1) return;

        for (int i = 0; i < count; ++i) {
            char cmd[kSelectCommandSize];
            std::snprintf(cmd, sizeof cmd, kSelectChannel, channels[std::size_t(i)]);
            char ignored[kSelectReplySize];
            Query(*this, cmd, ignored, kSelectTimeout);
            char name[kNameReplySize];
            if (!Query(*this, kChannelName, name, kNameTimeout)) return;
            names[std::size_t(i)] = NameField(ReplyText(name));
        }
        SetChannel(current);
        ret = true;
    }();

    const auto n = std::size_t(count);
    AuxiliaryChannels result;
    result.ret = ret;
    result.channels.assign(channels.begin(), channels.begin() + n);
    result.names.assign(names.begin(), names.begin() + n);
    result.enabled.assign(enabled.begin(), enabled.begin() + n);
    return result;
}

}  // namespace orvex
