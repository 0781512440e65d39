// Synthesis next to the analysis of the same signal (10 s at 48 kHz, 30 bands, blocks of 1024
// samples): the analysis alone is the baseline, and the goal is that synthesis adds at most its
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model.h"
#include "synthesis.h"

namespace {

const double kFs = 48000;
const size_t kSamples = 10 * 48000, kBlock = 1024;
const model::Design kDesign{kFs, 100, 1000, 8000};

std::vector<double> test_signal() {
  std::vector<double> signal(kSamples);
  for (size_t n = 0; n < kSamples; ++n)
    signal[n] = 0.3 * std::sin(2 * 3.141592653589793 * 440 * double(n) / kFs);
  return signal;
}

void BM_Analysis(benchmark::State& state) {
  const std::vector<double> signal = test_signal();
  model::Analyzer analyzer(kDesign);
  std::vector<double> re(analyzer.bands() * kBlock), im(re.size());
  for (auto _ : state) {
    analyzer.reset();
    for (size_t first = 0; first < kSamples; first += kBlock)
      analyzer.process(&signal[first], std::min(kBlock, kSamples - first), re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond);

// The same analysis with each block's bands summed back at once, as a caller runs the two: the
// synthesis costs the difference.
void BM_AnalysisThenSynthesis(benchmark::State& state) {
  const std::vector<double> signal = test_signal();
  model::Analyzer analyzer(kDesign);
  model::Synthesizer synthesizer(analyzer);
  std::vector<double> re(analyzer.bands() * kBlock), im(re.size()), out(kSamples);
  for (auto _ : state) {
    analyzer.reset();
    synthesizer.reset();
    for (size_t first = 0; first < kSamples; first += kBlock) {
      const size_t count = std::min(kBlock, kSamples - first);
      analyzer.process(&signal[first], count, re.data(), im.data());
      synthesizer.process(re.data(), im.data(), count, &out[first]);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AnalysisThenSynthesis)->Unit(benchmark::kMillisecond);

}  // namespace
