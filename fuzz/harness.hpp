#pragma once
// Shared pieces of the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The conversions that are allowed to throw on instrument text (std::stoi, std::stod,
// std::stof) throw these two; they reach Python as ValueError and IndexError. Anything
// else escaping a reader is a finding, and so is a broken invariant.
template <class F>
void AllowConversionErrors(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::fuzz::Fail(#cond, __FILE__, __LINE__))
