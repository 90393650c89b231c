#pragma once
// Conversions shared by the record bindings: the "%f" text of representations and the
// ErrorCode text property.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/text.hpp"

namespace orvex_py {

// printf "%f" of the value (a float widened to double); 512 bytes hold any double.
inline std::string Fixed(double value) {
    char buf[512];
    const int len = std::snprintf(buf, sizeof buf, "%f", value);
    if (len < 0) return {};
    return {buf, std::min(static_cast<std::size_t>(len), sizeof buf - 1)};
}

// ErrorCode as a str property over the record's fixed-size text field: reading stops at the
// first NUL, writing cuts to the field and zero-fills the rest.
template <class Record, class... Doc>
void DefErrorCode(pybind11::class_<Record>& cls, const Doc&... doc) {
    cls.def_property(
        "ErrorCode", [](const Record& r) { return std::string(orvex::GetText(r.ErrorCode)); },
        [](Record& r, const std::string& text) { orvex::SetText(r.ErrorCode, text); }, doc...);
}

}  // namespace orvex_py
