#pragma once
// Readers of the measuring replies: text in, record fields out. Pure, no I/O.

#include <string_view>

#include "records/meas_records.hpp"

namespace orvex::measure {

// Reads a number the way scanf's "%f" does (leading white space skipped, longest number
// prefix taken, the rest ignored). Returns false and leaves `value` unchanged when the
// text does not start with a number.
bool ScanFloat(std::string_view text, float& value);

// The reply to "MES,1" in measure mode `mode` (any mode but 8), as received. Fills the
// record's value fields, `bRet` and, on refusal, `ErrorCode`; `dt` is left alone.
void ReadSpotReply(std::string_view reply, int mode, MeasData& rec);

// The reply to "JAD" (measure mode 8), as received: `JeitaDatas`, `jeita`, `bRet`,
// `ErrorCode`.
void ReadJeitaReply(std::string_view reply, MeasData& rec);

// The two-line reply of a dual-sensor measurement in mode 0, 1 or 7: the first line goes
// to `outer`, the second to `inner`. Values are read as std::stod reads them, so a field
// without a number throws std::invalid_argument("stod") and one out of the double range
// std::out_of_range("stod"); fields read before the throw stay stored.
void ReadBothReply(std::string_view reply, int mode, MeasDataBoth& rec);

}  // namespace orvex::measure
