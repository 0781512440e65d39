// analyze() for 32 bands of order 4 over 480000 samples, in time per band-sample, next to two
// baselines of the same run: the defining recursion computed directly (one complex product per
// stage and sample), and writing the same output bytes with memset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "analyze.h"

namespace {

constexpr uint32_t kBands = 32, kOrder = 4, kSamples = 480000;

struct Workload {
  std::vector<double> coef_re, coef_im, norm, state_re, state_im, signal, out_re, out_im;
  Workload()
      : state_re(kBands * kOrder, 0.0),
        state_im(kBands * kOrder, 0.0),
        signal(kSamples),
        out_re(size_t{kBands} * kSamples, 1.0),  // touched once, so page faults are not timed
        out_im(size_t{kBands} * kSamples, 1.0) {
    for (uint32_t k = 0; k < kBands; ++k) {
      const double radius = 0.98 - 0.01 * k, angle = 0.05 + 0.09 * k;
      coef_re.push_back(radius * std::cos(angle));
      coef_im.push_back(radius * std::sin(angle));
      norm.push_back(1.0 - radius);
    }
    for (uint32_t n = 0; n < kSamples; ++n)
      signal[n] = std::sin(0.01 * n) + 0.1 * std::cos(0.37 * n);
  }
};

Workload& workload() {
  static Workload w;
  return w;
}

void per_band_sample(benchmark::State& state) {
  state.counters["per_band_sample"] =
      benchmark::Counter(double(state.iterations()) * kBands * kSamples,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_analyze(Workload& w) {
  const bool built = analyze(kBands, kOrder, kSamples, w.coef_re.data(), w.coef_im.data(),
                             w.norm.data(), w.state_re.data(), w.state_im.data(), w.signal.data(),
                             w.out_re.data(), w.out_im.data());
  benchmark::DoNotOptimize(built);
  benchmark::ClobberMemory();
}

// y(0,n) = g x(n) + c y(0,n-1), y(s,n) = y(s-1,n) + c y(s,n-1), sample by sample and band by band.
void run_direct_recursion(Workload& w) {
  for (uint32_t n = 0; n < kSamples; ++n) {
    for (uint32_t k = 0; k < kBands; ++k) {
      const double cr = w.coef_re[k], ci = w.coef_im[k];
      double* yr = &w.state_re[k * kOrder];
      double* yi = &w.state_im[k * kOrder];
      double in_re = w.norm[k] * w.signal[n], in_im = 0.0;
      for (uint32_t s = 0; s < kOrder; ++s) {
        const double r = in_re + (cr * yr[s] - ci * yi[s]);
        const double i = in_im + (ci * yr[s] + cr * yi[s]);
        yr[s] = in_re = r;
        yi[s] = in_im = i;
      }
      w.out_re[k + size_t{n} * kBands] = in_re;
      w.out_im[k + size_t{n} * kBands] = in_im;
    }
  }
  benchmark::ClobberMemory();
}

void run_memset_output(Workload& w) {
  std::memset(w.out_re.data(), 0, w.out_re.size() * sizeof(double));
  std::memset(w.out_im.data(), 0, w.out_im.size() * sizeof(double));
  benchmark::ClobberMemory();
}

void BM_analyze(benchmark::State& state) {
  for (auto _ : state) run_analyze(workload());
  per_band_sample(state);
}

void BM_direct_recursion(benchmark::State& state) {
  for (auto _ : state) run_direct_recursion(workload());
  per_band_sample(state);
}

void BM_memset_output(benchmark::State& state) {
  for (auto _ : state) run_memset_output(workload());
  per_band_sample(state);
}

// All three in every iteration, so that a busy machine slows them alike: their times per
// band-sample and analyze's ratios to both baselines.
void BM_analyze_against_baselines(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Workload& w = workload();
  double analyze_s = 0, direct_s = 0, memset_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    run_analyze(w);
    const auto t1 = Clock::now();
    run_direct_recursion(w);
    const auto t2 = Clock::now();
    run_memset_output(w);
    const auto t3 = Clock::now();
    analyze_s += std::chrono::duration<double>(t1 - t0).count();
    direct_s += std::chrono::duration<double>(t2 - t1).count();
    memset_s += std::chrono::duration<double>(t3 - t2).count();
  }
  const double band_samples = double(state.iterations()) * kBands * kSamples;
  state.counters["analyze_ns"] = analyze_s / band_samples * 1e9;
  state.counters["direct_ns"] = direct_s / band_samples * 1e9;
  state.counters["memset_ns"] = memset_s / band_samples * 1e9;
  state.counters["direct_over_analyze"] = direct_s / analyze_s;  // goal: 5 or more
  state.counters["analyze_over_memset"] = analyze_s / memset_s;  // goal: 2 or less
}

BENCHMARK(BM_analyze)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct_recursion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memset_output)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_analyze_against_baselines)->Unit(benchmark::kMillisecond);

}  // namespace
