// Internal to the rectlow kernel: the two forms behind RectlowRunBands, for tests to compare. Both
// take RectlowRunBands's arguments; the AVX2 form may run only where cpu_has_avx2().
#ifndef RECTLOW_RECTLOW_BANDS_H
#define RECTLOW_RECTLOW_BANDS_H

#include "rectlow.h"

namespace rectlow_bands {

// Sample by sample, band by band.
void plain(const RectlowCoefficients& c, const double* signal, double* out, uint32_t bands,
           size_t samples, double* last);
// Four bands to a register, the bands beyond a multiple of four in masked lanes.
void avx2(const RectlowCoefficients& c, const double* signal, double* out, uint32_t bands,
          size_t samples, double* last);
bool cpu_has_avx2();

}  // namespace rectlow_bands

#endif
