// Python classes WaveformData, WaveformxyLvData and JEITAResult.

#include "python/bindings.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/record_helpers.hpp"
#include "records/waveform_records.hpp"

namespace py = pybind11;
using namespace orvex;
using orvex_py::DefErrorCode;
using orvex_py::Fixed;

namespace {

// Reading gives new objects copied from the valid entries; writing converts
// the whole object first, so a bad item leaves the record unchanged.
template <class Record, class T>
void DefList(py::class_<Record>& cls, const char* name, SampleArray<T> Record::*array,
             std::int32_t Record::*count, std::size_t maxCopy, const char* doc) {
    cls.def_property(
        name,
        [array, count](const Record& r) -> py::object {
            const std::span<const T> entries = ValidEntries(r.*array, r.*count);
            return py::cast(std::vector<T>(entries.begin(), entries.end()));
        },
        [array, count, maxCopy](Record& r, const py::object& value) {
            const auto items = value.cast<std::vector<T>>();
            AssignList(r.*array, r.*count, std::span<const T>(items), maxCopy);
        },
        doc);
}

// One field of every entry, as a new one-dimensional array that the caller owns.
template <class T, class V>
py::array_t<V> Column(std::span<const T> entries, V T::*field) {
    py::array_t<V> out(static_cast<py::ssize_t>(entries.size()));
    V* dst = out.mutable_data();
    for (const T& entry : entries) *dst++ = entry.*field;
    return out;
}

template <class Record, class T>
void PutColumns(py::dict& out, const Record& r, const SampleArray<T> Record::*array,
                std::int32_t Record::*count,
                std::initializer_list<std::pair<const char*, float T::*>> fields) {
    const std::span<const T> entries = ValidEntries(r.*array, r.*count);
    for (const auto& [key, field] : fields) out[key] = Column(entries, field);
}

template <class Record>
void PutSpectrum(py::dict& out, const Record& r) {
    PutColumns(out, r, &Record::FlickerDatas, &Record::flickerLen,
               {{"freq", &WaveformFlickerData::freq}, {"flicker", &WaveformFlickerData::flicker}});
}

constexpr const char* kLvDatasDoc =
    "The lvLen samples; each read copies the whole list, so prefer arrays().";
constexpr const char* kSamplesDoc =
    "The sampleLen samples; each read copies the whole list, so prefer arrays().";
constexpr const char* kFlickerDatasDoc =
    "The flickerLen spectrum lines; each read copies the whole list, so prefer arrays().";
constexpr const char* kFreqResultDoc =
    "The FreqResultLen levels; each read copies the whole list, so prefer arrays().";

// The class of a waveform record with the header both kinds share, in their order: the
// flicker and luminance figures, the sample count, the spectrum count, the sample list
// (bound by defSamples), the spectrum lines and ErrorCode.
template <class Record, class DefSamples>
py::class_<Record> BindWaveformRecord(py::module_& m, const char* name, const char* doc,
                                      const char* countName, std::int32_t Record::*count,
                                      DefSamples defSamples) {
    py::class_<Record> cls(m, name, doc);
    cls.def(py::init<>())
        .def_readwrite("flicker_max", &Record::flicker_max)
        .def_readwrite("freq", &Record::freq)
        .def_readwrite("Lv_max", &Record::Lv_max)
        .def_readwrite("Lv_min", &Record::Lv_min)
        .def_readwrite("Lv_ave", &Record::Lv_ave)
        .def_readwrite(countName, count)
        .def_readwrite("flickerLen", &Record::flickerLen);
    defSamples(cls);
    DefList(cls, "FlickerDatas", &Record::FlickerDatas, &Record::flickerLen, kMaxListCopy,
            kFlickerDatasDoc);
    DefErrorCode(cls);
    return cls;
}

}  // namespace

