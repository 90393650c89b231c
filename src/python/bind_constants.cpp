// Module attribute _constants: the protocol facts the Python layer reads instead of keeping
// copies. Private by its name, so the stub leaves it out.

#include <pybind11/pybind11.h>

#include "commands/measure/measure.hpp"
#include "commands/waveform/replies.hpp"
#include "commands/waveform/sampling.hpp"
#include "link/protocol.hpp"
#include "python/bindings.hpp"

namespace py = pybind11;

void bind_constants(py::module_& m) {
    py::dict modes;
    for (const orvex::NamedMeasureMode& mode : orvex::kMeasureModeNames) {
        modes[py::str(mode.name.data(), mode.name.size())] = int(mode.mode);
    }
    py::list codes;
    for (const orvex::waveform::JEITAResolutionRow& row : orvex::waveform::kJEITAResolutionCodes) {
        codes.append(py::make_tuple(row.below, row.code));
    }
    py::dict constants;
    constants["measure_modes"] = modes;
    constants["direct_clock_rate"] = orvex::waveform::kDirectClockRate;
    constants["block_clock_rate"] = orvex::waveform::kBlockClockRate;
    constants["jeita_resolution_codes"] = py::tuple(codes);
    constants["max_waveform_reply_bytes"] = orvex::waveform::kWaveLongReplySize;
    // Without their CR, as SendRecvCommand takes them.
    const auto command = [](std::string_view cmd, std::size_t size) {
        return py::make_tuple(py::str(cmd.data(), cmd.size() - 1), size);
    };
    constants["measuring_commands"] =
        py::make_tuple(command(orvex::measure::kMeasureCommand, orvex::measure::kMeasureReply),
                       command(orvex::measure::kJeitaCommand, orvex::measure::kJeitaReply));
    m.attr("_constants") = constants;
}
