// Test-only module: the pure computations of the core library, callable
// from the test suite with numpy arrays. Never installed.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/waveform/analysis.hpp"
#include "commands/waveform/sampling_time.hpp"
#include "dsp/fft.hpp"
#include "dsp/flicker.hpp"
#include "dsp/jeita_spectrum.hpp"
#include "dsp/real_dft.hpp"
#include "dsp/weighting.hpp"

namespace py = pybind11;
using namespace orvex;
using namespace orvex::waveform;

namespace {

template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T>
std::vector<T> ToVector(const Array<T>& a) {
    if (a.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
    return std::vector<T>(a.data(), a.data() + a.size());
}

template <class T>
Array<T> ToArray(const std::vector<T>& v) {
    Array<T> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

EvenRealDft::Path ParsePath(const std::string& path) {
    if (path == "auto") return EvenRealDft::Path::Automatic;
    if (path == "direct") return EvenRealDft::Path::Direct;
    if (path == "chirp") return EvenRealDft::Path::Chirp;
    throw std::invalid_argument("path must be 'auto', 'direct' or 'chirp'");
}

py::tuple Lines(const std::vector<WaveformFlickerData>& lines) {
    std::vector<float> freq, flicker;
    for (const auto& line : lines) {
        freq.push_back(line.freq);
        flicker.push_back(line.flicker);
    }
    return py::make_tuple(ToArray(freq), ToArray(flicker));
}

}  // namespace

PYBIND11_MODULE(_orvex_pure, m) {
    m.def("compute_fft", [](const Array<std::complex<double>>& x) {
        const auto in = ToVector(x);
        std::vector<std::complex<double>> out(in.size());
        ComputeFFT(in, out);
        return ToArray(out);
    });

    m.def("evaluate_flicker_spectrum", [](const Array<double>& samples, double rate) {
        const auto series = ToVector(samples);
        std::vector<WaveformFlickerData> lines;
        double flickerMax = -1.0, peak = -1.0;  // shows whether the call set them
        EvaluateFlickerSpectrum(series, lines, flickerMax, peak, rate);
        const py::tuple spectrum = Lines(lines);
        return py::make_tuple(spectrum[0], spectrum[1], flickerMax, peak);
    });

    m.def("weighting_table", [] {
        return ToArray(std::vector<float>(kWeightingTableDb.begin(), kWeightingTableDb.end()));
    });

    m.def("compute_weighted_lv", [](const Array<float>& x, double rate) {
        return ToArray(ComputeWeightedLv(ToVector(x), rate));
    });

    m.def("uses_chirp", [](std::size_t n) { return EvenRealDft(n).UsesChirp(); });

    m.def("real_dft_forward", [](const Array<double>& x, const std::string& path) {
        const auto series = ToVector(x);
        if (series.empty() || series.size() % 2 != 0) throw std::invalid_argument("even length");
        EvenRealDft dft(series.size(), ParsePath(path));
        return ToArray(dft.Forward(series));
    });

    m.def("real_dft_inverse",
          [](const Array<std::complex<double>>& half, std::size_t n, const std::string& path) {
              const auto lines = ToVector(half);
              if (n == 0 || n % 2 != 0 || lines.size() != n / 2 + 1) {
                  throw std::invalid_argument("need n/2 + 1 lines of an even n");
              }
              EvenRealDft dft(n, ParsePath(path));
              return ToArray(dft.Inverse(lines));
          });

    // Runs the analysis on a record whose arrays hold the given number of
    // entries (None: absent) and reports what it wrote.
    m.def(
        "analyze_waveform",
        [](const std::vector<std::string>& texts, std::int32_t baseRate, std::int32_t interval,
           std::optional<std::size_t> lvEntries, std::optional<std::size_t> flickerEntries) {
            WaveformData record;
            if (lvEntries) record.LvDatas.emplace(*lvEntries);
            if (flickerEntries) record.FlickerDatas.emplace(*flickerEntries);
            record.lvLen = static_cast<std::int32_t>(texts.size());
            AnalyzeWaveform(texts, baseRate, interval, record);

            std::vector<WaveformFlickerData> lines(
                record.FlickerDatas->begin(), record.FlickerDatas->begin() + record.flickerLen);
            std::vector<float> weighted;
            if (record.LvDatas) {
                for (const auto& s : *record.LvDatas) weighted.push_back(s.weightedLv);
            }
            py::dict out;
            out["flicker_max"] = record.flicker_max;
            out["freq"] = record.freq;
            out["flickerLen"] = record.flickerLen;
            out["lines"] = Lines(lines);
            out["flicker_entries"] = record.FlickerDatas->size();
            out["weightedLv"] = ToArray(weighted);
            return out;
        },
        py::arg("texts"), py::arg("base_rate"), py::arg("interval"),
        py::arg("lv_entries") = py::none(), py::arg("flicker_entries") = py::none());

    // Seconds spent in the analysis alone, for the benchmark.
    m.def("time_analysis", [](const std::vector<std::string>& texts, std::int32_t baseRate,
                              std::int32_t interval) {
        WaveformData record;
        record.LvDatas.emplace(texts.size());
        record.FlickerDatas.emplace(1);
        const auto start = std::chrono::steady_clock::now();
        AnalyzeWaveform(texts, baseRate, interval, record);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });

    m.def("jeita_spectrum",
          [](const Array<double>& samples, double freqStart, double freqStop, double freqInterval) {
              const auto series = ToVector(samples);
              JEITAResult record;
              record.FreqStart = freqStart;
              record.FreqStop = freqStop;
              record.FreqInterval = freqInterval;
              record.JEITA = -12345.0;  // shows whether the call wrote it
              std::string message;
              const bool ok = ComputeJEITASpectrum(series, record, message);
              py::dict out;
              out["ok"] = ok;
              out["message"] = message;
              out["JEITA"] = record.JEITA;
              out["FreqStop"] = record.FreqStop;
              out["FreqResultLen"] = record.FreqResultLen;
              out["FreqResult"] = ToArray(std::vector<double>(
                  record.FreqResult.begin(), record.FreqResult.begin() + record.FreqResultLen));
              return out;
          });

    m.def("jeita_table",
          [] { return ToArray(std::vector<float>(kJEITATableDb.begin(), kJEITATableDb.end())); });

    m.def("sampling_seconds", &SamplingSeconds);
    m.def("jeita_sampling_seconds", &JEITASamplingSeconds);
    m.def("sampling_timeout", &SamplingTimeout);
}
