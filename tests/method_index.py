"""The methods of tkOrvex in their registration order."""
METHOD_INDEX = [
    "__init__", "Connect", "DisConnect", "IsOpen", "Measure", "SetChannel",
    "SetAuxiliaryChannels", "SetMeasureMode", "SetSyncSpeedMode", "SetSyncFreq",
    "SetAvgTimes", "ZeroCalibration", "EnableAuxiliaryChannels", "GetDeviceIDstr",
    "GetLibVer", "GetDeviceID", "GetCurrentChannel", "GetCurrentAuxiliaryChannels",
    "GetMeasureMode", "GetSyncMode", "GetSpeedMode", "Command", "SendRecvCommand",
    "MeasureWaveForm", "MeasureWaveformWithxyLv", "SwitchInnerOuterSensor",
    "GetCurrentSensorPosition", "MeasureBoth", "MeasureJEITAByFreqResolution",
    "IsJEITAFreqResolutionSupported", "CalibrationDevice", "__repr__",
]
