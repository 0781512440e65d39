// The AVX-512 form of the scaled-state recursion: eight adjacent bands in the lanes of one register
// (a group), the last group of a bank masked to the bands it has. A chunk of up to kChunkGroups
// groups runs span by span of kSpan samples, and within a span group by group; a group's states
// stay in registers through its span and in a local buffer between spans. Every lane does
// filter_scalar's operations for its band in their order, so the bits are the same.
//
// Outputs go straight to the caller's arrays, or, when streaming, through a small staging buffer
// whose whole 64-byte output lines are then written with non-temporal stores: those need no read of
// the line first and leave the caches to the data that is used again.
#include <immintrin.h>

#include <cstdint>

#include "filter.h"

namespace {

#define AVX512 __attribute__((target("avx512f")))

constexpr uint32_t kRows = kTableRows;
constexpr uint32_t kLanes = 8;
constexpr uint32_t kSpan = 8;  // divides 128, so a span never crosses a rebase
static_assert(kRows % kSpan == 0, "a span must not cross a rebase");
constexpr uint32_t kChunkGroups = 16;
constexpr uint32_t kMaxFixedOrder = 8;
// Group stages the local state buffer holds: a chunk has kStateSlots / order groups at most.
constexpr uint32_t kStateSlots = kChunkGroups * kMaxFixedOrder;

// Groups band0/8 .. band0/8 + groups - 1 of a bank of `bands` bands; the last has `last_lanes`.
struct Chunk {
  uint32_t bands, order, band0, groups, last_lanes, samples;
  bool streaming;
};

inline __mmask8 lane_mask(uint32_t lanes) { return __mmask8((1u << lanes) - 1); }

AVX512 inline void times(__m512d& re, __m512d& im, __m512d br, __m512d bi) {
  const __m512d r = _mm512_sub_pd(_mm512_mul_pd(re, br), _mm512_mul_pd(im, bi));
  const __m512d i = _mm512_add_pd(_mm512_mul_pd(im, br), _mm512_mul_pd(re, bi));
  re = r;
  im = i;
}

// Copies `count` doubles from src to dst: whole 64-byte lines of dst with non-temporal stores, the
// partial lines at either end with masked ordinary stores.
AVX512 void stream_out(double* dst, const double* src, size_t count) {
  const uint32_t misalignment = uint32_t(reinterpret_cast<uintptr_t>(dst) / sizeof(double)) % kLanes;
  if (misalignment != 0) {
    const uint32_t head = count < kLanes - misalignment ? uint32_t(count) : kLanes - misalignment;
    const __mmask8 m = lane_mask(head);
    _mm512_mask_storeu_pd(dst, m, _mm512_maskz_loadu_pd(m, src));
    dst += head;
    src += head;
    count -= head;
  }
  for (; count >= kLanes; count -= kLanes, dst += kLanes, src += kLanes) {
    _mm512_stream_pd(dst, _mm512_loadu_pd(src));
  }
  if (count != 0) {
    const __mmask8 m = lane_mask(uint32_t(count));
    _mm512_mask_storeu_pd(dst, m, _mm512_maskz_loadu_pd(m, src));
  }
}

// The chunk's states: group j, stage s, lane l at (j*order + s)*kLanes + l; lanes beyond the bank
// hold zeros.
struct States {
  alignas(64) double re[kStateSlots * kLanes];
  alignas(64) double im[kStateSlots * kLanes];
};

void gather_states(const Chunk& c, const double* state_re, const double* state_im, States& u) {
  for (uint32_t j = 0; j < c.groups; ++j) {
    const uint32_t lanes = j + 1 == c.groups ? c.last_lanes : kLanes;
    for (uint32_t s = 0; s < c.order; ++s) {
      for (uint32_t l = 0; l < kLanes; ++l) {
        const size_t slot = (size_t{j} * c.order + s) * kLanes + l;
        const size_t from = state_index(c.band0 + kLanes * j + l, s, c.order);
        u.re[slot] = l < lanes ? state_re[from] : 0.0;
        u.im[slot] = l < lanes ? state_im[from] : 0.0;
      }
    }
  }
}

void scatter_states(const Chunk& c, const States& u, double* state_re, double* state_im) {
  for (uint32_t j = 0; j < c.groups; ++j) {
    const uint32_t lanes = j + 1 == c.groups ? c.last_lanes : kLanes;
    for (uint32_t s = 0; s < c.order; ++s) {
      for (uint32_t l = 0; l < lanes; ++l) {
        const size_t slot = (size_t{j} * c.order + s) * kLanes + l;
        const size_t to = state_index(c.band0 + kLanes * j + l, s, c.order);
        state_re[to] = u.re[slot];
        state_im[to] = u.im[slot];
      }
    }
  }
}

// One group through one span. Small orders: the group's states in registers through the span.
template <uint32_t kOrder>
struct Group {
  AVX512 static void span(uint32_t, double* u_re, double* u_im, __mmask8 m, bool rebase,
                          const double* rebase_re, const double* rebase_im, uint32_t length,
                          const double* x, const double* norm_re, const double* norm_im,
                          const double* pow_re, const double* pow_im, size_t table_stride,
                          double* o_re, double* o_im, size_t out_stride) {
    __m512d r[kOrder];
    __m512d i[kOrder];
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) {
      r[s] = _mm512_load_pd(u_re + s * kLanes);
      i[s] = _mm512_load_pd(u_im + s * kLanes);
    }
    if (rebase) {
      const __m512d pr = _mm512_maskz_loadu_pd(m, rebase_re);
      const __m512d pi = _mm512_maskz_loadu_pd(m, rebase_im);
#pragma GCC unroll 8
      for (uint32_t s = 0; s < kOrder; ++s) times(r[s], i[s], pr, pi);
    }
    for (uint32_t f = 0; f < length; ++f) {
      const size_t at = f * table_stride;
      const __m512d xf = _mm512_set1_pd(x[f]);
      r[0] = _mm512_add_pd(_mm512_mul_pd(xf, _mm512_maskz_loadu_pd(m, norm_re + at)), r[0]);
      i[0] = _mm512_add_pd(_mm512_mul_pd(xf, _mm512_maskz_loadu_pd(m, norm_im + at)), i[0]);
#pragma GCC unroll 8
      for (uint32_t s = 1; s < kOrder; ++s) {
        r[s] = _mm512_add_pd(r[s], r[s - 1]);
        i[s] = _mm512_add_pd(i[s], i[s - 1]);
      }
      __m512d yr = r[kOrder - 1];
      __m512d yi = i[kOrder - 1];
      times(yr, yi, _mm512_maskz_loadu_pd(m, pow_re + at), _mm512_maskz_loadu_pd(m, pow_im + at));
      _mm512_mask_storeu_pd(o_re + f * out_stride, m, yr);
      _mm512_mask_storeu_pd(o_im + f * out_stride, m, yi);
    }
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) {
      _mm512_store_pd(u_re + s * kLanes, r[s]);
      _mm512_store_pd(u_im + s * kLanes, i[s]);
    }
  }
};

