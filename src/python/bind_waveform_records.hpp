#pragma once

#include <pybind11/pybind11.h>

// WaveformLvData, WaveformFlickerData, WaveformxyLvSample (registered before MeasData).
void bind_waveform_samples(pybind11::module_& m);
// WaveformData, WaveformxyLvData, JEITAResult (registered after MeasDataBoth).
void bind_waveform_records(pybind11::module_& m);
