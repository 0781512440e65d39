// The baseline of the Python module's benchmark: model::Analyzer::process alone on 32 bands of
// order 4 over 480000 samples, into buffers touched once before (the kernel's own speed) and into
// buffers allocated for each call, as a result returned to Python must be.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model.h"

namespace {

constexpr size_t kSamples = 480000;
const model::Design kDesign{48000, 100, 1000, 10000};  // 32 bands, order 4

std::vector<double> test_signal() {
  std::vector<double> x(kSamples);
  for (size_t n = 0; n < kSamples; ++n) x[n] = std::sin(0.01 * n) + 0.1 * std::cos(0.37 * n);
  return x;
}

void touched_output(benchmark::State& state) {
  model::Analyzer analyzer(kDesign);
  const std::vector<double> x = test_signal();
  std::vector<double> re(analyzer.bands() * kSamples, 1.0), im(re.size(), 1.0);
  for (auto _ : state) {
    analyzer.process(x.data(), kSamples, re.data(), im.data());
    benchmark::ClobberMemory();
  }
  state.counters["bands"] = double(analyzer.bands());
}

void fresh_output(benchmark::State& state) {
  model::Analyzer analyzer(kDesign);
  const std::vector<double> x = test_signal();
  const size_t values = analyzer.bands() * kSamples;
  for (auto _ : state) {
    std::unique_ptr<double[]> re(new double[values]), im(new double[values]);
    analyzer.process(x.data(), kSamples, re.get(), im.get());
    benchmark::DoNotOptimize(re.get());
    benchmark::DoNotOptimize(im.get());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(touched_output)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fresh_output)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
