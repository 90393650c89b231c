#include <pybind11/pybind11.h>

#include "bind_waveform_records.hpp"

namespace py = pybind11;

PYBIND11_MODULE(pyORVEX_cpp, m, py::multiple_interpreters::not_supported()) {
    bind_waveform_samples(m);
    bind_waveform_records(m);
}
