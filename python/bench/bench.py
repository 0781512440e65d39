"""Speed of the morva module next to baselines measured in the same run, on 32 bands of order 4
over 480000 samples (10 s at 48 kHz), and the chain on 30 bands:

- Analyzer.process against the C++ library alone (python_baseline_bench): into the same complex
  rows, touched before (out=) or allocated per call as numpy allocates (a new array), and into
  the library's planes;
- against what a Python user writes instead: a cascade of scipy.signal.lfilter stages per band;
- four analyzers in four threads against one, next to the same in C++ and to the machine's own
  scaling at faulting in the pages of new arrays of that size;
- Chain.process against the C++ chain into the same rows.

Every figure is the best of its runs.

    bench.py BASELINE_BENCH
"""

import json
import subprocess
import sys
import threading
import time

import numpy as np
import scipy.signal

import morva

SAMPLES = 480000
DESIGN = (48000, 100, 1000, 10000)  # 32 bands of order 4


def best_of(runs, call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def lfilter_cascade(analyzer, signal):
    """Each band as a Python user builds it from the design values: gamma_order one-pole stages."""
    out = np.empty((analyzer.bands, len(signal)), dtype=complex)
    for k, (c, g) in enumerate(zip(analyzer.coefficients, analyzer.normalization_factors)):
        y = scipy.signal.lfilter([g], [1, -c], signal)
        for _ in range(analyzer.gamma_order - 1):
            y = scipy.signal.lfilter([1], [1, -c], y)
        out[k] = y
    return out


def main(baseline_bench):
    report = json.loads(subprocess.run(
        [baseline_bench, "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_enable_random_interleaving=true"], check=True, capture_output=True,
        text=True).stdout)
    cpp = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = b["run_name"].replace("/real_time", "").replace("/threads:1", "")
            cpp[name] = min(cpp.get(name, float("inf")), b["real_time"] / 1e3)

    def new_pages():
        block = np.empty((32, SAMPLES), dtype=complex)
        block.view(np.uint8).reshape(-1)[::4096] = 0

    n = np.arange(SAMPLES)
    signal = np.sin(0.01 * n) + 0.1 * np.cos(0.37 * n)
    analyzer = morva.design(*DESIGN)
    assert analyzer.bands == 32 and analyzer.gamma_order == 4
    out = np.ones((analyzer.bands, SAMPLES), dtype=complex)
    new_array = best_of(5, lambda: analyzer.process(signal))
    into_out = best_of(5, lambda: analyzer.process(signal, out=out))

    reference = lfilter_cascade(morva.design(*DESIGN), signal)
    ours = morva.design(*DESIGN).process(signal)
    deviation = np.max(np.abs(ours - reference)) / np.max(np.abs(reference))
    cascade = best_of(2, lambda: lfilter_cascade(analyzer, signal))

    analyzers = [morva.design(*DESIGN) for _ in range(4)]
    outs = [np.ones_like(out) for _ in range(4)]

    def in_threads(count, reuse):
        threads = [threading.Thread(target=analyzers[i].process,
                                    args=(signal, outs[i] if reuse else None))
                   for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    one, one_out = (best_of(5, lambda: in_threads(1, reuse)) for reuse in (False, True))
    four, four_out = (best_of(5, lambda: in_threads(4, reuse)) for reuse in (False, True))

    def pages_in_threads(count):
        threads = [threading.Thread(target=new_pages) for _ in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    pages_one, pages_four = (best_of(5, lambda: pages_in_threads(n)) for n in (1, 4))

    chain = morva.Chain(DESIGN[0])

    def run_chain():
        chain.reset()
        chain.process(signal)

    chained = best_of(5, run_chain)

    def scaling(name):
        """Four threads' throughput over one's: Google Benchmark divides the wall time of a
        threaded run by the iterations of all its threads."""
        return cpp[name] / cpp[name + "/threads:4"]

    ms = 1e3
    print(f"32 bands, order 4, {SAMPLES} samples; best times of the same run")
    print(f"  C++ Analyzer::process, planes in std::vectors  {cpp['planes_touched'] * ms:8.1f} ms")
    print(f"  C++ Analyzer::process, planes 64-byte aligned  {cpp['planes_aligned_touched'] * ms:8.1f}"
          " ms  (the kernel's fastest form)")
    print(f"  C++ Analyzer::process_rows, touched before     {cpp['rows_touched'] * ms:8.1f} ms")
    print(f"  C++ Analyzer::process_rows, numpy-like new     {cpp['rows_numpy_allocated'] * ms:8.1f}"
          " ms")
    print(f"  C++ numpy-like new block, a write per page     "
          f"{cpp['numpy_allocated_pages_touched'] * ms:8.1f} ms  (what a new result costs the OS)")
    print(f"  Analyzer.process into out=                     {into_out * ms:8.1f} ms"
          f"  {into_out / cpp['rows_touched']:5.2f}x the C++ rows (goal <= 1.2x),"
          f" {into_out / cpp['planes_touched']:5.2f}x the planes,"
          f" {into_out / cpp['planes_aligned_touched']:5.2f}x aligned planes")
    print(f"  Analyzer.process, new array                    {new_array * ms:8.1f} ms"
          f"  {new_array / cpp['rows_numpy_allocated']:5.2f}x the C++ rows into a new block"
          f" (goal <= 1.2x), {new_array / cpp['rows_touched']:5.2f}x into touched rows")
    print(f"  scipy.signal.lfilter cascade                   {cascade * ms:8.1f} ms"
          f"  {cascade / new_array:5.1f}x slower than Analyzer.process (goal >= 20x),"
          f" {cascade / into_out:5.1f}x into out=; relative deviation {deviation:.1e}")
    print(f"  four analyzers in four threads, new arrays     {four * ms:8.1f} ms"
          f"  {4 * one / four:5.2f}x one thread's throughput (goal >= 3x); in C++"
          f" {scaling('rows_numpy_allocated'):4.2f}x")
    print(f"  four analyzers in four threads, into out=      {four_out * ms:8.1f} ms"
          f"  {4 * one_out / four_out:5.2f}x one thread's throughput; in C++"
          f" {scaling('rows_touched'):4.2f}x")
    print(f"  the machine: a new array's pages, four threads {pages_four * ms:8.1f} ms"
          f"  {4 * pages_one / pages_four:5.2f}x one thread's throughput; in C++"
          f" {scaling('numpy_allocated_pages_touched'):4.2f}x")
    print(f"the chain, {chain.bands} bands")
    print(f"  C++ Chain::process_rows, touched before        {cpp['chain_rows_touched'] * ms:8.1f} ms")
    print(f"  C++ Chain::process_rows, numpy-like new        "
          f"{cpp['chain_rows_numpy_allocated'] * ms:8.1f} ms")
    print(f"  Chain.process                                  {chained * ms:8.1f} ms"
          f"  {chained / cpp['chain_rows_numpy_allocated']:5.2f}x the C++ chain into new blocks")


if __name__ == "__main__":
    main(sys.argv[1])
