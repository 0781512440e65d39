#include "adapt.h"

#include <cmath>
#include <limits>

AdaptCoefficients Adlc;

namespace {

// exp(-1 / p) in double precision, kept in single.
float decay_for(float p) { return static_cast<float>(std::exp(-1.0 / static_cast<double>(p))); }

}  // namespace

void NrglInit(NrglState* state, const float* taus, float fsample, float lp_cutoff) {
  if (lp_cutoff != 0.0f) {
    const float tau =
        static_cast<float>(0.5 / (static_cast<double>(lp_cutoff) * 3.141592653589793));
    Adlc.lp_decay = decay_for(tau * fsample);
    Adlc.lp_weight = 1.0f - Adlc.lp_decay;
  }
  Adlc.input_floor = 1e-5f;
  Adlc.out_offset = 1e-5f;
  for (int k = 0; k < kLoops; ++k) {
    Adlc.loop_decay[k] = decay_for(fsample * taus[k]);
    Adlc.loop_weight[k] = 1.0f - Adlc.loop_decay[k];
    const float below = k == 0 ? Adlc.input_floor : Adlc.loop_min[k - 1];
    Adlc.loop_min[k] = static_cast<float>(std::sqrt(static_cast<double>(below)));
    Adlc.out_offset = std::sqrt(Adlc.out_offset);  // the float overload: a single-precision root
  }
  Adlc.out_scale = static_cast<float>(100.0 / (1.0 - static_cast<double>(Adlc.out_offset)));
  for (int k = 0; k < kLoops; ++k) state->loop_state[k] = Adlc.loop_min[k];
  state->lp_state = 0.0f;
}

void Nrgl(NrglState* state, const double* signal, double* out, int32_t samples, int lowpass_on,
          int clamp_on) {
  if (samples <= 0) return;
  // Locals, so the sample loop keeps the table and the states in registers.
  const AdaptCoefficients c = Adlc;
  float loop_state[kLoops], lowest[kLoops];
  for (int k = 0; k < kLoops; ++k) {
    loop_state[k] = state->loop_state[k];
    // No value, NaN included, lies below -inf: the same comparison then never clamps.
    lowest[k] = clamp_on ? c.loop_min[k] : -std::numeric_limits<float>::infinity();
  }
  float lp_state = state->lp_state;

  for (int32_t i = 0; i < samples; ++i) {
    float x = static_cast<float>(signal[i]);
    if (!(x > c.input_floor)) x = c.input_floor;  // a NaN sample enters as the floor too
#pragma GCC unroll 5                              // keeps the states in registers
    for (int k = 0; k < kLoops; ++k) {
      const float q = x / loop_state[k];
      const float s = loop_state[k] * c.loop_decay[k] + q * c.loop_weight[k];
      loop_state[k] = lowest[k] > s ? lowest[k] : s;
      x = q;
    }
    float y = (x - c.out_offset) * c.out_scale;
    if (lowpass_on) {
      y = y * c.lp_weight + c.lp_decay * lp_state;
      lp_state = y;
    }
    out[i] = y;
  }

  for (int k = 0; k < kLoops; ++k) state->loop_state[k] = loop_state[k];
  state->lp_state = lp_state;
}
