// The adaptation loops over many bands at once. The vector form keeps eight bands in the lanes of
// one register and gives every lane the operations of AdaptRun in their order: single-precision
// division, products and sums, and comparisons written as max(a, b) = a > b ? a : b, which is
// what the plain form's `lowest > s ? lowest : s` and `x > floor ? x : floor` select.
#include "adapt_bands.h"

#include <immintrin.h>

#include <algorithm>
#include <limits>

namespace {

#define AVX2 __attribute__((target("avx2")))

constexpr uint32_t kLanes = 8;
constexpr size_t kPiece = 1024;  // samples per gathered piece of the plain form

}  // namespace

void adapt_bands::plain(const AdaptCoefficients& c, NrglState* states, const double* signal,
                        double* out, uint32_t bands, size_t samples, int lowpass_on, int clamp_on) {
  double in_piece[kPiece], out_piece[kPiece];
  for (uint32_t k = 0; k < bands; ++k) {
    for (size_t first = 0; first < samples; first += kPiece) {
      const size_t count = std::min(kPiece, samples - first);
      for (size_t n = 0; n < count; ++n) in_piece[n] = signal[k + (first + n) * bands];
      AdaptRun(c, &states[k], in_piece, out_piece, static_cast<int32_t>(count), lowpass_on,
               clamp_on);
      for (size_t n = 0; n < count; ++n) out[k + (first + n) * bands] = out_piece[n];
    }
  }
}

namespace {

// Lanes below `lanes` selected, for the two four-double halves of a group.
AVX2 __m256i half_mask(uint32_t lanes, uint32_t half) {
  const long long count = static_cast<long long>(lanes) - 4 * static_cast<long long>(half);
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
}

// Bands band0 .. band0 + lanes - 1 (lanes <= kLanes) through the whole signal, their states in
// registers. A partial group loads and stores only its own lanes.
template <bool kPartial>
AVX2 void run_group(const AdaptCoefficients& c, NrglState* states, const double* signal,
                    double* out, uint32_t bands, uint32_t band0, uint32_t lanes, size_t samples,
                    int lowpass_on, int clamp_on) {
  alignas(32) float loop[kLoops][kLanes];
  alignas(32) float lp[kLanes];
  for (uint32_t j = 0; j < kLanes; ++j) {
    for (int k = 0; k < kLoops; ++k) loop[k][j] = j < lanes ? states[band0 + j].loop_state[k] : 1;
    lp[j] = j < lanes ? states[band0 + j].lp_state : 0;
  }
  __m256 state[kLoops], decay[kLoops], weight[kLoops], lowest[kLoops];
  for (int k = 0; k < kLoops; ++k) {
    state[k] = _mm256_load_ps(loop[k]);
    decay[k] = _mm256_set1_ps(c.loop_decay[k]);
    weight[k] = _mm256_set1_ps(c.loop_weight[k]);
    lowest[k] = _mm256_set1_ps(clamp_on ? c.loop_min[k] : -std::numeric_limits<float>::infinity());
  }
  __m256 lp_state = _mm256_load_ps(lp);
  const __m256 floor = _mm256_set1_ps(c.input_floor), offset = _mm256_set1_ps(c.out_offset),
               scale = _mm256_set1_ps(c.out_scale), lp_weight = _mm256_set1_ps(c.lp_weight),
               lp_decay = _mm256_set1_ps(c.lp_decay);
  const __m256i low_mask = half_mask(lanes, 0), high_mask = half_mask(lanes, 1);

  for (size_t n = 0; n < samples; ++n) {
    const double* in = signal + n * bands + band0;
    const __m256d low = kPartial ? _mm256_maskload_pd(in, low_mask) : _mm256_loadu_pd(in);
    const __m256d high = kPartial ? _mm256_maskload_pd(in + 4, high_mask) : _mm256_loadu_pd(in + 4);
    __m256 x = _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
    x = _mm256_max_ps(x, floor);
#pragma GCC unroll 5
    for (int k = 0; k < kLoops; ++k) {
      const __m256 q = _mm256_div_ps(x, state[k]);
      const __m256 s =
          _mm256_add_ps(_mm256_mul_ps(state[k], decay[k]), _mm256_mul_ps(q, weight[k]));
      state[k] = _mm256_max_ps(lowest[k], s);
      x = q;
    }
    __m256 y = _mm256_mul_ps(_mm256_sub_ps(x, offset), scale);
    if (lowpass_on) {
      y = _mm256_add_ps(_mm256_mul_ps(y, lp_weight), _mm256_mul_ps(lp_decay, lp_state));
      lp_state = y;
    }
    double* to = out + n * bands + band0;
    const __m256d y_low = _mm256_cvtps_pd(_mm256_castps256_ps128(y));
    const __m256d y_high = _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1));
    if (kPartial) {
      _mm256_maskstore_pd(to, low_mask, y_low);
      _mm256_maskstore_pd(to + 4, high_mask, y_high);
    } else {
      _mm256_storeu_pd(to, y_low);
      _mm256_storeu_pd(to + 4, y_high);
    }
  }

  for (int k = 0; k < kLoops; ++k) _mm256_store_ps(loop[k], state[k]);
  _mm256_store_ps(lp, lp_state);
  for (uint32_t j = 0; j < lanes; ++j) {
    for (int k = 0; k < kLoops; ++k) states[band0 + j].loop_state[k] = loop[k][j];
    states[band0 + j].lp_state = lp[j];
  }
}

}  // namespace

bool adapt_bands::cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void adapt_bands::avx2(const AdaptCoefficients& coefficients, NrglState* states,
                       const double* signal, double* out, uint32_t bands, size_t samples,
                       int lowpass_on, int clamp_on) {
  uint32_t band0 = 0;
  for (; bands - band0 >= kLanes; band0 += kLanes)
    run_group<false>(coefficients, states, signal, out, bands, band0, kLanes, samples, lowpass_on,
                     clamp_on);
  if (band0 < bands)
    run_group<true>(coefficients, states, signal, out, bands, band0, bands - band0, samples,
                    lowpass_on, clamp_on);
}

void AdaptRunBands(const AdaptCoefficients& coefficients, NrglState* states, const double* signal,
                   double* out, uint32_t bands, size_t samples, int lowpass_on, int clamp_on) {
  if (adapt_bands::cpu_has_avx2())
    adapt_bands::avx2(coefficients, states, signal, out, bands, samples, lowpass_on, clamp_on);
  else
    adapt_bands::plain(coefficients, states, signal, out, bands, samples, lowpass_on, clamp_on);
}
