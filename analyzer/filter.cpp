// The scaled-state recursion. Each stage holds y(s,n) / c^(f+1) at block position f = n mod 128,
// so a sample costs one multiply-add for stage 0, one complex addition per further stage and one
// complex product for the output; every 128 samples the states are moved back to the scale c^0
// (times c^128), and at the end they are made plain (times c^(f+1)).
#include "filter.h"

#include <immintrin.h>

namespace {

constexpr uint32_t kRows = 128;
constexpr uint32_t kLanes = 4;
constexpr uint32_t kMaxFixedOrder = 8;

// (re + i*im) times (br + i*bi), four products each rounded.
inline void times(double& re, double& im, double br, double bi) {
  const double r = re * br - im * bi;
  const double i = im * br + re * bi;
  re = r;
  im = i;
}

}  // namespace

void filter_scalar(uint32_t bands, uint32_t first_band, uint32_t order, uint32_t samples,
                   const PowerTables& tables, double* state_re, double* state_im,
                   const double* signal, double* out_re, double* out_im) {
  if (samples == 0 || order == 0 || first_band >= bands) return;
  const size_t last_row = table_index(kRows - 1, 0, bands);
  uint32_t f = 0;
  bool rebase = false;
  for (uint32_t n = 0; n < samples; ++n) {
    if (n >= 1) {
      rebase = f == kRows - 1;
      f = rebase ? 0 : f + 1;
    }
    const double x = signal[n];
    for (uint32_t k = first_band; k < bands; ++k) {
      double* ur = state_re + state_index(k, 0, order);
      double* ui = state_im + state_index(k, 0, order);
      const size_t i = table_index(f, k, bands);
      for (uint32_t s = 0; s < order; ++s) {
        if (rebase) times(ur[s], ui[s], tables.pow_re[last_row + k], tables.pow_im[last_row + k]);
        if (s == 0) {
          ur[0] = x * tables.norm_re[i] + ur[0];
          ui[0] = x * tables.norm_im[i] + ui[0];
        } else {
          ur[s] = ur[s] + ur[s - 1];
          ui[s] = ui[s] + ui[s - 1];
        }
      }
      double yr = ur[order - 1];
      double yi = ui[order - 1];
      times(yr, yi, tables.pow_re[i], tables.pow_im[i]);
      out_re[out_index(k, n, bands)] = yr;
      out_im[out_index(k, n, bands)] = yi;
    }
  }
  for (uint32_t k = first_band; k < bands; ++k) {
    const size_t i = table_index(f, k, bands);
    for (uint32_t s = 0; s < order; ++s) {
      const size_t j = state_index(k, s, order);
      times(state_re[j], state_im[j], tables.pow_re[i], tables.pow_im[i]);
    }
  }
}

