// Internal to the analyzer kernel: the filtering over built tables, in a scalar, an AVX2 and an
// AVX-512 form that give the same bits, and the index arithmetic they share.
#ifndef ANALYZER_FILTER_H
#define ANALYZER_FILTER_H

#include <cstddef>
#include <cstdint>

#include "analyze.h"

// Element indices, in 64 bits whatever the 32-bit counts.
inline size_t table_index(uint32_t p, uint32_t k, uint32_t bands) { return size_t{p} * bands + k; }
inline size_t state_index(uint32_t k, uint32_t s, uint32_t order) { return size_t{k} * order + s; }
inline size_t out_index(uint32_t k, uint32_t n, uint32_t bands) { return k + size_t{n} * bands; }

// Where a call's outputs go: band k's sample n at re[k*band_step + n*sample_step] and at the same
// element of im, in one of the two forms of analyze.h.
struct Outputs {
  enum class Form { kPlanes, kRows } form;
  double* re;
  double* im;
  size_t band_step, sample_step;
  size_t at(uint32_t k, uint32_t n) const { return k * band_step + size_t{n} * sample_step; }
};
// out_re and out_im, band k's sample n at out_index(k, n, bands) of each.
inline Outputs plane_outputs(uint32_t bands, double* out_re, double* out_im) {
  return {Outputs::Form::kPlanes, out_re, out_im, 1, bands};
}
// Complex rows row_stride elements apart: band k's sample n at rows[2*(k*row_stride + n)], its
// imaginary part next to it.
inline Outputs row_outputs(double* rows, size_t row_stride) {
  return {Outputs::Form::kRows, rows, rows + 1, 2 * row_stride, 2};
}

// Runs bands first_band .. bands-1 over the block with the scaled-state recursion, sample by sample
// and band by band. States and signal as for analyze(); the other bands are not touched. Nothing
// happens when samples or order is 0.
void filter_scalar(uint32_t bands, uint32_t first_band, uint32_t order, uint32_t samples,
                   const PowerTables& tables, double* state_re, double* state_im,
                   const double* signal, const Outputs& out);

// The same for all bands, four bands to an AVX2 register (the bands beyond a multiple of four go
// through filter_scalar). Call only when cpu_has_avx2().
void filter_avx2(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                 double* state_re, double* state_im, const double* signal, const Outputs& out);

bool cpu_has_avx2();

// The table stream (PowerTables::stream): group j (bands 8j .. 8j+7) from j*kStreamGroupDoubles,
// row p of it from 32*p: eight each of norm_re, norm_im, pow_re and pow_im, zeros in the lanes past
// the last band. This fills rows 0 .. rows-1 of every group; a call of n samples reads the rows
// below min(n, kTableRows).
constexpr size_t kStreamGroupDoubles = size_t{32} * kTableRows;
void fill_table_stream(uint32_t bands, uint32_t rows, const PowerTables& tables, double* stream);

// The same for all bands, eight bands to an AVX-512 register, the bands beyond a multiple of eight
// in masked lanes, the tables read from their stream when they have one; one band into planes as
// the pair of its real and imaginary parts. Orders above 128 take the
// AVX2 form. With `streaming`, the outputs go out in whole 64-byte lines with non-temporal stores,
// for outputs larger than a core's caches. Call only when cpu_has_avx512().
void filter_avx512(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                   double* state_re, double* state_im, const double* signal, const Outputs& out,
                   bool streaming);

bool cpu_has_avx512();

// The vector forms filter_bank chooses from, each of which must give filter_scalar's bits for all
// bands wherever it runs.
struct VectorPath {
  const char* name;
  const char* cpu_flags;  // what it needs of the processor, as the flags of /proc/cpuinfo
  bool (*runs_here)();
  void (*filter)(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                 double* state_re, double* state_im, const double* signal, const Outputs& out);
};
extern const VectorPath kVectorPaths[3];

// The form filter_bank runs for a call of this size on this machine; nullptr for filter_scalar.
const VectorPath* vector_path_for(uint32_t bands, uint32_t samples);

#endif
