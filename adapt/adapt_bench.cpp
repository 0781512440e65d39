// Nrgl per sample next to a bare loop with the same loop-carried chain (five divisions and the
// state updates) but no clamp, floor or table reads, in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "adapt.h"

namespace {

constexpr int32_t kSamples = 480000;
const float kTaus[kLoops] = {0.005f, 0.05f, 0.129f, 0.253f, 0.5f};

std::vector<double> signal() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  std::vector<double> samples(kSamples);
  for (double& v : samples) v = value(random);
  return samples;
}

// Shown as seconds per sample with an SI prefix, e.g. 2.5n.
void per_sample(benchmark::State& state) {
  state.counters["per_sample"] = benchmark::Counter(
      kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Nrgl(benchmark::State& state) {
  const std::vector<double> in = signal();
  std::vector<double> out(kSamples);
  for (auto _ : state) {
    NrglState record;
    NrglInit(&record, kTaus, 48000.0f, 7.957747f);
    Nrgl(&record, in.data(), out.data(), kSamples, 1, 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_sample(state);
}

void BM_BareLoops(benchmark::State& state) {
  const std::vector<double> in = signal();
  std::vector<double> out(kSamples);
  NrglState record;
  NrglInit(&record, kTaus, 48000.0f, 7.957747f);
  const AdaptCoefficients c = Adlc;
  for (auto _ : state) {
    float loop_state[kLoops];
    for (int k = 0; k < kLoops; ++k) loop_state[k] = c.loop_min[k];
    for (int32_t i = 0; i < kSamples; ++i) {
      float x = static_cast<float>(in[i]);
#pragma GCC unroll 5
      for (int k = 0; k < kLoops; ++k) {
        const float q = x / loop_state[k];
        loop_state[k] = loop_state[k] * c.loop_decay[k] + q * c.loop_weight[k];
        x = q;
      }
      out[i] = x;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_sample(state);
}

// 30 bands of 4800 samples side by side, as the streaming library runs them, next to the same
// bands one after another through AdaptRun; both per band-sample.
constexpr uint32_t kBands = 30;
constexpr size_t kBandSamples = kSamples / 100;

void per_band_sample(benchmark::State& state) {
  state.counters["per_band_sample"] = benchmark::Counter(
      double(kBands) * kBandSamples,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BandsOneByOne(benchmark::State& state) {
  const std::vector<double> in = signal();
  std::vector<double> out(kSamples);
  AdaptCoefficients c{};
  NrglState fresh;
  AdaptInit(&c, &fresh, kTaus, 48000.0f, 7.957747f);
  std::vector<NrglState> states(kBands, fresh);
  for (auto _ : state) {
    for (uint32_t k = 0; k < kBands; ++k)
      AdaptRun(c, &states[k], in.data() + k * kBandSamples, out.data() + k * kBandSamples,
               int32_t(kBandSamples), 1, 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_band_sample(state);
}

void BM_BandsSideBySide(benchmark::State& state) {
  const std::vector<double> in = signal();
  std::vector<double> out(kSamples);
  AdaptCoefficients c{};
  NrglState fresh;
  AdaptInit(&c, &fresh, kTaus, 48000.0f, 7.957747f);
  std::vector<NrglState> states(kBands, fresh);
  for (auto _ : state) {
    AdaptRunBands(c, states.data(), in.data(), out.data(), kBands, kBandSamples, 1, 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_band_sample(state);
}

BENCHMARK(BM_BareLoops);
BENCHMARK(BM_Nrgl);
BENCHMARK(BM_BandsOneByOne);
BENCHMARK(BM_BandsSideBySide);

}  // namespace
