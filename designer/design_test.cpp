// The design kernel: band layout on the ERB-number scale, and each band's response from its
// transfer function g / (1 - c e^(-iw))^order.
#include "design.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<double> layout(double f_low, double f_base, double f_high, double bands_per_erb) {
  const BandRange range = band_range(f_low, f_base, f_high, bands_per_erb);
  std::vector<double> fc(range.below + 1 + range.above);
  center_frequencies(f_base, bands_per_erb, range, fc.data());
  return fc;
}

// ERB-numbers stay below 50 here, where one unit in the last place is 7.1e-15. A frequency carries
// about five roundings (sum, quotient, exp, difference, product) and reading its ERB-number back
// four more (quotient, sum, log, product), each within a unit or so: 1e-13, 14 units, bounds the
// difference of two such values (3 units seen), and a step that is not 1/BANDS_PER_ERB in double
// precision misses by far more.
constexpr double kErbNumberTolerance = 1e-13;

TEST(CenterFrequencies, OneErbNumberStepApartThroughFBaseFillingTheRange) {
  struct Case {
    double f_low, f_base, f_high, bands_per_erb;
    size_t bands;  // 0: not checked
  };
  const Case cases[] = {
      {100, 1000, 8000, 1, 0},   {50, 1000, 12000, 3, 0}, {100, 100, 8000, 1, 0},
      {80, 8000, 8000, 2, 0},    {440, 440, 440, 1, 1},   {440, 440, 440, 1000, 1},
      {20, 500, 20000, 1000, 0}, {1e-3, 0.5, 1, 0.5, 1},  {1e-3, 0.5, 1, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.f_low << " " << c.f_base << " " << c.f_high << " " << c.bands_per_erb);
    const std::vector<double> fc = layout(c.f_low, c.f_base, c.f_high, c.bands_per_erb);
    const double step = 1.0 / c.bands_per_erb;
    ASSERT_FALSE(fc.empty());
    if (c.bands != 0) {
      EXPECT_EQ(fc.size(), c.bands);
    }
    size_t at_base = 0;
    for (size_t i = 0; i < fc.size(); ++i) {
      at_base += fc[i] == c.f_base;
      EXPECT_GE(fc[i], c.f_low);
      EXPECT_LE(fc[i], c.f_high);
      if (i == 0) continue;
      ASSERT_LT(fc[i - 1], fc[i]) << i;
      EXPECT_NEAR(erb_number(fc[i]) - erb_number(fc[i - 1]), step, kErbNumberTolerance) << i;
    }
    EXPECT_EQ(at_base, 1u);
    // No room for one more step at either end.
    EXPECT_GT(erb_number(c.f_low), erb_number(fc.front()) - step - kErbNumberTolerance);
    EXPECT_LT(erb_number(c.f_high), erb_number(fc.back()) + step + kErbNumberTolerance);
  }
}

// The counts from the ERB-number range can be one off either way after rounding; the layout must
// still keep a band that falls exactly on an end and drop one that falls just outside.
TEST(CenterFrequencies, BandOnAnEndIsKeptAndOneJustOutsideIsDropped) {
  for (double f_base : {440.0, 1000.0, 3000.0}) {
    for (double bands_per_erb : {1.0, 3.0}) {
      auto band = [&](int k) {
        return frequency_of_erb_number(erb_number(f_base) + k * (1.0 / bands_per_erb));
      };
      for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(testing::Message() << f_base << " " << bands_per_erb << " " << k);
        const std::vector<double> on = layout(band(-k), f_base, band(k), bands_per_erb);
        EXPECT_EQ(on.size(), 2u * k + 1);
        const std::vector<double> inside = layout(std::nextafter(band(-k), f_base), f_base,
                                                  std::nextafter(band(k), f_base), bands_per_erb);
        EXPECT_EQ(inside.size(), 2u * k - 1);
      }
    }
  }
}

// |H|^2 at angular frequency w of the band g / (1 - c e^(-iw))^order.
double power_gain(std::complex<double> c, double g, uint32_t order, double w) {
  const double denominator = std::norm(1.0 - c * std::polar(1.0, -w));
  double power = g * g;
  for (uint32_t s = 0; s < order; ++s) power /= denominator;
  return power;
}

