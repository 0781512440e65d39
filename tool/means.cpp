#include "means.h"

#include <array>
#include <cstring>
#include <utility>

#include "cpu.h"

namespace {

// Four bands' values added lane by lane, so in any width the same bits as one at a time.
typedef double Quad __attribute__((vector_size(32)));
constexpr size_t kQuadLanes = 4;
constexpr size_t kMostQuads = 8;  // bands summed in one pass: at most 32, and 3 more alone

#define MEANS_AVX2 __attribute__((target("avx2")))
#define MEANS_INLINE inline __attribute__((always_inline))

// Bands [k, k + 4 * kQuads + kSingles) in one pass over the columns, every sum in a register of
// its own, so that the additions of a column are all under way at once and each waits only on its
// band's previous one.
template <size_t kQuads, size_t kSingles>
MEANS_INLINE void pass_of(double* sums, const double* values, size_t bands, size_t columns,
                          size_t k) {
  Quad quads[kQuads + 1];  // one more, so that no array is empty
  double singles[kSingles + 1];
#pragma GCC unroll 8
  for (size_t i = 0; i < kQuads; ++i)
    std::memcpy(&quads[i], sums + k + kQuadLanes * i, sizeof(Quad));
#pragma GCC unroll 3
  for (size_t i = 0; i < kSingles; ++i) singles[i] = sums[k + kQuadLanes * kQuads + i];
  for (size_t c = 0; c < columns; ++c) {
    const double* column = values + c * bands + k;
#pragma GCC unroll 8
    for (size_t i = 0; i < kQuads; ++i) {
      Quad v;
      std::memcpy(&v, column + kQuadLanes * i, sizeof v);
      quads[i] += v;
    }
#pragma GCC unroll 3
    for (size_t i = 0; i < kSingles; ++i) singles[i] += column[kQuadLanes * kQuads + i];
  }
#pragma GCC unroll 8
  for (size_t i = 0; i < kQuads; ++i)
    std::memcpy(sums + k + kQuadLanes * i, &quads[i], sizeof(Quad));
#pragma GCC unroll 3
  for (size_t i = 0; i < kSingles; ++i) sums[k + kQuadLanes * kQuads + i] = singles[i];
}

template <size_t kQuads, size_t kSingles>
MEANS_AVX2 void pass_avx2(double* sums, const double* values, size_t bands, size_t columns,
                          size_t k) {
  pass_of<kQuads, kSingles>(sums, values, bands, columns, k);
}
template <size_t kQuads, size_t kSingles>
void pass_plain(double* sums, const double* values, size_t bands, size_t columns, size_t k) {
  pass_of<kQuads, kSingles>(sums, values, bands, columns, k);
}

using Pass = void (*)(double*, const double*, size_t, size_t, size_t);
// passes[singles][quads] for each machine.
using Passes = std::array<std::array<Pass, kMostQuads + 1>, kQuadLanes>;

template <bool kAvx2, size_t kSingles, size_t... kQuads>
constexpr std::array<Pass, kMostQuads + 1> row_of(std::index_sequence<kQuads...>) {
  return {(kAvx2 ? &pass_avx2<kQuads, kSingles> : &pass_plain<kQuads, kSingles>)...};
}
template <bool kAvx2>
constexpr Passes passes() {
  constexpr auto quads = std::make_index_sequence<kMostQuads + 1>();
  return {row_of<kAvx2, 0>(quads), row_of<kAvx2, 1>(quads), row_of<kAvx2, 2>(quads),
          row_of<kAvx2, 3>(quads)};
}

const Passes kPasses = model::cpu_has_avx2() ? passes<true>() : passes<false>();

}  // namespace

void add_columns(double* sums, const double* values, size_t bands, size_t columns) {
  constexpr size_t kPassBands = kQuadLanes * kMostQuads;
  size_t k = 0;
  for (; bands - k > kPassBands + kQuadLanes - 1; k += kPassBands)
    kPasses[0][kMostQuads](sums, values, bands, columns, k);
  const size_t left = bands - k;
  kPasses[left % kQuadLanes][left / kQuadLanes](sums, values, bands, columns, k);
}
