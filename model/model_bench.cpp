// The chain over one minute at 48 kHz (30 bands) on samples in memory, block by block as the tool
// runs it: the baseline next to which the tool's benchmark shows what reading, saving and drawing
// add. Then one group of its bands alone, and the same chain over its bands in 1 to 15 threads,
// next to the machine's own scaling: as many whole chains at once, each in a thread of its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

#include "model.h"
#include "threaded.h"

namespace {

constexpr double kRate = 48000;
constexpr size_t kSamples = 60 * 48000;
const model::Design kDesign{kRate, 100, 1000, 8000};

const std::vector<double>& one_minute() {
  static const std::vector<double> signal = [] {
    std::vector<double> s(kSamples);
    for (size_t n = 0; n < kSamples; ++n)
      s[n] = 0.3 * std::sin(2 * 3.141592653589793 * 440 * double(n) / kRate);
    return s;
  }();
  return signal;
}

template <class AnyChain>
void run_blocks(AnyChain& chain, size_t block) {
  const std::vector<double>& signal = one_minute();
  const size_t bands = chain.bands();
  std::vector<double> envelope(bands * block), rectified(bands * block), adapted(bands * block);
  chain.reset();
  for (size_t first = 0; first < kSamples; first += block) {
    const size_t count = std::min(block, kSamples - first);
    chain.process(&signal[first], count, envelope.data(), rectified.data(), adapted.data());
  }
  benchmark::DoNotOptimize(adapted.data());
}

void BM_ChainOneMinute(benchmark::State& state) {
  model::Chain chain(kDesign);
  for (auto _ : state) run_blocks(chain, 1024);
}
BENCHMARK(BM_ChainOneMinute)->Unit(benchmark::kSecond)->Iterations(3);

// The first group of bands the threaded chain forms (eight) alone: its recursions are chains of
// operations, one sample after another, which take nearly as long for eight bands as for thirty, so
// this time bounds what threads over groups of bands can reach: the whole chain's time over it.
void BM_OneGroupOfBandsOneMinute(benchmark::State& state) {
  const model::Analyzer analyzer(kDesign);
  const model::BandGroup group = model::band_groups(analyzer.bands(), analyzer.bands())[0];
  model::Chain chain = model::band_chain(analyzer, group.first, group.bands);
  for (auto _ : state) run_blocks(chain, 1024);
}
BENCHMARK(BM_OneGroupOfBandsOneMinute)->Unit(benchmark::kSecond)->Iterations(3);

// 1 to 15 threads, the minute three times each, timed by the clock on the wall.
void by_threads(benchmark::internal::Benchmark* b) {
  for (const int threads : {1, 2, 4, 8, 15}) b->Arg(threads);
  b->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
}

// Into rows, as the Python module's Chain(threads=) runs it, in blocks of 16384 samples: a block
// is one hand-over to the threads and back.
void BM_ThreadedChainOneMinute(benchmark::State& state) {
  model::ThreadedChain chain(kDesign, size_t(state.range(0)));
  const std::vector<double>& signal = one_minute();
  const size_t bands = chain.bands(), block = 16384;
  std::vector<double> rows(3 * bands * block);
  for (auto _ : state) {
    chain.reset();
    for (size_t first = 0; first < kSamples; first += block) {
      const size_t count = std::min(block, kSamples - first);
      chain.process_rows(&signal[first], count, &rows[0], &rows[bands * block],
                         &rows[2 * bands * block], block);
    }
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_ThreadedChainOneMinute)->Apply(by_threads);

// N whole chains at once: the time of one minute each, which N threads of the threaded chain
// cannot beat by more than N times.
void BM_ChainCopiesAtOnce(benchmark::State& state) {
  const size_t copies = size_t(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (size_t c = 0; c < copies; ++c)
      threads.emplace_back([] {
        model::Chain chain(kDesign);
        run_blocks(chain, 16384);
      });
    for (std::thread& t : threads) t.join();
  }
}
BENCHMARK(BM_ChainCopiesAtOnce)->Apply(by_threads);

}  // namespace
