// The adaptation kernel on plain arrays: its coefficients, the worked outputs and the block rule.
#include "adapt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "adapt_bands.h"
#include "case_file.h"

namespace {

using case_file::Case;

// The same five values as kDefaultTaus, spelled out so that a change to those defaults does not
// move the worked numbers below.
const float kTaus[kLoops] = {0.005f, 0.05f, 0.129f, 0.253f, 0.5f};
// At 48 kHz the time constant 0.5 / (cutoff * pi) is 0.02 s or 960 samples, so the lowpass decay
// is exp(-1/960), about 0.998959.
constexpr float kCutoff = 7.957747f;

// Within half a unit of the last printed digit of a worked value.
void expect_printed(float actual, double printed, double half_unit) {
  // The float widens to double exactly, so the tolerance covers just the rounding of the printed
  // digits.
  EXPECT_NEAR(actual, printed, half_unit) << "printed " << printed;
}

// Runs on whatever table the latest NrglInit left in Adlc, whichever state that call was given.
// The caller must therefore initialise with the wanted rate and constants first; state advances in
// place and can be inspected or continued afterwards.
std::vector<double> run(NrglState* state, const std::vector<double>& signal, int lowpass_on,
                        int clamp_on = 1) {
  std::vector<double> out(signal.size());
  Nrgl(state, signal.data(), out.data(), static_cast<int32_t>(signal.size()), lowpass_on, clamp_on);
  return out;
}

// Rewrites Adlc as a side effect. With the lowpass off the cutoff is zero, which leaves older
// lowpass entries in the table, but Nrgl does not read them in that mode.
std::vector<double> run_fresh(float fsample, const std::vector<double>& signal, int lowpass_on,
                              const float* taus = kTaus) {
  NrglState state;
  NrglInit(&state, taus, fsample, lowpass_on ? kCutoff : 0.0f);
  return run(&state, signal, lowpass_on);
}

TEST(AdaptKernel, CoefficientsAt48kHz) {
  NrglState state;
  NrglInit(&state, kTaus, 48000.0f, kCutoff);
  // Each decay is exp(-1 / (tau * rate)): loop 0 spans 0.005 * 48000 = 240 samples, and
  // exp(-1/240) is about 0.995842.
  const double decay[] = {0.99584198, 0.999583423, 0.999838531, 0.999917686, 0.999958336};
  const double weight[] = {0.00415802002, 0.000416576862, 0.000161468983, 8.23140144e-05,
                           4.16636467e-05};
  // Successive square roots starting from the floor 1e-5: 0.00316, then 0.0562, 0.237, 0.487 and
  // 0.698.
  const double minimum[] = {0.00316227763, 0.0562341325, 0.237137377, 0.486967534, 0.697830617};
  // The first decay is printed with eight digits and the others with nine, hence its wider
  // tolerance.
  const double half_unit[] = {5e-9, 5e-10, 5e-10, 5e-10, 5e-10};
  for (int k = 0; k < kLoops; ++k) {
    SCOPED_TRACE(k);
    expect_printed(Adlc.loop_decay[k], decay[k], half_unit[k]);
    expect_printed(Adlc.loop_weight[k], weight[k], weight[k] * 5e-9);
    expect_printed(Adlc.loop_min[k], minimum[k], minimum[k] * 5e-9);
    EXPECT_EQ(state.loop_state[k], Adlc.loop_min[k]);
  }
  // 1 - decay in single precision, not the double-precision weight 4.16657986e-05.
  EXPECT_EQ(Adlc.loop_weight[4], 1.0f - Adlc.loop_decay[4]);
  EXPECT_EQ(Adlc.input_floor, 9.99999974737875e-06f);
  // Both are the fifth successive root of 1e-5, reached by two routes: loop_min takes a double
  // root and rounds it, out_offset takes the single-precision root. They must agree exactly.
  EXPECT_EQ(Adlc.out_offset, Adlc.loop_min[4]);
  // 100 / (1 - 0.697830617), so that a fifth-loop output of one maps to 100.
  expect_printed(Adlc.out_scale, 330.940216, 5e-7);
  expect_printed(Adlc.lp_decay, 0.998958886, 5e-10);
  expect_printed(Adlc.lp_weight, 0.00104111433, 5e-12);
  EXPECT_EQ(state.lp_state, 0.0f);
}

TEST(AdaptKernel, ZeroCutoffKeepsTheLatestLowpassEntries) {
  NrglState state;
  // Two different cutoffs show that the entries kept are those of the latest nonzero call, not of
  // the first.
  for (const float cutoff : {kCutoff, 300.0f}) {
    NrglInit(&state, kTaus, 48000.0f, cutoff);
    const float decay = Adlc.lp_decay, weight = Adlc.lp_weight;
    for (const float zero : {0.0f, -0.0f}) {
      // The rate changes as well, so lowpass entries recomputed from the old cutoff would differ
      // and be caught. Negative zero compares equal to zero and also skips the update.
      NrglInit(&state, kTaus, 16000.0f, zero);
      EXPECT_EQ(Adlc.lp_decay, decay);
      EXPECT_EQ(Adlc.lp_weight, weight);
    }
  }
  // A NaN cutoff counts as nonzero and gives NaN entries.
  NrglInit(&state, kTaus, 48000.0f, std::numeric_limits<float>::quiet_NaN());
  // The NaN stays in the process-wide table until the next nonzero cutoff, so a test that turns
  // the lowpass on has to initialise with one first.
  EXPECT_TRUE(std::isnan(Adlc.lp_decay));
}

TEST(AdaptKernel, OnsetOfOneIsTheSameForEveryRateAndTimeConstants) {
  const float other_taus[kLoops] = {0.001f, 0.002f, 0.3f, 1.0f, 2.0f};
  for (const float fsample : {8000.0f, 48000.0f, 100000.0f}) {
    for (const float* taus : {kTaus, other_taus}) {
      // The first sample is divided by the five starting minima, which depend on the floor alone:
      // about 69783, less 0.698, times 330.94. Floats of this size are 2 apart, so the even
      // integer can be compared exactly.
      EXPECT_EQ(run_fresh(fsample, {1.0}, 0, taus)[0], 23093790.0) << fsample;
    }
  }
}

// The worked outputs the shared case file holds, with the lowpass and without.
TEST(AdaptKernel, WorkedOutputsAt48kHz) {
  const std::vector<Case> cases = case_file::read_cases(CASE_DIR, "adapt");
  for (const auto& [name, lowpass_on] :
       {std::pair{"defaults_onset", 1}, {"onset_lowpass_off", 0}}) {
    const Case& c = case_file::case_named(cases, name);
    const std::vector<double> out =
        run_fresh(float(c.at("FSAMPLE").re[0]), c.at("IN").re, lowpass_on);
    const std::vector<double>& printed = c.at("PRINTED").re;
    // The bound is the number of printed values, so a case may print fewer values than it has
    // outputs, but not more. Each value carries its own tolerance.
    for (size_t i = 0; i < printed.size(); ++i)
      EXPECT_NEAR(out[i], printed[i], c.at("PRINTED_WITHIN").re[i]) << name << " " << i;
  }
}

// In exact arithmetic an input of one settles each state at one and the output at 100. Ten seconds
// is twenty times the slowest constant, so the shortfall comes from rounding; it is larger at 100
// kHz, where the weights are smaller.
TEST(AdaptKernel, SettledValueOfOneAfterTenSecondsShowsSinglePrecision) {
  const struct {
    float fsample;
    double settled;
  } cases[] = {{48000.0f, 99.88}, {100000.0f, 99.02}};
  for (const auto& c : cases) {
    const std::vector<double> ones(static_cast<size_t>(c.fsample) * 10, 1.0);
    EXPECT_NEAR(run_fresh(c.fsample, ones, 0).back(), c.settled, 5e-3) << c.fsample;
  }
}

TEST(AdaptKernel, SamplesAtOrBelowTheFloorEnterAsTheFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1.00000001e-5 lies above the single floor in double but rounds onto it.
  const std::vector<double> low = {
      0.0,           -1.0, nan,  1e-5,   5e-6,
      1.00000001e-5, -0.0, -nan, 1e-300, -std::numeric_limits<double>::infinity()};
  for (const int lowpass_on : {0, 1}) {
    NrglState state, floor_state;
    NrglInit(&state, kTaus, 48000.0f, kCutoff);
    const std::vector<double> out = run(&state, low, lowpass_on);
    NrglInit(&floor_state, kTaus, 48000.0f, kCutoff);
    // The floor is read from Adlc after the second NrglInit, already in single precision, so this
    // reference signal enters the loops unchanged.
    const std::vector<double> floor_out =
        run(&floor_state, std::vector<double>(low.size(), Adlc.input_floor), lowpass_on);
    EXPECT_EQ(out, floor_out);
    // Dividing the floor by its root gives the next loop's minimum, up to rounding, so the states
    // have nothing to move towards.
    for (int k = 0; k < kLoops; ++k) EXPECT_EQ(state.loop_state[k], Adlc.loop_min[k]);
    if (lowpass_on) continue;
    for (const double y : out) {
      // Near 0.698 neighbouring floats are about 6e-8 apart, which the scale turns into 2e-5. The
      // bound thus allows a few rounding steps, while the next check shows that the difference
      // does not cancel to zero.
      EXPECT_LT(std::fabs(y), 1e-4);
      EXPECT_NE(y, 0.0);
    }
  }
}

TEST(AdaptKernel, ClampHoldsStatesAtTheirMinimum) {
  // States settle at the square root of their input, which for the floor is the minimum; loops
  // faster than a sample (decay below the weight) overshoot it after a loud start.
  const float fast[kLoops] = {1e-4f, 1e-4f, 1e-4f, 1e-4f, 1e-4f};
  std::vector<double> signal(200, 1e-5);
  for (size_t i = 0; i < 10; ++i) signal[i] = 1000.0;
  NrglState clamped, free;
  NrglInit(&clamped, fast, 8000.0f, 0.0f);
  NrglInit(&free, fast, 8000.0f, 0.0f);
  const std::vector<double> with_clamp = run(&clamped, signal, 0, 1);
  const std::vector<double> without = run(&free, signal, 0, 0);
  EXPECT_NE(with_clamp, without);
  bool below = false;
  for (int k = 0; k < kLoops; ++k) {
    EXPECT_GE(clamped.loop_state[k], Adlc.loop_min[k]);
    below = below || free.loop_state[k] < Adlc.loop_min[k];
  }
  EXPECT_TRUE(below);
}

// One sample at a time through all five loops, as the algorithm reads.
std::vector<double> sample_by_sample(NrglState* state, const std::vector<double>& signal,
                                     int lowpass_on, int clamp_on) {
  std::vector<double> out;
  for (const double sample : signal) {
    float x = static_cast<float>(sample);
    // Written as a negated comparison so that NaN, for which every comparison is false, becomes
    // the floor.
    if (!(x > Adlc.input_floor)) x = Adlc.input_floor;
    for (int k = 0; k < kLoops; ++k) {
      const float q = x / state->loop_state[k];
      const float s = state->loop_state[k] * Adlc.loop_decay[k] + q * Adlc.loop_weight[k];
      state->loop_state[k] = s;
      // A NaN s fails this comparison and is kept, as in the kernel.
      if (clamp_on && Adlc.loop_min[k] > s) state->loop_state[k] = Adlc.loop_min[k];
      x = q;
    }
    float y = (x - Adlc.out_offset) * Adlc.out_scale;
    if (lowpass_on) {
      y = y * Adlc.lp_weight + Adlc.lp_decay * state->lp_state;
      state->lp_state = y;
    }
    out.push_back(y);
  }
  return out;
}

TEST(AdaptKernel, SkewedLoopsGiveTheBitsOfOneSampleAtATime) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-0.5, 3.0);
  const float fast[kLoops] = {1e-4f, 2e-4f, 0.129f, 1e-4f, 0.5f};
  for (const float* taus : {kTaus, fast}) {
    for (const int lowpass_on : {0, 1}) {
      for (const int clamp_on : {0, 1}) {
        // Short signals exercise filling and draining the skew without a steady part.
        for (const size_t samples : {1, 2, 3, 4, 5, 6, 7, 9, 12, 37, 1000}) {
          SCOPED_TRACE(testing::Message()
                       << samples << " samples, lowpass " << lowpass_on << ", clamp " << clamp_on);
          std::vector<double> signal(samples);
          for (double& x : signal) x = value(random);
          // For a one-sample signal this is index 0, so the whole input is NaN.
          signal[samples / 2] = std::numeric_limits<double>::quiet_NaN();
          NrglState skewed, plain;
          NrglInit(&skewed, taus, 16000.0f, kCutoff);
          // Rewrites Adlc with identical values, so both runs use the same coefficients.
          NrglInit(&plain, taus, 16000.0f, kCutoff);
          const std::vector<double> expected =
              sample_by_sample(&plain, signal, lowpass_on, clamp_on);
          const std::vector<double> actual = run(&skewed, signal, lowpass_on, clamp_on);
          EXPECT_EQ(std::memcmp(actual.data(), expected.data(), samples * sizeof(double)), 0);
          // NrglState is six floats without padding, so comparing bytes compares just the values,
          // and NaN states can match too.
          EXPECT_EQ(std::memcmp(&skewed, &plain, sizeof plain), 0);
        }
      }
    }
  }
}

