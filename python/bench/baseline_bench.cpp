// The baselines of the Python module's benchmark, the C++ library alone on 32 bands of order 4 over
// 480000 samples: Analyzer::process into its planes (buffers from std::vector, and 64-byte aligned
// ones, the kernel's fastest form), Analyzer::process_rows into complex rows as the module returns
// them, touched once before or allocated for each call as numpy allocates a large array, in one
// thread and in four (each with its own analyzer); writing a page of each page of such an
// allocation, what a new result costs the system; and the chain on 30 bands into rows, as the
// module's Chain.process returns them.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "model.h"

namespace {

constexpr size_t kSamples = 480000;
const model::Design kDesign{48000, 100, 1000, 10000};      // 32 bands, order 4
const model::Design kChainDesign{48000, 100, 1000, 8000};  // 30 bands, the module's default

std::vector<double> test_signal() {
  std::vector<double> x(kSamples);
  for (size_t n = 0; n < kSamples; ++n) x[n] = std::sin(0.01 * n) + 0.1 * std::cos(0.37 * n);
  return x;
}

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// `bytes` as numpy allocates an array that large: malloc, and huge pages asked for its whole
// pages. Untouched, so the first writes fault its pages in.
std::unique_ptr<void, Free> numpy_like(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  const uintptr_t page = 4096, start = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  return std::unique_ptr<void, Free>(p);
}

void planes_touched(benchmark::State& state) {
  model::Analyzer analyzer(kDesign);
  const std::vector<double> x = test_signal();
  std::vector<double> re(analyzer.bands() * kSamples, 1.0), im(re.size(), 1.0);
  for (auto _ : state) {
    analyzer.process(x.data(), kSamples, re.data(), im.data());
    benchmark::ClobberMemory();
  }
  state.counters["bands"] = double(analyzer.bands());
}

void planes_aligned_touched(benchmark::State& state) {
  model::Analyzer analyzer(kDesign);
  const std::vector<double> x = test_signal();
  const size_t bytes = analyzer.bands() * kSamples * sizeof(double);
  std::unique_ptr<void, Free> re(std::aligned_alloc(64, bytes)), im(std::aligned_alloc(64, bytes));
  double* const out_re = static_cast<double*>(re.get());
  double* const out_im = static_cast<double*>(im.get());
  std::fill(out_re, out_re + analyzer.bands() * kSamples, 1.0);
  std::fill(out_im, out_im + analyzer.bands() * kSamples, 1.0);
  for (auto _ : state) {
    analyzer.process(x.data(), kSamples, out_re, out_im);
    benchmark::ClobberMemory();
  }
}

void rows_touched(benchmark::State& state) {
  model::Analyzer analyzer(kDesign);
  const std::vector<double> x = test_signal();
  std::vector<std::complex<double>> rows(analyzer.bands() * kSamples, 1.0);
  for (auto _ : state) {
    analyzer.process_rows(x.data(), kSamples, rows.data(), kSamples);
    benchmark::ClobberMemory();
  }
}

void rows_numpy_allocated(benchmark::State& state) {
  model::Analyzer analyzer(kDesign);
  const std::vector<double> x = test_signal();
  const size_t bytes = analyzer.bands() * kSamples * sizeof(std::complex<double>);
  for (auto _ : state) {
    const std::unique_ptr<void, Free> rows = numpy_like(bytes);
    analyzer.process_rows(x.data(), kSamples, static_cast<std::complex<double>*>(rows.get()),
                          kSamples);
    benchmark::DoNotOptimize(rows.get());
    benchmark::ClobberMemory();
  }
}

// Writing every page of such an allocation once, which is what a new result costs beyond the
// kernel's own writes.
void numpy_allocated_pages_touched(benchmark::State& state) {
  const size_t bytes = model::Analyzer(kDesign).bands() * kSamples * sizeof(std::complex<double>);
  for (auto _ : state) {
    const std::unique_ptr<void, Free> block = numpy_like(bytes);
    char* const p = static_cast<char*>(block.get());
    for (size_t at = 0; at < bytes; at += 4096) p[at] = 0;
    benchmark::ClobberMemory();
  }
}

void chain_rows(benchmark::State& state, bool touched) {
  model::Chain chain(kChainDesign);
  const std::vector<double> x = test_signal();
  const size_t values = chain.bands() * kSamples;
  std::vector<double> touched_rows(touched ? 3 * values : 0, 1.0);
  for (auto _ : state) {
    chain.reset();
    std::unique_ptr<void, Free> fresh[3];
    double* rows[3];
    for (int stage = 0; stage < 3; ++stage) {
      if (!touched) fresh[stage] = numpy_like(values * sizeof(double));
      rows[stage] =
          touched ? &touched_rows[stage * values] : static_cast<double*>(fresh[stage].get());
    }
    chain.process_rows(x.data(), kSamples, rows[0], rows[1], rows[2], kSamples);
    benchmark::DoNotOptimize(rows[2]);
    benchmark::ClobberMemory();
  }
  state.counters["bands"] = double(chain.bands());
}

void chain_rows_touched(benchmark::State& state) { chain_rows(state, true); }
void chain_rows_numpy_allocated(benchmark::State& state) { chain_rows(state, false); }

BENCHMARK(planes_touched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(planes_aligned_touched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rows_touched)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(rows_numpy_allocated)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4);
BENCHMARK(numpy_allocated_pages_touched)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4);
BENCHMARK(chain_rows_touched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(chain_rows_numpy_allocated)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
