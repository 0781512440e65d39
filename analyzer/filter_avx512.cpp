// The AVX-512 form of the scaled-state recursion: eight adjacent bands in the lanes of one register
// (a group), the last group of a bank masked to the bands it has. A chunk of up to kChunkGroups
// groups runs span by span, and within a span group by group; a group's states stay in registers
// through its span and in a local buffer between spans. Every lane does filter_scalar's operations
// for its band in their order, so the bits are the same.
//
// The tables are read as the caller laid them out, or from one stream per group (see filter.h):
// aligned, one line of each table per sample and group, where loads across lines would cost more
// than the arithmetic.
//
// Outputs larger than a core's caches are written with non-temporal stores of whole 64-byte lines,
// which need no read of the line first. On the processors measured (AMD Zen 4) an ordinary store
// among them costs as much as several of them, so the streaming loops store little else: a group's
// states leave its registers once per span only. Where the groups do not fill lines of their own,
// a bank of one chunk puts its lines together in registers from the outputs of neighbouring groups
// (planes_in_lines); larger banks, orders above 8 and planes at different places in their lines go
// through a staging buffer, computed and written out span by span. (Finer interleaving, a line of
// the span before written out after each sample of the next, measured slower still: it mixes the
// ordinary stores into the staging with the non-temporal ones.)
//
// A bank of one band into planes runs as the pair of its real and imaginary parts in one 128-bit
// register instead, its outputs gathered eight samples at a time into a line of each plane.
//
// Complex rows take four samples of a group at a time, turned in registers into four (re, im)
// pairs per band, and shifted against the previous four to the lines of each band's row: whole
// lines again, with nothing else stored between the spans' ends.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter.h"

namespace {

#define AVX512 __attribute__((target("avx512f")))
// For the steps of the span loops, which must not become calls.
#define AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

constexpr uint32_t kLanes = 8;
constexpr size_t kGroupStream = kStreamGroupDoubles;
constexpr uint32_t kRowDoubles = 4 * kLanes;  // one row of a group's stream
constexpr uint32_t kChunkGroups = 16;
constexpr uint32_t kMaxFixedOrder = 8;
// Group stages the local state buffer holds: a chunk has kStateSlots / order groups at most.
constexpr uint32_t kStateSlots = kChunkGroups * kMaxFixedOrder;
// Outputs per part of a span, whose samples are kSpanOutputs / width: long spans when the outputs
// go straight out, so that states rarely leave the registers, but short enough that a span's
// outputs stay close together in memory; staged ones bounded by the staging buffer.
constexpr uint32_t kSpanOutputs = 4096;
// Streamed in whole lines, a chunk of more than four groups takes spans of this many outputs: its
// non-temporal stores then stay closer together in memory, measured 1.2 times as fast at 64 bands.
constexpr uint32_t kWideLineSpanOutputs = 1024;
constexpr uint32_t kStagedOutputs = 1024;

// How a chunk's outputs reach the caller's arrays.
enum class Output {
  kDirect,   // ordinary stores
  kLines,    // non-temporal stores, each group's outputs a whole line of their own
  kInLines,  // non-temporal stores, a whole bank's rows shifted to the lines in registers
  kStaged,   // ordinary stores into staging, whole lines of it non-temporal to the arrays
  kRows,     // complex rows, whole lines in one store each (non-temporal when streaming)
};

// Where a group's table entries lie: row 0 of each table at its first band, rows `stride` apart.
struct GroupTables {
  const double *norm_re, *norm_im, *pow_re, *pow_im;
  size_t stride;
};

// Groups band0/8 .. band0/8 + groups - 1 of a bank of `bands` bands; the last has `last_lanes`.
// The chunk's first group's tables; those of the next group lie `group_step` further.
struct Chunk {
  uint32_t bands, order, band0, groups, last_lanes, samples;
  GroupTables tables;
  size_t group_step;
};

inline __mmask8 lane_mask(uint32_t lanes) { return __mmask8((1u << lanes) - 1); }

AVX512 inline void times(__m512d& re, __m512d& im, __m512d br, __m512d bi) {
  const __m512d r = _mm512_sub_pd(_mm512_mul_pd(re, br), _mm512_mul_pd(im, bi));
  const __m512d i = _mm512_add_pd(_mm512_mul_pd(im, br), _mm512_mul_pd(re, bi));
  re = r;
  im = i;
}

template <bool kMasked>
AVX512 inline __m512d load(__mmask8 m, const double* p) {
  return kMasked ? _mm512_maskz_loadu_pd(m, p) : _mm512_loadu_pd(p);
}

template <bool kMasked, bool kLines>
AVX512 inline void store(__mmask8 m, double* p, __m512d v) {
  if (kLines) {
    _mm512_stream_pd(p, v);
  } else if (kMasked) {
    _mm512_mask_storeu_pd(p, m, v);
  } else {
    _mm512_storeu_pd(p, v);
  }
}

// Copies `count` doubles from src to dst: whole 64-byte lines of dst with non-temporal stores, the
// partial lines at either end with masked ordinary stores.
AVX512 void stream_out(double* dst, const double* src, size_t count) {
  const uint32_t misalignment =
      uint32_t(reinterpret_cast<uintptr_t>(dst) / sizeof(double)) % kLanes;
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

// One group through one span: its tables, the block position and signal of the span's first
// sample, and where the outputs of that sample go in the planes, row after row `out_stride` apart.
struct Span {
  GroupTables tables;
  uint32_t position, length;
  bool rebase;  // the first sample starts a block after an earlier one
  const double* x;
  double *o_re, *o_im;
  size_t out_stride;
};

// A group's stages through a span, one sample after another: for small orders in registers,
// loaded from the state buffer and stored back by save(); for any order in the buffer itself.
// sample() runs one sample over the table entries at `at`, the states first rebased when asked,
// and gives its output.
template <uint32_t kOrder, bool kMaskedLanes>
struct FixedStages {
  static constexpr bool kMasked = kMaskedLanes;
  AVX512_INLINE FixedStages(double* u_re, double* u_im, uint32_t) : u_re(u_re), u_im(u_im) {
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) {
      r[s] = _mm512_load_pd(u_re + s * kLanes);
      i[s] = _mm512_load_pd(u_im + s * kLanes);
    }
  }
  AVX512_INLINE void sample(const GroupTables& t, size_t at, bool rebase, double x, __mmask8 m,
                            __m512d& yr, __m512d& yi) {
    if (rebase) {
      const size_t last = (kTableRows - 1) * t.stride;
      const __m512d pr = load<kMasked>(m, t.pow_re + last);
      const __m512d pi = load<kMasked>(m, t.pow_im + last);
#pragma GCC unroll 8
      for (uint32_t s = 0; s < kOrder; ++s) times(r[s], i[s], pr, pi);
    }
    const __m512d xf = _mm512_set1_pd(x);
    r[0] = _mm512_add_pd(_mm512_mul_pd(xf, load<kMasked>(m, t.norm_re + at)), r[0]);
    i[0] = _mm512_add_pd(_mm512_mul_pd(xf, load<kMasked>(m, t.norm_im + at)), i[0]);
#pragma GCC unroll 8
    for (uint32_t s = 1; s < kOrder; ++s) {
      r[s] = _mm512_add_pd(r[s], r[s - 1]);
      i[s] = _mm512_add_pd(i[s], i[s - 1]);
    }
    yr = r[kOrder - 1];
    yi = i[kOrder - 1];
    times(yr, yi, load<kMasked>(m, t.pow_re + at), load<kMasked>(m, t.pow_im + at));
  }
  AVX512_INLINE void save() {
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) {
      _mm512_store_pd(u_re + s * kLanes, r[s]);
      _mm512_store_pd(u_im + s * kLanes, i[s]);
    }
  }
  __m512d r[kOrder], i[kOrder];
  double *u_re, *u_im;
};

