#include "adapt.h"

#include <cmath>
#include <limits>

AdaptCoefficients Adlc;

namespace {

// exp(-1 / p) in double precision, kept in single.
float decay_for(float p) { return static_cast<float>(std::exp(-1.0 / static_cast<double>(p))); }

}  // namespace

void NrglInit(NrglState* state, const float* taus, float fsample, float lp_cutoff) {
  AdaptInit(&Adlc, state, taus, fsample, lp_cutoff);
}

void Nrgl(NrglState* state, const double* signal, double* out, int32_t samples, int lowpass_on,
          int clamp_on) {
  AdaptRun(Adlc, state, signal, out, samples, lowpass_on, clamp_on);
}

void AdaptInit(AdaptCoefficients* coefficients, NrglState* state, const float* taus, float fsample,
               float lp_cutoff) {
  AdaptCoefficients& c = *coefficients;
  if (lp_cutoff != 0.0f) {
    const float tau =
        static_cast<float>(0.5 / (static_cast<double>(lp_cutoff) * 3.141592653589793));
    c.lp_decay = decay_for(tau * fsample);
    c.lp_weight = 1.0f - c.lp_decay;
  }
  c.input_floor = 1e-5f;
  c.out_offset = 1e-5f;
  for (int k = 0; k < kLoops; ++k) {
    c.loop_decay[k] = decay_for(fsample * taus[k]);
    c.loop_weight[k] = 1.0f - c.loop_decay[k];
    const float below = k == 0 ? c.input_floor : c.loop_min[k - 1];
    c.loop_min[k] = static_cast<float>(std::sqrt(static_cast<double>(below)));
    c.out_offset = std::sqrt(c.out_offset);  // the float overload: a single-precision root
  }
  c.out_scale = static_cast<float>(100.0 / (1.0 - static_cast<double>(c.out_offset)));
  for (int k = 0; k < kLoops; ++k) state->loop_state[k] = c.loop_min[k];
  state->lp_state = 0.0f;
}

namespace {

// The five loops, and the input each has yet to take.
struct Loops {
  float state[kLoops], decay[kLoops], weight[kLoops], lowest[kLoops];
  float pending[kLoops];
};

// Loop k takes x: its state follows the quotient, which goes on to the next loop.
inline float take(Loops& loops, int k, float x) {
  const float q = x / loops.state[k];
  const float s = loops.state[k] * loops.decay[k] + q * loops.weight[k];
  // No value, NaN included, lies below -inf: the same comparison then never clamps.
  loops.state[k] = loops.lowest[k] > s ? loops.lowest[k] : s;
  return q;
}

// Loops last down to first take their pending inputs, each passing its quotient on as the next
// loop's; returns the last loop's quotient when it took one.
inline float advance(Loops& loops, int first, int last) {
  float out = 0.0f;
#pragma GCC unroll 5  // keeps the states in registers
  for (int k = last; k >= first; --k) {
    const float q = take(loops, k, loops.pending[k]);
    if (k == kLoops - 1)
      out = q;
    else
      loops.pending[k + 1] = q;
  }
  return out;
}

}  // namespace

void AdaptRun(const AdaptCoefficients& coefficients, NrglState* state, const double* signal,
              double* out, int32_t samples, int lowpass_on, int clamp_on) {
  if (samples <= 0) return;
  const AdaptCoefficients c = coefficients;
  Loops loops;
  for (int k = 0; k < kLoops; ++k) {
    loops.state[k] = state->loop_state[k];
    loops.decay[k] = c.loop_decay[k];
    loops.weight[k] = c.loop_weight[k];
    loops.lowest[k] = clamp_on ? c.loop_min[k] : -std::numeric_limits<float>::infinity();
  }
  float lp_state = state->lp_state;
  auto enter = [&](int64_t i) {
    const float x = static_cast<float>(signal[i]);
    loops.pending[0] = x > c.input_floor ? x : c.input_floor;  // a NaN sample enters as the floor
  };
  auto leave = [&](int64_t i, float x) {
    float y = (x - c.out_offset) * c.out_scale;
    if (lowpass_on) {
      y = y * c.lp_weight + c.lp_decay * lp_state;
      lp_state = y;
    }
    out[i] = y;
  };

  // In step i loop k takes sample i - k: the five divisions of a step then do not wait on one
  // another, and only each loop's own state passes from step to step. Every sample still meets
  // the same operations in the same order as when it runs through all five loops at once.
  const int64_t n = samples, lag = kLoops - 1;
  int64_t i = 0;
  for (; i < n && i < lag; ++i) {  // filling: loops past i have no sample yet
    enter(i);
    advance(loops, 0, static_cast<int>(i));
  }
  for (; i < n; ++i) {
    enter(i);
    leave(i - lag, advance(loops, 0, kLoops - 1));
  }
  for (; i < n + lag; ++i) {  // draining: loops up to i - n have no sample left
    const int last = static_cast<int>(i < lag ? i : lag);
    const float q = advance(loops, static_cast<int>(i - n + 1), last);
    if (last == lag) leave(i - lag, q);
  }

  for (int k = 0; k < kLoops; ++k) state->loop_state[k] = loops.state[k];
  state->lp_state = lp_state;
}
