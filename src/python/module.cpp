// Module frame: registers the classes in their fixed order, tkOrvex last.

#include <pybind11/pybind11.h>

#include "python/bindings.hpp"

namespace py = pybind11;

PYBIND11_MODULE(pyORVEX_cpp, m, py::multiple_interpreters::not_supported()) {
    bind_waveform_samples(m);
    bind_meas_records(m);
    bind_waveform_records(m);
    bind_device(m);
    bind_constants(m);
}
