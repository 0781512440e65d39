#include "modulation.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace model {

namespace {

constexpr double kPi = 3.14159265358979323846;

void check_fsample(double fsample) {
  if (!(fsample > 0) || !std::isfinite(fsample))
    throw std::invalid_argument("fsample must be positive and finite");
}

// pole = r*e^(i*theta), r = exp(-pi*bandwidth/fs), theta = 2*pi*centre/fs, gain = 1 - r.
ModulationFilter filter_at(double fsample, double centre_hz, double bandwidth_hz,
                           double frequency_hz) {
  const double r = std::exp(-kPi * bandwidth_hz / fsample);
  const double theta = 2.0 * kPi * centre_hz / fsample;
  return {frequency_hz,        bandwidth_hz, r * std::cos(theta),
          r * std::sin(theta), 1.0 - r,      frequency_hz > 10.0};
}

// Filter f over bands [first, bands) of `in`, into every bands*filters-th row of `out` from
// out[0]; the bands below first get NaN.
template <bool kMagnitude>
void run_filter(const ModulationFilter& f, size_t bands, size_t first, size_t filters, double* sr,
                double* si, const double* in, double* out, size_t samples) {
  const double pr = f.pole_re, pi = f.pole_im, g = f.gain;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (size_t n = 0; n < samples; ++n) {
    const double* x = in + n * bands;
    double* o = out + n * bands * filters;
    for (size_t k = 0; k < first; ++k) o[k] = nan;
    for (size_t k = first; k < bands; ++k) {
      const double yr = (pr * sr[k] - pi * si[k]) + g * x[k];
      const double yi = pr * si[k] + pi * sr[k];
      sr[k] = yr;
      si[k] = yi;
      o[k] = kMagnitude ? std::sqrt(yr * yr + yi * yi) : yr;
    }
  }
}

}  // namespace

ModulationLowpass::ModulationLowpass(double fsample, size_t bands) {
  check_fsample(fsample);
  pole_ = std::exp(-1.0 / (kTimeConstantS * fsample));
  gain_ = 1.0 - pole_;
  state_.assign(bands, 0.0);
}

void ModulationLowpass::process(const double* in, double* out, size_t samples) {
  const size_t bands = this->bands();
  double* const y = state_.data();
  for (size_t n = 0; n < samples; ++n) {
    const double* x = in + n * bands;
    double* o = out + n * bands;
    for (size_t k = 0; k < bands; ++k) {
      y[k] = pole_ * y[k] + gain_ * x[k];
      o[k] = y[k];
    }
  }
}

void ModulationLowpass::reset() { state_.assign(state_.size(), 0.0); }

std::complex<double> modulation_response(const ModulationFilter& f, double fsample, double f_hz) {
  const double w = 2.0 * kPi * f_hz / fsample;
  const double c = std::cos(w), s = std::sin(w);
  // d = 1 - pole*e^(-iw); response = gain / d = gain*conj(d) / |d|^2.
  const double d_re = 1.0 - (f.pole_re * c + f.pole_im * s);
  const double d_im = -(f.pole_im * c - f.pole_re * s);
  const double d2 = d_re * d_re + d_im * d_im;
  return {f.gain * d_re / d2, -(f.gain * d_im) / d2};
}

ModulationFilterbank::ModulationFilterbank(double fsample,
                                           const std::vector<double>& band_centers_hz)
    : fsample_(fsample) {
  check_fsample(fsample);
  if (band_centers_hz.empty())
    throw std::invalid_argument("the filterbank needs at least one band");
  for (size_t k = 0; k < band_centers_hz.size(); ++k) {
    const double fc = band_centers_hz[k];
    if (!(fc > 0) || !(fc < fsample / 2) || (k > 0 && !(fc > band_centers_hz[k - 1])))
      throw std::invalid_argument(
          "band_centers_hz must be positive, ascending and below fsample/2");
  }
  const double top = std::fmin(kMaxFrequencyHz, band_centers_hz.back() / 4);
  // The lowpass: centre 0 and bandwidth 5 Hz, so its passband is 0 to 2.5 Hz.
  design_.push_back(filter_at(fsample, 0.0, 5.0, 2.5));
  design_[0].bandwidth_hz = 2.5;
  for (double centre = 5.0; centre <= top;) {
    design_.push_back(filter_at(fsample, centre, centre <= 10.0 ? 5.0 : centre / 2, centre));
    centre = centre < 10.0 ? 10.0 : centre * 5.0 / 3.0;
  }
  const size_t bands = band_centers_hz.size();
  filters_per_band_.assign(bands, 1);
  first_band_.assign(design_.size(), bands);
  first_band_[0] = 0;
  for (size_t k = bands; k-- > 0;) {
    const double limit = std::fmin(kMaxFrequencyHz, band_centers_hz[k] / 4);
    for (size_t m = 1; m < design_.size() && design_[m].frequency_hz <= limit; ++m) {
      filters_per_band_[k] = m + 1;
      first_band_[m] = k;
    }
  }
  state_re_.assign(design_.size() * bands, 0.0);
  state_im_.assign(design_.size() * bands, 0.0);
}

void ModulationFilterbank::process(const double* in, double* out, size_t samples) {
  const size_t bands = this->bands(), filters = this->filters();
  for (size_t m = 0; m < filters; ++m) {
    const ModulationFilter& f = design_[m];
    // One instance per output kind, so each loop runs across the bands without a branch.
    (f.magnitude ? run_filter<true>
                 : run_filter<false>)(f, bands, first_band_[m], filters, &state_re_[m * bands],
                                      &state_im_[m * bands], in, out + m * bands, samples);
  }
}

void ModulationFilterbank::reset() {
  state_re_.assign(state_re_.size(), 0.0);
  state_im_.assign(state_im_.size(), 0.0);
}

}  // namespace model
