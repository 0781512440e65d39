// The whole Morva_run call through the host runtime: 32 bands of order 4 over 480000 samples, in
// one call and in 256-sample blocks that carry the returned structure into the next call, timed
// side by side in the same run with the kernel alone on the same sizes (into output it has written
// before). The fixed cost of a call (an empty block) shows where the blocks' extra time goes, and a
// fresh output array against a memset of its bytes what the host's storage costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analyze.h"
#include "plugin_testing.h"

namespace {

constexpr uint32_t kBands = 32, kOrder = 4, kSamples = 480000, kBlock = 256;
constexpr double kBandSamples = double{kBands} * kSamples;

host::Array make_analyzer() {
  std::vector<double> frequencies;
  std::vector<test_support::FilterBand> bands;
  for (uint32_t k = 0; k < kBands; ++k) {
    const double hz = 100.0 * std::pow(1.12, k);
    frequencies.push_back(hz);
    const double r = std::exp(-2 * 3.14159265358979 * 0.11 * hz / 48000);
    const double theta = 2 * 3.14159265358979 * hz / 48000;
    bands.push_back({host::complex_matrix(1, 1, {r * std::cos(theta)}, {r * std::sin(theta)}),
                     host::complex_matrix(1, kOrder, {}, {}), std::pow(1 - r, 4), "gammatone_"});
  }
  return test_support::make_analyzer(frequencies, std::move(bands));
}

std::vector<double> make_signal() {
  std::mt19937_64 random(7);
  std::vector<double> signal(kSamples);
  for (double& x : signal) x = static_cast<double>(random() >> 11) * 0x1p-52 - 1.0;
  return signal;
}

std::vector<host::Array> split(const std::vector<double>& signal) {
  std::vector<host::Array> blocks;
  for (size_t start = 0; start < signal.size(); start += kBlock)
    blocks.push_back(
        host::row(std::vector<double>(signal.begin() + start, signal.begin() + start + kBlock)));
  return blocks;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both ways alternate within every iteration, so the ratio compares like with like.
void BM_MorvaRunOneCallAndBlocks(benchmark::State& state) {
  host::Plugin plugin(PLUGIN_DIR "/Morva_run.mexa64");
  const host::Array analyzer = make_analyzer();
  const std::vector<double> samples = make_signal();
  const host::Array signal = host::row(samples);
  const std::vector<host::Array> blocks = split(samples);
  std::vector<double> coef_re, coef_im, norm;
  const mxArray* filters = mxGetField_700(analyzer.get(), 0, "filters");
  for (uint32_t k = 0; k < kBands; ++k) {
    const mxArray* c = mxGetField_700(filters, static_cast<int>(k), "coefficient");
    coef_re.push_back(mxGetPr(c)[0]);
    coef_im.push_back(mxGetPi(c)[0]);
    norm.push_back(
        mxGetScalar(mxGetField_700(filters, static_cast<int>(k), "normalization_factor")));
  }
  std::vector<double> out_re(size_t{kBands} * kSamples, 1.0), out_im(out_re.size(), 1.0);
  double one_call = 0, in_blocks = 0, kernel = 0;
  for (auto _ : state) {
    auto kernel_start = std::chrono::steady_clock::now();
    std::vector<double> state_re(size_t{kBands} * kOrder), state_im(state_re.size());
    if (!analyze(kBands, kOrder, kSamples, coef_re.data(), coef_im.data(), norm.data(),
                 state_re.data(), state_im.data(), samples.data(), out_re.data(), out_im.data()))
      state.SkipWithError("no memory for the tables");
    benchmark::DoNotOptimize(out_re.data());
    kernel += seconds_since(kernel_start);

    auto start = std::chrono::steady_clock::now();
    {
      host::Results r = plugin.call(2, {analyzer.get(), signal.get()});
      benchmark::DoNotOptimize(r.values.data());
    }
    one_call += seconds_since(start);

    start = std::chrono::steady_clock::now();
    {
      host::Array carried(mxDuplicateArray(analyzer.get()));
      for (const host::Array& block : blocks) {
        host::Results r = plugin.call(2, {carried.get(), block.get()});
        carried = std::move(r.values.at(1));
      }
    }
    in_blocks += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kernel_ns_per_band_sample"] = kernel / n / kBandSamples * 1e9;
  state.counters["one_call_ns_per_band_sample"] = one_call / n / kBandSamples * 1e9;
  state.counters["blocks_ns_per_band_sample"] = in_blocks / n / kBandSamples * 1e9;
  state.counters["one_call_over_kernel"] = one_call / kernel;
  state.counters["blocks_over_one_call"] = in_blocks / one_call;
}
BENCHMARK(BM_MorvaRunOneCallAndBlocks)->Unit(benchmark::kMillisecond);

// The fixed cost of one call (an empty block: every check, the scratch set, and for two results the
// copy of the structure and its new state rows), in ns per call and per band-sample of a block.
void BM_MorvaRunEmptyBlock(benchmark::State& state) {
  const int results = static_cast<int>(state.range(0));
  host::Plugin plugin(PLUGIN_DIR "/Morva_run.mexa64");
  const host::Array analyzer = make_analyzer();
  const host::Array empty = host::real_matrix(1, 0);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      host::Results r = plugin.call(results, {analyzer.get(), empty.get()});
      benchmark::DoNotOptimize(r.values.data());
    }
    seconds += seconds_since(start);
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["ns_per_call"] = seconds / calls * 1e9;
  state.counters["ns_per_band_sample_of_a_block"] = seconds / calls / (kBands * kBlock) * 1e9;
}
BENCHMARK(BM_MorvaRunEmptyBlock)->Arg(1)->Arg(2);

// A host call that only copies the structure: the part of the fixed cost the gateway cannot avoid
// when two results are asked for.
void BM_HostCopyOfTheStructure(benchmark::State& state) {
  const host::Array analyzer = make_analyzer();
  for (auto _ : state) {
    host::Array copy(mxDuplicateArray(analyzer.get()));
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_HostCopyOfTheStructure);

// A fresh bands x samples complex output array written once and destroyed, against a memset of
// the same bytes into storage written before: what the host's storage adds to a large call.
void BM_FreshOutputArray(benchmark::State& state) {
  const size_t count = size_t{kBands} * kSamples;
  std::vector<double> warm(2 * count, 1.0);
  double fresh = 0, memset = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      host::Array out = host::complex_matrix(kBands, kSamples, {}, {});
      std::memset(mxGetPr(out.get()), 1, count * sizeof(double));
      std::memset(mxGetPi(out.get()), 1, count * sizeof(double));
      benchmark::DoNotOptimize(mxGetPr(out.get()));
    }
    fresh += seconds_since(start);
    start = std::chrono::steady_clock::now();
    std::memset(warm.data(), 2, warm.size() * sizeof(double));
    benchmark::DoNotOptimize(warm.data());
    memset += seconds_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fresh_ns_per_band_sample"] = fresh / n / kBandSamples * 1e9;
  state.counters["memset_ns_per_band_sample"] = memset / n / kBandSamples * 1e9;
  state.counters["fresh_over_memset"] = fresh / memset;
}
BENCHMARK(BM_FreshOutputArray)->Unit(benchmark::kMillisecond);

}  // namespace
