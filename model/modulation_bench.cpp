// The modulation filterbank next to the chain it follows, over one minute at 48 kHz (30 bands) on
// samples in memory, block by block as the tool runs them: the chain alone (the baseline), the
// chain with the filterbank on its adapted output, and with the modulation lowpass. Each iteration
// of a stage's benchmark also runs the chain alone, and `times_chain` is the ratio of the two
// over the run, so that the load of a shared machine falls on both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "model.h"
#include "modulation.h"

namespace {

enum class Stage { kNone, kLowpass, kFilterbank };

void run(benchmark::State& state, Stage stage) {
  const double fs = 48000;
  const size_t samples = 60 * 48000, block = 1024;
  std::vector<double> signal(samples);
  for (size_t n = 0; n < samples; ++n)
    signal[n] = 0.3 * (1 + 0.5 * std::sin(2 * 3.141592653589793 * 8 * double(n) / fs)) *
                std::sin(2 * 3.141592653589793 * 440 * double(n) / fs);
  model::Chain chain(model::Design{fs, 100, 1000, 8000});
  const size_t bands = chain.bands();
  model::ModulationFilterbank bank(fs, chain.analyzer().center_frequencies_hz());
  model::ModulationLowpass lowpass(fs, bands);
  std::vector<double> envelope(bands * block), rectified(bands * block), adapted(bands * block);
  std::vector<double> modulation(bands * bank.filters() * block);  // 128 samples used
  const auto minute = [&](Stage with) {
    const auto start = std::chrono::steady_clock::now();
    chain.reset();
    bank.reset();
    lowpass.reset();
    for (size_t first = 0; first < samples; first += block) {
      const size_t count = std::min(block, samples - first);
      chain.process(&signal[first], count, envelope.data(), rectified.data(), adapted.data());
      for (size_t at = 0; with == Stage::kFilterbank && at < count; at += 128)
        bank.process(&adapted[at * bands], modulation.data(), std::min<size_t>(128, count - at));
      if (with == Stage::kLowpass) lowpass.process(adapted.data(), modulation.data(), count);
    }
    benchmark::DoNotOptimize(modulation.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double staged = 0, alone = 0;
  for (auto _ : state) {
    const double seconds = minute(stage);
    state.SetIterationTime(seconds);
    staged += seconds;
    if (stage != Stage::kNone) alone += minute(Stage::kNone);
  }
  state.counters["filters"] = double(bank.filters());
  if (stage != Stage::kNone) state.counters["times_chain"] = staged / alone;
}

void BM_Chain(benchmark::State& state) { run(state, Stage::kNone); }
void BM_ChainAndModulationLowpass(benchmark::State& state) { run(state, Stage::kLowpass); }
void BM_ChainAndModulationFilterbank(benchmark::State& state) { run(state, Stage::kFilterbank); }
BENCHMARK(BM_Chain)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ChainAndModulationLowpass)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ChainAndModulationFilterbank)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