template <bool kMaskedLanes>
struct AnyStages {
  static constexpr bool kMasked = kMaskedLanes;
  AnyStages(double* u_re, double* u_im, uint32_t order) : u_re(u_re), u_im(u_im), order(order) {}
  AVX512_INLINE void sample(const GroupTables& t, size_t at, bool rebase, double x, __mmask8 m,
                            __m512d& yr, __m512d& yi) {
    if (rebase) {
      const size_t last = (kTableRows - 1) * t.stride;
      const __m512d pr = load<kMasked>(m, t.pow_re + last);
      const __m512d pi = load<kMasked>(m, t.pow_im + last);
      for (uint32_t s = 0; s < order; ++s) {
        __m512d r = _mm512_load_pd(u_re + s * kLanes);
        __m512d i = _mm512_load_pd(u_im + s * kLanes);
        times(r, i, pr, pi);
        _mm512_store_pd(u_re + s * kLanes, r);
        _mm512_store_pd(u_im + s * kLanes, i);
      }
    }
    const __m512d xf = _mm512_set1_pd(x);
    __m512d r =
        _mm512_add_pd(_mm512_mul_pd(xf, load<kMasked>(m, t.norm_re + at)), _mm512_load_pd(u_re));
    __m512d i =
        _mm512_add_pd(_mm512_mul_pd(xf, load<kMasked>(m, t.norm_im + at)), _mm512_load_pd(u_im));
    _mm512_store_pd(u_re, r);
    _mm512_store_pd(u_im, i);
    for (uint32_t s = 1; s < order; ++s) {
      r = _mm512_add_pd(_mm512_load_pd(u_re + s * kLanes), r);
      i = _mm512_add_pd(_mm512_load_pd(u_im + s * kLanes), i);
      _mm512_store_pd(u_re + s * kLanes, r);
      _mm512_store_pd(u_im + s * kLanes, i);
    }
    times(r, i, load<kMasked>(m, t.pow_re + at), load<kMasked>(m, t.pow_im + at));
    yr = r;
    yi = i;
  }
  void save() {}
  double *u_re, *u_im;
  uint32_t order;
};

// The group's outputs into the planes.
template <typename Stages, bool kLines>
AVX512 void plane_span(const Span& p, __mmask8 m, uint32_t order, double* u_re, double* u_im) {
  Stages stages(u_re, u_im, order);
  const GroupTables t = p.tables;
  const size_t last = (kTableRows - 1) * t.stride;
  size_t at = p.position * t.stride;
  // Locals, as the vector stores below may alias anything.
  const double* const x = p.x;
  const uint32_t length = p.length;
  double* o_re = p.o_re;
  double* o_im = p.o_im;
  const size_t out_stride = p.out_stride;
  bool rebase = p.rebase;
  for (uint32_t f = 0; f < length; ++f) {
    __m512d yr, yi;
    stages.sample(t, at, rebase, x[f], m, yr, yi);
    store<Stages::kMasked, kLines>(m, o_re, yr);
    store<Stages::kMasked, kLines>(m, o_im, yi);
    o_re += out_stride, o_im += out_stride;
    rebase = at == last;
    at = rebase ? 0 : at + t.stride;
  }
  stages.save();
}

// Complex rows. Four samples of a group make one 64-byte block of each of its rows: (re, im) of
// sample 4m, 4m + 1, 4m + 2, 4m + 3, which lies `offset` doubles past a line when the row's start
// does. The line that ends in block m is block m - 1's last `offset` doubles followed by block m's
// first; so each row keeps its last block from span to span, and every whole line goes out in one
// store, non-temporal when streaming, only the parts of lines at the ends of a row with masked
// ordinary stores.
struct GroupRows {
  double* row[kLanes];  // each band's element 0
  uint32_t offset[kLanes];
  alignas(64) double previous[kLanes][kLanes];
};

// The shuffles in their zero-masked forms with every lane taken, which are the plain instructions:
// the plain intrinsics start from an undefined vector, which GCC 12 takes for an uninitialized one.
constexpr __mmask8 kAll = 0xFF;

template <int kSelector>
AVX512_INLINE __m512d shuffle_pairs(__m512d a, __m512d b) {
  return _mm512_maskz_shuffle_f64x2(kAll, a, b, kSelector);
}

