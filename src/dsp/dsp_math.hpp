#pragma once
// Arithmetic shared by the signal-processing code.

#include <cmath>
#include <complex>
#include <numbers>

namespace orvex {

using Complex = std::complex<double>;

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;  // exact: a doubling

// Plain (ac - bd, ad + bc): the library operator takes a slow NaN-recovery call on every
// product, and the transforms run it over whole padded lengths.
inline Complex Mul(const Complex& a, const Complex& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// |z|^2, written out.
inline double Power(const Complex& z) { return z.real() * z.real() + z.imag() * z.imag(); }

// A power ratio in decibels, and back.
inline double PowerDb(double ratio) { return 10.0 * std::log10(ratio); }
inline double DbToPower(double db) { return std::pow(10.0, db / 10.0); }

}  // namespace orvex
