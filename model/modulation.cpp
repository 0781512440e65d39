#include "modulation.h"

#include <algorithm>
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

// Lanes of the widest vectors: each filter runs over the bands padded to a multiple of this, so
// its loop has no remainder.
constexpr size_t kLanes = 8;

// One sample of every filter: x [padded] in, states [filters * padded] and y [filters * padded]
// out, filter m's band k at m*padded + k, for the bands from from[m] (a multiple of kLanes) up;
// the others are left as they are. Built for the widest vectors the processor has; every
// lane does the same operations in the same order, so all builds give the same bits.
__attribute__((target_clones("avx512f", "avx2", "default"))) void filter_sample(
    const ModulationFilter* design, const size_t* from, size_t filters, size_t padded,
    const double* x, double* sr, double* si, double* y) {
  for (size_t m = 0; m < filters; ++m) {
    const double pr = design[m].pole_re, pi = design[m].pole_im, g = design[m].gain;
    double* r = sr + m * padded;
    double* i = si + m * padded;
    double* o = y + m * padded;
    if (design[m].magnitude) {
      for (size_t k = from[m]; k < padded; ++k) {
        const double yr = (pr * r[k] - pi * i[k]) + g * x[k];
        const double yi = pr * i[k] + pi * r[k];
        r[k] = yr;
        i[k] = yi;
        o[k] = std::sqrt(yr * yr + yi * yi);
      }
    } else {
      for (size_t k = from[m]; k < padded; ++k) {
        const double yr = (pr * r[k] - pi * i[k]) + g * x[k];
        const double yi = pr * i[k] + pi * r[k];
        r[k] = yr;
        i[k] = yi;
        o[k] = yr;
      }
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
      throw std::invalid_argument("band centres must be positive, ascending and below fsample/2");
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
  // The padding lanes filter zeros, which stay zero.
  for (size_t first : first_band_) from_.push_back(first / kLanes * kLanes);
  x_.assign(padded_bands(), 0.0);
  y_.assign(design_.size() * padded_bands(), 0.0);
  state_re_.assign(design_.size() * padded_bands(), 0.0);
  state_im_.assign(design_.size() * padded_bands(), 0.0);
}

size_t ModulationFilterbank::padded_bands() const {
  return (bands() + kLanes - 1) / kLanes * kLanes;
}

void ModulationFilterbank::process(const double* in, double* out, size_t samples) {
  const size_t bands = this->bands(), filters = this->filters(), padded = padded_bands();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (size_t n = 0; n < samples; ++n) {
    std::copy(in + n * bands, in + (n + 1) * bands, x_.begin());
    filter_sample(design_.data(), from_.data(), filters, padded, x_.data(), state_re_.data(),
                  state_im_.data(), y_.data());
    double* o = out + n * bands * filters;
    for (size_t m = 0; m < filters; ++m, o += bands) {
      std::fill(o, o + first_band_[m], nan);
      std::copy(&y_[m * padded + first_band_[m]], &y_[m * padded + bands], o + first_band_[m]);
    }
  }
}

void ModulationFilterbank::reset() {
  state_re_.assign(state_re_.size(), 0.0);
  state_im_.assign(state_im_.size(), 0.0);
}

}  // namespace model
