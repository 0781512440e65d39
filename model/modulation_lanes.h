// The vector form of the modulation recursion (modulation_kernel.h), for a set of vector
// operations V: V::Vec of V::kLanes doubles, set1, mul, add, sub, sqrt, unaligned load and store,
// and keep(mask, y, other) choosing y in the lanes of a mask (lanes_from(l): lanes l and up).
// Included by one file per instruction set, which defines MODULATION_TARGET as the attribute that
// builds a function for its set; nothing here has external linkage, so no code built for one set
// is shared with callers built for another.
#ifndef MODEL_MODULATION_LANES_H
#define MODEL_MODULATION_LANES_H

#include <cstddef>

#include "modulation_kernel.h"

namespace model {
namespace {

MODULATION_TARGET inline size_t min(size_t a, size_t b) { return a < b ? a : b; }

// One filter over one group of lanes from band `at`: its filter's row of the outputs and of the
// states.
struct Unit {
  const ModulationRecursion* recursion;
  size_t at;
  double *out, *state_re, *state_im;
};

// Units of the same kind run side by side through the block, their states in registers: each
// unit's recursion waits on its own last sample only, so the units hide each other's latency.
constexpr size_t kUnitsAtOnce = 4;

template <typename V, bool kMagnitude, size_t kUnits>
MODULATION_TARGET void run_units(const Unit* units, size_t bands, size_t out_step, size_t samples,
                                 const double* in) {
  using Vec = typename V::Vec;
  const Vec nan = V::set1(__builtin_nan(""));
  Vec pr[kUnits], pi[kUnits], g[kUnits], r[kUnits], i[kUnits];
  decltype(V::lanes_from(0)) has[kUnits];
  for (size_t u = 0; u < kUnits; ++u) {
    const ModulationRecursion& f = *units[u].recursion;
    pr[u] = V::set1(f.pole_re);
    pi[u] = V::set1(f.pole_im);
    g[u] = V::set1(f.gain);
    has[u] = V::lanes_from(f.first_band > units[u].at ? f.first_band - units[u].at : 0);
    r[u] = V::load(units[u].state_re + units[u].at);
    i[u] = V::load(units[u].state_im + units[u].at);
  }
  for (size_t n = 0; n < samples; ++n) {
    const double* x = in + n * bands;
#pragma GCC unroll 8
    for (size_t u = 0; u < kUnits; ++u) {
      const Vec xu = V::load(x + units[u].at);
      const Vec yr = V::add(V::sub(V::mul(pr[u], r[u]), V::mul(pi[u], i[u])), V::mul(g[u], xu));
      const Vec yi = V::add(V::mul(pr[u], i[u]), V::mul(pi[u], r[u]));
      r[u] = yr;
      i[u] = yi;
      const Vec y = kMagnitude ? V::sqrt(V::add(V::mul(yr, yr), V::mul(yi, yi))) : yr;
      V::store(units[u].out + units[u].at + n * out_step, V::keep(has[u], y, nan));
    }
  }
  for (size_t u = 0; u < kUnits; ++u) {
    V::store(units[u].state_re + units[u].at, r[u]);
    V::store(units[u].state_im + units[u].at, i[u]);
  }
}

// Runs a batch of `count` units of filters with the same output; 0, the units left in it.
template <typename V>
MODULATION_TARGET size_t run_batch(bool magnitude, const Unit* units, size_t count, size_t bands,
                                   size_t out_step, size_t samples, const double* in) {
  static_assert(kUnitsAtOnce == 4, "one case per batch size");
  const auto run = magnitude ? (count == 1   ? run_units<V, true, 1>
                                : count == 2 ? run_units<V, true, 2>
                                : count == 3 ? run_units<V, true, 3>
                                             : run_units<V, true, 4>)
                             : (count == 1   ? run_units<V, false, 1>
                                : count == 2 ? run_units<V, false, 2>
                                : count == 3 ? run_units<V, false, 3>
                                             : run_units<V, false, 4>);
  run(units, bands, out_step, samples, in);
  return 0;
}

// Filter by filter, group by group from its first band, the last group ending at the last band
// (overlapping the one before, or reaching below the first band, whose lanes then give NaN): as
// few groups as the filter's bands fill. Batches of units of filters with the same output.
template <typename V>
MODULATION_TARGET void modulation_lanes(const ModulationRecursion* recursions, size_t filters,
                                        size_t bands, size_t samples, const double* in, double* out,
                                        double* state_re, double* state_im) {
  using Vec = typename V::Vec;
  constexpr size_t kLanes = V::kLanes;
  const size_t out_step = bands * filters;
  Unit batch[kUnitsAtOnce];
  size_t count = 0;
  bool magnitude = false;
  // NaN for the bands below each filter's first group, in whole vectors reaching into the group,
  // whose lanes its unit writes after.
  const Vec nan = V::set1(__builtin_nan(""));
  for (size_t n = 0; n < samples; ++n) {
    for (size_t m = 0; m < filters; ++m) {
      double* o = out + m * bands + n * out_step;
      const size_t first_group = min(recursions[m].first_band, bands - kLanes);
      for (size_t k = 0; k < first_group; k += kLanes) V::store(o + min(k, bands - kLanes), nan);
    }
  }
  for (size_t m = 0; m < filters; ++m) {
    const ModulationRecursion& f = recursions[m];
    for (size_t group = f.first_band; group < bands; group += kLanes) {
      const size_t at = group + kLanes <= bands ? group : bands - kLanes;
      // A last group overlapping the one before runs in its batch: both read the shared lanes'
      // states before either stores them, and compute the same bits for them.
      const bool overlap_next = group + kLanes < bands && group + 2 * kLanes > bands;
      if (count + (overlap_next ? 2 : 1) > kUnitsAtOnce || (count != 0 && f.magnitude != magnitude))
        count = run_batch<V>(magnitude, batch, count, bands, out_step, samples, in);
      batch[count++] = {&f, at, out + m * bands, state_re + m * bands, state_im + m * bands};
      magnitude = f.magnitude;
    }
  }
  if (count != 0) run_batch<V>(magnitude, batch, count, bands, out_step, samples, in);
}

}  // namespace
}  // namespace model

#endif
