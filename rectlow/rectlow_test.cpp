// Kernel tests on plain arrays. Reference bits come from an independent evaluation of the same
// double-precision recursion (one rounding per operation).
#include "rectlow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "case_file.h"
#include "rectlow_bands.h"

namespace {

using case_file::Case;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> run(const std::vector<double>& signal, float fsample, float threshold) {
  std::vector<double> out(signal.size(), -123.0);
  Rectlow(signal.data(), out.data(), static_cast<uint32_t>(signal.size()), fsample, threshold);
  return out;
}

double pole(double fsample) { return std::exp(-1.0 / (fsample * kRectlowTau)); }

// A unit step from a zero threshold rises as 1 - e^(-2 pi 1 kHz t): the lowpass's time constant
// is 1 / (2 pi 1 kHz) at every rate.
TEST(RectlowKernel, StepRisesWithTheTimeConstantOfOneKilohertz) {
  for (const float fsample : {8000.0f, 16000.0f, 44100.0f}) {
    SCOPED_TRACE(fsample);
    const std::vector<double> out = run(std::vector<double>(200, 1.0), fsample, 0.0f);
    for (size_t n = 0; n < out.size(); ++n) {
      const double t = static_cast<double>(n + 1) / fsample;
      EXPECT_NEAR(out[n], 1.0 - std::exp(-2.0 * M_PI * 1000.0 * t), 1e-12) << n;
    }
  }
}

TEST(RectlowKernel, WorkedValuesBitForBit) {
  EXPECT_NEAR(pole(16000), 0.6752319067, 5e-11);
  EXPECT_NEAR(1.0 - pole(16000), 0.3247680933, 5e-11);

  // The worked values of the shared case file: its bits, and the printed values.
  const Case worked =
      case_file::case_named(case_file::read_cases(CASE_DIR, "rectlow"), "worked_values");
  const std::vector<double> out = run(worked.at("IN").re, float(worked.at("FSAMPLE").re[0]), 0.0f);
  EXPECT_EQ(out, worked.at("OUT").re);
  const std::vector<double>& printed = worked.at("PRINTED").re;
  for (size_t i = 0; i < printed.size(); ++i)
    EXPECT_NEAR(out[i], printed[i], worked.at("PRINTED_WITHIN").re[i]) << "sample " << i;
  // 100000.1 and 0.1 as the gateway hands them over, rounded to single precision.
  EXPECT_EQ(
      run({0.5, -2, 3}, 100000.1f, 0.1f),
      (std::vector<double>{0x1.fd60506c4f140p-4, 0x1.f74ccca66b4ffp-4, 0x1.313e2b8804014p-2}));
}

TEST(RectlowKernel, SingleSampleIsThresholdTimesPolePlusRectifiedTimesGain) {
  const double c = pole(16000), g = 1.0 - c, t = 0.25f;
  EXPECT_EQ(run({3.0}, 16000, 0.25f)[0], t * c + 3.0 * g);
  EXPECT_EQ(run({-3.0}, 16000, 0.25f)[0], t * c + t * g);
}

TEST(RectlowKernel, ZeroRateGivesRectifiedInputUnsmoothed) {
  // c = exp(-1/0) = 0 and g = 1. A sample equal to the threshold passes as itself.
  const float t = 0.1f;
  const std::vector<double> out = run({-1.0, 0.05, t, 0.2, 7.5, -0.0}, 0, t);
  const std::vector<double> expected = {0.100000001490116119384765625, t, t, 0.2, 7.5, t};
  EXPECT_EQ(out, expected);
}

TEST(RectlowKernel, AllNegativeInputGivesZeros) {
  const std::vector<double> out = run({-1, -0.5, -1e300, -1e-300}, 44100, 0.0f);
  for (double v : out) {
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
  }
}

TEST(RectlowKernel, ConstantInputRisesAsOneMinusPolePowers) {
  const double v = 2.5, c = pole(16000);
  const std::vector<double> out = run(std::vector<double>(200, v), 16000, 0.0f);
  for (size_t i = 0; i < out.size(); ++i)
    EXPECT_NEAR(out[i], v * (1.0 - std::pow(c, static_cast<double>(i + 1))), 1e-14) << i;
}

TEST(RectlowKernel, NaNSampleSpoilsItsOutputAndEveryLaterOne) {
  const std::vector<double> out = run({1, 2, kNaN, -1, 5}, 16000, 0.0f);
  EXPECT_FALSE(std::isnan(out[0]));
  EXPECT_FALSE(std::isnan(out[1]));
  for (size_t i = 2; i < out.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
}

TEST(RectlowKernel, NaNThresholdSpoilsEveryOutput) {
  for (double v : run({1, -2, 3}, 16000, std::numeric_limits<float>::quiet_NaN()))
    EXPECT_TRUE(std::isnan(v));
}

TEST(RectlowKernel, EveryCallRestartsFromTheThreshold) {
  const std::vector<double> signal = {0.3, 0.9, -0.4, 0.8, 0.1, 0.6};
  const std::vector<double> whole = run(signal, 8000, 0.0f);
  EXPECT_EQ(run(signal, 8000, 0.0f), whole);  // nothing is kept from the call before
  const std::vector<double> second(signal.begin() + 3, signal.end());
  const std::vector<double> tail = run(second, 8000, 0.0f);
  EXPECT_NE(tail[0], whole[3]);
  EXPECT_EQ(tail[0], 0.8 * (1.0 - pole(8000)));
}

TEST(RectlowKernel, WritesExactlySamplesOutputs) {
  const double guard = -777.0;
  const std::vector<double> signal = {1, 2, 3};
  for (uint32_t samples : {0u, 1u, 3u}) {
    std::vector<double> buffer(5, guard);  // out starts at buffer[1]
    Rectlow(signal.data(), buffer.data() + 1, samples, 16000, 0.0f);
    EXPECT_EQ(buffer[0], guard);
    for (uint32_t i = 0; i < samples; ++i) EXPECT_NE(buffer[1 + i], guard);
    for (size_t i = 1 + samples; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], guard) << samples;
  }
}

}  // namespace

