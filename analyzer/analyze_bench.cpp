// The filter kernel in time per band-sample, next to two baselines timed in the same iterations:
// the defining recursion computed directly (one complex product per stage and sample), and writing
// the same output bytes with a loop of non-temporal stores, this machine's limit for writing them.
// analyze() runs over its cache; filter_bank() over tables the caller keeps, in blocks as the
// streaming library calls it, without and with their stream (PowerTables::stream). Outputs are
// 64-byte aligned, as the host's arrays are, unless `aligned` is 0 (then they start 16 bytes past a
// line, as from malloc). After the runs, one line per goal: the kernel's time over the loop's in
// the case it names, the range over the runs of that case (--benchmark_repetitions), and the goal.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyze.h"

namespace {

// A double array of its own, 64-byte aligned or 16 bytes past a line.
struct Buffer {
  Buffer(size_t count, bool aligned)
      : block(static_cast<double*>(aligned_alloc(64, (count + 8) * sizeof(double))), free),
        data(block.get() + (aligned ? 0 : 2)) {
    std::fill(data, data + count, 1.0);  // touched once, so page faults are not timed
  }
  std::unique_ptr<double, decltype(&free)> block;
  double* data;
};

struct Workload {
  uint32_t bands, order, samples;
  std::vector<double> coef_re, coef_im, norm, state_re, state_im, signal;
  std::vector<double> pow_re, pow_im, norm_re, norm_im;  // the caller's tables for filter_bank
  Buffer stream;
  Buffer out_re, out_im;
  Buffer rows;  // the same outputs as complex rows, for filter_bank_rows
  Workload(uint32_t bands, uint32_t order, uint32_t samples, bool aligned)
      : bands(bands),
        order(order),
        samples(samples),
        state_re(size_t{bands} * order, 0.0),
        state_im(size_t{bands} * order, 0.0),
        signal(samples),
        pow_re(size_t{bands} * kTableRows),
        pow_im(pow_re.size()),
        norm_re(pow_re.size()),
        norm_im(pow_re.size()),
        stream(table_stream_size(bands), true),
        out_re(size_t{bands} * samples, aligned),
        out_im(size_t{bands} * samples, aligned),
        rows(2 * size_t{bands} * samples, aligned) {
    for (uint32_t k = 0; k < bands; ++k) {
      const double radius = 0.98 - 0.3 * k / bands, angle = 0.05 + 3.0 * k / bands;
      coef_re.push_back(radius * std::cos(angle));
      coef_im.push_back(radius * std::sin(angle));
      norm.push_back(1.0 - radius);
    }
    for (uint32_t n = 0; n < samples; ++n) {
      signal[n] = std::sin(0.01 * n) + 0.1 * std::cos(0.37 * n);
    }
    build_power_tables(bands, coef_re.data(), coef_im.data(), norm.data(), pow_re.data(),
                       pow_im.data(), norm_re.data(), norm_im.data());
    build_table_stream(bands, tables(false), stream.data);
  }
  PowerTables tables(bool with_stream) const {
    return {pow_re.data(), pow_im.data(), norm_re.data(), norm_im.data(),
            with_stream ? stream.data : nullptr};
  }
  size_t outputs() const { return size_t{bands} * samples; }
};

// One workload at a time: the largest take gigabytes.
Workload& workload(const benchmark::State& state) {
  static std::unique_ptr<Workload> w;
  const auto bands = uint32_t(state.range(0)), order = uint32_t(state.range(1)),
             samples = uint32_t(state.range(2));
  const bool aligned = state.range(3) != 0;
  if (!w || w->bands != bands || w->order != order || w->samples != samples ||
      (reinterpret_cast<uintptr_t>(w->out_re.data) % 64 == 0) != aligned) {
    w.reset();
    w = std::make_unique<Workload>(bands, order, samples, aligned);
  }
  return *w;
}

void run_analyze(Workload& w) {
  const bool built =
      analyze(w.bands, w.order, w.samples, w.coef_re.data(), w.coef_im.data(), w.norm.data(),
              w.state_re.data(), w.state_im.data(), w.signal.data(), w.out_re.data, w.out_im.data);
  benchmark::DoNotOptimize(built);
  benchmark::ClobberMemory();
}

template <bool kWithStream>
void run_filter_bank(Workload& w) {
  filter_bank(w.bands, w.order, w.samples, w.tables(kWithStream), w.state_re.data(),
              w.state_im.data(), w.signal.data(), w.out_re.data, w.out_im.data);
  benchmark::ClobberMemory();
}

void run_filter_bank_rows(Workload& w) {
  filter_bank_rows(w.bands, w.order, w.samples, w.tables(true), w.state_re.data(),
                   w.state_im.data(), w.signal.data(), w.rows.data, w.samples);
  benchmark::ClobberMemory();
}

// y(0,n) = g x(n) + c y(0,n-1), y(s,n) = y(s-1,n) + c y(s,n-1), sample by sample and band by band.
void run_direct_recursion(Workload& w) {
  for (uint32_t n = 0; n < w.samples; ++n) {
    for (uint32_t k = 0; k < w.bands; ++k) {
      const double cr = w.coef_re[k], ci = w.coef_im[k];
      double* yr = &w.state_re[size_t{k} * w.order];
      double* yi = &w.state_im[size_t{k} * w.order];
      double in_re = w.norm[k] * w.signal[n], in_im = 0.0;
      for (uint32_t s = 0; s < w.order; ++s) {
        const double r = in_re + (cr * yr[s] - ci * yi[s]);
        const double i = in_im + (ci * yr[s] + cr * yi[s]);
        yr[s] = in_re = r;
        yi[s] = in_im = i;
      }
      w.out_re.data[k + size_t{n} * w.bands] = in_re;
      w.out_im.data[k + size_t{n} * w.bands] = in_im;
    }
  }
  benchmark::ClobberMemory();
}

// Writes `count` doubles from p as the fastest plain loop does: whole 64-byte lines with
// non-temporal stores, the partial lines at either end with masked ordinary stores.
__attribute__((target("avx512f"))) void stream_fill(double* p, size_t count) {
  const __m512d v = _mm512_set1_pd(0.5);
  const size_t head = std::min(count, (8 - reinterpret_cast<uintptr_t>(p) / 8 % 8) % 8);
  _mm512_mask_storeu_pd(p, __mmask8((1u << head) - 1), v);
  size_t i = head;
  for (; i + 8 <= count; i += 8) _mm512_stream_pd(p + i, v);
  _mm512_mask_storeu_pd(p + i, __mmask8((1u << (count - i)) - 1), v);
  _mm_sfence();
}

void run_stream_fill(Workload& w) {
  stream_fill(w.out_re.data, w.outputs());
  stream_fill(w.out_im.data, w.outputs());
  benchmark::ClobberMemory();
}

// The kernel and both baselines in every iteration, so that a busy machine slows them alike: their
// times per band-sample and the kernel's ratios to both.
void against_baselines(benchmark::State& state, void (*kernel)(Workload&)) {
  using Clock = std::chrono::steady_clock;
  Workload& w = workload(state);
  double kernel_s = 0, direct_s = 0, stream_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    kernel(w);
    const auto t1 = Clock::now();
    run_direct_recursion(w);
    const auto t2 = Clock::now();
    run_stream_fill(w);
    const auto t3 = Clock::now();
    kernel_s += std::chrono::duration<double>(t1 - t0).count();
    direct_s += std::chrono::duration<double>(t2 - t1).count();
    stream_s += std::chrono::duration<double>(t3 - t2).count();
  }
  const double band_samples = double(state.iterations()) * double(w.outputs());
  state.counters["kernel_ns"] = kernel_s / band_samples * 1e9;
  state.counters["direct_ns"] = direct_s / band_samples * 1e9;
  state.counters["stream_ns"] = stream_s / band_samples * 1e9;
  state.counters["direct_over_kernel"] = direct_s / kernel_s;  // goal: 5 or more
  state.counters["kernel_over_stream"] = kernel_s / stream_s;  // goals in kGoals
}