// Sample f's (re, im) pairs of four bands, the pair of band q in 128-bit lane q of w[f], as each
// band's four: lane f of v[q] = lane q of w[f], a 4x4 transpose of pairs, first of pairs of
// samples, then of each band's.
AVX512_INLINE void transpose_pairs(__m512d w0, __m512d w1, __m512d w2, __m512d w3, __m512d& v0,
                                   __m512d& v1, __m512d& v2, __m512d& v3) {
  // Lanes 0 and 1, and 2 and 3, of two samples each.
  const __m512d low01 = shuffle_pairs<_MM_SHUFFLE(1, 0, 1, 0)>(w0, w1);
  const __m512d low23 = shuffle_pairs<_MM_SHUFFLE(1, 0, 1, 0)>(w2, w3);
  const __m512d high01 = shuffle_pairs<_MM_SHUFFLE(3, 2, 3, 2)>(w0, w1);
  const __m512d high23 = shuffle_pairs<_MM_SHUFFLE(3, 2, 3, 2)>(w2, w3);
  // The even and the odd lanes of those.
  v0 = shuffle_pairs<_MM_SHUFFLE(2, 0, 2, 0)>(low01, low23);
  v1 = shuffle_pairs<_MM_SHUFFLE(3, 1, 3, 1)>(low01, low23);
  v2 = shuffle_pairs<_MM_SHUFFLE(2, 0, 2, 0)>(high01, high23);
  v3 = shuffle_pairs<_MM_SHUFFLE(3, 1, 3, 1)>(high01, high23);
}

// Four samples of eight bands, re[f] and im[f] lane b for band b's sample f, as each band's block:
// v[b] = (re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3]) of lane b. Unpacking pairs sample
// f's (re, im) of bands 0, 2, 4, 6, and of bands 1, 3, 5, 7.
AVX512_INLINE void transpose(const __m512d (&re)[4], const __m512d (&im)[4], __m512d (&v)[kLanes]) {
  transpose_pairs(_mm512_maskz_unpacklo_pd(kAll, re[0], im[0]),
                  _mm512_maskz_unpacklo_pd(kAll, re[1], im[1]),
                  _mm512_maskz_unpacklo_pd(kAll, re[2], im[2]),
                  _mm512_maskz_unpacklo_pd(kAll, re[3], im[3]), v[0], v[2], v[4], v[6]);
  transpose_pairs(_mm512_maskz_unpackhi_pd(kAll, re[0], im[0]),
                  _mm512_maskz_unpackhi_pd(kAll, re[1], im[1]),
                  _mm512_maskz_unpackhi_pd(kAll, re[2], im[2]),
                  _mm512_maskz_unpackhi_pd(kAll, re[3], im[3]), v[1], v[3], v[5], v[7]);
}

