// diagfill for a 2000 x 2000 matrix next to memcpy of the same number of bytes, same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "diagfill.h"

namespace {

constexpr int32_t kSide = 2000;
// Widened before multiplying, so the product is computed in size_t.
constexpr size_t kCount = static_cast<size_t>(kSide) * kSide;

// Both benchmarks count only the 32,000,000 bytes written per iteration, which makes their rates
// directly comparable.
void bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kCount * sizeof(double)));
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<double> source(kCount, 1.5);
  std::vector<double> out(kCount);
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), kCount * sizeof(double));
    // Together these two calls make the compiler treat the output as used, so the copy can't be
    // dropped.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bytes(state);
}

void BM_Diagfill(benchmark::State& state) {
  std::vector<double> col(kSide), row(kSide);
  // col[0] and row[0] agree, though only row[0] reaches the diagonal.
  for (int32_t i = 0; i < kSide; ++i) col[i] = row[i] = i;
  std::vector<double> out(kCount);
  for (auto _ : state) {
    diagfill(col.data(), row.data(), kSide, kSide, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bytes(state);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Diagfill);

}  // namespace