// Any order (kOrder 0): the states stay in the buffer, stage by stage.
template <>
struct Group<0> {
  AVX512 static void span(uint32_t order, double* u_re, double* u_im, __mmask8 m, bool rebase,
                          const double* rebase_re, const double* rebase_im, uint32_t length,
                          const double* x, const double* norm_re, const double* norm_im,
                          const double* pow_re, const double* pow_im, size_t table_stride,
                          double* o_re, double* o_im, size_t out_stride) {
    if (rebase) {
      const __m512d pr = _mm512_maskz_loadu_pd(m, rebase_re);
      const __m512d pi = _mm512_maskz_loadu_pd(m, rebase_im);
      for (uint32_t s = 0; s < order; ++s) {
        __m512d r = _mm512_load_pd(u_re + s * kLanes);
        __m512d i = _mm512_load_pd(u_im + s * kLanes);
        times(r, i, pr, pi);
        _mm512_store_pd(u_re + s * kLanes, r);
        _mm512_store_pd(u_im + s * kLanes, i);
      }
    }
    for (uint32_t f = 0; f < length; ++f) {
      const size_t at = f * table_stride;
      const __m512d xf = _mm512_set1_pd(x[f]);
      __m512d r = _mm512_add_pd(_mm512_mul_pd(xf, _mm512_maskz_loadu_pd(m, norm_re + at)),
                                _mm512_load_pd(u_re));
      __m512d i = _mm512_add_pd(_mm512_mul_pd(xf, _mm512_maskz_loadu_pd(m, norm_im + at)),
                                _mm512_load_pd(u_im));
      _mm512_store_pd(u_re, r);
      _mm512_store_pd(u_im, i);
      for (uint32_t s = 1; s < order; ++s) {
        r = _mm512_add_pd(_mm512_load_pd(u_re + s * kLanes), r);
        i = _mm512_add_pd(_mm512_load_pd(u_im + s * kLanes), i);
        _mm512_store_pd(u_re + s * kLanes, r);
        _mm512_store_pd(u_im + s * kLanes, i);
      }
      times(r, i, _mm512_maskz_loadu_pd(m, pow_re + at), _mm512_maskz_loadu_pd(m, pow_im + at));
      _mm512_mask_storeu_pd(o_re + f * out_stride, m, r);
      _mm512_mask_storeu_pd(o_im + f * out_stride, m, i);
    }
  }
};

