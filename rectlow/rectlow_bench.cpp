// Rectlow per sample next to a bare loop with only its y = y*c + m*g recursion, same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "rectlow.h"

namespace {

constexpr uint32_t kSamples = 1 << 16;

std::vector<double> noise() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> signal(kSamples);
  for (double& v : signal) v = value(random);
  return signal;
}

// Shown as seconds per sample with an SI prefix, e.g. 2.5n.
void per_sample(benchmark::State& state) {
  state.counters["per_sample"] = benchmark::Counter(
      kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Rectlow(benchmark::State& state) {
  const std::vector<double> signal = noise();
  std::vector<double> out(kSamples);
  for (auto _ : state) {
    Rectlow(signal.data(), out.data(), kSamples, 16000.0f, 0.0f);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_sample(state);
}

void BM_BareRecursion(benchmark::State& state) {
  const std::vector<double> signal = noise();
  std::vector<double> out(kSamples);
  double fsample = 16000.0;
  benchmark::DoNotOptimize(fsample);
  const double c = std::exp(-1.0 / (fsample * kRectlowTau)), g = 1.0 - c;
  for (auto _ : state) {
    double y = 0.0;
    for (uint32_t i = 0; i < kSamples; ++i) {
      y = y * c + signal[i] * g;
      out[i] = y;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_sample(state);
}

BENCHMARK(BM_BareRecursion);
BENCHMARK(BM_Rectlow);

}  // namespace
