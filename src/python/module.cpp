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
#include "python/real_matrix.hpp"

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

int CalibrationDevice(tkOrvex& dev, int channel, const char* name, orvex_py::RealMatrix target,
                      orvex_py::RealMatrix measured) {
    return dev.CalibrationDevice(channel, name, std::move(target.value), std::move(measured.value));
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
        .def("SetMeasureMode", &tkOrvex::SetMeasureMode, "Set measurement mode.")
        .def("GetLibVer", &tkOrvex::GetLibVer, "Get library version.")
        .def("Command", &tkOrvex::Command, "Send command to device.")
        .def("SendRecvCommand", &SendRecvCommand, py::arg("cmd"), py::arg("outbuflen"),
             py::arg("timeout"), "Send and receive command, returns (ret, response).")
        .def("CalibrationDevice", &CalibrationDevice, "Calibrate device.")
        .def("__repr__", &Repr, "String representation.");
}

}  // namespace

PYBIND11_MODULE(pyORVEX_cpp, m, py::multiple_interpreters::not_supported()) {
    bind_device(m);
}