// For a row `offset` doubles past a line: the line from the last `offset` doubles of a block and
// the first of the next, with _mm512_permutex2var_pd(block, shift, next).
AVX512_INLINE __m512i line_shift(uint32_t offset) {
  return _mm512_add_epi64(_mm512_set1_epi64(kLanes - offset),
                          _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
}

template <bool kStream>
AVX512_INLINE void store_line(double* p, __m512d v) {
  if (kStream) {
    _mm512_stream_pd(p, v);
  } else {
    _mm512_storeu_pd(p, v);
  }
}

// Block m of each of the group's first `rows` rows, its first `valid` doubles (all 8 but at the
// end of the call): the line that ends in it and, when `ends`, the rest of the row. For the first
// and the last block of a call, out of the span loop.
template <bool kStream>
AVX512 void emit_edge(GroupRows& g, const double (&blocks)[kLanes][kLanes], uint32_t rows, size_t m,
                      uint32_t valid, bool ends) {
  for (uint32_t b = 0; b < rows; ++b) {
    double* const row = g.row[b];
    const uint32_t offset = g.offset[b];
    const __m512i shift = line_shift(offset);
    const __m512d block = _mm512_load_pd(blocks[b]);
    if (m == 0) {
      const uint32_t n = std::min(kLanes - offset, valid);
      if (n == kLanes) {
        store_line<kStream>(row, block);
      } else {
        _mm512_mask_storeu_pd(row, lane_mask(n), block);
      }
    } else {
      double* line = row + kLanes * m - offset;
      const __m512d v = _mm512_permutex2var_pd(_mm512_load_pd(g.previous[b]), shift, block);
      const uint32_t n = std::min(kLanes, offset + valid);
      if (n == kLanes) {
        store_line<kStream>(line, v);
      } else {
        _mm512_mask_storeu_pd(line, lane_mask(n), v);
      }
    }
    if (ends && offset + valid > kLanes) {
      _mm512_mask_storeu_pd(row + kLanes * (m + 1) - offset, lane_mask(offset + valid - kLanes),
                            _mm512_permutex2var_pd(block, shift, block));
    }
    _mm512_store_pd(g.previous[b], block);
  }
}

// The group's `lanes` rows through the span, which starts at sample `first` of the call and with
// `ends` closes it; its first block has `head` samples, the others 4 but the call's last. Shifted,
// blocks start at multiples of 4 samples, and every block but the call's first and last is whole
// and ends a whole line in each row (rows b and b + 4 lie a multiple of 8 doubles apart, so they
// have the same offset). Else every row has the same even offset, and blocks start where lines do
// after a first block that fills the first line.
template <typename Stages, bool kStream, bool kShifted>
AVX512 void row_span(const Span& p, __mmask8 m, uint32_t order, double* u_re, double* u_im,
                     GroupRows& g, uint32_t lanes, size_t first, uint32_t head, bool ends) {
  Stages stages(u_re, u_im, order);
  const GroupTables t = p.tables;
  const size_t last = (kTableRows - 1) * t.stride;
  size_t at = p.position * t.stride;
  const double* const x = p.x;
  const uint32_t length = p.length;
  bool rebase = p.rebase;
  const uint32_t rows = Stages::kMasked ? lanes : kLanes;
  __m512d previous[kLanes];
  __m512i shift[4];
  if (kShifted) {
#pragma GCC unroll 8
    for (uint32_t b = 0; b < kLanes; ++b) previous[b] = _mm512_load_pd(g.previous[b]);
#pragma GCC unroll 4
    for (uint32_t b = 0; b < 4; ++b) shift[b] = line_shift(g.offset[b]);
  }
  for (uint32_t f = 0, valid; f < length; f += valid) {
    valid = std::min(f == 0 ? head : 4u, length - f);
    __m512d re[4], im[4];
    if (valid == 4) {
#pragma GCC unroll 4
      for (uint32_t q = 0; q < 4; ++q) {
        stages.sample(t, at, rebase, x[f + q], m, re[q], im[q]);
        rebase = at == last;
        at = rebase ? 0 : at + t.stride;
      }
    } else {
#pragma GCC unroll 4
      for (uint32_t q = 0; q < 4; ++q) {
        re[q] = im[q] = _mm512_setzero_pd();
        if (q < valid) {
          stages.sample(t, at, rebase, x[f + q], m, re[q], im[q]);
          rebase = at == last;
          at = rebase ? 0 : at + t.stride;
        }
      }
    }
    __m512d blocks[kLanes];
    transpose(re, im, blocks);
    const size_t start = first + f;
    if (!kShifted) {
#pragma GCC unroll 8
      for (uint32_t b = 0; b < kLanes; ++b) {
        if (b >= rows) continue;
        if (valid == 4) {
          store_line<kStream>(g.row[b] + 2 * start, blocks[b]);
        } else {
          _mm512_mask_storeu_pd(g.row[b] + 2 * start, lane_mask(2 * valid), blocks[b]);
        }
      }
      continue;
    }
    const size_t block = start / 4;
    const bool closes = ends && f + valid == length;
    if (block != 0 && !closes) {
#pragma GCC unroll 8
      for (uint32_t b = 0; b < kLanes; ++b) {
        if (b < rows) {
          store_line<kStream>(g.row[b] + (kLanes * block - g.offset[b]),
                              _mm512_permutex2var_pd(previous[b], shift[b % 4], blocks[b]));
        }
        previous[b] = blocks[b];
      }
    } else {
      alignas(64) double edge[kLanes][kLanes];
#pragma GCC unroll 8
      for (uint32_t b = 0; b < kLanes; ++b) {
        _mm512_store_pd(edge[b], blocks[b]);
        _mm512_store_pd(g.previous[b], previous[b]);
      }
      emit_edge<kStream>(g, edge, rows, block, 2 * valid, closes);
#pragma GCC unroll 8
      for (uint32_t b = 0; b < kLanes; ++b) previous[b] = blocks[b];
    }
  }
  if (kShifted) {
#pragma GCC unroll 8
    for (uint32_t b = 0; b < kLanes; ++b) _mm512_store_pd(g.previous[b], previous[b]);
  }
  stages.save();
}

bool line_aligned(const double* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

// Doubles from the 64-byte line p lies on to p.
uint32_t line_offset(const double* p) {
  return uint32_t(reinterpret_cast<uintptr_t>(p) / sizeof(double) % kLanes);
}

// Planes whose rows do not fill lines of their own (a band count that is not a multiple of 8, or
// outputs that do not start on a line), in whole lines without a staging buffer. A bank of one
// chunk, of at least two groups, runs span by span of kLineSpanRows samples and within a span
// group by group. A sample's row starts `offset` doubles into a line, so a group's outputs give
// their first 8 - offset lanes to one line and the others to the next: one register per sample of
// the span holds the lanes waiting for the next group, and until the last group of the sample
// before is done, its group 0's part of the line between the two rows. Each line is put together
// with two-source permutations alone. The line a span's last sample leaves open waits for the
// next span; only the partial lines at the ends of the call take masked ordinary stores.
constexpr uint32_t kLineSpanRows = 4;

// What a sample's row needs, by its place in a line (row n starts base + n*bands doubles past the
// line of out.re[0], so the places repeat with a period of at most 8 samples). Lane i of an index
// takes lane i of the first operand (0-7) or lane i - 8 of the second (8-15).
struct LinePhase {
  // (waiting, y): the waiting lanes below `offset`, then y's first; the line a group ends.
  alignas(64) int64_t line[kLanes];
  // (waiting, y): y's last lanes below `offset`, the waiting ones above; what the next group
  // finds waiting.
  alignas(64) int64_t keep[kLanes];
  // (y): y's first lanes from `offset` on and its last below: group 0's.
  alignas(64) int64_t rotate[kLanes];
  // (line, next row's waiting lanes) from `end` on, where the next row starts: the line the last
  // group ends short of a row's end; or (y, next row's) for the second of two lines it ends.
  alignas(64) int64_t next[kLanes];
  uint32_t offset;
  // Where the last group ends: at the end of a line, short of one, or across two.
  enum class Last { kExact, kShort, kTwo } last;
};

// Entry p for the samples at p modulo `period`.
void build_line_phases(uint32_t bands, uint32_t base, uint32_t last_lanes, uint32_t period,
                       LinePhase* phases, uint32_t count) {
  for (uint32_t p = 0; p < count; ++p) {
    LinePhase& ph = phases[p];
    const uint32_t o = (base + p % period * bands) % kLanes;
    const uint32_t end = o + last_lanes;
    ph.offset = o;
    ph.last = end == kLanes  ? LinePhase::Last::kExact
              : end < kLanes ? LinePhase::Last::kShort
                             : LinePhase::Last::kTwo;
    for (uint32_t i = 0; i < kLanes; ++i) {
      const uint32_t y_lane = (i + kLanes - o) % kLanes;
      ph.line[i] = i < o ? i : kLanes + y_lane;
      ph.keep[i] = i < o ? kLanes + y_lane : i;
      ph.rotate[i] = y_lane;
      ph.next[i] = i < end % kLanes ? (ph.last == LinePhase::Last::kTwo ? y_lane : i) : kLanes + i;
    }
  }
}

// Lane i of the result: lane index[i] of (a, b), as above.
AVX512_INLINE __m512d permute(__m512d a, const int64_t (&index)[kLanes], __m512d b) {
  return _mm512_permutex2var_pd(a, _mm512_load_si512(index), b);
}

// What the spans of a call share.
struct LineCall {
  const Chunk& c;
  States& u;
  const double* signal;
  double *re, *im;
};

// A span in flight: where it is, and the lanes waiting for the next group of each sample.
struct LineSpan {
  const LineCall& call;
  const LinePhase* phases;
  size_t n0;
  uint32_t count;
  uint32_t position[kLineSpanRows];  // each sample's block position
  bool rebase[kLineSpanRows];        // whether it starts a block after an earlier one
  // One more than the span, so that the last sample's look at the next is in bounds.
  __m512d wait_re[kLineSpanRows + 1], wait_im[kLineSpanRows + 1];
  __m512d &carry_re, &carry_im;
};

// The group's part in the lines: the first group's line a row starts in goes out when the row
// before has filled its first lanes; the others finish the line the group before began, and the
// last also the line or two it ends in, with the next row's first group.
enum class Role { kFirst, kBetween, kLast };

// Group j through the span.
template <typename Stages, Role kRole>
AVX512_INLINE void group_span(LineSpan& s, uint32_t j) {
  const Chunk& c = s.call.c;
  double* const re = s.call.re;
  double* const im = s.call.im;
  const size_t slot = size_t{j} * c.order * kLanes;
  Stages stages(s.call.u.re + slot, s.call.u.im + slot, c.order);
  GroupTables t = c.tables;
  t.norm_re += j * c.group_step, t.norm_im += j * c.group_step;
  t.pow_re += j * c.group_step, t.pow_im += j * c.group_step;
  const __mmask8 m = kRole == Role::kLast ? lane_mask(c.last_lanes) : 0xFF;
#pragma GCC unroll 16
  for (uint32_t q = 0; q < kLineSpanRows; ++q) {
    if (q >= s.count) break;
    const size_t n = s.n0 + q;
    __m512d yr, yi;
    stages.sample(t, s.position[q] * t.stride, s.rebase[q], s.call.signal[n], m, yr, yi);
    const LinePhase& ph = s.phases[q];
    const size_t line = n * c.bands - ph.offset + kLanes * j;
    if (kRole == Role::kFirst) {
      if (ph.offset == 0) {
        _mm512_stream_pd(re + line, yr);
        _mm512_stream_pd(im + line, yi);
      } else if (q == 0 && n == 0) {
        _mm512_mask_storeu_pd(re, lane_mask(kLanes - ph.offset), yr);
        _mm512_mask_storeu_pd(im, lane_mask(kLanes - ph.offset), yi);
      } else if (q == 0) {
        _mm512_stream_pd(re + line, permute(s.carry_re, ph.line, yr));
        _mm512_stream_pd(im + line, permute(s.carry_im, ph.line, yi));
      }
      s.wait_re[q] = _mm512_maskz_permutexvar_pd(kAll, _mm512_load_si512(ph.rotate), yr);
      s.wait_im[q] = _mm512_maskz_permutexvar_pd(kAll, _mm512_load_si512(ph.rotate), yi);
      continue;
    }
    const __m512d ar = permute(s.wait_re[q], ph.line, yr);
    const __m512d ai = permute(s.wait_im[q], ph.line, yi);
    if (kRole == Role::kBetween || ph.last != LinePhase::Last::kShort) {
      _mm512_stream_pd(re + line, ar);
      _mm512_stream_pd(im + line, ai);
    }
    if (kRole == Role::kBetween) {
      s.wait_re[q] = permute(s.wait_re[q], ph.keep, yr);
      s.wait_im[q] = permute(s.wait_im[q], ph.keep, yi);
      continue;
    }
    if (ph.last == LinePhase::Last::kExact) continue;
    // The line the next row finishes: the rest of this one, or the next after it.
    const bool short_of_end = ph.last == LinePhase::Last::kShort;
    const bool next_here = q + 1 < s.count;
    // Without the next row, its lanes are don't-cares.
    const __m512d br = permute(short_of_end ? ar : yr, ph.next, next_here ? s.wait_re[q + 1] : yr);
    const __m512d bi = permute(short_of_end ? ai : yi, ph.next, next_here ? s.wait_im[q + 1] : yi);
    if (next_here) {
      const size_t at = short_of_end ? line : line + kLanes;
      _mm512_stream_pd(re + at, br);
      _mm512_stream_pd(im + at, bi);
    } else {
      s.carry_re = br, s.carry_im = bi;
    }
  }
  stages.save();
}

// One span of `rows` samples from n0 (kLineSpanRows when kFull), the phases from its first
// sample's; `carry` holds the line the sample before n0 left open and then the one the span's
// last sample leaves.
template <uint32_t kOrder, bool kMaskedLast, bool kFull>
AVX512 void line_span(const LineCall& call, size_t n0, uint32_t rows, const LinePhase* phases,
                      __m512d& carry_re, __m512d& carry_im) {
  LineSpan s{call, phases, n0, kFull ? kLineSpanRows : rows, {}, {}, {}, {}, carry_re, carry_im};
#pragma GCC unroll 16
  for (uint32_t q = 0; q < kLineSpanRows; ++q) {
    s.position[q] = uint32_t((n0 + q) % kTableRows);
    s.rebase[q] = s.position[q] == 0 && n0 + q > 0;
  }
  group_span<FixedStages<kOrder, false>, Role::kFirst>(s, 0);
  for (uint32_t j = 1; j + 1 < call.c.groups; ++j) {
    group_span<FixedStages<kOrder, false>, Role::kBetween>(s, j);
  }
  group_span<FixedStages<kOrder, kMaskedLast>, Role::kLast>(s, call.c.groups - 1);
}

template <uint32_t kOrder, bool kMaskedLast>
AVX512 void planes_in_lines(const Chunk& c, States& u, const double* signal, const Outputs& out) {
  const uint32_t bands = c.bands, samples = c.samples;
  const uint32_t base = line_offset(out.re);
  uint32_t period = 1;
  while (period * bands % kLanes != 0) ++period;
  // By the phase of a span's first sample plus the sample's place in the span, with no division
  // in the span loop.
  LinePhase phases[kLanes + kLineSpanRows];
  build_line_phases(bands, base, c.last_lanes, period, phases, kLanes + kLineSpanRows);
  const LineCall call{c, u, signal, out.re, out.im};
  __m512d carry_re = _mm512_setzero_pd(), carry_im = _mm512_setzero_pd();
  uint32_t phase = 0;  // of the span's first sample
  // A 64-bit span start: a 32-bit one would wrap after the last span of a near-2^32 count.
  size_t n0 = 0;
  for (; samples - n0 >= kLineSpanRows; n0 += kLineSpanRows) {
    line_span<kOrder, kMaskedLast, true>(call, n0, kLineSpanRows, phases + phase, carry_re,
                                         carry_im);
    phase = (phase + kLineSpanRows) % period;
  }
  if (n0 < samples) {
    line_span<kOrder, kMaskedLast, false>(call, n0, uint32_t(samples - n0), phases + phase,
                                          carry_re, carry_im);
  }
  // The line the last row leaves open.
  const uint32_t end = uint32_t((base + size_t{samples} * bands) % kLanes);
  if (end != 0) {
    const size_t line = size_t{samples} * bands - end;
    _mm512_mask_storeu_pd(out.re + line, lane_mask(end), carry_re);
    _mm512_mask_storeu_pd(out.im + line, lane_mask(end), carry_im);
  }
}

using PlaneFn = void (*)(const Span&, __mmask8, uint32_t, double*, double*);
using RowFn = void (*)(const Span&, __mmask8, uint32_t, double*, double*, GroupRows&, uint32_t,
                       size_t, uint32_t, bool);
using LinesFn = void (*)(const Chunk&, States&, const double*, const Outputs&);

// The group kernels of one order: into the planes full groups with ordinary or line stores and a
// masked one; into rows, rows[masked][streaming][shifted]; a whole bank into the planes in
// lines, in_lines[last group masked] (fixed orders only).
struct SpanFns {
  PlaneFn full, lines, masked;
  RowFn rows[2][2][2];
  LinesFn in_lines[2];
};

template <typename Stages>
constexpr RowFn row_fn(bool streaming, bool shifted) {
  return streaming ? (shifted ? row_span<Stages, true, true> : row_span<Stages, true, false>)
                   : (shifted ? row_span<Stages, false, true> : row_span<Stages, false, false>);
}

template <typename Full, typename Masked>
constexpr SpanFns span_fns_of(LinesFn in_lines = nullptr, LinesFn in_lines_masked = nullptr) {
  return {plane_span<Full, false>,
          plane_span<Full, true>,
          plane_span<Masked, false>,
          {{{row_fn<Full>(false, false), row_fn<Full>(false, true)},
            {row_fn<Full>(true, false), row_fn<Full>(true, true)}},
           {{row_fn<Masked>(false, false), row_fn<Masked>(false, true)},
            {row_fn<Masked>(true, false), row_fn<Masked>(true, true)}}},
          {in_lines, in_lines_masked}};
}

template <uint32_t kOrder>
constexpr SpanFns fixed_fns() {
  return span_fns_of<FixedStages<kOrder, false>, FixedStages<kOrder, true>>(
      planes_in_lines<kOrder, false>, planes_in_lines<kOrder, true>);
}

SpanFns span_fns(uint32_t order) {
  static const SpanFns fns[kMaxFixedOrder + 1] = {span_fns_of<AnyStages<false>, AnyStages<true>>(),
                                                  fixed_fns<1>(),
                                                  fixed_fns<2>(),
                                                  fixed_fns<3>(),
                                                  fixed_fns<4>(),
                                                  fixed_fns<5>(),
                                                  fixed_fns<6>(),
                                                  fixed_fns<7>(),
                                                  fixed_fns<8>()};
  return fns[order <= kMaxFixedOrder ? order : 0];
}

AVX512 void run_chunk(const Chunk& c, bool streaming, double* state_re, double* state_im,
                      const double* signal, const Outputs& out) {
  const uint32_t bands = c.bands, order = c.order, band0 = c.band0, groups = c.groups,
                 samples = c.samples;
  const SpanFns fns = span_fns(order);
  const uint32_t width = kLanes * (groups - 1) + c.last_lanes;
  const __mmask8 last_mask = lane_mask(c.last_lanes);
  const Output output = out.form == Outputs::Form::kRows ? Output::kRows
                        : !streaming                     ? Output::kDirect
                        : bands % kLanes == 0 && line_aligned(out.re) && line_aligned(out.im)
                            ? Output::kLines
                        : fns.in_lines[0] != nullptr && width == bands && groups >= 2 &&
                                line_offset(out.re) == line_offset(out.im)
                            ? Output::kInLines
                            : Output::kStaged;
  // Rows take spans of whole blocks. Where every row starts the same even number of doubles past
  // a line, the first span starts with the samples that fill the first line (`lead`), so that
  // the other blocks start where lines do; else blocks are shifted to the lines of each row.
  const uint32_t span = output == Output::kStaged ? kStagedOutputs / width
                        : output == Output::kRows ? std::max(4u, kSpanOutputs / width / 4 * 4)
                        : output == Output::kLines && groups > 4 ? kWideLineSpanOutputs / width
                                                                 : kSpanOutputs / width;
  const uint32_t offset = line_offset(out.re);
  const bool shifted = out.band_step % kLanes != 0 || offset % 2 != 0;
  const uint32_t lead = output == Output::kRows && !shifted ? (kLanes - offset) / 2 % 4 : 0;
  States u;
  gather_states(c, state_re, state_im, u);
  alignas(64) double staged_re[kStagedOutputs];
  alignas(64) double staged_im[kStagedOutputs];
  GroupRows rows[kChunkGroups];
  if (output == Output::kRows) {
    for (uint32_t j = 0; j < groups; ++j) {
      const uint32_t lanes = j + 1 == groups ? c.last_lanes : kLanes;
      for (uint32_t b = 0; b < kLanes; ++b) {
        rows[j].row[b] = b < lanes ? out.re + out.at(band0 + kLanes * j + b, 0) : nullptr;
        rows[j].offset[b] = line_offset(rows[j].row[b]);
        std::fill(rows[j].previous[b], rows[j].previous[b] + kLanes, 0.0);
      }
    }
  }
  if (output == Output::kInLines) fns.in_lines[c.last_lanes < kLanes](c, u, signal, out);
  // A 64-bit span start: a 32-bit one would wrap after the last span of a near-2^32 count.
  for (size_t first = 0, length; output != Output::kInLines && first < samples; first += length) {
    const size_t span_here = first == 0 ? size_t{lead} + span : span;
    length = std::min(span_here, samples - first);
    const uint32_t position = uint32_t(first % kTableRows);
    const bool planes = output != Output::kRows, staged = output == Output::kStaged;
    double* const to_re = planes ? out.re + out_index(band0, 0, bands) + first * bands : nullptr;
    double* const to_im = planes ? out.im + out_index(band0, 0, bands) + first * bands : nullptr;
    Span p{c.tables,
           position,
           uint32_t(length),
           position == 0 && first > 0,
           signal + first,
           staged ? staged_re : to_re,
           staged ? staged_im : to_im,
           staged ? width : bands};
    for (uint32_t j = 0; j < groups; ++j) {
      const bool masked = j + 1 == groups && c.last_lanes < kLanes;
      const size_t slot = size_t{j} * order * kLanes;
      if (!planes) {
        fns.rows[masked][streaming][shifted](
            p, last_mask, order, u.re + slot, u.im + slot, rows[j], c.last_lanes, first,
            first == 0 && lead != 0 ? lead : 4, first + length == samples);
      } else {
        const PlaneFn run = masked ? fns.masked : output == Output::kLines ? fns.lines : fns.full;
        run(p, last_mask, order, u.re + slot, u.im + slot);
        p.o_re += kLanes, p.o_im += kLanes;
      }
      p.tables.norm_re += c.group_step, p.tables.norm_im += c.group_step;
      p.tables.pow_re += c.group_step, p.tables.pow_im += c.group_step;
    }
    if (staged) {
      // A chunk of the whole bank fills one stretch of the output; else one per sample.
      const uint32_t runs = width == bands ? 1 : uint32_t(length);
      const size_t run = width == bands ? size_t{width} * length : width;
      for (uint32_t f = 0; f < runs; ++f) {
        stream_out(to_re + f * size_t{bands}, staged_re + f * size_t{width}, run);
        stream_out(to_im + f * size_t{bands}, staged_im + f * size_t{width}, run);
      }
    }
  }
  if (streaming) _mm_sfence();
  const size_t last_row = (samples - 1) % kTableRows * c.tables.stride;
  for (uint32_t j = 0; j < groups; ++j) {
    const __mmask8 m = j + 1 == groups ? last_mask : 0xFF;
    const __m512d pr = _mm512_maskz_loadu_pd(m, c.tables.pow_re + j * c.group_step + last_row);
    const __m512d pi = _mm512_maskz_loadu_pd(m, c.tables.pow_im + j * c.group_step + last_row);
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

// One band: its real and imaginary parts side by side in a 128-bit register, where eight lanes of
// a group would carry seven idle ones. A sample's operations are filter_scalar's in their order:
// a product by a complex table entry is one product of the pair by the real part, one of the
// swapped pair by the imaginary part, and one subtraction and addition (re*br - im*bi, im*br +
// re*bi). Eight samples make a block of each plane, sent out as complex rows are: shifted to the
// plane's lines, whole lines in one store each, the partial ones at the ends masked.
AVX512_INLINE __m128d times_pair(__m128d v, __m128d b_re, __m128d b_im) {
  return _mm_addsub_pd(_mm_mul_pd(v, b_re), _mm_mul_pd(_mm_permute_pd(v, 1), b_im));
}

// The band's stages in registers, eight samples at a time.
template <uint32_t kOrder>
struct PairStages {
  AVX512_INLINE PairStages(const PowerTables& t, const __m128d* norm, const double* state_re,
                           const double* state_im)
      : t(t),
        norm(norm),
        last_re(_mm_set1_pd(t.pow_re[kTableRows - 1])),
        last_im(_mm_set1_pd(t.pow_im[kTableRows - 1])) {
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) u[s] = _mm_set_pd(state_im[s], state_re[s]);
  }
  // The `valid` samples from `first` (a multiple of 8, so that only its first sample can start a
  // block of 128) as one block of each plane: lane q of re and im sample first + q, zeros past
  // the valid ones.
  AVX512_INLINE void block(const double* signal, size_t first, uint32_t valid, __m512d& re,
                           __m512d& im) {
    const uint32_t f = uint32_t(first % kTableRows);
    if (f == 0 && first != 0) {
#pragma GCC unroll 8
      for (uint32_t s = 0; s < kOrder; ++s) u[s] = times_pair(u[s], last_re, last_im);
    }
    re = _mm512_setzero_pd(), im = _mm512_setzero_pd();
#pragma GCC unroll 8
    for (uint32_t q = 0; q < kLanes; ++q) {
      if (q < valid) {
        const __m128d y = sample(signal[first + q], f + q);
        re = _mm512_mask_broadcastsd_pd(re, __mmask8(1u << q), y);
        im = _mm512_mask_broadcastsd_pd(im, __mmask8(1u << q), _mm_unpackhi_pd(y, y));
      }
    }
  }
  AVX512_INLINE __m128d sample(double x, uint32_t f) {
    u[0] = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(x), norm[f]), u[0]);
#pragma GCC unroll 8
    for (uint32_t s = 1; s < kOrder; ++s) u[s] = _mm_add_pd(u[s], u[s - 1]);
    return times_pair(u[kOrder - 1], _mm_set1_pd(t.pow_re[f]), _mm_set1_pd(t.pow_im[f]));
  }
  // The states made plain after the call's last sample, at block position f.
  AVX512_INLINE void save(uint32_t f, double* state_re, double* state_im) const {
    const __m128d end_re = _mm_set1_pd(t.pow_re[f]), end_im = _mm_set1_pd(t.pow_im[f]);
#pragma GCC unroll 8
    for (uint32_t s = 0; s < kOrder; ++s) {
      const __m128d v = times_pair(u[s], end_re, end_im);
      _mm_storel_pd(state_re + s, v);
      _mm_storeh_pd(state_im + s, v);
    }
  }
  const PowerTables& t;
  const __m128d* const norm;  // (norm_re, norm_im) of each row
  const __m128d last_re, last_im;
  __m128d u[kOrder];
};

// The first or the last block of a call through emit_edge.
template <bool kStream>
AVX512 void plane_edge(GroupRows& g, __m512d re, __m512d im, __m512d previous_re,
                       __m512d previous_im, size_t block, uint32_t valid, bool ends) {
  alignas(64) double edge[kLanes][kLanes];
  _mm512_store_pd(edge[0], re), _mm512_store_pd(edge[1], im);
  _mm512_store_pd(g.previous[0], previous_re), _mm512_store_pd(g.previous[1], previous_im);
  emit_edge<kStream>(g, edge, 2, block, valid, ends);
}

template <uint32_t kOrder, bool kStream>
AVX512 void one_band(uint32_t samples, const PowerTables& t, double* state_re, double* state_im,
                     const double* signal, const Outputs& out) {
  __m128d norm[kTableRows];
  for (uint32_t p = 0; p < kTableRows; ++p) norm[p] = _mm_set_pd(t.norm_im[p], t.norm_re[p]);
  PairStages<kOrder> stages(t, norm, state_re, state_im);
  GroupRows g;
  g.row[0] = out.re, g.row[1] = out.im;
  g.offset[0] = line_offset(out.re), g.offset[1] = line_offset(out.im);
  const __m512i shift_re = line_shift(g.offset[0]), shift_im = line_shift(g.offset[1]);
  __m512d re, im;
  const uint32_t valid = std::min(kLanes, samples);
  stages.block(signal, 0, valid, re, im);
  plane_edge<kStream>(g, re, im, re, im, 0, valid, samples <= kLanes);
  // The blocks between the first and the last, whole lines of each plane. A 64-bit block start: a
  // 32-bit one would wrap after the last block of a near-2^32 count.
  size_t first = kLanes;
  for (; first + kLanes < samples; first += kLanes) {
    const __m512d previous_re = re, previous_im = im;
    stages.block(signal, first, kLanes, re, im);
    store_line<kStream>(g.row[0] + (first - g.offset[0]),
                        _mm512_permutex2var_pd(previous_re, shift_re, re));
    store_line<kStream>(g.row[1] + (first - g.offset[1]),
                        _mm512_permutex2var_pd(previous_im, shift_im, im));
  }
  // The last block, after the states are saved: no vector register survives a call.
  const __m512d previous_re = re, previous_im = im;
  const bool last_block = first < samples;
  if (last_block) stages.block(signal, first, uint32_t(samples - first), re, im);
  stages.save((samples - 1) % kTableRows, state_re, state_im);
  if (last_block) {
    plane_edge<kStream>(g, re, im, previous_re, previous_im, first / kLanes,
                        uint32_t(samples - first), true);
  }
}

using OneBandFn = void (*)(uint32_t, const PowerTables&, double*, double*, const double*,
                           const Outputs&);

template <uint32_t kOrder>
constexpr OneBandFn one_band_fn(bool streaming) {
  return streaming ? one_band<kOrder, true> : one_band<kOrder, false>;
}

// Orders up to kMaxFixedOrder; nullptr for others.
OneBandFn one_band_for(uint32_t order, bool streaming) {
  const OneBandFn fns[kMaxFixedOrder + 1] = {nullptr,
                                             one_band_fn<1>(streaming),
                                             one_band_fn<2>(streaming),
                                             one_band_fn<3>(streaming),
                                             one_band_fn<4>(streaming),
                                             one_band_fn<5>(streaming),
                                             one_band_fn<6>(streaming),
                                             one_band_fn<7>(streaming),
                                             one_band_fn<8>(streaming)};
  return order <= kMaxFixedOrder ? fns[order] : nullptr;
}

}  // namespace

