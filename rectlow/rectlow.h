// Rectify-and-lowpass kernel: every sample below the threshold becomes the threshold, and the
// result is smoothed by a first-order lowpass at 1 kHz that starts from the threshold.
#ifndef RECTLOW_RECTLOW_H
#define RECTLOW_RECTLOW_H

#include <cstddef>
#include <cstdint>

// The lowpass time constant in seconds: 1/(2*pi*1000) in double precision.
constexpr double kRectlowTau = 0.00015915494309189535;

// signal: input samples [samples]; out: output samples [samples], all written; fsample: sampling
// rate in Hz; threshold: rectification threshold. Both scalars are widened to double and all
// arithmetic is double, each operation rounded by itself. Allocates nothing and cannot fail.
void Rectlow(const double* signal, double* out, uint32_t samples, float fsample, float threshold);

// Rectlow in pieces: the coefficients of one call, then runs that carry the lowpass's last output,
// so consecutive pieces give the bits of one call. A run starts from `last`, the threshold at the
// start of a signal, and returns the new last output.
struct RectlowCoefficients {
  double pole;       // exp(-1 / (fsample * kRectlowTau))
  double gain;       // 1 - pole
  double threshold;  // the widened threshold
};
RectlowCoefficients RectlowInit(float fsample, float threshold);
double RectlowRun(const RectlowCoefficients& coefficients, const double* signal, double* out,
                  size_t samples, double last);

// RectlowRun over `bands` signals side by side, sample n of band k at k + n*bands in signal and
// out, band k's last output in last[k] (read, then updated): the bits of RectlowRun on each band
// alone. The bands share vector registers (AVX2 where the machine has it).
void RectlowRunBands(const RectlowCoefficients& coefficients, const double* signal, double* out,
                     uint32_t bands, size_t samples, double* last);

#endif
