// The adaptation loops over many bands at once. The vector form keeps eight bands in the lanes of
// one register, up to four registers side by side, and gives every lane the operations of
// AdaptRun in their order: single-precision division, products and sums, and comparisons
// written as max(a, b) = a > b ? a : b, which is what the plain form's
// `lowest > s ? lowest : s` and `x > floor ? x : floor` select.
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

// Bands band0 .. band0 + lanes - 1 (8 * (kSets - 1) < lanes <= 8 * kSets) through the whole
// signal, as kSets groups of eight lanes, their states in registers. Each sample's divisions form a
// chain through the loops, so the groups' chains are interleaved to keep the divider busy. A
// partial group loads and stores only its own lanes.
template <int kSets>
AVX2 void run_sets(const AdaptCoefficients& c, NrglState* states, const double* signal, double* out,
                   uint32_t bands, uint32_t band0, uint32_t lanes, size_t samples, int lowpass_on,
                   int clamp_on) {
  constexpr uint32_t kWidth = kSets * kLanes;
  alignas(32) float loop[kLoops][kWidth];
  alignas(32) float lp[kWidth];
  for (uint32_t j = 0; j < kWidth; ++j) {
    for (int k = 0; k < kLoops; ++k) loop[k][j] = j < lanes ? states[band0 + j].loop_state[k] : 1;
    lp[j] = j < lanes ? states[band0 + j].lp_state : 0;
  }
  __m256 state[kSets][kLoops], lp_state[kSets];
  __m256i low_mask[kSets], high_mask[kSets];
  for (int g = 0; g < kSets; ++g) {
    for (int k = 0; k < kLoops; ++k) state[g][k] = _mm256_load_ps(loop[k] + g * kLanes);
    lp_state[g] = _mm256_load_ps(lp + g * kLanes);
    const uint32_t in_set = std::min(kLanes, lanes - g * kLanes);
    low_mask[g] = half_mask(in_set, 0), high_mask[g] = half_mask(in_set, 1);
  }
  __m256 decay[kLoops], weight[kLoops], lowest[kLoops];
  for (int k = 0; k < kLoops; ++k) {
    decay[k] = _mm256_set1_ps(c.loop_decay[k]);
    weight[k] = _mm256_set1_ps(c.loop_weight[k]);
    lowest[k] = _mm256_set1_ps(clamp_on ? c.loop_min[k] : -std::numeric_limits<float>::infinity());
  }
  const __m256 floor = _mm256_set1_ps(c.input_floor), offset = _mm256_set1_ps(c.out_offset),
               scale = _mm256_set1_ps(c.out_scale), lp_weight = _mm256_set1_ps(c.lp_weight),
               lp_decay = _mm256_set1_ps(c.lp_decay);
  const bool partial = lanes < kWidth;  // only the last group can be

  for (size_t n = 0; n < samples; ++n) {
    __m256 x[kSets];
#pragma GCC unroll 4
    for (int g = 0; g < kSets; ++g) {
      const double* in = signal + n * bands + band0 + g * kLanes;
      const bool masked = partial && g == kSets - 1;
      const __m256d low = masked ? _mm256_maskload_pd(in, low_mask[g]) : _mm256_loadu_pd(in);
      const __m256d high =
          masked ? _mm256_maskload_pd(in + 4, high_mask[g]) : _mm256_loadu_pd(in + 4);
      x[g] = _mm256_max_ps(_mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)), floor);
    }
#pragma GCC unroll 5
    for (int k = 0; k < kLoops; ++k)
#pragma GCC unroll 4
      for (int g = 0; g < kSets; ++g) {
        const __m256 q = _mm256_div_ps(x[g], state[g][k]);
        const __m256 s =
            _mm256_add_ps(_mm256_mul_ps(state[g][k], decay[k]), _mm256_mul_ps(q, weight[k]));
        state[g][k] = _mm256_max_ps(lowest[k], s);
        x[g] = q;
      }
#pragma GCC unroll 4
    for (int g = 0; g < kSets; ++g) {
      __m256 y = _mm256_mul_ps(_mm256_sub_ps(x[g], offset), scale);
      if (lowpass_on) {
        y = _mm256_add_ps(_mm256_mul_ps(y, lp_weight), _mm256_mul_ps(lp_decay, lp_state[g]));
        lp_state[g] = y;
      }
      double* to = out + n * bands + band0 + g * kLanes;
      const __m256d y_low = _mm256_cvtps_pd(_mm256_castps256_ps128(y));
      const __m256d y_high = _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1));
      if (partial && g == kSets - 1) {
        _mm256_maskstore_pd(to, low_mask[g], y_low);
        _mm256_maskstore_pd(to + 4, high_mask[g], y_high);
      } else {
        _mm256_storeu_pd(to, y_low);
        _mm256_storeu_pd(to + 4, y_high);
      }
    }
  }

  for (int g = 0; g < kSets; ++g) {
    for (int k = 0; k < kLoops; ++k) _mm256_store_ps(loop[k] + g * kLanes, state[g][k]);
    _mm256_store_ps(lp + g * kLanes, lp_state[g]);
  }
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
  constexpr uint32_t kMostSets = 4;
  for (uint32_t band0 = 0; band0 < bands; band0 += kMostSets * kLanes) {
    const uint32_t lanes = std::min(bands - band0, kMostSets * kLanes);
    switch ((lanes + kLanes - 1) / kLanes) {
      case 1:
        run_sets<1>(coefficients, states, signal, out, bands, band0, lanes, samples, lowpass_on,
                    clamp_on);
        break;
      case 2:
        run_sets<2>(coefficients, states, signal, out, bands, band0, lanes, samples, lowpass_on,
                    clamp_on);
        break;
      case 3:
        run_sets<3>(coefficients, states, signal, out, bands, band0, lanes, samples, lowpass_on,
                    clamp_on);
        break;
      default:
        run_sets<4>(coefficients, states, signal, out, bands, band0, lanes, samples, lowpass_on,
                    clamp_on);
    }
  }
}

void AdaptRunBands(const AdaptCoefficients& coefficients, NrglState* states, const double* signal,
                   double* out, uint32_t bands, size_t samples, int lowpass_on, int clamp_on) {
  if (adapt_bands::cpu_has_avx2())
    adapt_bands::avx2(coefficients, states, signal, out, bands, samples, lowpass_on, clamp_on);
  else
    adapt_bands::plain(coefficients, states, signal, out, bands, samples, lowpass_on, clamp_on);
}