void bind_waveform_records(py::module_& m) {
    auto waveform = BindWaveformRecord<WaveformData>(
        m, "WaveformData", "WaveformData: Waveform measurement data.", "lvLen",
        &WaveformData::lvLen, [](auto& cls) {
            DefList(cls, "LvDatas", &WaveformData::LvDatas, &WaveformData::lvLen, kMaxListCopy,
                    kLvDatasDoc);
        });
    waveform.def(
        "arrays",
        [](const WaveformData& r) {
            py::dict out;
            PutColumns(out, r, &WaveformData::LvDatas, &WaveformData::lvLen,
                       {{"time", &WaveformLvData::time},
                        {"Lv", &WaveformLvData::Lv},
                        {"weightedLv", &WaveformLvData::weightedLv}});
            PutSpectrum(out, r);
            return out;
        },
        "Arrays (float32): time, Lv, weightedLv (lvLen); freq, flicker (flickerLen).");
    waveform.def("__repr__", [](const WaveformData& r) {
        return "<WaveformData flicker_max=" + Fixed(r.flicker_max) + " freq=" + Fixed(r.freq) + ">";
    });

    auto xylv = BindWaveformRecord<WaveformxyLvData>(
        m, "WaveformxyLvData",
        "WaveformxyLvData: Waveform measurement data with xyLv and XYZ values.", "sampleLen",
        &WaveformxyLvData::sampleLen, [](auto& cls) {
            DefList(cls, "Samples", &WaveformxyLvData::Samples, &WaveformxyLvData::sampleLen,
                    kMaxSampleListCopy, kSamplesDoc);
        });
    xylv.def(
        "arrays",
        [](const WaveformxyLvData& r) {
            py::dict out;
            PutColumns(out, r, &WaveformxyLvData::Samples, &WaveformxyLvData::sampleLen,
                       {{"time", &WaveformxyLvSample::time},
                        {"x", &WaveformxyLvSample::x},
                        {"y", &WaveformxyLvSample::y},
                        {"Lv", &WaveformxyLvSample::Lv},
                        {"X", &WaveformxyLvSample::X},
                        {"Y", &WaveformxyLvSample::Y},
                        {"Z", &WaveformxyLvSample::Z}});
            PutSpectrum(out, r);
            return out;
        },
        "Arrays (float32): time, x, y, Lv, X, Y, Z (sampleLen); freq, flicker (flickerLen).");
    xylv.def("__repr__", [](const WaveformxyLvData& r) {
        return "<WaveformxyLvData flicker_max=" + Fixed(r.flicker_max) + " freq=" + Fixed(r.freq) +
               " sampleLen=" + std::to_string(r.sampleLen) + ">";
    });

    py::class_<JEITAResult> jeita(m, "JEITAResult", "JEITAResult: JEITA measurement result.");
    jeita.def(py::init<>())
        .def_readwrite("JEITA", &JEITAResult::JEITA)
        .def_readwrite("FreqInterval", &JEITAResult::FreqInterval)
        .def_readwrite("FreqStart", &JEITAResult::FreqStart)
        .def_readwrite("FreqStop", &JEITAResult::FreqStop)
        .def_readwrite("FreqResultLen", &JEITAResult::FreqResultLen);
    DefErrorCode(jeita);
    jeita.def_property(
        "FreqResult",
        [](const JEITAResult& r) {
            if (r.FreqResultLen < 0) {
                throw std::length_error("cannot create std::vector larger than max_size()");
            }
            py::list out;
            for (double v : ValidFreqResult(r)) out.append(v);
            return out;
        },
        [](JEITAResult& r, const py::object& value) {
            const auto values = value.cast<std::vector<double>>();
            AssignFreqResult(r, values);
        },
        kFreqResultDoc);
    jeita.def(
        "arrays",
        [](const JEITAResult& r) {
            const std::span<const double> levels = ValidFreqResult(r);
            py::array_t<double> level(static_cast<py::ssize_t>(levels.size()));
            py::array_t<double> freq(static_cast<py::ssize_t>(levels.size()));
            std::copy(levels.begin(), levels.end(), level.mutable_data());
            double* f = freq.mutable_data();
            for (std::size_t i = 0; i < levels.size(); ++i) {
                f[i] = r.FreqStart + static_cast<double>(i) * r.FreqInterval;
            }
            py::dict out;
            out["level"] = level;
            out["freq"] = freq;
            return out;
        },
        "Arrays (float64): level (FreqResultLen values), freq (FreqStart + i * FreqInterval).");
    jeita.def("__repr__", [](const JEITAResult& r) {
        return "<JEITAResult JEITA=" + Fixed(r.JEITA) +
               " FreqResultLen=" + std::to_string(r.FreqResultLen) + ">";
    });
}
