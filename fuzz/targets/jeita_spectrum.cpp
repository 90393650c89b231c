// JEITA spectrum: the input bytes are the grid (start, stop, interval) and the samples,
// eight bytes per double as they lie in memory, so every value (NaN, infinities,
// subnormals) can occur.

#include <cstring>
#include <string>
#include <vector>

#include "dsp/jeita_spectrum.hpp"
#include "harness.hpp"

using namespace orvex;

namespace {

double Take(const std::uint8_t*& data, std::size_t& size) {
    double value = 0.0;
    const std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses between the count as given and the largest power of two in
    // it, so that most inputs reach the transform.
    const bool exactCount = data[0] & 1;
    ++data;
    --size;

    JEITAResult record{};
    record.FreqStart = Take(data, size);
    record.FreqStop = Take(data, size);
    record.FreqInterval = Take(data, size);

    std::vector<double> samples;
    while (size > 0) samples.push_back(Take(data, size));
    if (!exactCount && !samples.empty()) {
        std::size_t n = 1;
        while (n * 2 <= samples.size()) n *= 2;
        samples.resize(n);
    }

    std::string message;
    // No text is converted here: any exception is a finding.
    const bool done = ComputeJEITASpectrum(samples, record, message);
    if (done) {
        FUZZ_CHECK(record.FreqResultLen >= 0);
        FUZZ_CHECK(std::size_t(record.FreqResultLen) <= record.FreqResult.size());
        FUZZ_CHECK(message.empty());
    } else {
        FUZZ_CHECK(!message.empty());
        FUZZ_CHECK(record.FreqResultLen == 0);
    }
    return 0;
}
