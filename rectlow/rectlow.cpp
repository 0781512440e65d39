#include "rectlow.h"

#include <cmath>

void Rectlow(const double* signal, double* out, uint32_t samples, float fsample, float threshold) {
  const double f = fsample;
  const double c = std::exp(-1.0 / (f * kRectlowTau));  // pole of the 1 kHz lowpass
  const double g = 1.0 - c;                             // unit gain at zero frequency
  const double t = threshold;
  double y = t;
  for (uint32_t i = 0; i < samples; ++i) {
    const double x = signal[i];
    // Written as a comparison so that a NaN sample passes on as NaN.
    const double m = t > x ? t : x;
    y = y * c + m * g;
    out[i] = y;
  }
}
