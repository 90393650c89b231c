#pragma once
// Registration functions of the bound classes, called by the module frame (module.cpp) in
// the fixed order.

#include <pybind11/pybind11.h>

// WaveformLvData, WaveformFlickerData, WaveformxyLvSample (registered before MeasData).
void bind_waveform_samples(pybind11::module_& m);
// MeasData, MeasDataBoth.
void bind_meas_records(pybind11::module_& m);
// WaveformData, WaveformxyLvData, JEITAResult (registered after MeasDataBoth).
void bind_waveform_records(pybind11::module_& m);
// _constants (a plain dict, after the classes).
void bind_constants(pybind11::module_& m);
// tkOrvex (registered last).
void bind_device(pybind11::module_& m);
