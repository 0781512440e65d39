// The gammatone filterbank's responses, from an Analyzer (a design or a given bank) and the
// sampling rate it runs at. Band k's filter is H_k(w) = g_k / (1 - c_k*e^(-iw))^order, w =
// 2*pi*f/fsample, with c_k its pole and g_k its normalization factor; its centre is the pole's
// angle (the design's centre frequency up to rounding). frequency_response and band_measures throw
// std::invalid_argument for a fsample that is not positive and finite. All in double precision,
// every operation rounded by itself in the order written in responses.cpp.
#ifndef MODEL_RESPONSES_H
#define MODEL_RESPONSES_H

#include <complex>
#include <cstddef>
#include <vector>

#include "model.h"

namespace model {

// H_k at each of frequencies_hz[count], computed from the pole, order and factor: band k's value
// at frequency j in out[k * count + j]. The power (1 - c*e^(-iw))^order is a running product.
void frequency_response(const Analyzer& analyzer, double fsample, const double* frequencies_hz,
                        size_t count, std::complex<double>* out);

// The first `length` samples of each band's response to a unit impulse, by filtering from zero
// states: the bits Morva_run gives for [1, 0, ..., 0]. Band k's sample n at k * length + n.
std::vector<std::complex<double>> impulse_response(const Analyzer& analyzer, size_t length);

struct BandMeasures {
  double center_hz;         // the pole's angle * fsample / (2*pi)
  double bandwidth_3db_hz;  // between the half-power points of |H|^2 on each side of the
                            // centre, found by bisection; NaN where |H|^2 stays above half
  double erb_hz;            // sum of |H|^2 over the frequency circle / |H(centre)|^2, Hz
  double group_delay_s;     // -d arg H / dw at the centre: order * Re(z / (1 - z)) / fsample,
                            // z = c * e^(-i*w_centre)
  double envelope_peak_s;   // the first sample where |h[n]| of the impulse response is largest,
                            // / fsample
};
std::vector<BandMeasures> band_measures(const Analyzer& analyzer, double fsample);

}  // namespace model

#endif
