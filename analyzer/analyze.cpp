// The table cache and the entry of the filter kernel.
#include "analyze.h"

#include <cstdlib>

#include "filter.h"
#include "tables.h"

uint32_t precomp_bands = 0;
double* precomp_real_pow = nullptr;
double* precomp_imag_pow = nullptr;
double* precomp_real_norm = nullptr;
double* precomp_imag_norm = nullptr;
double* precomp_source = nullptr;
double* precomp_stream_block = nullptr;
const double* precomp_stream = nullptr;

namespace {

void* (*table_calloc)(size_t, size_t) = calloc;

constexpr uint32_t kRows = kTableRows;

// Outputs of this many bytes or more, a core's second-level cache, are written past the caches:
// streaming stores need no read of each line first, and from here on they win even where the
// output would still fit the shared cache.
constexpr size_t kStreamingBytes = size_t{1} << 20;
// Calls at least this long pay for interleaving the caller's tables into a stream of their own.
constexpr uint32_t kOwnStreamSamples = 1024;

// Every table in the order it is allocated and released; the stream only where the AVX-512 form
// runs.
double** const kTables[] = {&precomp_real_pow,  &precomp_imag_pow, &precomp_real_norm,
                            &precomp_imag_norm, &precomp_source,   &precomp_stream_block};
constexpr int kTableCount = sizeof(kTables) / sizeof(kTables[0]);
constexpr size_t kLineDoubles = 64 / sizeof(double);

// Row 0 recomputed from the arguments, with the operations of the build, and the source copy: any
// inequality means the tables were built from other values.
bool tables_fit(uint32_t bands, const double* coef_re, const double* coef_im, const double* norm) {
  const double* source_re = precomp_source;
  const double* source_im = precomp_source + bands;
  const double* source_norm = precomp_source + size_t{2} * bands;
  for (uint32_t k = 0; k < bands; ++k) {
    const double cr = coef_re[k];
    const double ci = coef_im[k];
    const double g = norm[k];
    const double m = cr * cr + ci * ci;
    if (!(cr == precomp_real_pow[k] && ci == precomp_imag_pow[k] &&
          (cr / m) * g == precomp_real_norm[k] && g * ((-ci) / m) == precomp_imag_norm[k])) {
      return false;
    }
    if (!(cr == source_re[k] && ci == source_im[k] && g == source_norm[k])) return false;
  }
  return true;
}

// Takes the tables in order; on a failure gives back those obtained, last first, and leaves the
// cache empty.
bool allocate_tables(uint32_t bands) {
  precomp_bands = bands;
  // The stream is aligned to 64 bytes inside its block.
  const size_t counts[kTableCount] = {
      size_t{bands} * kRows, size_t{bands} * kRows, size_t{bands} * kRows,
      size_t{bands} * kRows, size_t{bands} * 3,     table_stream_size(bands) + kLineDoubles};
  const int tables = table_stream_read() ? kTableCount : kTableCount - 1;
  for (int t = 0; t < tables; ++t) {
    *kTables[t] = static_cast<double*>(table_calloc(counts[t], sizeof(double)));
    if (*kTables[t] == nullptr) {
      for (int u = t - 1; u >= 0; --u) {
        free(*kTables[u]);
        *kTables[u] = nullptr;
      }
      precomp_bands = 0;
      return false;
    }
  }
  return true;
}

PowerTables cached_tables() {
  return {precomp_real_pow, precomp_imag_pow, precomp_real_norm, precomp_imag_norm, precomp_stream};
}

bool build_tables(uint32_t bands, const double* coef_re, const double* coef_im,
                  const double* norm) {
  if (!allocate_tables(bands)) return false;
  build_power_tables(bands, coef_re, coef_im, norm, precomp_real_pow, precomp_imag_pow,
                     precomp_real_norm, precomp_imag_norm);
  for (uint32_t k = 0; k < bands; ++k) {
    precomp_source[k] = coef_re[k];
    precomp_source[size_t{bands} + k] = coef_im[k];
    precomp_source[size_t{2} * bands + k] = norm[k];
  }
  if (precomp_stream_block != nullptr) {
    const uintptr_t block = reinterpret_cast<uintptr_t>(precomp_stream_block);
    double* stream = precomp_stream_block + (64 - block % 64) % 64 / sizeof(double);
    build_table_stream(bands, cached_tables(), stream);
    precomp_stream = stream;
  }
  return true;
}

}  // namespace

