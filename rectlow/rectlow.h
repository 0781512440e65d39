// Rectify-and-lowpass kernel: every sample below the threshold becomes the threshold, and the
// result is smoothed by a first-order lowpass at 1 kHz that starts from the threshold.
#ifndef RECTLOW_RECTLOW_H
#define RECTLOW_RECTLOW_H

#include <cstdint>

// The lowpass time constant in seconds: 1/(2*pi*1000) in double precision.
constexpr double kRectlowTau = 0.00015915494309189535;

// signal: input samples [samples]; out: output samples [samples], all written; fsample: sampling
// rate in Hz; threshold: rectification threshold. Both scalars are widened to double and all
// arithmetic is double, each operation rounded by itself. Allocates nothing and cannot fail.
void Rectlow(const double* signal, double* out, uint32_t samples, float fsample, float threshold);

#endif
