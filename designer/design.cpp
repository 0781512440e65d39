/*
 * Turns a frequency range into a row of gammatone bands and each band into a pole and an input
 * factor. The functions keep no state and are meant to be called in order: argument_fault first,
 * since the later ones rely on the ranges it checks, then band_range and too_many_bands, then
 * center_frequencies into a buffer sized from that range. After that, band_design and band_fault
 * run once for each frequency.
 */
#include "design.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kErbMinHz = 24.7;
constexpr double kEarQ = 9.26449;
const double kErbScaleHz = kErbMinHz * kEarQ;

// Kept in double because the argument reaches 2 * 39 = 78 at order 40, far past what an integer
// type holds. Returns 1 for 0 and 1.
double factorial(uint32_t n) {
  double product = 1.0;
  for (uint32_t j = 2; j <= n; ++j) product *= j;
  return product;
}

// The frequency of band k; band 0 is f_base itself, not its round trip through the scale.
double band_frequency(double f_base, double step, double k) {
  // A k of -0.0, which band_range can pass, also compares equal to 0 and gives f_base.
  return k == 0 ? f_base : frequency_of_erb_number(erb_number(f_base) + k * step);
}

}  // namespace

ArgumentFault argument_fault(double fs, double f_low, double f_base, double f_high,
                             double bands_per_erb, double gamma_order, double bandwidth_factor) {
  // Written as a negated condition because comparisons with NaN are false, so NaN ends up as a
  // fault.
  if (!(fs > 0 && std::isfinite(fs))) return ArgumentFault::kSamplingRate;
  if (!(0 < f_low && f_low <= f_base && f_base <= f_high && f_high < fs / 2))
    return ArgumentFault::kFrequencies;
  if (!(bands_per_erb > 0 && bands_per_erb <= kMaxBandsPerErb)) return ArgumentFault::kBandsPerErb;
  if (!(gamma_order >= 1 && gamma_order <= kMaxOrder && std::floor(gamma_order) == gamma_order))
    return ArgumentFault::kGammaOrder;
  if (!(bandwidth_factor > 0 && std::isfinite(bandwidth_factor)))
    return ArgumentFault::kBandwidthFactor;
  return ArgumentFault::kNone;
}

bool too_many_bands(BandRange range) {
  // Tests below + 1 + above > kMaxBands without forming the sum. The first comparison keeps the
  // subtraction from wrapping. With 40000 below, 59999 above is accepted (100000 bands) and 60000
  // is refused.
  return range.below >= kMaxBands || range.above >= kMaxBands - range.below;
}

double erb_hz(double f) { return kErbMinHz + f / kEarQ; }

double erb_number(double f) { return kEarQ * std::log(1.0 + f / kErbScaleHz); }

double frequency_of_erb_number(double e) { return (std::exp(e / kEarQ) - 1.0) * kErbScaleHz; }

BandRange band_range(double f_low, double f_base, double f_high, double bands_per_erb) {
  const double step = 1.0 / bands_per_erb;
  const double e_base = erb_number(f_base);
  BandRange range;
  range.below = static_cast<uint64_t>(std::floor((e_base - erb_number(f_low)) / step));
  range.above = static_cast<uint64_t>(std::floor((erb_number(f_high) - e_base) / step));
  // The floors can be one off either way after rounding; settle on the computed frequencies.
  auto below_at = [&](uint64_t n) { return band_frequency(f_base, step, -static_cast<double>(n)); };
  // Uses the same band_frequency call as center_frequencies, so the ends settled here are exactly
  // the values written later.
  auto above_at = [&](uint64_t n) { return band_frequency(f_base, step, static_cast<double>(n)); };
  while (range.below > 0 && below_at(range.below) < f_low) --range.below;
  while (below_at(range.below + 1) >= f_low) ++range.below;
  while (range.above > 0 && above_at(range.above) > f_high) --range.above;
  while (above_at(range.above + 1) <= f_high) ++range.above;
  return range;
}

void center_frequencies(double f_base, double bands_per_erb, BandRange range, double* fc) {
  const double step = 1.0 / bands_per_erb;
  const uint64_t bands = range.below + 1 + range.above;
  // Both operands become double before the subtraction, since unsigned values would wrap for bands
  // under f_base. With 12 below, i = 0 is step -12 and i = 12 is f_base.
  for (uint64_t i = 0; i < bands; ++i)
    fc[i] = band_frequency(f_base, step, static_cast<double>(i) - static_cast<double>(range.below));
}

void band_design(double fs, double fc, uint32_t order, double bandwidth_factor, double* coef_re,
                 double* coef_im, double* norm) {
  const uint32_t n = order - 1;
  const double n_factorial = factorial(n);
  // For order 4, n = 3 and a = pi * 720 / 64 / 36, about 0.982. At 1000 Hz and 16000 Hz sampling,
  // b is then about 135 Hz and lambda about 0.948.
  const double a = kPi * factorial(2 * n) * std::ldexp(1.0, -2 * static_cast<int>(n)) /
                   (n_factorial * n_factorial);
  const double b = bandwidth_factor * erb_hz(fc) / a;
  const double lambda = std::exp(-2.0 * kPi * b / fs);
  const double theta = 2.0 * kPi * fc / fs;
  *coef_re = lambda * std::cos(theta);
  *coef_im = lambda * std::sin(theta);
  double power = 1.0;
  for (uint32_t s = 0; s < order; ++s) power *= 1.0 - lambda;
  *norm = 2.0 * power;
}

BandFault band_fault(double coef_re, double coef_im, double norm) {
  // Has to come first: a NaN factor would otherwise be reported as kNoGain.
  if (!std::isfinite(coef_re) || !std::isfinite(coef_im) || !std::isfinite(norm))
    return BandFault::kNotFinite;
  if (!(norm > 0)) return BandFault::kNoGain;
  if (!(coef_re * coef_re + coef_im * coef_im >= kMinSquaredPoleMagnitude))
    return BandFault::kPoleTooSmall;
  return BandFault::kNone;
}