TEST(AdaptKernel, BlocksGiveTheBitsOfOneCall) {
  std::vector<double> signal(3001);
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.5 + 0.5 * std::sin(0.01 * static_cast<double>(i)) * (i % 700 < 350);
  for (const int lowpass_on : {0, 1}) {
    NrglState whole;
    NrglInit(&whole, kTaus, 16000.0f, kCutoff);
    const std::vector<double> expected = run(&whole, signal, lowpass_on);
    // Splits at 0 and at the end make one of the two calls empty. A split at 1 makes the first
    // call shorter than the loop lag, so it must drain fully before it stores the state.
    for (const size_t split : {size_t{0}, size_t{1}, size_t{1500}, signal.size()}) {
      NrglState state;
      NrglInit(&state, kTaus, 16000.0f, kCutoff);
      std::vector<double> out(signal.size());
      Nrgl(&state, signal.data(), out.data(), static_cast<int32_t>(split), lowpass_on, 1);
      Nrgl(&state, signal.data() + split, out.data() + split,
           static_cast<int32_t>(signal.size() - split), lowpass_on, 1);
      EXPECT_EQ(out, expected) << "split " << split;
      EXPECT_EQ(std::memcmp(&state, &whole, sizeof state), 0);
    }
  }
}

TEST(AdaptKernel, NoSamplesWriteNothingAndKeepTheState) {
  NrglState state;
  NrglInit(&state, kTaus, 16000.0f, kCutoff);
  // Moves the state off its initial values, so that an accidental reset would show below.
  run(&state, {3.0, 0.2}, 1);
  const NrglState before = state;
  const double signal = 1.0;
  for (const int32_t samples : {0, -1, INT32_MIN}) {
    double out = -7.0;
    Nrgl(&state, &signal, &out, samples, 1, 1);
    EXPECT_EQ(out, -7.0);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
  }
}

