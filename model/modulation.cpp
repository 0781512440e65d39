/*
 * Designs and runs two modulation stages: a one-pole smoother per band, and a bank of complex
 * one-pole filters per band. The filterbank's constructor does all the design work: it lays out
 * the filters up to the highest band's limit, finds the lowest band that has each, packs both into
 * recursions and picks a kernel for the band count. Processing then only hands those arrays and
 * the carried states to the kernel, so successive blocks continue one signal until a reset.
 */
#include "modulation.h"

#include <cmath>
#include <stdexcept>

namespace model {

namespace {

constexpr double kPi = 3.14159265358979323846;

void check_fsample(double fsample) {
  // The negated comparison also rejects NaN, for which fsample > 0 is false.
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
      // x[k] is read before o[k] is written, which is what lets out be the same array as in.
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
      throw std::invalid_argument("band centres must be positive, ascending and below fsample/2");
  }
  // Centres ascend, so the last band has the highest limit and the design holds every filter any
  // band needs.
  const double top = std::fmin(kMaxFrequencyHz, band_centers_hz.back() / 4);
  // The lowpass: centre 0 and bandwidth 5 Hz, so its passband is 0 to 2.5 Hz.
  design_.push_back(filter_at(fsample, 0.0, 5.0, 2.5));
  // Changed only after the pole was computed from 5 Hz; the recursion keeps that pole.
  design_[0].bandwidth_hz = 2.5;
  for (double centre = 5.0; centre <= top;) {
    design_.push_back(filter_at(fsample, centre, centre <= 10.0 ? 5.0 : centre / 2, centre));
    // With a last band at 100 Hz, top is 25 and the centres are 5, 10 and 16.67; the next, 27.8,
    // ends the loop.
    centre = centre < 10.0 ? 10.0 : centre * 5.0 / 3.0;
  }
  const size_t bands = band_centers_hz.size();
  filters_per_band_.assign(bands, 1);
  std::vector<size_t> first_band(design_.size(), bands);
  first_band[0] = 0;
  // Going down from the highest band leaves the lowest band that has filter m as the last write to
  // first_band[m]. Bands at 30 and 100 Hz have limits 7.5 and 25, giving filters_per_band_ {2, 4}
  // and first_band {0, 0, 1, 1}.
  for (size_t k = bands; k-- > 0;) {
    const double limit = std::fmin(kMaxFrequencyHz, band_centers_hz[k] / 4);
    for (size_t m = 1; m < design_.size() && design_[m].frequency_hz <= limit; ++m) {
      filters_per_band_[k] = m + 1;
      first_band[m] = k;
    }
  }
  for (size_t m = 0; m < design_.size(); ++m) {
    const ModulationFilter& f = design_[m];
    recursions_.push_back({f.pole_re, f.pole_im, f.gain, first_band[m], f.magnitude});
  }
  kernel_ = modulation_kernel_for(bands);
  state_re_.assign(design_.size() * bands, 0.0);
  state_im_.assign(design_.size() * bands, 0.0);
}

void ModulationFilterbank::process(const double* in, double* out, size_t samples) {
  kernel_(recursions_.data(), filters(), bands(), samples, in, out, state_re_.data(),
          state_im_.data());
}

void ModulationFilterbank::reset() {
  state_re_.assign(state_re_.size(), 0.0);
  state_im_.assign(state_im_.size(), 0.0);
}

}  // namespace model
