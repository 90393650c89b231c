#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <unsupported/Eigen/FFT>

#include "dsp/dsp_math.hpp"

namespace orvex {

// DFT of a real series of any even length n > 0 and its inverse, O(n log n)
// for every such n. Eigen's FFT serves directly when n factors into small
// primes; for a large prime factor its generic butterfly is O(n p), so the
// transform runs as Bluestein's chirp-z over a length with factors 2, 3, 5.
class EvenRealDft {
public:
    using Complex = orvex::Complex;
    enum class Path { Automatic, Direct, Chirp };

    // std::invalid_argument for n = 0 or odd n, and for inputs of the wrong length.
    explicit EvenRealDft(std::size_t n, Path path = Path::Automatic);

    std::size_t size() const { return n_; }
    bool UsesChirp() const { return chirp_; }

    // Lines 0 .. n/2 of X[k] = sum x[j] exp(-2 pi i j k / n), unscaled.
    std::vector<Complex> Forward(std::span<const double> x);

    // The n real values y[j] = (1/n) (Re Y[0] + (-1)^j Re Y[n/2]
    //   + 2 sum_{k=1}^{n/2-1} Re(Y[k] exp(2 pi i j k / n))) from the n/2 + 1
    // lines Y[0 .. n/2]; the imaginary parts of Y[0] and Y[n/2] do not enter.
    std::vector<double> Inverse(std::span<const Complex> half);

    // Whether Eigen's own factorisation handles n in O(n log n) time.
    static bool DirectIsFast(std::size_t n);

private:
    void ChirpForward(std::vector<Complex>& z);      // in place, length n/2
    void ConvolutionFFT(std::vector<Complex>& buf);  // forward, length m, in place

    std::size_t n_;
    bool chirp_;
    Eigen::FFT<double> fft_;
    // Bluestein state for the half length N = n/2 (empty on the direct path).
    std::size_t m_ = 0;             // convolution length >= 2N - 1, factors 2, 3, 5
    std::vector<Complex> chirp_w_;  // exp(-pi i k^2 / N)
    std::vector<Complex> filter_;   // spectrum of the conjugate chirp, pre-scaled 1/m
    std::vector<Complex> twiddle_;  // exp(-2 pi i k / n), k = 0 .. N
    std::vector<Complex> scratch_;
};

}  // namespace orvex
