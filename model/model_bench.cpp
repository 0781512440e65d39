// The chain over one minute at 48 kHz (30 bands) on samples in memory, block by block as the tool
// runs it: the baseline next to which the tool's benchmark shows what reading, saving and drawing
// add.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "model.h"

namespace {

void BM_ChainOneMinute(benchmark::State& state) {
  const double fs = 48000;
  const size_t samples = 60 * 48000, block = 1024;
  std::vector<double> signal(samples);
  for (size_t n = 0; n < samples; ++n)
    signal[n] = 0.3 * std::sin(2 * 3.141592653589793 * 440 * double(n) / fs);
  model::Chain chain(model::Design{fs, 100, 1000, 8000});
  const size_t bands = chain.bands();
  std::vector<double> envelope(bands * block), rectified(bands * block), adapted(bands * block);
  for (auto _ : state) {
    chain.reset();
    for (size_t first = 0; first < samples; first += block) {
      const size_t count = std::min(block, samples - first);
      chain.process(&signal[first], count, envelope.data(), rectified.data(), adapted.data());
    }
    benchmark::DoNotOptimize(adapted.data());
  }
}
BENCHMARK(BM_ChainOneMinute)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
