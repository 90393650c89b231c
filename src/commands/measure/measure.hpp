#pragma once
// Spot and dual-sensor measurement over a link.

#include <cstddef>
#include <string_view>

#include "link/link.hpp"
#include "records/meas_records.hpp"

namespace orvex::measure {

// The measuring commands and their reply buffers; the Python layer reads them to take a
// reading with a longer wait through its own exchange.
inline constexpr std::string_view kMeasureCommand = "MES,1\r";
inline constexpr std::string_view kJeitaCommand = "JAD\r";
inline constexpr std::size_t kMeasureReply = 200;
inline constexpr std::size_t kJeitaReply = 1024;

// In measure mode -1 mode 0 is set first; mode 8 reads the JEITA values.
MeasData Measure(Link& link);
bool SwitchInnerOuterSensor(Link& link, int position);
// -1 when the instrument does not accept the query.
int GetCurrentSensorPosition(Link& link);
// Both sensors at once (modes 0, 1 and 7); the sensor position found is restored.
MeasDataBoth MeasureBoth(Link& link);

}  // namespace orvex::measure