TEST(AdaptKernel, DegenerateRatesTakeTheirIeeeCourse) {
  NrglState state;
  NrglInit(&state, kTaus, 0.0f, kCutoff);
  for (int k = 0; k < kLoops; ++k) {
    // The time constant is zero samples, and exp(-1/0) is exp(-inf), which is 0.
    EXPECT_EQ(Adlc.loop_decay[k], 0.0f);
    EXPECT_EQ(Adlc.loop_weight[k], 1.0f);
  }
  // The lowpass passes its input unchanged.
  EXPECT_EQ(Adlc.lp_decay, 0.0f);
  // The two arguments may be evaluated in either order: run_fresh writes the same loop entries
  // again, and its zero cutoff leaves the lowpass ones alone.
  EXPECT_EQ(run(&state, {1.0, 2.0}, 1), run_fresh(0.0f, {1.0, 2.0}, 0));

  NrglInit(&state, kTaus, -1000.0f, kCutoff);
  for (int k = 0; k < kLoops; ++k) {
    // Loop 0 gets -1000 * 0.005 = -5 samples, so its decay is exp(0.2), about 1.22, and its weight
    // about -0.22.
    EXPECT_GT(Adlc.loop_decay[k], 1.0f);
    EXPECT_LT(Adlc.loop_weight[k], 0.0f);
  }
}

}  // namespace

