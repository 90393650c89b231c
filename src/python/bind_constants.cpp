// Module attribute _constants: the protocol facts the Python layer reads instead of keeping
// copies. Private by its name, so the stub leaves it out.

#include <pybind11/pybind11.h>

#include "link/protocol.hpp"
#include "python/bindings.hpp"
#include "waveform/replies.hpp"

namespace py = pybind11;

void bind_constants(py::module_& m) {
    py::dict modes;
    for (const orvex::NamedMeasureMode& mode : orvex::kMeasureModeNames) {
        modes[py::str(mode.name.data(), mode.name.size())] = int(mode.mode);
    }
    py::list codes;
    for (const orvex::JEITAResolutionRow& row : orvex::kJEITAResolutionCodes) {
        codes.append(py::make_tuple(row.below, row.code));
    }
    py::dict constants;
    constants["measure_modes"] = modes;
    constants["direct_clock_rate"] = orvex::kDirectClockRate;
    constants["block_clock_rate"] = orvex::kBlockClockRate;
    constants["jeita_resolution_codes"] = py::tuple(codes);
    constants["max_waveform_reply_bytes"] = orvex::kWaveLongReplySize;
    m.attr("_constants") = constants;
}
