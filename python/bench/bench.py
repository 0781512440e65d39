"""Speed of the morva module next to baselines measured in the same run, on 32 bands of order 4
over 480000 samples (10 s at 48 kHz):

- Analyzer.process against the C++ library's Analyzer::process alone (python_baseline_bench),
  with outputs touched before and allocated per call;
- against what a Python user writes instead: a cascade of scipy.signal.lfilter stages per band;
- four analyzers in four threads against one.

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
         "--benchmark_report_aggregates_only=true"], check=True, capture_output=True,
        text=True).stdout)
    baseline = {b["run_name"].split("/")[0]: b["real_time"] / 1e3 for b in report["benchmarks"]
                if b.get("aggregate_name") == "median"}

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

    touched, fresh = baseline["touched_output"], baseline["fresh_output"]
    print(f"32 bands, order 4, {SAMPLES} samples; best times of the same run")
    print(f"  C++ Analyzer::process, outputs touched before  {touched * 1e3:8.1f} ms")
    print(f"  C++ Analyzer::process, outputs new per call    {fresh * 1e3:8.1f} ms")
    print(f"  Analyzer.process into out=                     {into_out * 1e3:8.1f} ms"
          f"  {into_out / touched:5.2f}x the C++ call (goal <= 1.2x)")
    print(f"  Analyzer.process, new array                    {new_array * 1e3:8.1f} ms"
          f"  {new_array / touched:5.2f}x the C++ call, {new_array / fresh:5.2f}x with new outputs")
    print(f"  scipy.signal.lfilter cascade                   {cascade * 1e3:8.1f} ms"
          f"  {cascade / new_array:5.1f}x slower than Analyzer.process (goal >= 20x),"
          f" {cascade / into_out:5.1f}x into out=; relative deviation {deviation:.1e}")
    print(f"  four analyzers in four threads, new arrays     {four * 1e3:8.1f} ms"
          f"  {4 * one / four:5.2f}x one thread's throughput (goal >= 3x)")
    print(f"  four analyzers in four threads, into out=      {four_out * 1e3:8.1f} ms"
          f"  {4 * one_out / four_out:5.2f}x one thread's throughput")


if __name__ == "__main__":
    main(sys.argv[1])
