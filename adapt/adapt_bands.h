// Internal to the adaptation kernel: the two forms behind AdaptRunBands, for tests to compare. Both
// take AdaptRunBands's arguments; the AVX2 form may run only where cpu_has_avx2().
#ifndef ADAPT_ADAPT_BANDS_H
#define ADAPT_ADAPT_BANDS_H

#include "adapt.h"

namespace adapt_bands {

// Each band gathered into a contiguous piece, run alone by AdaptRun, and scattered back.
void plain(const AdaptCoefficients& c, NrglState* states, const double* signal, double* out,
           uint32_t bands, size_t samples, int lowpass_on, int clamp_on);
// Eight bands to a register, the last group masked to its own lanes.
void avx2(const AdaptCoefficients& c, NrglState* states, const double* signal, double* out,
          uint32_t bands, size_t samples, int lowpass_on, int clamp_on);
bool cpu_has_avx2();

}  // namespace adapt_bands

#endif
