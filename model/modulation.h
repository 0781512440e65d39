// The model's modulation stage, applied per band to the adaptation loops' output, in two forms:
//
//  ModulationLowpass:    y[n] = a*y[n-1] + (1-a)*x[n], a = exp(-1/(0.02*fsample)) (20 ms, ~8 Hz).
//  ModulationFilterbank: per band a first-order lowpass at 2.5 Hz, then first-order complex
//                        resonators at 5 and 10 Hz (bandwidth 5 Hz) and above 10 Hz every 5/3 of
//                        the last centre (bandwidth centre/2), up to min(1000 Hz, band centre/4).
//
// Both run at the full sampling rate in double precision, every operation rounded by itself and
// in the order written here; states start at zero and are carried, so blocks of any lengths give
// the bits of one call. Signals of `bands` bands lie side by side as the chain writes them: band
// k's sample n at k + n*bands.
#ifndef MODEL_MODULATION_H
#define MODEL_MODULATION_H

#include <complex>
#include <cstddef>
#include <vector>

#include "modulation_kernel.h"

namespace model {

class ModulationLowpass {
 public:
  static constexpr double kTimeConstantS = 0.02;
  // Throws std::invalid_argument for a fsample that is not positive and finite.
  ModulationLowpass(double fsample, size_t bands);

  size_t bands() const { return state_.size(); }
  double pole() const { return pole_; }  // a
  // in and out [bands * samples]; out may be in.
  void process(const double* in, double* out, size_t samples);
  void reset();  // states back to zero
  // Each band's last output y[n-1], to carry the stage elsewhere; set_states takes bands() of them.
  const std::vector<double>& states() const { return state_; }
  void set_states(const double* states) { state_.assign(states, states + state_.size()); }

 private:
  double pole_, gain_;  // a and 1 - a
  std::vector<double> state_;
};

// One modulation filter, y[n] = pole*y[n-1] + gain*x[n] with y complex and x real. The 2.5 Hz
// lowpass is the filter of this family at centre 0 with bandwidth 5 Hz (pole exp(-2*pi*2.5/fs)),
// whose -3 dB edge meets the 5 Hz resonator's lower one: its frequency_hz is that edge, 2.5.
struct ModulationFilter {
  double frequency_hz;  // a resonator's centre; the lowpass's -3 dB cutoff
  double bandwidth_hz;  // a resonator's -3 dB bandwidth; the lowpass's passband, 0 to 2.5 Hz
  double pole_re, pole_im;
  double gain;     // 1 - |pole|: unit gain at the centre (at 0 Hz for the lowpass)
  bool magnitude;  // the output used is |y| (above 10 Hz), otherwise Re y
};

// The filter's complex response at f_hz: gain / (1 - pole*e^(-iw)), w = 2*pi*f_hz/fsample,
// in real arithmetic in this order.
std::complex<double> modulation_response(const ModulationFilter& filter, double fsample,
                                         double f_hz);

class ModulationFilterbank {
 public:
  static constexpr double kMaxFrequencyHz = 1000;
  // Throws std::invalid_argument for a fsample that is not positive and finite, no bands, or
  // band centres that are not positive, ascending and below fsample/2.
  ModulationFilterbank(double fsample, const std::vector<double>& band_centers_hz);

  size_t bands() const { return filters_per_band_.size(); }
  // Every filter any band has, the lowpass first, ascending; filters() of them.
  const std::vector<ModulationFilter>& design() const { return design_; }
  size_t filters() const { return design_.size(); }
  // Band k has design()[0 .. filters_per_band()[k] - 1]: the resonators at or below its limit.
  const std::vector<size_t>& filters_per_band() const { return filters_per_band_; }
  double fsample() const { return fsample_; }

  // in [bands * samples]; out [bands * filters() * samples], band k's filter m at sample n at
  // k + m*bands + n*bands*filters() (a bands x filters x samples array, column-major); a filter
  // a band does not have gives NaN.
  void process(const double* in, double* out, size_t samples);
  void reset();

 private:
  double fsample_;
  std::vector<ModulationFilter> design_;
  std::vector<size_t> filters_per_band_;
  std::vector<ModulationRecursion> recursions_;  // the design's, each from its first band
  ModulationKernel kernel_;
  // Filter m of band k at m*bands() + k.
  std::vector<double> state_re_, state_im_;
};

}  // namespace model

#endif