// The AVX2 form runs one group of four adjacent bands (one lane each) through a span of up to
// kSpan samples of one 128-sample block at a time, span by span and, within a span, group by
// group. In every lane it does the operations of filter_scalar in the same order; only the order
// across bands differs, and bands do not interact. Short spans keep the output writes close to
// sequential: a span's rows of all bands are written before the next span begins.
namespace {

#define AVX2 __attribute__((target("avx2")))

constexpr uint32_t kSpan = 16;  // divides 128, so a span never crosses a rebase
static_assert(kRows % kSpan == 0, "a span must not cross a rebase");

// One group over samples first .. first+length-1, at block positions position .. .
struct GroupSpan {
  uint32_t bands, order, band;
  uint32_t first, position, length;
  bool rebase;  // the span opens a block after the first: the states come at position 127's scale
  bool last;    // the span ends the call: make the states plain
};

AVX2 inline void times(__m256d& re, __m256d& im, __m256d br, __m256d bi) {
  const __m256d r = _mm256_sub_pd(_mm256_mul_pd(re, br), _mm256_mul_pd(im, bi));
  const __m256d i = _mm256_add_pd(_mm256_mul_pd(im, br), _mm256_mul_pd(re, bi));
  re = r;
  im = i;
}

// The group's entries of table row p.
AVX2 inline __m256d load_row(const double* table, const GroupSpan& g, uint32_t p) {
  return _mm256_loadu_pd(table + table_index(p, g.band, g.bands));
}

// Stage s of the group's bands, which lie `order` apart.
AVX2 inline __m256d load_stage(const double* state, const GroupSpan& g, uint32_t s) {
  const double* p = state + state_index(g.band, s, g.order);
  return _mm256_setr_pd(p[0], p[g.order], p[size_t{2} * g.order], p[size_t{3} * g.order]);
}

AVX2 inline void store_stage(double* state, const GroupSpan& g, uint32_t s, __m256d v) {
  double* p = state + state_index(g.band, s, g.order);
  const __m128d low = _mm256_castpd256_pd128(v);
  const __m128d high = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(p, low);
  _mm_storeh_pd(p + g.order, low);
  _mm_storel_pd(p + size_t{2} * g.order, high);
  _mm_storeh_pd(p + size_t{3} * g.order, high);
}

// Span-relative addressing: the table row of the span's sample f and its outputs both lie at
// f*bands from these bases.
struct SpanBases {
  const double *norm_re, *norm_im, *pow_re, *pow_im, *signal;
  double *out_re, *out_im;
};

AVX2 inline SpanBases span_bases(const GroupSpan& g, const PowerTables& t, const double* signal,
                                 double* out_re, double* out_im) {
  const size_t row = table_index(g.position, g.band, g.bands);
  const size_t out = out_index(g.band, g.first, g.bands);
  return {t.norm_re + row,  t.norm_im + row, t.pow_re + row, t.pow_im + row,
          signal + g.first, out_re + out,    out_im + out};
}

// Small orders: all stages of the group stay in registers through the span.
template <uint32_t kOrder>
AVX2 void group_span_fixed(const GroupSpan& g, const PowerTables& t, double* state_re,
                           double* state_im, const double* signal, double* out_re, double* out_im) {
  __m256d ur[kOrder];
  __m256d ui[kOrder];
#pragma GCC unroll 8
  for (uint32_t s = 0; s < kOrder; ++s) {
    ur[s] = load_stage(state_re, g, s);
    ui[s] = load_stage(state_im, g, s);
  }
  if (g.rebase) {
    const __m256d pr = load_row(t.pow_re, g, kRows - 1);
    const __m256d pi = load_row(t.pow_im, g, kRows - 1);
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) times(ur[s], ui[s], pr, pi);
  }
  const SpanBases b = span_bases(g, t, signal, out_re, out_im);
  const size_t stride = g.bands;
  const uint32_t length = g.length;
  for (uint32_t f = 0; f < length; ++f) {
    const size_t row = f * stride;
    const __m256d x = _mm256_set1_pd(b.signal[f]);
    ur[0] = _mm256_add_pd(_mm256_mul_pd(x, _mm256_loadu_pd(b.norm_re + row)), ur[0]);
    ui[0] = _mm256_add_pd(_mm256_mul_pd(x, _mm256_loadu_pd(b.norm_im + row)), ui[0]);
#pragma GCC unroll 8
    for (uint32_t s = 1; s < kOrder; ++s) {
      ur[s] = _mm256_add_pd(ur[s], ur[s - 1]);
      ui[s] = _mm256_add_pd(ui[s], ui[s - 1]);
    }
    __m256d yr = ur[kOrder - 1];
    __m256d yi = ui[kOrder - 1];
    times(yr, yi, _mm256_loadu_pd(b.pow_re + row), _mm256_loadu_pd(b.pow_im + row));
    _mm256_storeu_pd(b.out_re + row, yr);
    _mm256_storeu_pd(b.out_im + row, yi);
  }
  if (g.last) {
    const __m256d pr = load_row(t.pow_re, g, g.position + g.length - 1);
    const __m256d pi = load_row(t.pow_im, g, g.position + g.length - 1);
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) times(ur[s], ui[s], pr, pi);
  }
#pragma GCC unroll 8
  for (uint32_t s = 0; s < kOrder; ++s) {
    store_stage(state_re, g, s, ur[s]);
    store_stage(state_im, g, s, ui[s]);
  }
}