void BM_analyze(benchmark::State& state) { against_baselines(state, run_analyze); }
void BM_filter_bank(benchmark::State& state) { against_baselines(state, run_filter_bank<false>); }
void BM_filter_bank_stream(benchmark::State& state) {
  against_baselines(state, run_filter_bank<true>);
}
void BM_filter_bank_rows(benchmark::State& state) {
  against_baselines(state, run_filter_bank_rows);
}

// Calls whose outputs pass the caches, each against the loop of non-temporal stores
// (kernel_over_stream; the goals in kGoals below); then 32 bands aligned, 128 bands and order 8.
BENCHMARK(BM_analyze)
    ->ArgNames({"bands", "order", "samples", "aligned"})
    ->Args({30, 4, 480000, 1})
    ->Args({30, 4, 480000, 0})
    ->Args({32, 4, 480000, 0})
    ->Args({64, 4, 480000, 1})
    ->Args({1, 4, 15360000, 1})
    ->Args({32, 4, 480000, 1})
    ->Args({128, 4, 480000, 1})
    ->Args({32, 8, 480000, 1})
    ->Unit(benchmark::kMillisecond);
// Outputs of 1 to 8 MiB.
BENCHMARK(BM_analyze)
    ->ArgNames({"bands", "order", "samples", "aligned"})
    ->Args({32, 4, 2048, 1})
    ->Args({32, 4, 16384, 1})
    ->Args({30, 4, 4800, 0})
    ->Args({30, 4, 17476, 0})
    ->Unit(benchmark::kMicrosecond);
