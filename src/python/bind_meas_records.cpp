// Python classes of the spot-measurement records.

#include "python/bindings.hpp"

#include <cstdio>
#include <iterator>
#include <string>

#include "common/text.hpp"
#include "python/record_helpers.hpp"
#include "records/meas_records.hpp"

namespace py = pybind11;
using orvex::MeasData;
using orvex::MeasDataBoth;
using orvex_py::Fixed;

namespace {

std::string MeasDataRepr(const MeasData& r) {
    return "<MeasData X=" + Fixed(r.X) + " Y=" + Fixed(r.Y) + " Z=" + Fixed(r.Z) +
           " x=" + Fixed(r.x) + " y=" + Fixed(r.y) + " Lv=" + Fixed(r.Lv) + " ErrorCode='" +
           std::string(orvex::GetText(r.ErrorCode)) + "'>";
}

std::string MeasDataBothRepr(const MeasDataBoth& r) {
    const MeasData inner = r.inner;
    const MeasData outer = r.outer;
    return "<MeasDataBoth inner=" + MeasDataRepr(inner) + " outer=" + MeasDataRepr(outer) +
           " dt=" + std::to_string(r.dt) + ">";
}

}  // namespace

void bind_meas_records(py::module_& m) {
    py::class_<MeasData> meas(m, "MeasData", "MeasData: Measurement result structure.");
    meas.def(py::init<>(), "Create a new MeasData instance.")
        .def_readwrite("X", &MeasData::X, "X tristimulus value.")
        .def_readwrite("Y", &MeasData::Y, "Y tristimulus value.")
        .def_readwrite("Z", &MeasData::Z, "Z tristimulus value.")
        .def_readwrite("x", &MeasData::x, "x chromaticity coordinate.")
        .def_readwrite("y", &MeasData::y, "y chromaticity coordinate.")
        .def_readwrite("Lv", &MeasData::Lv, "Luminance value.")
        .def_readwrite("R", &MeasData::R, "Red channel value.")
        .def_readwrite("G", &MeasData::G, "Green channel value.")
        .def_readwrite("B", &MeasData::B, "Blue channel value.")
        .def_readwrite("flicker", &MeasData::flicker, "Flicker value.")
        .def_readwrite("jeita", &MeasData::jeita, "Jeita value.")
        .def_readwrite("tcp", &MeasData::tcp, "TCP value.")
        .def_readwrite("duv", &MeasData::duv, "Duv value.")
        .def_readwrite("ud", &MeasData::ud, "ud coordinate.")
        .def_readwrite("vd", &MeasData::vd, "vd coordinate.")
        .def_readwrite("dt", &MeasData::dt, "dt value.")
        .def_readwrite("bRet", &MeasData::bRet, "Return status.");
    orvex_py::DefErrorCode(meas, "Error code string.");
    meas.def("__repr__", &MeasDataRepr);
    // Private: the names of the value fields the reply set, in field order.
    meas.def_property_readonly("_values_read", [](const MeasData& r) {
        static constexpr const char* kNames[] = {"X",     "Y",   "Z",   "x",  "y",
                                                 "Lv",    "R",   "G",   "B",  "flicker",
                                                 "jeita", "tcp", "duv", "ud", "vd"};
        py::list names;
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (r.valuesRead & (1u << i)) names.append(kNames[i]);
        }
        return py::tuple(names);
    });

    // def_readwrite on a record member: reading refers into the parent and keeps it alive
    // (reference_internal); assigning copies the whole record.
    py::class_<MeasDataBoth>(m, "MeasDataBoth",
                             "MeasDataBoth: Measurement result for both sensors.")
        .def(py::init<>())
        .def_readwrite("inner", &MeasDataBoth::inner)
        .def_readwrite("outer", &MeasDataBoth::outer)
        .def_readwrite("dt", &MeasDataBoth::dt)
        .def("__repr__", &MeasDataBothRepr);
}
