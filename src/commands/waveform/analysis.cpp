#include "commands/waveform/analysis.hpp"

#include <stdexcept>
#include <vector>

#include "dsp/flicker.hpp"
#include "dsp/weighting.hpp"

namespace orvex::waveform {

void AnalyzeWaveform(std::span<const std::string> sampleTexts, std::int32_t baseRate,
                     std::int32_t interval, WaveformData& record) {
    if (interval < 1 || baseRate < 1) {
        throw std::invalid_argument("waveform analysis needs a positive base rate and interval");
    }

    // The evaluation sees the full precision of the texts, not the stored floats.
    std::vector<double> series;
    series.reserve(sampleTexts.size());
    for (const std::string& text : sampleTexts) series.push_back(std::stod(text));

    // The exact rate (3000 / 7 = 428.57...), as the time stamps use: a truncated one
    // would put every line, and the peak frequency, low whenever M does not divide R.
    const double evaluationRate = static_cast<double>(baseRate) / interval;
    StoreFlickerSpectrum(series, evaluationRate, record);

    const std::size_t n = sampleTexts.size();
    if (!WeightingApplies(n)) return;

    std::vector<float> values;
    values.reserve(n);
    for (const std::string& text : sampleTexts) values.push_back(std::stof(text));
    const std::vector<float> weighted = ComputeWeightedLv(values, evaluationRate);
    EnsureLvCapacity(record, n);
    for (std::size_t i = 0; i < n; ++i) (*record.LvDatas)[i].weightedLv = weighted[i];
}

}  // namespace orvex::waveform