// Any order: one stage at a time through the span, each stage's values over the span kept in a
// buffer that the next stage reads and overwrites. The values are those of the sample-by-sample
// order, as stage s at sample n needs only stage s-1 at n and itself at n-1.
AVX2 void group_span_any(const GroupSpan& g, const PowerTables& t, double* state_re,
                         double* state_im, const double* signal, double* out_re, double* out_im) {
  __m256d vr[kSpan];
  __m256d vi[kSpan];
  const __m256d rebase_re = load_row(t.pow_re, g, kRows - 1);
  const __m256d rebase_im = load_row(t.pow_im, g, kRows - 1);
  const __m256d plain_re = load_row(t.pow_re, g, g.position + g.length - 1);
  const __m256d plain_im = load_row(t.pow_im, g, g.position + g.length - 1);
  const SpanBases b = span_bases(g, t, signal, out_re, out_im);
  const size_t stride = g.bands;
  for (uint32_t s = 0; s < g.order; ++s) {
    __m256d ur = load_stage(state_re, g, s);
    __m256d ui = load_stage(state_im, g, s);
    if (g.rebase) times(ur, ui, rebase_re, rebase_im);
    for (uint32_t f = 0; f < g.length; ++f) {
      if (s == 0) {
        const __m256d x = _mm256_set1_pd(b.signal[f]);
        ur = _mm256_add_pd(_mm256_mul_pd(x, _mm256_loadu_pd(b.norm_re + f * stride)), ur);
        ui = _mm256_add_pd(_mm256_mul_pd(x, _mm256_loadu_pd(b.norm_im + f * stride)), ui);
      } else {
        ur = _mm256_add_pd(ur, vr[f]);
        ui = _mm256_add_pd(ui, vi[f]);
      }
      vr[f] = ur;
      vi[f] = ui;
    }
    if (g.last) times(ur, ui, plain_re, plain_im);
    store_stage(state_re, g, s, ur);
    store_stage(state_im, g, s, ui);
  }
  for (uint32_t f = 0; f < g.length; ++f) {
    times(vr[f], vi[f], _mm256_loadu_pd(b.pow_re + f * stride),
          _mm256_loadu_pd(b.pow_im + f * stride));
    _mm256_storeu_pd(b.out_re + f * stride, vr[f]);
    _mm256_storeu_pd(b.out_im + f * stride, vi[f]);
  }
}

using GroupSpanFn = void (*)(const GroupSpan&, const PowerTables&, double*, double*, const double*,
                             double*, double*);

GroupSpanFn group_span_for(uint32_t order) {
  static const GroupSpanFn fixed[kMaxFixedOrder + 1] = {nullptr,
                                                        group_span_fixed<1>,
                                                        group_span_fixed<2>,
                                                        group_span_fixed<3>,
                                                        group_span_fixed<4>,
                                                        group_span_fixed<5>,
                                                        group_span_fixed<6>,
                                                        group_span_fixed<7>,
                                                        group_span_fixed<8>};
  return order <= kMaxFixedOrder ? fixed[order] : group_span_any;
}

}  // namespace

void filter_avx2(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                 double* state_re, double* state_im, const double* signal, double* out_re,
                 double* out_im) {
  if (samples == 0 || order == 0) return;
  const uint32_t grouped = bands - bands % kLanes;
  const GroupSpanFn group_span = group_span_for(order);
  // A 64-bit span start: a 32-bit one would wrap after the last span of a near-2^32 count.
  for (size_t first = 0; first < samples; first += kSpan) {
    const uint32_t length = samples - first < kSpan ? uint32_t(samples - first) : kSpan;
    const uint32_t position = uint32_t(first % kRows);
    for (uint32_t band = 0; band < grouped; band += kLanes) {
      const GroupSpan g{bands,
                        order,
                        band,
                        uint32_t(first),
                        position,
                        length,
                        position == 0 && first > 0,
                        first + length == samples};
      group_span(g, tables, state_re, state_im, signal, out_re, out_im);
    }
  }
  filter_scalar(bands, grouped, order, samples, tables, state_re, state_im, signal, out_re, out_im);
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
