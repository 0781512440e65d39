// Filter kernel of Morva_run: a bank of `bands` complex all-pole gammatone filters, each a cascade
// of `order` one-pole stages sharing the band's pole c = coef_re[k] + i*coef_im[k], its input
// scaled by norm[k]. Stage s of band k follows y(s,n) = y(s-1,n) + c*y(s,n-1), with y(-1,n) =
// norm[k]*signal[n]; the band's output is its last stage.
//
//  coef_re, coef_im, norm : read, [size: bands]
//  state_re, state_im     : plain stage states y(s,-1) in, y(s,samples-1) out, band k stage s at
//                           k*order + s, [size: bands*order]
//  signal                 : read, [size: samples]
//  out_re, out_im         : written, band k sample n at k + n*bands, [size: bands*samples]
// Arrays are distinct. Sizes and indices are computed in 64 bits, so bands*samples may pass 2^32.
// A process-wide cache of power tables is kept while bands, coefficients and factors stay the
// same; release_tables() frees it (safe at any time between calls). Not reentrant.
#ifndef ANALYZER_ANALYZE_H
#define ANALYZER_ANALYZE_H

#include <cstddef>
#include <cstdint>

// returns false only when the tables could not be allocated: then the cache is empty and no output
// or state has been touched. true otherwise (bands == 0 included).
// bands == 0 empties the cache; with samples == 0 or order == 0 only the cache is updated.
[[nodiscard]] bool analyze(uint32_t bands, uint32_t order, uint32_t samples, const double* coef_re,
                           const double* coef_im, const double* norm, double* state_re,
                           double* state_im, const double* signal, double* out_re, double* out_im);
void release_tables();

// The same filtering over power tables that the caller builds and keeps: no process-wide state, so
// banks in several threads do not interfere. Each table holds kTableRows rows of `bands` doubles,
// row p of band k at p*bands + k: c^(p+1) in pow_re/pow_im, g/c^(p+1) in norm_re/norm_im.
// `stream`, when not null, holds the same four tables interleaved by build_table_stream; processors
// with AVX-512 then read them from there, markedly faster when the outputs stay in the caches.
constexpr uint32_t kTableRows = 128;
struct PowerTables {
  const double* pow_re;
  const double* pow_im;
  const double* norm_re;
  const double* norm_im;
  const double* stream = nullptr;
};

// Fills the four tables [size: bands*kTableRows each] from the coefficients and factors with the
// operations of analyze()'s own build, so they hold the same bits.
void build_power_tables(uint32_t bands, const double* coef_re, const double* coef_im,
                        const double* norm, double* pow_re, double* pow_im, double* norm_re,
                        double* norm_im);

// Interleaves the four tables into `stream` [size: table_stream_size(bands) doubles, 64-byte
// aligned] for PowerTables::stream. Rebuild it whenever the tables change.
size_t table_stream_size(uint32_t bands);
void build_table_stream(uint32_t bands, const PowerTables& tables, double* stream);
// Whether the kernel reads a stream on this processor at all; without, a stream is wasted work.
bool table_stream_read();

// One block over tables built from these coefficients and factors: what analyze() does once its
// tables fit, with the same bits. Nothing happens when bands, order or samples is 0.
void filter_bank(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                 double* state_re, double* state_im, const double* signal, double* out_re,
                 double* out_im);

// The same with the outputs as complex rows, as numpy lays out a complex array of shape (bands,
// row_stride) or a part of one: band k's sample n at complex element k*row_stride + n of `rows`,
// its real part at double 2*(k*row_stride + n) and its imaginary part next to it; row_stride >=
// samples, and nothing past sample samples-1 of a row is touched. The same bits as filter_bank.
void filter_bank_rows(uint32_t bands, uint32_t order, uint32_t samples, const PowerTables& tables,
                      double* state_re, double* state_im, const double* signal, double* rows,
                      size_t row_stride);

#endif
