// Module frame: registers the classes in their fixed order; tkOrvex last, its methods in
// the order of the method index. Binding code only converts and forwards.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/device.hpp"
#include "measure/records.hpp"

namespace py = pybind11;
using orvex::tkOrvex;

namespace {

py::tuple SendRecvCommand(tkOrvex& dev, const std::string& cmd, int outbuflen, int timeout) {
    if (outbuflen < 0) throw std::length_error("cannot create std::vector larger than max_size()");
    if (outbuflen == 0) return py::make_tuple(false, py::str(""));
    std::vector<char> out(std::size_t(outbuflen), '\0');
    const bool ret = dev.SendRecvCommand(cmd.c_str(), out.data(), outbuflen, timeout);
    return py::make_tuple(ret, py::str(std::string(out.data())));
}

std::string Repr(const tkOrvex& dev) {
    char text[64];
    std::snprintf(text, sizeof text, "<tkOrvex at 0x%" PRIxPTR ">",
                  reinterpret_cast<std::uintptr_t>(&dev));
    return text;
}

void bind_device(py::module_& m) {
    py::class_<tkOrvex>(m, "tkOrvex", "tkOrvex: Device control class.")
        .def(py::init<>(), "Create a new tkOrvex instance.")
        .def("Connect", &tkOrvex::Connect, "Connect to device.")
        .def("DisConnect", &tkOrvex::DisConnect, "Disconnect from device.")
        .def("IsOpen", &tkOrvex::IsOpen, "Check if device is open.")
        .def("Measure", &tkOrvex::Measure, "Perform measurement.")
        .def("SetMeasureMode", &tkOrvex::SetMeasureMode, "Set measurement mode.")
        .def("GetLibVer", &tkOrvex::GetLibVer, "Get library version.")
        .def("Command", &tkOrvex::Command, "Send command to device.")
        .def("SendRecvCommand", &SendRecvCommand, py::arg("cmd"), py::arg("outbuflen"),
             py::arg("timeout"), "Send and receive command, returns (ret, response).")
        .def("SwitchInnerOuterSensor", &tkOrvex::SwitchInnerOuterSensor,
             "Switch inner/outer sensor.")
        .def("GetCurrentSensorPosition", &tkOrvex::GetCurrentSensorPosition,
             "Get current sensor position.")
        .def("MeasureBoth", &tkOrvex::MeasureBoth, "Measure both sensors.")
        .def("__repr__", &Repr, "String representation.");
}

}  // namespace

void bind_meas_records(py::module_& m);  // bind_measure_records.cpp

PYBIND11_MODULE(pyORVEX_cpp, m, py::multiple_interpreters::not_supported()) {
    bind_meas_records(m);
    bind_device(m);
}
