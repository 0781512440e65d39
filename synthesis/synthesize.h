// Synthesis kernel: the counterpart of the analyzer's bank. A bank of complex all-pole bands
// (band k: g_k / (1 - c_k z^-1)^order) is summed back into one real signal,
//   out(n) = sum over k of real(gain_k * phase_k * band_k(n - delay_k)),
// with per-band integer delays, unit phase factors and real gains that synthesis_design chooses
// for a desired overall delay. Every operation is rounded by itself, in the order written here.
#ifndef SYNTHESIS_SYNTHESIZE_H
#define SYNTHESIS_SYNTHESIZE_H

#include <cstddef>
#include <cstdint>

// The design iterates over a bands x bands table of complex values, so the bank is bounded.
constexpr uint32_t kMaxSynthesisBands = 2000;
// The desired delay in samples is at most this (about 22 s at 48 kHz).
constexpr double kMaxSynthesisDelay = 1048576;

// The gain iteration stops once every band's level is within this of 1, or after kMaxGainRounds
// rounds.
constexpr double kGainTolerance = 1e-9;
constexpr int kMaxGainRounds = 1000;

// Why a bank cannot be synthesized: more than kMaxSynthesisBands bands, or a band whose pole is
// not strictly inside the unit circle (|c|^2 = re^2 + im^2 not below 1), whose response never
// peaks. Checked in this order.
enum class SynthesisFault { kNone, kTooManyBands, kUnstableBand };
SynthesisFault synthesis_fault(uint32_t bands, const double* coef_re, const double* coef_im);

// Design, for a bank of at least one band that synthesis_fault accepts and a desired delay D
// (whole samples, from 0 to kMaxSynthesisDelay). Per band:
//  - the envelope peak p_k: the first n with (n + order) * |c| <= n + 1, that is
//    max(0, ceil((order*|c| - 1) / (1 - |c|))), |c| = sqrt(re^2 + im^2);
//  - delays[k] = D - p_k where p_k < D, else 0;
//  - the phase factor: (cos(p_k * theta_k), -sin(p_k * theta_k)), theta_k = atan2(im, re), which
//    makes the band's real impulse response at its envelope peak equal the envelope; for a band
//    that peaks after D (never delayed) it is instead the factor that gives it the phase of the
//    band above it halfway between their centres (from the top such band down), so that neighbours
//    add up there; the top band keeps its peak's;
//  - the gain: the whole response (all bands, delays and phases) is taken on a grid of the
//    centres theta_k and the midpoints between neighbouring ones. Band k's stretch is
//    the grid from halfway to its lower neighbour to halfway to its upper one (within the lowest
//    and highest centre), its level the geometric middle sqrt(low * high) of the smallest and
//    largest magnitude there. Starting from 1, each round divides every band's gain by its level
//    (all gains of the round before), which centres each stretch's ripple on unit gain, until the
//    rule above stops it, or a round would make a gain that is not finite (a response that vanishes
//    or overflows on the grid, which no designed bank has): then the gains stay. Last, every gain
//    is multiplied by one scale, which leaves the ripple as it is: the least-squares fit of the
//    grid's response to the pure delay e^(-i w D), each point weighted by the width it stands
//    for (what reproduces white noise between the lowest and highest centre best).
// Returns the rounds taken; *deviation is the largest |level - 1| before the scale.
int synthesis_design(uint32_t bands, uint32_t order, const double* coef_re, const double* coef_im,
                     const double* norm, uint32_t delay, uint32_t* delays, double* phase_re,
                     double* phase_im, double* gains, double* deviation);

// Sums `samples` band samples into out[samples]. block_re and block_im hold the block, band k's
// sample n at n * bands + k (as Morva_run lays it out); history_re and history_im the `span`
// samples before it (span at least every delay), band k's sample -span + r at r * bands + k. Per
// sample the bands are added in order from 0.0, each term
// (gain * phase_re) * re - (gain * phase_im) * im.
void synthesize(uint32_t bands, const uint32_t* delays, const double* gains, const double* phase_re,
                const double* phase_im, uint32_t span, const double* history_re,
                const double* history_im, const double* block_re, const double* block_im,
                size_t samples, double* out);

// Moves a history (of either part) on past a block laid out as above: its last span samples.
void advance_history(uint32_t bands, uint32_t span, double* history, const double* block,
                     size_t samples);

#endif