// Blocks whose outputs stay in the caches, as the streaming library runs them.
BENCHMARK(BM_filter_bank)
    ->ArgNames({"bands", "order", "samples", "aligned"})
    ->Args({30, 4, 1024, 0})
    ->Args({32, 4, 1024, 0})
    ->Args({30, 4, 4096, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_filter_bank_stream)
    ->ArgNames({"bands", "order", "samples", "aligned"})
    ->Args({30, 4, 1024, 0})
    ->Args({32, 4, 1024, 0})
    ->Args({30, 4, 4096, 0})
    ->Unit(benchmark::kMicrosecond);

// The outputs as complex rows, as the Python module returns them: the same long calls, and the
// blocks.
BENCHMARK(BM_filter_bank_rows)
    ->ArgNames({"bands", "order", "samples", "aligned"})
    ->Args({32, 4, 480000, 1})
    ->Args({32, 4, 480000, 0})
    ->Args({30, 4, 480000, 0})
    ->Args({32, 4, 480001, 0})
    ->Args({32, 8, 480000, 0})
    ->Args({32, 4, 1024, 0})
    ->Args({30, 4, 4096, 0})
    ->Unit(benchmark::kMillisecond);

// The most kernel_over_stream may be in each case that has a goal.
struct Goal {
  const char* label;
  const char* run;
  double most;
};
const Goal kGoals[] = {
    {"30 bands (the default design)", "BM_analyze/bands:30/order:4/samples:480000/aligned:1", 1.25},
    {"30 bands, outputs 16 bytes past a line",
     "BM_analyze/bands:30/order:4/samples:480000/aligned:0", 1.25},
    {"32 bands, outputs 16 bytes past a line",
     "BM_analyze/bands:32/order:4/samples:480000/aligned:0", 1.25},
    {"64 bands", "BM_analyze/bands:64/order:4/samples:480000/aligned:1", 1.25},
    {"1 MiB of outputs (32 bands x 2048)", "BM_analyze/bands:32/order:4/samples:2048/aligned:1",
     1.5},
    {"8 MiB of outputs (32 bands x 16384)", "BM_analyze/bands:32/order:4/samples:16384/aligned:1",
     1.5},
    {"2.2 MiB of outputs (30 bands x 4800, 16 bytes past a line)",
     "BM_analyze/bands:30/order:4/samples:4800/aligned:0", 1.5},
    {"8 MiB of outputs (30 bands x 17476, 16 bytes past a line)",
     "BM_analyze/bands:30/order:4/samples:17476/aligned:0", 1.5},
    {"1 band (the bytes of 32 bands)", "BM_analyze/bands:1/order:4/samples:15360000/aligned:1",
     3.0},
};

// The console's report, counters in columns and coloured only on a terminal, keeping each run's
// kernel_over_stream for the goals.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  GoalReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto ratio = run.counters.find("kernel_over_stream");
      if (run.run_type == Run::RT_Iteration && ratio != run.counters.end()) {
        ratios_[run.run_name.str()].push_back(ratio->second.value);
      }
    }
  }
  void print_goals() const {
    for (const Goal& goal : kGoals) {
      const auto found = ratios_.find(goal.run);
      if (found == ratios_.end()) continue;
      const auto [low, high] = std::minmax_element(found->second.begin(), found->second.end());
      std::printf(
          "analyzer kernel / non-temporal store loop, %s: %.2f-%.2f (goal: at most %.2f; %s)\n",
          goal.label, *low, *high, goal.most, *high <= goal.most ? "met" : "not met");
    }
  }

 private:
  std::map<std::string, std::vector<double>> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_goals();
  benchmark::Shutdown();
  return 0;
}
