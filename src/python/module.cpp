#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(pyORVEX_cpp, m, py::multiple_interpreters::not_supported()) {
    (void)m;
}
