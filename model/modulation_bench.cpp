// The modulation filterbank next to the chain it follows, over one minute at 48 kHz (30 bands) on
// samples in memory, block by block as the tool runs them: the chain alone (the baseline), the
// chain with the filterbank on its adapted output, and with the modulation lowpass. Each iteration
// of a stage's benchmark also runs the chain alone, and `times_chain` is the ratio of the two
// over the run, so that the load of a shared machine falls on both alike. Then the filterbank's
// kernel alone in each form that runs here, over a minute of one adapted block of 128 samples
// again and again, with `times_scalar` against the scalar form in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "model.h"
#include "modulation.h"
#include "modulation_kernel.h"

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

void BM_FilterbankKernel(benchmark::State& state) {
  const double fs = 48000;
  const size_t samples = 60 * 48000, block = 128;
  model::Chain chain(model::Design{fs, 100, 1000, 8000});
  const size_t bands = chain.bands();
  model::ModulationFilterbank bank(fs, chain.analyzer().center_frequencies_hz());
  const size_t filters = bank.filters();
  std::vector<model::ModulationRecursion> recursions;
  for (size_t m = 0; m < filters; ++m) {
    size_t first = 0;
    while (bank.filters_per_band()[first] <= m) ++first;
    const model::ModulationFilter& f = bank.design()[m];
    recursions.push_back({f.pole_re, f.pole_im, f.gain, first, f.magnitude});
  }
  std::vector<double> signal(block), envelope(bands * block), rectified(bands * block),
      adapted(bands * block);
  for (size_t n = 0; n < block; ++n) signal[n] = std::sin(2 * 3.141592653589793 * 440 * n / fs);
  chain.process(signal.data(), block, envelope.data(), rectified.data(), adapted.data());
  std::vector<double> out(bands * filters * block), state_re(bands * filters),
      state_im(bands * filters);
  const auto minute = [&](model::ModulationKernel kernel) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t first = 0; first < samples; first += block)
      kernel(recursions.data(), filters, bands, block, adapted.data(), out.data(), state_re.data(),
             state_im.data());
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const model::ModulationPath* path =
      state.range(0) < 2 ? &model::kModulationPaths[state.range(0)] : nullptr;
  if (path != nullptr && !path->runs_here()) {
    state.SkipWithError("this processor lacks the instructions");
    return;
  }
  state.SetLabel(path != nullptr ? path->name : "scalar");
  double timed = 0, scalar = 0;
  for (auto _ : state) {
    const double seconds = minute(path != nullptr ? path->run : model::modulation_scalar);
    state.SetIterationTime(seconds);
    timed += seconds;
    scalar += minute(model::modulation_scalar);
  }
  state.counters["times_scalar"] = timed / scalar;
}
BENCHMARK(BM_FilterbankKernel)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
