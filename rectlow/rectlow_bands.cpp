// Rectlow over many bands at once. Every band gets RectlowRun's operations in their order; the
// vector form's max(t, x) = t > x ? t : x is the plain form's comparison, NaN included.
#include "rectlow_bands.h"

#include <immintrin.h>

namespace {

#define AVX2 __attribute__((target("avx2")))

constexpr uint32_t kLanes = 4;
// The states of this many registers stay in a local array across a sample's bands.
constexpr uint32_t kMaxGroups = 64;

}  // namespace

void rectlow_bands::plain(const RectlowCoefficients& c, const double* signal, double* out,
                          uint32_t bands, size_t samples, double* last) {
  for (size_t n = 0; n < samples; ++n)
    for (uint32_t k = 0; k < bands; ++k) {
      const double x = signal[k + n * bands];
      const double m = c.threshold > x ? c.threshold : x;
      last[k] = last[k] * c.pole + m * c.gain;
      out[k + n * bands] = last[k];
    }
}

bool rectlow_bands::cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Samples outer and bands inner: a sample's groups are independent, so their recursions overlap.
AVX2 void rectlow_bands::avx2(const RectlowCoefficients& c, const double* signal, double* out,
                              uint32_t bands, size_t samples, double* last) {
  const __m256d pole = _mm256_set1_pd(c.pole), gain = _mm256_set1_pd(c.gain),
                threshold = _mm256_set1_pd(c.threshold);
  const uint32_t full = bands / kLanes, tail = bands % kLanes;
  const __m256i tail_mask =
      _mm256_cmpgt_epi64(_mm256_set1_epi64x(tail), _mm256_setr_epi64x(0, 1, 2, 3));
  for (uint32_t first = 0; first < full; first += kMaxGroups) {
    const uint32_t groups = full - first < kMaxGroups ? full - first : kMaxGroups;
    __m256d y[kMaxGroups];
    for (uint32_t j = 0; j < groups; ++j) y[j] = _mm256_loadu_pd(last + (first + j) * kLanes);
    for (size_t n = 0; n < samples; ++n) {
      const double* in = signal + n * bands + first * kLanes;
      double* to = out + n * bands + first * kLanes;
      for (uint32_t j = 0; j < groups; ++j) {
        const __m256d m = _mm256_max_pd(threshold, _mm256_loadu_pd(in + j * kLanes));
        y[j] = _mm256_add_pd(_mm256_mul_pd(y[j], pole), _mm256_mul_pd(m, gain));
        _mm256_storeu_pd(to + j * kLanes, y[j]);
      }
    }
    for (uint32_t j = 0; j < groups; ++j) _mm256_storeu_pd(last + (first + j) * kLanes, y[j]);
  }
  if (tail == 0) return;
  const uint32_t band0 = full * kLanes;
  __m256d y = _mm256_maskload_pd(last + band0, tail_mask);
  for (size_t n = 0; n < samples; ++n) {
    const __m256d x = _mm256_maskload_pd(signal + n * bands + band0, tail_mask);
    const __m256d m = _mm256_max_pd(threshold, x);
    y = _mm256_add_pd(_mm256_mul_pd(y, pole), _mm256_mul_pd(m, gain));
    _mm256_maskstore_pd(out + n * bands + band0, tail_mask, y);
  }
  _mm256_maskstore_pd(last + band0, tail_mask, y);
}

void RectlowRunBands(const RectlowCoefficients& coefficients, const double* signal, double* out,
                     uint32_t bands, size_t samples, double* last) {
  if (rectlow_bands::cpu_has_avx2())
    rectlow_bands::avx2(coefficients, signal, out, bands, samples, last);
  else
    rectlow_bands::plain(coefficients, signal, out, bands, samples, last);
}
