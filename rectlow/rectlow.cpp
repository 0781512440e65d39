#include "rectlow.h"

#include <cmath>

RectlowCoefficients RectlowInit(float fsample, float threshold) {
  const double f = fsample;
  const double pole = std::exp(-1.0 / (f * kRectlowTau));  // of the 1 kHz lowpass
  return {pole, 1.0 - pole, threshold};                    // unit gain at zero frequency
}

double RectlowRun(const RectlowCoefficients& coefficients, const double* signal, double* out,
                  size_t samples, double last) {
  const double c = coefficients.pole, g = coefficients.gain, t = coefficients.threshold;
  double y = last;
  for (size_t i = 0; i < samples; ++i) {
    const double x = signal[i];
    // Written as a comparison so that a NaN sample passes on as NaN.
    const double m = t > x ? t : x;
    y = y * c + m * g;
    out[i] = y;
  }
  return y;
}

void Rectlow(const double* signal, double* out, uint32_t samples, float fsample, float threshold) {
  const RectlowCoefficients c = RectlowInit(fsample, threshold);
  RectlowRun(c, signal, out, samples, c.threshold);
}
