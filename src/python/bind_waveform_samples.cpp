// Python classes WaveformLvData, WaveformFlickerData and WaveformxyLvSample: the entries of
// the waveform records' lists.

#include "python/bindings.hpp"

#include "python/record_helpers.hpp"
#include "records/waveform_records.hpp"

namespace py = pybind11;
using namespace orvex;
using orvex_py::Fixed;

void bind_waveform_samples(py::module_& m) {
    py::class_<WaveformLvData>(m, "WaveformLvData",
                               "WaveformLvData: Single Lv/time/weightedLv sample.")
        .def(py::init<>())
        .def_readwrite("time", &WaveformLvData::time)
        .def_readwrite("Lv", &WaveformLvData::Lv)
        .def_readwrite("weightedLv", &WaveformLvData::weightedLv)
        .def("__repr__", [](const WaveformLvData& s) {
            return "<WaveformLvData time=" + Fixed(s.time) + " Lv=" + Fixed(s.Lv) +
                   " weightedLv=" + Fixed(s.weightedLv) + ">";
        });

    py::class_<WaveformFlickerData>(m, "WaveformFlickerData",
                                    "WaveformFlickerData: Single freq/flicker sample.")
        .def(py::init<>())
        .def_readwrite("freq", &WaveformFlickerData::freq)
        .def_readwrite("flicker", &WaveformFlickerData::flicker)
        .def("__repr__", [](const WaveformFlickerData& s) {
            return "<WaveformFlickerData freq=" + Fixed(s.freq) + " flicker=" + Fixed(s.flicker) +
                   ">";
        });

    py::class_<WaveformxyLvSample>(m, "WaveformxyLvSample",
                                   "WaveformxyLvSample: Single xyLv sample with XYZ values.")
        .def(py::init<>())
        .def_readwrite("time", &WaveformxyLvSample::time)
        .def_readwrite("x", &WaveformxyLvSample::x)
        .def_readwrite("y", &WaveformxyLvSample::y)
        .def_readwrite("Lv", &WaveformxyLvSample::Lv)
        .def_readwrite("X", &WaveformxyLvSample::X)
        .def_readwrite("Y", &WaveformxyLvSample::Y)
        .def_readwrite("Z", &WaveformxyLvSample::Z)
        .def("__repr__", [](const WaveformxyLvSample& s) {
            return "<WaveformxyLvSample time=" + Fixed(s.time) + " x=" + Fixed(s.x) +
                   " y=" + Fixed(s.y) + " Lv=" + Fixed(s.Lv) + " X=" + Fixed(s.X) +
                   " Y=" + Fixed(s.Y) + " Z=" + Fixed(s.Z) + ">";
        });
}
