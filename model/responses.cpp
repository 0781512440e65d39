#include "responses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace model {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The impulse response is filtered this many samples at a time while looking for the peak.
constexpr size_t kPeakBlock = 1024;

void check_fsample(double fsample) {
  if (!(fsample > 0) || !std::isfinite(fsample))
    throw std::invalid_argument("fsample must be positive and finite");
}

// g / (1 - c*e^(-iw))^order as g * (1 / d)^order, d = 1 - c*e^(-iw), 1/d = conj(d) / |d|^2.
std::complex<double> band_at(double c_re, double c_im, double g, uint32_t order, double w) {
  const double cw = std::cos(w), sw = std::sin(w);
  const double d_re = 1.0 - (c_re * cw + c_im * sw);
  const double d_im = -(c_im * cw - c_re * sw);
  const double d2 = d_re * d_re + d_im * d_im;
  const double inv_re = d_re / d2, inv_im = -d_im / d2;
  double p_re = inv_re, p_im = inv_im;
  for (uint32_t s = 1; s < order; ++s) {
    const double re = p_re * inv_re - p_im * inv_im;
    p_im = p_re * inv_im + p_im * inv_re;
    p_re = re;
  }
  return {g * p_re, g * p_im};
}

// |H_k|^2 at f_hz, from frequency_response's value.
double power_at(const Analyzer& a, size_t k, double fsample, double f_hz) {
  return std::norm(band_at(a.coef_re()[k], a.coef_im()[k], a.normalization_factors()[k], a.order(),
                           2.0 * kPi * f_hz / fsample));
}

// The distance in Hz from the centre at which |H|^2 falls to `half`, by bisection in
// (0, fsample/2] towards `side` (+1 or -1); NaN when it stays above.
double half_power_distance(const Analyzer& a, size_t k, double fsample, double centre_hz,
                           double half, double side) {
  double inside = 0, outside = fsample / 2;
  if (power_at(a, k, fsample, centre_hz + side * outside) >= half)
    return std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (inside + outside);
    if (mid == inside || mid == outside) break;
    (power_at(a, k, fsample, centre_hz + side * mid) >= half ? inside : outside) = mid;
  }
  return 0.5 * (inside + outside);
}

Analyzer fresh_copy(const Analyzer& a) {
  return Analyzer(Bank{a.order(), a.coef_re(), a.coef_im(), a.normalization_factors()});
}

}  // namespace

void frequency_response(const Analyzer& a, double fsample, const double* frequencies_hz,
                        size_t count, std::complex<double>* out) {
  check_fsample(fsample);
  for (size_t k = 0; k < a.bands(); ++k)
    for (size_t j = 0; j < count; ++j)
      out[k * count + j] = band_at(a.coef_re()[k], a.coef_im()[k], a.normalization_factors()[k],
                                   a.order(), 2.0 * kPi * frequencies_hz[j] / fsample);
}

std::vector<std::complex<double>> impulse_response(const Analyzer& a, size_t length) {
  Analyzer bank = fresh_copy(a);
  const size_t bands = a.bands();
  std::vector<double> impulse(length, 0.0), re(bands * length), im(bands * length);
  if (length > 0) impulse[0] = 1.0;
  bank.process(impulse.data(), length, re.data(), im.data());
  std::vector<std::complex<double>> rows(bands * length);
  for (size_t k = 0; k < bands; ++k)
    for (size_t n = 0; n < length; ++n)
      rows[k * length + n] = {re[k + n * bands], im[k + n * bands]};
  return rows;
}

std::vector<BandMeasures> band_measures(const Analyzer& a, double fsample) {
  check_fsample(fsample);
  const size_t bands = a.bands();
  const double order = a.order();
  std::vector<BandMeasures> measures(bands);
  // |h[n]| = g * binomial(n + order - 1, order - 1) * |c|^n grows while n < (|c|*order - 1) /
  // (1 - |c|), so its first peak lies before order / (1 - |c|).
  size_t peak_bound = 0;
  for (size_t k = 0; k < bands; ++k) {
    const double c_re = a.coef_re()[k], c_im = a.coef_im()[k];
    const double theta = std::atan2(c_im, c_re);
    BandMeasures& m = measures[k];
    m.center_hz = theta * fsample / (2.0 * kPi);
    const double top = power_at(a, k, fsample, m.center_hz), half = 0.5 * top;
    m.bandwidth_3db_hz = half_power_distance(a, k, fsample, m.center_hz, half, 1.0) +
                         half_power_distance(a, k, fsample, m.center_hz, half, -1.0);
    // The rectangle rule over the whole circle, exact for a periodic response to within its
    // aliasing, which at 64 points per half-power width lies far below rounding.
    const size_t points =
        std::isnan(m.bandwidth_3db_hz)
            ? size_t{1} << 16
            : std::max<size_t>(4096, std::ceil(64.0 * fsample / m.bandwidth_3db_hz));
    double sum = 0;
    for (size_t j = 0; j < points; ++j)
      sum += power_at(a, k, fsample, m.center_hz + fsample * double(j) / double(points));
    m.erb_hz = sum * (fsample / double(points)) / top;
    const double cw = std::cos(theta), sw = std::sin(theta);
    const double z_re = c_re * cw + c_im * sw, z_im = c_im * cw - c_re * sw;
    const double d_re = 1.0 - z_re, d_im = -z_im;
    const double z_over_d_re = (z_re * d_re + z_im * d_im) / (d_re * d_re + d_im * d_im);
    m.group_delay_s = order * z_over_d_re / fsample;
    const double radius = std::sqrt(c_re * c_re + c_im * c_im);
    peak_bound = std::max(peak_bound, size_t(std::ceil(order / (1.0 - radius))) + 2);
  }
  // The impulse response in blocks, each band's first largest |h[n]|^2 kept.
  Analyzer bank = fresh_copy(a);
  std::vector<double> input(kPeakBlock, 0.0), re(bands * kPeakBlock), im(bands * kPeakBlock);
  std::vector<double> largest(bands, -1.0);
  std::vector<size_t> at(bands, 0);
  input[0] = 1.0;
  for (size_t first = 0; first < peak_bound; first += kPeakBlock) {
    bank.process(input.data(), kPeakBlock, re.data(), im.data());
    input[0] = 0.0;
    for (size_t n = 0; n < kPeakBlock; ++n)
      for (size_t k = 0; k < bands; ++k) {
        const double re_kn = re[k + n * bands], im_kn = im[k + n * bands];
        const double power = re_kn * re_kn + im_kn * im_kn;
        if (power > largest[k]) {
          largest[k] = power;
          at[k] = first + n;
        }
      }
  }
  for (size_t k = 0; k < bands; ++k) measures[k].envelope_peak_s = double(at[k]) / fsample;
  return measures;
}

}  // namespace model