template <uint32_t kOrder>
AVX512 void run_chunk(const Chunk& c, const PowerTables& t, double* state_re, double* state_im,
                      const double* signal, double* out_re, double* out_im) {
  // Locals, as the vector stores below may alias anything.
  const uint32_t bands = c.bands, order = c.order, band0 = c.band0, groups = c.groups,
                 samples = c.samples;
  const bool streaming = c.streaming;
  const uint32_t width = kLanes * (groups - 1) + c.last_lanes;
  const __mmask8 last_mask = lane_mask(c.last_lanes);
  States u;
  gather_states(c, state_re, state_im, u);
  alignas(64) double staged_re[kSpan * kChunkGroups * kLanes];
  alignas(64) double staged_im[kSpan * kChunkGroups * kLanes];
  const size_t rebase_row = table_index(kRows - 1, band0, bands);
  // A 64-bit span start: a 32-bit one would wrap after the last span of a near-2^32 count.
  for (size_t first = 0; first < samples; first += kSpan) {
    const uint32_t length = samples - first < kSpan ? uint32_t(samples - first) : kSpan;
    const uint32_t position = uint32_t(first % kRows);
    const bool rebase = position == 0 && first > 0;
    const size_t row = table_index(position, band0, bands);
    double* const direct_re = out_re + out_index(band0, 0, bands) + first * bands;
    double* const direct_im = out_im + out_index(band0, 0, bands) + first * bands;
    double* const o_re = streaming ? staged_re : direct_re;
    double* const o_im = streaming ? staged_im : direct_im;
    const size_t out_stride = streaming ? width : bands;
    for (uint32_t j = 0; j < groups; ++j) {
      const uint32_t lane0 = kLanes * j;
      const size_t slot = size_t{j} * order * kLanes;
      Group<kOrder>::span(order, u.re + slot, u.im + slot, j + 1 == groups ? last_mask : 0xFF,
                          rebase, t.pow_re + rebase_row + lane0, t.pow_im + rebase_row + lane0,
                          length, signal + first, t.norm_re + row + lane0,
                          t.norm_im + row + lane0, t.pow_re + row + lane0, t.pow_im + row + lane0,
                          bands, o_re + lane0, o_im + lane0, out_stride);
    }
    if (streaming) {
      // A chunk of the whole bank fills one stretch of the output; else one per sample.
      const uint32_t runs = width == bands ? 1 : length;
      const size_t run = width == bands ? size_t{width} * length : width;
      for (uint32_t f = 0; f < runs; ++f) {
        stream_out(direct_re + f * size_t{bands}, staged_re + f * size_t{width}, run);
        stream_out(direct_im + f * size_t{bands}, staged_im + f * size_t{width}, run);
      }
    }
  }
  if (streaming) _mm_sfence();
  const size_t last_row = table_index((samples - 1) % kRows, band0, bands);
  for (uint32_t j = 0; j < groups; ++j) {
    const __mmask8 m = j + 1 == groups ? last_mask : 0xFF;
    const __m512d pr = _mm512_maskz_loadu_pd(m, t.pow_re + last_row + kLanes * j);
    const __m512d pi = _mm512_maskz_loadu_pd(m, t.pow_im + last_row + kLanes * j);
    for (uint32_t s = 0; s < order; ++s) {
      const size_t slot = (size_t{j} * order + s) * kLanes;
      __m512d r = _mm512_load_pd(u.re + slot);
      __m512d i = _mm512_load_pd(u.im + slot);
      times(r, i, pr, pi);
      _mm512_store_pd(u.re + slot, r);
      _mm512_store_pd(u.im + slot, i);
    }
  }
  scatter_states(c, u, state_re, state_im);
}

using ChunkFn = void (*)(const Chunk&, const PowerTables&, double*, double*, const double*, double*,
                         double*);

ChunkFn chunk_for(uint32_t order) {
  static const ChunkFn fixed[kMaxFixedOrder + 1] = {run_chunk<0>, run_chunk<1>, run_chunk<2>,
                                                    run_chunk<3>, run_chunk<4>, run_chunk<5>,
                                                    run_chunk<6>, run_chunk<7>, run_chunk<8>};
  return order <= kMaxFixedOrder ? fixed[order] : run_chunk<0>;
}

}  // namespace

void filter_avx512(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                   double* state_re, double* state_im, const double* signal, double* out_re,
                   double* out_im, bool streaming) {
  if (samples == 0 || order == 0) return;
  if (order > kStateSlots) {
    filter_scalar(bands, 0, order, samples, tables, state_re, state_im, signal, out_re, out_im);
    return;
  }
  const uint32_t chunk_groups = kStateSlots / order < kChunkGroups ? kStateSlots / order
                                                                   : kChunkGroups;
  const size_t chunk_bands = size_t{kLanes} * chunk_groups;
  const ChunkFn run = chunk_for(order);
  // A 64-bit chunk start, which cannot wrap past the last chunk.
  for (size_t band0 = 0; band0 < bands; band0 += chunk_bands) {
    const size_t left = bands - band0;
    const uint32_t width = uint32_t(left < chunk_bands ? left : chunk_bands);
    const uint32_t groups = (width + kLanes - 1) / kLanes;
    const uint32_t last_lanes = width - kLanes * (groups - 1);
    run(Chunk{bands, order, uint32_t(band0), groups, last_lanes, samples, streaming}, tables,
        state_re, state_im, signal, out_re, out_im);
  }
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
