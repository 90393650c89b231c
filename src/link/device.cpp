#include "link/device.hpp"

#include "calibration/calibration.hpp"
#include "link/config.hpp"
#include "link/raw_command.hpp"
#include "measure/measure.hpp"
#include "measure/records.hpp"
#include "waveform/methods.hpp"

namespace orvex {
namespace {

constexpr std::string_view kHandshake = "TYP\r";
constexpr int kHandshakeTimeout = 1;

}  // namespace

bool tkOrvex::Connect(const char* name) {
    openErrno_ = 0;
    if (name == nullptr) return false;
    if (!link_.Open(name)) {
        openErrno_ = link_.OpenErrno();
        return false;
    }
    if (link_.Accepted(kHandshake, kHandshakeTimeout)) return true;
    link_.Close();
    return false;
}

bool tkOrvex::DisConnect() {
    link_.Close();
    return true;
}

bool tkOrvex::IsOpen() const { return link_.IsOpen(); }

bool tkOrvex::Command(const char* cmd) { return orvex::Command(link_, cmd); }

bool tkOrvex::SendRecvCommand(const char* cmd, char* outbuf, int outbuflen, int timeout) {
    return orvex::SendRecvCommand(link_, cmd, outbuf, outbuflen, timeout);
}

bool tkOrvex::SetChannel(int channel) { return orvex::SetChannel(link_, channel); }
bool tkOrvex::SetMeasureMode(int mode) { return orvex::SetMeasureMode(link_, mode); }
bool tkOrvex::SetSyncSpeedMode(int mode, const char* freq, int speed) {
    return orvex::SetSyncSpeedMode(link_, mode, freq, speed);
}
bool tkOrvex::SetSyncFreq(const char* freq) { return orvex::SetSyncFreq(link_, freq); }
bool tkOrvex::SetAvgTimes(int count) { return orvex::SetAvgTimes(link_, count); }
bool tkOrvex::ZeroCalibration() { return orvex::ZeroCalibration(link_); }
bool tkOrvex::EnableAuxiliaryChannels(int value) {
    return orvex::EnableAuxiliaryChannels(link_, value);
}
bool tkOrvex::SetAuxiliaryChannels(std::span<const int> channels) {
    return orvex::SetAuxiliaryChannels(link_, channels);
}

bool tkOrvex::GetMeasureMode(int& mode) { return orvex::GetMeasureMode(link_, mode); }
bool tkOrvex::GetSyncMode(int& mode, std::span<char> para) {
    return orvex::GetSyncMode(link_, mode, para);
}
bool tkOrvex::GetSpeedMode(int& mode) { return orvex::GetSpeedMode(link_, mode); }
bool tkOrvex::GetCurrentChannel(int& channel, std::span<char> name) {
    return orvex::GetCurrentChannel(link_, channel, name);
}
AuxiliaryChannels tkOrvex::GetCurrentAuxiliaryChannels() {
    return orvex::GetCurrentAuxiliaryChannels(link_);
}
bool tkOrvex::GetDeviceID(std::span<char> id) { return orvex::GetDeviceID(link_, id, deviceId_); }
std::string tkOrvex::GetDeviceIDstr() {
    char id[kIdentificationSize] = {};
    GetDeviceID(id);
    return deviceId_;
}
bool tkOrvex::IsJEITAFreqResolutionSupported() {
    return orvex::IsJEITAFreqResolutionSupported(link_);
}

MeasData tkOrvex::Measure() { return orvex::Measure(link_); }
bool tkOrvex::SwitchInnerOuterSensor(int position) {
    return orvex::SwitchInnerOuterSensor(link_, position);
}
int tkOrvex::GetCurrentSensorPosition() { return orvex::GetCurrentSensorPosition(link_); }
MeasDataBoth tkOrvex::MeasureBoth() { return orvex::MeasureBoth(link_); }

bool tkOrvex::MeasureWaveForm(int N, int M, WaveformData* record) {
    return orvex::MeasureWaveForm(link_, N, M, record);
}
bool tkOrvex::MeasureWaveformWithxyLv(int N, int M, WaveformxyLvData* record) {
    return orvex::MeasureWaveformWithxyLv(link_, N, M, record);
}
bool tkOrvex::MeasureJEITAByFreqResolution(double resolution, JEITAResult* record) {
    return orvex::MeasureJEITAByFreqResolution(link_, resolution, record);
}

int tkOrvex::CalibrationDevice(int channel, const char* name, const MatrixInput& target,
                               const MatrixInput& measured) {
    return orvex::CalibrationDevice(link_, channel, name, target, measured);
}
bool tkOrvex::WriteCalibrationItem(int item, std::string_view text) {
    return orvex::WriteCalibrationItem(link_, item, text);
}

}  // namespace orvex
