#pragma once
// The device object: one instrument on one serial line. A thin facade: each member forwards
// to its command family over the device's link.

#include <span>
#include <string>
#include <string_view>

#include "common/matrix_input.hpp"
#include "link/link.hpp"
#include "link/status.hpp"

namespace orvex {

struct MeasData;
struct MeasDataBoth;
struct WaveformData;
struct WaveformxyLvData;
struct JEITAResult;

inline constexpr const char* kLibraryVersion = "1.0.0.10";

class tkOrvex {
public:
    tkOrvex() = default;
    tkOrvex(const tkOrvex&) = delete;
    tkOrvex& operator=(const tkOrvex&) = delete;

    // Connection and raw commands (src/link/device.cpp, src/link/raw_command.cpp)
    bool Connect(const char* name);
    bool DisConnect();
    bool IsOpen() const;
    std::string GetLibVer() const { return kLibraryVersion; }
    bool Command(const char* cmd);
    bool SendRecvCommand(const char* cmd, char* outbuf, int outbuflen, int timeout);

    // Settings (src/link/config.cpp)
    bool SetChannel(int channel);
    bool SetMeasureMode(int mode);
    bool SetSyncSpeedMode(int mode, const char* freq, int speed);
    bool SetSyncFreq(const char* freq);
    bool SetAvgTimes(int count);
    bool ZeroCalibration();
    bool EnableAuxiliaryChannels(int value);
    bool SetAuxiliaryChannels(std::span<const int> channels);

    // Status queries (src/link/status.cpp)
    bool GetMeasureMode(int& mode);
    bool GetSyncMode(int& mode, std::span<char> para);
    bool GetSpeedMode(int& mode);
    bool GetCurrentChannel(int& channel, std::span<char> name);
    AuxiliaryChannels GetCurrentAuxiliaryChannels();
    bool GetDeviceID(std::span<char> id);
    std::string GetDeviceIDstr();
    bool IsJEITAFreqResolutionSupported();

    // For the Python layer: errno of the last Connect that could not open the port (0 when
    // the last Connect opened it), and the measure mode the driver keeps (-1 when none was
    // accepted since Connect).
    int OpenErrno() const { return openErrno_; }
    int KeptMeasureMode() const { return link_.MeasureMode(); }

    // Spot and dual-sensor measurement (src/measure/measure.cpp)
    MeasData Measure();
    bool SwitchInnerOuterSensor(int position);
    int GetCurrentSensorPosition();
    MeasDataBoth MeasureBoth();

    // Waveforms (src/waveform/measure_waveform.cpp, measure_waveform_xylv.cpp,
    // measure_jeita.cpp)
    bool MeasureWaveForm(int N, int M, WaveformData* record);
    bool MeasureWaveformWithxyLv(int N, int M, WaveformxyLvData* record);
    bool MeasureJEITAByFreqResolution(double resolution, JEITAResult* record);

    // Calibration (src/calibration/calibration.cpp)
    int CalibrationDevice(int channel, const char* name, const MatrixInput& target,
                          const MatrixInput& measured);
    bool WriteCalibrationItem(int item, std::string_view text);

private:
    Link link_;
    std::string deviceId_;  // the identification last read
    int openErrno_ = 0;
};

}  // namespace orvex
