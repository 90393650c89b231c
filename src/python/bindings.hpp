#pragma once
// Registration functions of the record classes, called by the module in the fixed order.

#include <pybind11/pybind11.h>

// WaveformLvData, WaveformFlickerData, WaveformxyLvSample (registered before MeasData).
void bind_waveform_samples(pybind11::module_& m);
// MeasData, MeasDataBoth.
void bind_meas_records(pybind11::module_& m);
// WaveformData, WaveformxyLvData, JEITAResult (registered after MeasDataBoth).
void bind_waveform_records(pybind11::module_& m);
