// The modulation recursion four bands to an AVX2 register, built for AVX2.
#include <immintrin.h>

// Defined before the include so that the header sees it. The attribute enables AVX2 for the marked
// functions only.
#define MODULATION_TARGET __attribute__((target("avx2")))
#include "modulation_lanes.h"

namespace model {
namespace {

struct Avx2 {
  using Vec = __m256d;
  static constexpr size_t kLanes = 4;
  // Unaligned access, because a group of bands may start at any double.
  MODULATION_TARGET static Vec load(const double* p) { return _mm256_loadu_pd(p); }
  MODULATION_TARGET static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
  MODULATION_TARGET static Vec set1(double v) { return _mm256_set1_pd(v); }
  MODULATION_TARGET static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
  MODULATION_TARGET static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
  MODULATION_TARGET static Vec sub(Vec a, Vec b) { return _mm256_sub_pd(a, b); }
  MODULATION_TARGET static Vec sqrt(Vec a) { return _mm256_sqrt_pd(a); }
  // All bits set in lanes l and up.
  MODULATION_TARGET static Vec lanes_from(size_t l) {
    // The arguments run from the highest lane down, so lane j holds j. The test j > l - 1 means j
    // >= l: l = 2 sets lanes 2 and 3, and l = 0 compares with -1, which sets all four.
    const __m256i index = _mm256_set_epi64x(3, 2, 1, 0);
    return _mm256_castsi256_pd(_mm256_cmpgt_epi64(index, _mm256_set1_epi64x((long long)(l)-1)));
  }
  MODULATION_TARGET static Vec keep(Vec mask, Vec y, Vec other) {
    // The blend takes its second operand where the mask is set, hence y comes after other.
    return _mm256_blendv_pd(other, y, mask);
  }
};

}  // namespace

// Nothing here checks the processor, so callers must first have runs_here() return true.
MODULATION_TARGET void modulation_avx2(const ModulationRecursion* recursions, size_t filters,
                                       size_t bands, size_t samples, const double* in, double* out,
                                       double* state_re, double* state_im) {
  modulation_lanes<Avx2>(recursions, filters, bands, samples, in, out, state_re, state_im);
}

}  // namespace model