void filter_avx512(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                   double* state_re, double* state_im, const double* signal, const Outputs& out,
                   bool streaming) {
  const double* const stream = tables.stream;
  if (samples == 0 || order == 0) return;
  if (order > kStateSlots) {
    filter_avx2(bands, order, samples, tables, state_re, state_im, signal, out);
    return;
  }
  if (bands == 1 && out.form == Outputs::Form::kPlanes) {
    if (const OneBandFn one = one_band_for(order, streaming)) {
      one(samples, tables, state_re, state_im, signal, out);
      return;
    }
  }
  const uint32_t chunk_groups =
      kStateSlots / order < kChunkGroups ? kStateSlots / order : kChunkGroups;
  const size_t chunk_bands = size_t{kLanes} * chunk_groups;
  // A 64-bit chunk start, which cannot wrap past the last chunk.
  for (size_t band0 = 0; band0 < bands; band0 += chunk_bands) {
    const size_t left = bands - band0;
    const uint32_t width = uint32_t(left < chunk_bands ? left : chunk_bands);
    const uint32_t groups = (width + kLanes - 1) / kLanes;
    const uint32_t last_lanes = width - kLanes * (groups - 1);
    GroupTables group{tables.norm_re + band0, tables.norm_im + band0, tables.pow_re + band0,
                      tables.pow_im + band0, bands};
    if (stream != nullptr) {
      const double* first = stream + band0 / kLanes * kGroupStream;
      group = {first, first + kLanes, first + 2 * kLanes, first + 3 * kLanes, kRowDoubles};
    }
    const Chunk chunk{
        bands,      order,   uint32_t(band0), groups,
        last_lanes, samples, group,           stream != nullptr ? kGroupStream : kLanes};
    run_chunk(chunk, streaming, state_re, state_im, signal, out);
  }
}

