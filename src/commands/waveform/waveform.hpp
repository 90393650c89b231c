#pragma once
// The waveform measurements over a link: luminance waveform (measure_waveform.cpp), colour
// waveform (measure_waveform_xylv.cpp) and JEITA at a chosen resolution (measure_jeita.cpp).

#include "link/link.hpp"
#include "records/waveform_records.hpp"

namespace orvex::waveform {

bool MeasureWaveForm(Link& link, int N, int M, WaveformData* record);
bool MeasureWaveformWithxyLv(Link& link, int N, int M, WaveformxyLvData* record);
bool MeasureJEITAByFreqResolution(Link& link, double resolution, JEITAResult* record);

}  // namespace orvex::waveform
