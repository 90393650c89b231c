#include "dsp/real_dft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace orvex {

namespace {

// Relative cost per element of one transform of length n as Eigen's FFT runs
// it: it splits off factors 4, 2, 3, 5, 7, ... and a stage of radix p costs
// about one unit for p <= 5 (dedicated butterflies) and p units otherwise.
double DirectCost(std::size_t n) {
    double cost = 0.0;
    std::size_t p = 4;
    while (n > 1) {
        while (n % p != 0) {
            p = (p == 4) ? 2 : (p == 2) ? 3 : p + 2;
            if (p * p > n) p = n;
        }
        n /= p;
        cost += (p <= 5) ? 1.0 : static_cast<double>(p);
    }
    return cost;
}

// Smallest length >= n whose only prime factors are 2, 3 and 5: Eigen's FFT
// has dedicated butterflies for them, and such lengths lie much closer
// above 2N - 1 than the next power of two (99,997 -> 100,000, not 131,072).
std::size_t SmoothLength(std::size_t n) {
    std::size_t best = std::bit_ceil(n);
    for (std::size_t p5 = 1; p5 < best; p5 *= 5) {
        for (std::size_t p35 = p5; p35 < best; p35 *= 3) {
            std::size_t candidate = p35;
            while (candidate < n) candidate *= 2;
            best = std::min(best, candidate);
        }
    }
    return best;
}

// Same units for the chirp path: five transforms of the smooth length m
// (about log4 m radix-4 stages each) for a series of length n = 2N. Timed
// against Eigen at n = 966 and n near 100,000, the two paths break even
// where these estimates meet.
double ChirpCost(std::size_t n) {
    const std::size_t m = SmoothLength(n - 1);  // >= 2N - 1 for N = n/2
    const double stages = std::log2(static_cast<double>(m)) / 2.0;
    return 5.0 * stages * static_cast<double>(m) / static_cast<double>(n);
}

}  // namespace

bool EvenRealDft::DirectIsFast(std::size_t n) {
    constexpr std::size_t kTiny = 64;  // either path is instant; keep Eigen's
    return n <= kTiny || DirectCost(n) <= ChirpCost(n);
}

EvenRealDft::EvenRealDft(std::size_t n, Path path)
    : n_(n), chirp_(path == Path::Chirp || (path == Path::Automatic && !DirectIsFast(n))) {
    if (n_ == 0 || n_ % 2 != 0) throw std::invalid_argument("EvenRealDft needs an even length");
    if (!chirp_) return;

    const std::size_t half = n_ / 2;
    m_ = SmoothLength(std::max<std::size_t>(2, 2 * half - 1));  // Eigen needs 2 or more

    // k^2 taken modulo 2N keeps the chirp's angle small and exact.
    chirp_w_.resize(half);
    const std::uint64_t period = 2 * static_cast<std::uint64_t>(half);
    for (std::size_t k = 0; k < half; ++k) {
        const std::uint64_t k2 = (static_cast<std::uint64_t>(k) * k) % period;
        const double angle =
            -std::numbers::pi * static_cast<double>(k2) / static_cast<double>(half);
        chirp_w_[k] = {std::cos(angle), std::sin(angle)};
    }

    std::vector<Complex> b(m_);
    b[0] = std::conj(chirp_w_[0]);
    for (std::size_t k = 1; k < half; ++k) b[k] = b[m_ - k] = std::conj(chirp_w_[k]);
    ConvolutionFFT(b);
    const double scale = 1.0 / static_cast<double>(m_);
    for (auto& v : b) v *= scale;
    filter_ = std::move(b);

    twiddle_.resize(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        const double angle = -kTwoPi * static_cast<double>(k) / static_cast<double>(n_);
        twiddle_[k] = {std::cos(angle), std::sin(angle)};
    }
}

void EvenRealDft::ConvolutionFFT(std::vector<Complex>& buf) {
    scratch_.resize(buf.size());
    fft_.fwd(scratch_.data(), buf.data(), static_cast<Eigen::DenseIndex>(buf.size()));
    buf.swap(scratch_);
}

// Bluestein: X[k] = w[k] * sum_j (z[j] w[j]) conj(w[k - j]), the sum being a
// circular convolution of length m done with Eigen's transforms.
void EvenRealDft::ChirpForward(std::vector<Complex>& z) {
    const std::size_t half = z.size();
    std::vector<Complex> a(m_);
    for (std::size_t j = 0; j < half; ++j) a[j] = Mul(z[j], chirp_w_[j]);
    ConvolutionFFT(a);
    // Inverse by conjugation, so a single forward plan serves all transforms.
    for (std::size_t i = 0; i < m_; ++i) a[i] = std::conj(Mul(a[i], filter_[i]));
    ConvolutionFFT(a);
    for (std::size_t k = 0; k < half; ++k) z[k] = Mul(std::conj(a[k]), chirp_w_[k]);
}

std::vector<Complex> EvenRealDft::Forward(std::span<const double> x) {
    if (x.size() != n_) throw std::invalid_argument("EvenRealDft::Forward: wrong length");
    const std::size_t half = n_ / 2;
    if (!chirp_) {
        std::vector<Complex> c(x.begin(), x.end());
        std::vector<Complex> spectrum;
        fft_.fwd(spectrum, c);
        spectrum.resize(half + 1);
        return spectrum;
    }

    // Even samples as real parts, odd ones as imaginary parts: one complex
    // transform of half the length, then split into the two real spectra.
    std::vector<Complex> z(half);
    for (std::size_t j = 0; j < half; ++j) z[j] = {x[2 * j], x[2 * j + 1]};
    ChirpForward(z);

    std::vector<Complex> spectrum(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        const Complex zk = z[k % half];
        const Complex znk = std::conj(z[(half - k) % half]);
        const Complex even = 0.5 * (zk + znk);
        const Complex d = zk - znk;
        const Complex odd(0.5 * d.imag(), -0.5 * d.real());  // (zk - znk) / 2i
        spectrum[k] = even + Mul(twiddle_[k], odd);
    }
    return spectrum;
}

std::vector<double> EvenRealDft::Inverse(std::span<const Complex> half_spectrum) {
    const std::size_t half = n_ / 2;
    if (half_spectrum.size() != half + 1) {
        throw std::invalid_argument("EvenRealDft::Inverse: needs n/2 + 1 lines");
    }
    if (!chirp_) {
        // Eigen's real inverse reads only lines 0 .. n/2 of a full-length spectrum.
        std::vector<Complex> full(n_);
        std::copy_n(half_spectrum.begin(), half + 1, full.begin());
        std::vector<double> y;
        fft_.inv(y, full);
        return y;
    }

    const auto line = [&](std::size_t k) {
        return (k == 0 || k == half) ? Complex(half_spectrum[k].real(), 0.0) : half_spectrum[k];
    };
    std::vector<Complex> z(half);
    for (std::size_t k = 0; k < half; ++k) {
        const Complex yk = line(k);
        const Complex ynk = std::conj(line(half - k));
        const Complex even = 0.5 * (yk + ynk);
        const Complex odd = Mul(0.5 * (yk - ynk), std::conj(twiddle_[k]));
        z[k] = std::conj(even + Complex(-odd.imag(), odd.real()));  // even + i odd
    }
    ChirpForward(z);  // conj(DFT(conj Z)) is the unscaled inverse

    std::vector<double> y(n_);
    const double scale = 1.0 / static_cast<double>(half);
    for (std::size_t j = 0; j < half; ++j) {
        y[2 * j] = z[j].real() * scale;
        y[2 * j + 1] = -z[j].imag() * scale;
    }
    return y;
}

}  // namespace orvex
