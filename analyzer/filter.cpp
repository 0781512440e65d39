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

// The block position of the next sample; the states are rebased when it wraps to 0.
inline void next_position(uint32_t& f, bool& rebase) {
  rebase = f == kRows - 1;
  f = rebase ? 0 : f + 1;
}

}  // namespace

void filter_scalar(uint32_t bands, uint32_t first_band, uint32_t order, uint32_t samples,
                   const PowerTables& tables, double* state_re, double* state_im,
                   const double* signal, const Outputs& out) {
  if (samples == 0 || order == 0 || first_band >= bands) return;
  const size_t last_row = table_index(kRows - 1, 0, bands);
  uint32_t f = 0;
  bool rebase = false;
  for (uint32_t n = 0; n < samples; ++n) {
    if (n >= 1) next_position(f, rebase);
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
      out.re[out.at(k, n)] = yr;
      out.im[out.at(k, n)] = yi;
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

// The AVX2 form holds four adjacent bands in the lanes of one register (a group). It runs up to
// kChunkGroups groups at a time through the whole call, span by span of kSpan samples and within
// a span group by group; a group's states stay in registers through its span and in a local
// buffer between spans. Every lane does filter_scalar's operations for its band in their order;
// only the order across bands differs, and bands do not interact, so the bits are the same.
namespace {

#define AVX2 __attribute__((target("avx2")))

constexpr uint32_t kChunkGroups = 16;
constexpr uint32_t kSpan = 4;  // divides 128, so a span never crosses a rebase
static_assert(kRows % kSpan == 0, "a span must not cross a rebase");
// Output rows are fetched this far ahead of their writing: the output of a long call is far
// larger than the caches, and waiting for its lines otherwise costs more than the arithmetic.
constexpr uint32_t kPrefetchRows = 32;

// Groups band0/4 .. band0/4 + groups - 1 of a bank of `bands` bands.
struct Chunk {
  uint32_t bands, order, band0, groups, samples;
};

AVX2 inline void times(__m256d& re, __m256d& im, __m256d br, __m256d bi) {
  const __m256d r = _mm256_sub_pd(_mm256_mul_pd(re, br), _mm256_mul_pd(im, bi));
  const __m256d i = _mm256_add_pd(_mm256_mul_pd(im, br), _mm256_mul_pd(re, bi));
  re = r;
  im = i;
}

// Stage s of the four bands from `band`, which lie `order` apart in the caller's state arrays.
AVX2 inline __m256d gather_stage(const double* state, uint32_t order, uint32_t band, uint32_t s) {
  const double* p = state + state_index(band, s, order);
  return _mm256_setr_pd(p[0], p[order], p[size_t{2} * order], p[size_t{3} * order]);
}

AVX2 inline void scatter_stage(double* state, uint32_t order, uint32_t band, uint32_t s,
                               __m256d v) {
  double* p = state + state_index(band, s, order);
  const __m128d low = _mm256_castpd256_pd128(v);
  const __m128d high = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(p, low);
  _mm_storeh_pd(p + order, low);
  _mm_storel_pd(p + size_t{2} * order, high);
  _mm_storeh_pd(p + size_t{3} * order, high);
}

// Four bands' outputs of one sample into complex rows: `row` at the first band's element, the
// others `band_step` doubles apart.
AVX2 inline void store_rows(double* row, size_t band_step, __m256d yr, __m256d yi) {
  const __m256d even = _mm256_unpacklo_pd(yr, yi);  // bands 0 and 2
  const __m256d odd = _mm256_unpackhi_pd(yr, yi);   // bands 1 and 3
  _mm_storeu_pd(row, _mm256_castpd256_pd128(even));
  _mm_storeu_pd(row + band_step, _mm256_castpd256_pd128(odd));
  _mm_storeu_pd(row + 2 * band_step, _mm256_extractf128_pd(even, 1));
  _mm_storeu_pd(row + 3 * band_step, _mm256_extractf128_pd(odd, 1));
}

// Small orders: the chunk's states in a local buffer, each group's in registers through a span of
// kSpan samples. Groups are independent, so the spans of successive groups overlap in the core.
template <uint32_t kOrder, bool kIntoRows>
AVX2 void chunk_fixed(const Chunk& c, const PowerTables& t, double* state_re, double* state_im,
                      const double* signal, const Outputs& out) {
  // Locals, as the vector stores below may alias anything.
  const uint32_t bands = c.bands, band0 = c.band0, groups = c.groups, samples = c.samples;
  const size_t band_step = out.band_step, sample_step = out.sample_step;
  __m256d ur[kChunkGroups][kOrder];
  __m256d ui[kChunkGroups][kOrder];
  for (uint32_t j = 0; j < groups; ++j) {
    for (uint32_t s = 0; s < kOrder; ++s) {
      ur[j][s] = gather_stage(state_re, kOrder, band0 + kLanes * j, s);
      ui[j][s] = gather_stage(state_im, kOrder, band0 + kLanes * j, s);
    }
  }
  const double* rebase_re = t.pow_re + table_index(kRows - 1, band0, bands);
  const double* rebase_im = t.pow_im + table_index(kRows - 1, band0, bands);
  const size_t stride = bands;
  // A 64-bit span start: a 32-bit one would wrap after the last span of a near-2^32 count.
  for (size_t first = 0; first < samples; first += kSpan) {
    const uint32_t length = samples - first < kSpan ? uint32_t(samples - first) : kSpan;
    const uint32_t position = uint32_t(first % kRows);
    const bool rebase = position == 0 && first > 0;
    const size_t row = table_index(position, band0, bands);
    const double* norm_re = t.norm_re + row;
    const double* norm_im = t.norm_im + row;
    const double* pow_re = t.pow_re + row;
    const double* pow_im = t.pow_im + row;
    double* o_re = out.re + out.at(band0, uint32_t(first));
    double* o_im = out.im + out.at(band0, uint32_t(first));
    const double* x = signal + first;
    const bool ahead = !kIntoRows && first + kSpan + kPrefetchRows <= samples;
    for (uint32_t j = 0; j < groups; ++j) {
      const uint32_t lane0 = kLanes * j;
      const bool prefetch = ahead && j % 2 == 0;  // once per 64-byte line: two groups
      __m256d r[kOrder];
      __m256d i[kOrder];
#pragma GCC unroll 8
      for (uint32_t s = 0; s < kOrder; ++s) {
        r[s] = ur[j][s];
        i[s] = ui[j][s];
      }
      if (rebase) {
        const __m256d pr = _mm256_loadu_pd(rebase_re + lane0);
        const __m256d pi = _mm256_loadu_pd(rebase_im + lane0);
#pragma GCC unroll 8
        for (uint32_t s = 0; s < kOrder; ++s) times(r[s], i[s], pr, pi);
      }
      for (uint32_t f = 0; f < length; ++f) {
        const size_t at = f * stride + lane0;
        if (prefetch) {
          _mm_prefetch(reinterpret_cast<const char*>(o_re + kPrefetchRows * stride + at),
                       _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(o_im + kPrefetchRows * stride + at),
                       _MM_HINT_T0);
        }
        const __m256d xf = _mm256_set1_pd(x[f]);
        r[0] = _mm256_add_pd(_mm256_mul_pd(xf, _mm256_loadu_pd(norm_re + at)), r[0]);
        i[0] = _mm256_add_pd(_mm256_mul_pd(xf, _mm256_loadu_pd(norm_im + at)), i[0]);
#pragma GCC unroll 8
        for (uint32_t s = 1; s < kOrder; ++s) {
          r[s] = _mm256_add_pd(r[s], r[s - 1]);
          i[s] = _mm256_add_pd(i[s], i[s - 1]);
        }
        __m256d yr = r[kOrder - 1];
        __m256d yi = i[kOrder - 1];
        times(yr, yi, _mm256_loadu_pd(pow_re + at), _mm256_loadu_pd(pow_im + at));
        if (kIntoRows) {
          store_rows(o_re + lane0 * band_step + f * sample_step, band_step, yr, yi);
        } else {
          _mm256_storeu_pd(o_re + at, yr);
          _mm256_storeu_pd(o_im + at, yi);
        }
      }
#pragma GCC unroll 8
      for (uint32_t s = 0; s < kOrder; ++s) {
        ur[j][s] = r[s];
        ui[j][s] = i[s];
      }
    }
  }
  const size_t last_row = table_index((samples - 1) % kRows, band0, bands);
  for (uint32_t j = 0; j < groups; ++j) {
    const __m256d pr = _mm256_loadu_pd(t.pow_re + last_row + kLanes * j);
    const __m256d pi = _mm256_loadu_pd(t.pow_im + last_row + kLanes * j);
    for (uint32_t s = 0; s < kOrder; ++s) {
      times(ur[j][s], ui[j][s], pr, pi);
      scatter_stage(state_re, kOrder, band0 + kLanes * j, s, ur[j][s]);
      scatter_stage(state_im, kOrder, band0 + kLanes * j, s, ui[j][s]);
    }
  }
}

// Any order: the states stay in the caller's arrays, gathered and scattered stage by stage.
template <bool kIntoRows>
AVX2 void chunk_any(const Chunk& c, const PowerTables& t, double* state_re, double* state_im,
                    const double* signal, const Outputs& out) {
  const uint32_t bands = c.bands, order = c.order, band0 = c.band0, groups = c.groups,
                 samples = c.samples;
  const double* rebase_re = t.pow_re + table_index(kRows - 1, band0, bands);
  const double* rebase_im = t.pow_im + table_index(kRows - 1, band0, bands);
  uint32_t f = 0;
  bool rebase = false;
  for (uint32_t n = 0; n < samples; ++n) {
    if (n >= 1) next_position(f, rebase);
    const __m256d x = _mm256_set1_pd(signal[n]);
    const size_t row = table_index(f, band0, bands);
    double* o_re = out.re + out.at(band0, n);
    double* o_im = out.im + out.at(band0, n);
    for (uint32_t j = 0; j < groups; ++j) {
      const uint32_t lane0 = kLanes * j;
      const uint32_t band = band0 + lane0;
      __m256d previous_re = _mm256_setzero_pd();
      __m256d previous_im = _mm256_setzero_pd();
      for (uint32_t s = 0; s < order; ++s) {
        __m256d r = gather_stage(state_re, order, band, s);
        __m256d i = gather_stage(state_im, order, band, s);
        if (rebase) {
          times(r, i, _mm256_loadu_pd(rebase_re + lane0), _mm256_loadu_pd(rebase_im + lane0));
        }
        if (s == 0) {
          r = _mm256_add_pd(_mm256_mul_pd(x, _mm256_loadu_pd(t.norm_re + row + lane0)), r);
          i = _mm256_add_pd(_mm256_mul_pd(x, _mm256_loadu_pd(t.norm_im + row + lane0)), i);
        } else {
          r = _mm256_add_pd(r, previous_re);
          i = _mm256_add_pd(i, previous_im);
        }
        scatter_stage(state_re, order, band, s, r);
        scatter_stage(state_im, order, band, s, i);
        previous_re = r;
        previous_im = i;
      }
      times(previous_re, previous_im, _mm256_loadu_pd(t.pow_re + row + lane0),
            _mm256_loadu_pd(t.pow_im + row + lane0));
      if (kIntoRows) {
        store_rows(o_re + lane0 * out.band_step, out.band_step, previous_re, previous_im);
      } else {
        _mm256_storeu_pd(o_re + lane0, previous_re);
        _mm256_storeu_pd(o_im + lane0, previous_im);
      }
    }
  }
  const size_t last_row = table_index(f, band0, bands);
  for (uint32_t j = 0; j < groups; ++j) {
    const __m256d pr = _mm256_loadu_pd(t.pow_re + last_row + kLanes * j);
    const __m256d pi = _mm256_loadu_pd(t.pow_im + last_row + kLanes * j);
    for (uint32_t s = 0; s < order; ++s) {
      const uint32_t band = band0 + kLanes * j;
      __m256d r = gather_stage(state_re, order, band, s);
      __m256d i = gather_stage(state_im, order, band, s);
      times(r, i, pr, pi);
      scatter_stage(state_re, order, band, s, r);
      scatter_stage(state_im, order, band, s, i);
    }
  }
}

using ChunkFn = void (*)(const Chunk&, const PowerTables&, double*, double*, const double*,
                         const Outputs&);

template <bool kIntoRows>
ChunkFn chunk_for(uint32_t order) {
  static const ChunkFn fixed[kMaxFixedOrder + 1] = {nullptr,
                                                    chunk_fixed<1, kIntoRows>,
                                                    chunk_fixed<2, kIntoRows>,
                                                    chunk_fixed<3, kIntoRows>,
                                                    chunk_fixed<4, kIntoRows>,
                                                    chunk_fixed<5, kIntoRows>,
                                                    chunk_fixed<6, kIntoRows>,
                                                    chunk_fixed<7, kIntoRows>,
                                                    chunk_fixed<8, kIntoRows>};
  return order <= kMaxFixedOrder ? fixed[order] : chunk_any<kIntoRows>;
}

}  // namespace

void filter_avx2(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                 double* state_re, double* state_im, const double* signal, const Outputs& out) {
  if (samples == 0 || order == 0) return;
  const uint32_t grouped = bands - bands % kLanes;
  const ChunkFn run_chunk =
      out.form == Outputs::Form::kRows ? chunk_for<true>(order) : chunk_for<false>(order);
  // A 64-bit chunk start, which cannot wrap past the last chunk.
  for (size_t band0 = 0; band0 < grouped; band0 += kLanes * kChunkGroups) {
    const uint32_t left = uint32_t((grouped - band0) / kLanes);
    const uint32_t groups = left < kChunkGroups ? left : kChunkGroups;
    run_chunk(Chunk{bands, order, uint32_t(band0), groups, samples}, tables, state_re, state_im,
              signal, out);
  }
  filter_scalar(bands, grouped, order, samples, tables, state_re, state_im, signal, out);
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
