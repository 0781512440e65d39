#include "means.h"

#include <cstring>

namespace {

// Values added lane by lane, so in any width the same bits as one at a time.
typedef double Quad __attribute__((vector_size(32)));
typedef double Pair __attribute__((vector_size(16)));

#define MEANS_AVX2 __attribute__((target("avx2")))
#define MEANS_INLINE inline __attribute__((always_inline))

// The bands [k, k + kCount * lanes of Vector): each vector's sums stay in a register over the
// columns, so that each sum waits only on its own last addition and many are under way at once.
template <class Vector, size_t kCount>
MEANS_INLINE void add_set(double* sums, const double* values, size_t bands, size_t columns,
                          size_t k) {
  constexpr size_t kLanes = sizeof(Vector) / sizeof(double);
  Vector set[kCount];
#pragma GCC unroll 8
  for (size_t i = 0; i < kCount; ++i) std::memcpy(&set[i], sums + k + kLanes * i, sizeof(Vector));
  for (size_t c = 0; c < columns; ++c) {
    const double* column = values + c * bands + k;
#pragma GCC unroll 8
    for (size_t i = 0; i < kCount; ++i) {
      Vector v;
      std::memcpy(&v, column + kLanes * i, sizeof v);
      set[i] += v;
    }
  }
#pragma GCC unroll 8
  for (size_t i = 0; i < kCount; ++i) std::memcpy(sums + k + kLanes * i, &set[i], sizeof(Vector));
}

MEANS_INLINE void add_columns_of(double* sums, const double* values, size_t bands, size_t columns) {
  size_t k = 0;
  for (; k + 16 <= bands; k += 16) add_set<Quad, 4>(sums, values, bands, columns, k);
  if (k + 8 <= bands) {
    add_set<Quad, 2>(sums, values, bands, columns, k);
    k += 8;
  }
  if (k + 4 <= bands) {
    add_set<Quad, 1>(sums, values, bands, columns, k);
    k += 4;
  }
  if (k + 2 <= bands) {
    add_set<Pair, 1>(sums, values, bands, columns, k);
    k += 2;
  }
  if (k < bands)
    for (size_t c = 0; c < columns; ++c) sums[k] += values[c * bands + k];
}

MEANS_AVX2 void add_columns_avx2(double* sums, const double* values, size_t bands, size_t columns) {
  add_columns_of(sums, values, bands, columns);
}
void add_columns_plain(double* sums, const double* values, size_t bands, size_t columns) {
  add_columns_of(sums, values, bands, columns);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = has_avx2();

}  // namespace

void add_columns(double* sums, const double* values, size_t bands, size_t columns) {
  (kHasAvx2 ? add_columns_avx2 : add_columns_plain)(sums, values, bands, columns);
}
