#pragma once
// Matrix arguments: a numpy array or nested sequence of real numbers, converted to a dense
// double matrix. numpy would also cast strings, complex numbers and objects to double; those
// are refused here so that a wrong argument fails with TypeError before anything is sent.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string_view>

namespace orvex_py {

struct RealMatrix {
    Eigen::MatrixXd value;
};

}  // namespace orvex_py

namespace pybind11::detail {

template <>
struct type_caster<orvex_py::RealMatrix> {
    using Inner = make_caster<Eigen::MatrixXd>;
    PYBIND11_TYPE_CASTER(orvex_py::RealMatrix, Inner::name);

    bool load(handle src, bool convert) {
        if (!src || src.is_none()) return false;
        if (!convert && !isinstance<array_t<double>>(src)) return false;
        const array buf = array::ensure(src);
        if (!buf) return false;
        // b: bool, i: signed, u: unsigned, f: floating point.
        if (std::string_view("biuf").find(buf.dtype().kind()) == std::string_view::npos) {
            return false;
        }
        Inner inner;
        if (!inner.load(buf, convert)) return false;
        value.value = std::move(cast_op<Eigen::MatrixXd&&>(std::move(inner)));
        return true;
    }
};

}  // namespace pybind11::detail
