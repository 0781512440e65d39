// Design kernel of Morva_new: center frequencies on the ERB-number scale and the one-pole
// coefficient and input factor of each gammatone band, in double precision. Every operation is
// rounded by itself and evaluated in the order written below; that order is the contract.
//
//  ERB(f) = 24.7 + f / 9.26449                                   [Hz]
//  E(f)   = 9.26449 * log(1 + f / W),  W = 24.7 * 9.26449        (the ERB-number of f)
//  F(e)   = (exp(e / 9.26449) - 1) * W                           (the frequency of ERB-number e)
#ifndef DESIGNER_DESIGN_H
#define DESIGNER_DESIGN_H

#include <cstdint>

// Morva_new's checks of its arguments, in its order, each failing for NaN: FSAMPLE positive and
// finite; 0 < F_LOW <= F_BASE <= F_HIGH < FSAMPLE/2; BANDS_PER_ERB in (0, kMaxBandsPerErb];
// GAMMA_ORDER a whole number in [1, kMaxOrder]; BANDWIDTH_FACTOR positive and finite.
enum class ArgumentFault {
  kNone,
  kSamplingRate,
  kFrequencies,
  kBandsPerErb,
  kGammaOrder,
  kBandwidthFactor
};
constexpr double kMaxBandsPerErb = 1000;
constexpr double kMaxOrder = 40;
ArgumentFault argument_fault(double fs, double f_low, double f_base, double f_high,
                             double bands_per_erb, double gamma_order, double bandwidth_factor);

double erb_hz(double f);
double erb_number(double f);
double frequency_of_erb_number(double e);

// The bands of a layout: `below` bands under f_base, the one at f_base, `above` bands over it.
struct BandRange {
  uint64_t below = 0, above = 0;
};

// Band k (k from -below to above) sits at F(E(f_base) + k * (1 / bands_per_erb)), band 0 at
// exactly f_base. The range is the widest whose frequencies, computed that way, all lie in
// [f_low, f_high]. Needs 0 < f_low <= f_base <= f_high finite and bands_per_erb in (0, 1000],
// which bounds each count by about 7 million.
BandRange band_range(double f_low, double f_base, double f_high, double bands_per_erb);

// fc: written, ascending, [size: range.below + 1 + range.above].
// A layout of more than kMaxBands bands is refused.
constexpr uint64_t kMaxBands = 100000;
bool too_many_bands(BandRange range);

void center_frequencies(double f_base, double bands_per_erb, BandRange range, double* fc);

// One band of order `order` (>= 1) at fc, sampling rate fs, in this order:
//  a      = pi * (2n)! * 2^(-2n) / (n! * n!),  n = order - 1, factorials as running products
//  b      = bandwidth_factor * ERB(fc) / a
//  lambda = exp(-2 * pi * b / fs),  theta = 2 * pi * fc / fs
//  coef   = (lambda * cos(theta), lambda * sin(theta))
//  norm   = 2 * (1 - lambda)^order,  the power as a running product
// which gives the band g / (1 - c e^(-iw))^order a gain of 2 at fc.
void band_design(double fs, double fc, uint32_t order, double bandwidth_factor, double* coef_re,
                 double* coef_im, double* norm);

// Morva_run keeps each stage's state divided by c^(f+1) and takes the factors g / c^(p+1) from
// 128-row tables, which divide by |c^(p+1)|^2 down to |c^128|^2 = |c|^256. That stays a normal
// double while |c|^2 = coef_re^2 + coef_im^2 is at least 2^(-1022/128) (|c| >= 2^(-1022/256),
// about 0.0628); below it the tables lose precision, and below about 0.0546 they turn infinite.
constexpr double kMinSquaredPoleMagnitude = 0x1.02c9a3e778061p-8;

// Why a designed band cannot run, checked in this order: a coefficient or factor that is not
// finite, a factor that is not above 0 (the band would output nothing), or a pole whose squared
// magnitude, computed as coef_re*coef_re + coef_im*coef_im, lies below the bound above.
enum class BandFault { kNone, kNotFinite, kNoGain, kPoleTooSmall };
BandFault band_fault(double coef_re, double coef_im, double norm);

#endif