namespace {

// RectlowRun in pieces, and every form of RectlowRunBands, against Rectlow called once on each
// band: band counts around the lane width and past the groups kept at once, NaN samples, samples
// at the threshold, and calls split at odd places.
TEST(RectlowBands, PiecesAndEveryFormGiveTheBitsOfOneCallPerBand) {
  using Form =
      void (*)(const RectlowCoefficients&, const double*, double*, uint32_t, size_t, double*);
  std::vector<std::pair<const char*, Form>> forms = {{"plain", rectlow_bands::plain}};
  if (rectlow_bands::cpu_has_avx2()) forms.push_back({"avx2", rectlow_bands::avx2});
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const float fsample = 44100.0f, threshold = 0.1f;
  const RectlowCoefficients c = RectlowInit(fsample, threshold);
  for (const auto& [name, form] : forms) {
    for (const uint32_t bands : {1u, 3u, 4u, 5u, 8u, 30u, 258u}) {
      SCOPED_TRACE(testing::Message() << name << ", " << bands << " bands");
      const size_t samples = 700, split = 129;
      std::vector<double> signal(bands * samples);
      for (double& x : signal) x = value(random);
      signal[bands * 3] = kNaN;
      signal[bands * 5 + bands - 1] = threshold;
      std::vector<double> out(signal.size()), expected(signal.size());
      std::vector<double> last(bands, c.threshold);
      form(c, signal.data(), out.data(), bands, split, last.data());
      form(c, signal.data() + bands * split, out.data() + bands * split, bands, samples - split,
           last.data());
      for (uint32_t k = 0; k < bands; ++k) {
        std::vector<double> in(samples);
        for (size_t n = 0; n < samples; ++n) in[n] = signal[k + n * bands];
        const std::vector<double> whole = run(in, fsample, threshold);
        std::vector<double> pieces(samples);
        double y = RectlowRun(c, in.data(), pieces.data(), 1, c.threshold);
        y = RectlowRun(c, in.data() + 1, pieces.data() + 1, 0, y);
        y = RectlowRun(c, in.data() + 1, pieces.data() + 1, samples - 1, y);
        EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), samples * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&y, &whole.back(), sizeof y), 0);
        EXPECT_EQ(std::memcmp(&last[k], &whole.back(), sizeof y), 0) << "band " << k;
        for (size_t n = 0; n < samples; ++n) expected[k + n * bands] = whole[n];
      }
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(double)), 0);
    }
  }
}

}  // namespace