TEST(BandDesign, GainTwoAtCenterAndBandwidthOfTheFactorTimesErb) {
  struct Case {
    double fs;
    uint32_t order;
    double bandwidth_factor;
  };
  const Case cases[] = {{16000, 1, 1}, {16000, 2, 1}, {16000, 4, 0.5},
                        {16000, 4, 1}, {16000, 4, 2}, {8000, 1, 2},
                        {44100, 4, 1}, {48000, 8, 1}, {48000, 3, 1.5}};
  // The response is periodic and smooth, so a plain sum over an even grid converges fast: with
  // 2^16 points the rule's error is far below the 1% bound even for the narrowest band.
  constexpr int kGrid = 1 << 16;
  for (const Case& c : cases) {
    for (double fc : layout(50, 1000, c.fs / 4, 1)) {
      SCOPED_TRACE(testing::Message() << "fs " << c.fs << " order " << c.order << " factor "
                                      << c.bandwidth_factor << " fc " << fc);
      double re, im, g;
      band_design(c.fs, fc, c.order, c.bandwidth_factor, &re, &im, &g);
      const std::complex<double> coefficient(re, im);
      ASSERT_LT(std::abs(coefficient), 1.0);
      const double w_center = 2 * kPi * fc / c.fs;
      const double peak = power_gain(coefficient, g, c.order, w_center);
      EXPECT_NEAR(std::sqrt(peak), 2.0, 1e-9);
      double sum = 0;
      for (int i = 0; i < kGrid; ++i)
        sum += power_gain(coefficient, g, c.order, 2 * kPi * i / kGrid);
      const double bandwidth_hz = sum * (c.fs / kGrid) / peak;
      EXPECT_NEAR(bandwidth_hz / (c.bandwidth_factor * erb_hz(fc)), 1.0, 0.01);
    }
  }
}

}  // namespace

namespace {

TEST(BandFault, PoleBoundIsWhereTheLastTableRowLeavesTheNormalRange) {
  // |c|^256 = (|c|^2)^128 at the bound is the smallest normal double, to within rounding.
  EXPECT_NEAR(std::pow(kMinSquaredPoleMagnitude, 128) / 0x1p-1022, 1.0, 1e-12);
  const double at = std::sqrt(kMinSquaredPoleMagnitude);
  EXPECT_NEAR(at, 0.0628, 1e-4);
}

TEST(BandFault, EachFaultAtItsBoundAndOnEachSide) {
  const double bound = kMinSquaredPoleMagnitude, inf = INFINITY, nan = NAN;
  struct Case {
    double re, im, norm;
    BandFault fault;
  };
  const Case cases[] = {
      {bound, 0, 1, BandFault::kPoleTooSmall},  // bound^2 is far below the bound
      {0.5, 0.5, 1e-300, BandFault::kNone},
      {0.5, 0.5, 0, BandFault::kNoGain},
      {0.5, 0.5, -0.0, BandFault::kNoGain},
      {0.5, 0.5, -1, BandFault::kNoGain},
      {nan, 0.5, 1, BandFault::kNotFinite},
      {0.5, -inf, 1, BandFault::kNotFinite},
      {0.5, 0.5, inf, BandFault::kNotFinite},
      {nan, 0.5, 0, BandFault::kNotFinite},  // non-finite is reported first
      {0, 0, 1, BandFault::kPoleTooSmall},
  };
  for (const Case& c : cases)
    EXPECT_EQ(band_fault(c.re, c.im, c.norm), c.fault) << c.re << " " << c.im << " " << c.norm;

  // A real pole r: r*r against the bound, found for the largest r with r*r below it.
  double r = std::sqrt(bound);
  while (r * r >= bound) r = std::nextafter(r, 0.0);
  EXPECT_EQ(band_fault(r, 0, 1), BandFault::kPoleTooSmall);
  const double above = std::nextafter(r, 1.0);
  EXPECT_EQ(band_fault(above, 0, 1), BandFault::kNone);
  EXPECT_EQ(band_fault(0, above, 1), BandFault::kNone);
  EXPECT_EQ(band_fault(0, -r, 1), BandFault::kPoleTooSmall);
}

TEST(BandFault, DesignsThatCannotRun) {
  struct Case {
    double fs, fc, factor;
    BandFault fault;
  };
  const Case cases[] = {
      {16000, 1000, 1, BandFault::kNone},
      {16000, 7000, 50, BandFault::kPoleTooSmall},  // poles down to 3.3e-7
      {16000, 1000, 1e300, BandFault::kPoleTooSmall},
      {1e300, 1000, 1, BandFault::kNoGain},  // lambda rounds to 1
      {16000, 1000, 1e-300, BandFault::kNoGain},
      {DBL_MAX, DBL_MAX / 4, 1, BandFault::kNotFinite},
  };
  for (const Case& c : cases) {
    double re, im, norm;
    band_design(c.fs, c.fc, 4, c.factor, &re, &im, &norm);
    EXPECT_EQ(band_fault(re, im, norm), c.fault) << c.fs << " " << c.fc << " " << c.factor;
  }
}

}  // namespace
