// Internal to the rectlow kernel: the two forms behind RectlowRunBands, for tests to compare. Both
// take RectlowRunBands's arguments; the AVX2 form may run only where cpu_has_avx2().
#ifndef RECTLOW_RECTLOW_BANDS_H
#define RECTLOW_RECTLOW_BANDS_H

#include "rectlow.h"

// Sample by sample, band by band.
void rectlow_bands_plain(const RectlowCoefficients& c, const double* signal, double* out,
                         uint32_t bands, size_t samples, double* last);
// Four bands to a register, the bands beyond a multiple of four in masked lanes.
void rectlow_bands_avx2(const RectlowCoefficients& c, const double* signal, double* out,
                        uint32_t bands, size_t samples, double* last);
bool cpu_has_avx2();

#endif
