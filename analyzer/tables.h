// Internal to the analyzer kernel: its process-wide table cache, for tests to observe, and a seam
// to make the table allocation fail.
#ifndef ANALYZER_TABLES_H
#define ANALYZER_TABLES_H

#include <cstddef>
#include <cstdint>

// Band count the tables are built for; 0 means there are none and every pointer below is null.
extern uint32_t precomp_bands;
// precomp_bands*128 doubles each, row p (power p+1) of band k at p*precomp_bands + k.
extern double* precomp_real_pow;   // Re c^(p+1)
extern double* precomp_imag_pow;   // Im c^(p+1)
extern double* precomp_real_norm;  // Re g / c^(p+1)
extern double* precomp_imag_norm;  // Im g / c^(p+1)
// 3*precomp_bands doubles: the coef_re, coef_im and norm the tables were built from, band k at k,
// precomp_bands + k and 2*precomp_bands + k. Row 0 alone cannot tell apart two factors g whose g/c
// round alike.
extern double* precomp_source;
// On processors with AVX-512 only: the tables interleaved by fill_table_stream, 64-byte aligned
// inside the block, which holds table_stream_size(precomp_bands) + 8 doubles; else null.
extern double* precomp_stream_block;
extern const double* precomp_stream;

// Allocator for the tables, in the order real_pow, imag_pow, real_norm, imag_norm, source, stream
// block. It must hand out zeroed memory that free() releases. nullptr restores calloc.
void set_table_allocator(void* (*calloc_like)(size_t, size_t));

#endif
