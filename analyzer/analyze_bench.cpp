// analyze() for 32 bands of order 4 over 480000 samples, in ns per band-sample, next to two
// baselines of the same run: the defining recursion computed directly (one complex product per
// stage and sample), and writing the same output bytes with memset.
#include <benchmark/benchmark.h>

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

void BM_analyze(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) {
    const bool built = analyze(kBands, kOrder, kSamples, w.coef_re.data(), w.coef_im.data(),
                               w.norm.data(), w.state_re.data(), w.state_im.data(), w.signal.data(),
                               w.out_re.data(), w.out_im.data());
    benchmark::DoNotOptimize(built);
    benchmark::ClobberMemory();
  }
  per_band_sample(state);
}

// y(0,n) = g x(n) + c y(0,n-1), y(s,n) = y(s-1,n) + c y(s,n-1), sample by sample and band by band.
void BM_direct_recursion(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) {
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
  per_band_sample(state);
}

void BM_memset_output(benchmark::State& state) {
  Workload& w = workload();
  for (auto _ : state) {
    std::memset(w.out_re.data(), 0, w.out_re.size() * sizeof(double));
    std::memset(w.out_im.data(), 0, w.out_im.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
  per_band_sample(state);
}

BENCHMARK(BM_analyze)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct_recursion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memset_output)->Unit(benchmark::kMillisecond);

}  // namespace