void build_power_tables(uint32_t bands, const double* coef_re, const double* coef_im,
                        const double* norm, double* pow_re, double* pow_im, double* norm_re,
                        double* norm_im) {
  for (uint32_t p = 0; p < kRows; ++p) {
    for (uint32_t k = 0; k < bands; ++k) {
      const double cr = coef_re[k];
      const double ci = coef_im[k];
      const size_t i = table_index(p, k, bands);
      if (p == 0) {
        pow_re[i] = cr;
        pow_im[i] = ci;
      } else {
        const double zr = pow_re[i - bands];
        const double zi = pow_im[i - bands];
        pow_re[i] = zr * cr - zi * ci;
        pow_im[i] = zi * cr + zr * ci;
      }
      const double zr = pow_re[i];
      const double zi = pow_im[i];
      const double m = zr * zr + zi * zi;
      norm_re[i] = (zr / m) * norm[k];
      norm_im[i] = ((-zi) / m) * norm[k];
    }
  }
}

const VectorPath kVectorPaths[3] = {
    {"avx512_streaming", "avx2 avx512f", cpu_has_avx512,
     [](uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
        double* state_re, double* state_im, const double* signal, const Outputs& out) {
       filter_avx512(bands, order, samples, tables, state_re, state_im, signal, out, true);
     }},
    {"avx512", "avx2 avx512f", cpu_has_avx512,
     [](uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
        double* state_re, double* state_im, const double* signal, const Outputs& out) {
       filter_avx512(bands, order, samples, tables, state_re, state_im, signal, out, false);
     }},
    {"avx2", "avx2", cpu_has_avx2, filter_avx2},
};

const VectorPath* vector_path_for(uint32_t bands, uint32_t samples) {
  if (cpu_has_avx512()) {
    const size_t output_bytes = 2 * sizeof(double) * bands * size_t{samples};
    return &kVectorPaths[output_bytes >= kStreamingBytes ? 0 : 1];
  }
  return cpu_has_avx2() ? &kVectorPaths[2] : nullptr;
}

namespace {

void run_bank(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
              double* state_re, double* state_im, const double* signal, const Outputs& out) {
  if (bands == 0 || order == 0 || samples == 0) return;
  if (const VectorPath* path = vector_path_for(bands, samples)) {
    path->filter(bands, order, samples, tables, state_re, state_im, signal, out);
  } else {
    filter_scalar(bands, 0, order, samples, tables, state_re, state_im, signal, out);
  }
}

void filter_bank_into(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                      double* state_re, double* state_im, const double* signal,
                      const Outputs& out) {
  // A long call without a stream gets one of its own; without the memory for it, the tables serve
  // as they stand.
  double* stream = nullptr;
  if (tables.stream == nullptr && bands != 0 && order != 0 && samples >= kOwnStreamSamples &&
      table_stream_read()) {
    stream = static_cast<double*>(aligned_alloc(64, table_stream_size(bands) * sizeof(double)));
    if (stream != nullptr) build_table_stream(bands, tables, stream);
  }
  PowerTables with_stream = tables;
  if (stream != nullptr) with_stream.stream = stream;
  run_bank(bands, order, samples, with_stream, state_re, state_im, signal, out);
  free(stream);
}

}  // namespace

bool table_stream_read() { return cpu_has_avx512(); }

void filter_bank(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                 double* state_re, double* state_im, const double* signal, double* out_re,
                 double* out_im) {
  filter_bank_into(bands, order, samples, tables, state_re, state_im, signal,
                   plane_outputs(bands, out_re, out_im));
}

void filter_bank_rows(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                      double* state_re, double* state_im, const double* signal, double* rows,
                      size_t row_stride) {
  filter_bank_into(bands, order, samples, tables, state_re, state_im, signal,
                   row_outputs(rows, row_stride));
}

void set_table_allocator(void* (*calloc_like)(size_t, size_t)) {
  table_calloc = calloc_like != nullptr ? calloc_like : calloc;
}

void release_tables() {
  if (precomp_bands == 0) return;
  precomp_bands = 0;
  precomp_stream = nullptr;
  for (double** table : kTables) {
    free(*table);
    *table = nullptr;
  }
}

bool analyze(uint32_t bands, uint32_t order, uint32_t samples, const double* coef_re,
             const double* coef_im, const double* norm, double* state_re, double* state_im,
             const double* signal, double* out_re, double* out_im) {
  if (bands != precomp_bands || (bands != 0 && !tables_fit(bands, coef_re, coef_im, norm))) {
    release_tables();
    if (bands != 0 && !build_tables(bands, coef_re, coef_im, norm)) return false;
  }
  run_bank(bands, order, samples, cached_tables(), state_re, state_im, signal,
           plane_outputs(bands, out_re, out_im));
  return true;
}