size_t table_stream_size(uint32_t bands) {
  return (size_t{bands} + kLanes - 1) / kLanes * kGroupStream;
}

void build_table_stream(uint32_t bands, const PowerTables& tables, double* stream) {
  fill_table_stream(bands, kTableRows, tables, stream);
}

void fill_table_stream(uint32_t bands, uint32_t rows, const PowerTables& tables, double* stream) {
  const double* const parts[4] = {tables.norm_re, tables.norm_im, tables.pow_re, tables.pow_im};
  // A 64-bit group start, which cannot wrap past the last group.
  for (size_t band0 = 0; band0 < bands; band0 += kLanes) {
    const uint32_t lanes = bands - band0 < kLanes ? uint32_t(bands - band0) : kLanes;
    double* group = stream + band0 / kLanes * kGroupStream;
    for (uint32_t p = 0; p < rows; ++p) {
      for (uint32_t part = 0; part < 4; ++part) {
        double* to = group + size_t{p} * kRowDoubles + part * kLanes;
        const double* from = parts[part] + table_index(p, uint32_t(band0), bands);
        if (lanes == kLanes) {
          std::memcpy(to, from, kLanes * sizeof(double));  // of a fixed size, so inlined
        } else {
          std::memcpy(to, from, lanes * sizeof(double));
          std::fill(to + lanes, to + kLanes, 0.0);
        }
      }
    }
  }
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