namespace {

// Every form of AdaptRunBands against AdaptRun on each band alone, over band counts around the
// lane width, odd lengths, split calls, NaN, infinity and values at and below the floor.
TEST(AdaptBands, EachFormGivesTheBitsOfEveryBandAlone) {
  using Form = void (*)(const AdaptCoefficients&, NrglState*, const double*, double*, uint32_t,
                        size_t, int, int);
  std::vector<std::pair<const char*, Form>> forms = {{"plain", adapt_bands::plain}};
  // Calling the AVX2 form on a processor without those instructions would fault, so there the
  // plain form alone is tested.
  if (adapt_bands::cpu_has_avx2()) forms.push_back({"avx2", adapt_bands::avx2});
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-0.5, 3.0);
  AdaptCoefficients c{};
  NrglState fresh;
  AdaptInit(&c, &fresh, kTaus, 44100.0f, kCutoff);
  for (const auto& [name, form] : forms) {
    // 9 bands leave one lane in a second register, 30 fill three registers and six lanes of a
    // fourth, and 33 and 70 need more than one pass of 32 bands.
    for (const uint32_t bands : {1u, 3u, 7u, 8u, 9u, 16u, 23u, 30u, 32u, 33u, 70u}) {
      for (const int lowpass_on : {0, 1}) {
        for (const int clamp_on : {0, 1}) {
          SCOPED_TRACE(testing::Message() << name << ", " << bands << " bands, lowpass "
                                          << lowpass_on << ", clamp " << clamp_on);
          // The second call has 1167 samples, more than the 1024 the plain form gathers at a time,
          // so its piece boundary is crossed.
          const size_t samples = 1500, split = 333;
          std::vector<double> signal(bands * samples);
          for (double& x : signal) x = value(random);
          signal[bands * 10] = std::numeric_limits<double>::quiet_NaN();
          signal[bands * 11 + bands - 1] = 1e-5;
          // Two infinite samples in a row make inf / inf: NaN states, which the clamp keeps.
          signal[bands * 20 + bands / 2] = signal[bands * 21 + bands / 2] = 1e39;
          // Starting at -1 makes an element that a form fails to write stand out.
          std::vector<double> out(signal.size(), -1), expected(signal.size());
          std::vector<NrglState> states(bands, fresh), alone(bands, fresh);
          form(c, states.data(), signal.data(), out.data(), bands, split, lowpass_on, clamp_on);
          form(c, states.data(), signal.data() + bands * split, out.data() + bands * split, bands,
               samples - split, lowpass_on, clamp_on);
          for (uint32_t k = 0; k < bands; ++k) {
            std::vector<double> in(samples), band_out(samples);
            for (size_t n = 0; n < samples; ++n) in[n] = signal[k + n * bands];
            // One unsplit call per band, so the comparison also covers carrying states across the
            // split.
            AdaptRun(c, &alone[k], in.data(), band_out.data(), int32_t(samples), lowpass_on,
                     clamp_on);
            for (size_t n = 0; n < samples; ++n) expected[k + n * bands] = band_out[n];
          }
          // Compared as bytes because the infinite samples leave NaN outputs, which would never
          // compare equal as numbers.
          EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(double)), 0);
          EXPECT_EQ(std::memcmp(states.data(), alone.data(), bands * sizeof(NrglState)), 0);
        }
      }
    }
  }
}

}  // namespace
