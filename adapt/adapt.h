// Adaptation loops: five divisive feedback loops in series, in IEEE single precision with every
// operation rounded by itself, then an output offset and scale and an optional first-order lowpass.
// NrglInit and Nrgl work on the process-wide table Adlc and are not reentrant; AdaptInit and
// AdaptRun do the same on a table the caller owns.
#ifndef ADAPT_ADAPT_H
#define ADAPT_ADAPT_H

#include <cstddef>
#include <cstdint>

constexpr int kLoops = 5;

// The plug-in's defaults: a cutoff of 1/(2*pi*0.02) Hz in single precision (a 20 ms lowpass), and
// the loop time constants in seconds.
constexpr float kDefaultCutoff = 7.957747f;
constexpr float kDefaultTaus[kLoops] = {0.005f, 0.05f, 0.129f, 0.253f, 0.5f};

// Coefficients of the latest NrglInit; all zero until the first one.
struct AdaptCoefficients {
  float loop_decay[kLoops];   // share of loop k's state kept from one sample to the next
  float loop_weight[kLoops];  // weight of loop k's newest quotient
  float loop_min[kLoops];     // lowest value loop k's state may take
  float lp_decay;             // output lowpass; rewritten only by a nonzero cutoff
  float lp_weight;
  float input_floor;  // smallest input value
  float out_offset;   // subtracted from the fifth loop's output
  float out_scale;    // applied after the offset
};
extern AdaptCoefficients Adlc;

// What one sample leaves for the next.
struct NrglState {
  float loop_state[kLoops];  // divisor of loop k
  float lp_state;            // last output of the lowpass
};

// Writes Adlc for the sampling rate fsample (Hz), the time constants taus[kLoops] (seconds,
// loop 0 first) and the lowpass cutoff lp_cutoff (Hz; zero leaves the lowpass entries as they
// were), then resets state: every loop at its minimum, the lowpass at 0.
void NrglInit(NrglState* state, const float* taus, float fsample, float lp_cutoff);

// Runs signal[samples] through the loops into out[samples], carrying state from sample to
// sample, so consecutive blocks give the bits of one call. lowpass_on applies the output
// lowpass (only valid after a nonzero cutoff); clamp_on holds each state at or above its
// minimum. samples <= 0 does nothing.
void Nrgl(NrglState* state, const double* signal, double* out, int32_t samples, int lowpass_on,
          int clamp_on);

// NrglInit and Nrgl on the table *coefficients instead of Adlc; a fresh table is all zeros.
void AdaptInit(AdaptCoefficients* coefficients, NrglState* state, const float* taus, float fsample,
               float lp_cutoff);
void AdaptRun(const AdaptCoefficients& coefficients, NrglState* state, const double* signal,
              double* out, int32_t samples, int lowpass_on, int clamp_on);

// AdaptRun over `bands` signals side by side, sample n of band k at k + n*bands in signal and
// out, band k's record at states[k]: the bits of AdaptRun on each band alone. Bands are
// independent, so they share vector registers (AVX2 where the machine has it).
void AdaptRunBands(const AdaptCoefficients& coefficients, NrglState* states, const double* signal,
                   double* out, uint32_t bands, size_t samples, int lowpass_on, int clamp_on);

#endif
