// The modulation recursion eight bands to an AVX-512 register, built for AVX-512F.
#include <immintrin.h>

// Must precede the include, and enables AVX-512F only in functions that carry it, leaving the rest
// of the translation unit at the build's own settings.
#define MODULATION_TARGET __attribute__((target("avx512f")))
#include "modulation_lanes.h"

namespace model {
namespace {

struct Avx512 {
  using Vec = __m512d;
  static constexpr size_t kLanes = 8;
  MODULATION_TARGET static Vec load(const double* p) { return _mm512_loadu_pd(p); }
  MODULATION_TARGET static void store(double* p, Vec v) { _mm512_storeu_pd(p, v); }
  MODULATION_TARGET static Vec set1(double v) { return _mm512_set1_pd(v); }
  MODULATION_TARGET static Vec mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
  MODULATION_TARGET static Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
  MODULATION_TARGET static Vec sub(Vec a, Vec b) { return _mm512_sub_pd(a, b); }
  // Masked, all lanes: the unmasked form trips gcc 12's -Wmaybe-uninitialized.
  MODULATION_TARGET static Vec sqrt(Vec a) { return _mm512_mask_sqrt_pd(a, __mmask8(0xFF), a); }
  // The cast drops the bits shifted past lane 7: l = 3 gives 0xF8, lanes 3 to 7, and l = 0 gives
  // 0xFF. The mask is an __mmask8 rather than a Vec, so code shared with the AVX2 form cannot
  // assume one mask type.
  MODULATION_TARGET static __mmask8 lanes_from(size_t l) { return __mmask8(0xFFu << l); }
  MODULATION_TARGET static Vec keep(__mmask8 mask, Vec y, Vec other) {
    // Lanes whose mask bit is clear retain the first operand, other; the set ones take y.
    return _mm512_mask_mov_pd(other, mask, y);
  }
};

}  // namespace

MODULATION_TARGET void modulation_avx512(const ModulationRecursion* recursions, size_t filters,
                                         size_t bands, size_t samples, const double* in,
                                         double* out, double* state_re, double* state_im) {
  modulation_lanes<Avx512>(recursions, filters, bands, samples, in, out, state_re, state_im);
}

}  // namespace model
