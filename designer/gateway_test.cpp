// Morva_new through its built plug-in file, and what it builds through Morva_run's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "design.h"
#include "plugin_testing.h"
#include "runtime.h"

namespace {

using case_file::Case;

using host::Array;
using host::Class;

const char* const kMorvaNew = PLUGIN_DIR "/Morva_new.mexa64";
const char* const kMorvaRun = PLUGIN_DIR "/Morva_run.mexa64";

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The messages, from the shared case file.
std::string message(const std::string& label) {
  return test_support::expected_text("Morva_new", label);
}
const std::string kUsage = message("USAGE");
const std::string kOneResult = message("ONE_RESULT");
const std::string kArgumentNames[] = {"FSAMPLE",       "F_LOW",       "F_BASE",          "F_HIGH",
                                      "BANDS_PER_ERB", "GAMMA_ORDER", "BANDWIDTH_FACTOR"};
std::string not_scalar(size_t i) { return message("NOT_SCALAR_" + kArgumentNames[i]); }
const std::string kNotFinite = message("NOT_FINITE");
const std::string kNoGain = message("NO_GAIN");
const std::string kPoleTooSmall = message("POLE_TOO_SMALL");

std::vector<Array> scalars(const std::vector<double>& values) {
  std::vector<Array> args;
  for (double v : values) args.push_back(host::scalar(v));
  return args;
}

using test_support::pointers;

std::string error_of(host::Plugin& plugin, int nlhs, const std::vector<Array>& args) {
  return test_support::error_of(plugin, nlhs, pointers(args));
}

double scalar_field(const mxArray* s, int i, const char* name) {
  const mxArray* value = mxGetField_700(s, i, name);
  EXPECT_NE(value, nullptr) << name;
  return value == nullptr ? kNaN : mxGetScalar(value);
}

// Every test leaves nothing behind once its arrays and results are gone.
class MorvaNew : public test_support::LeakCheckedTest {
 protected:
  Array build(const std::vector<double>& values) {
    Array analyzer = std::move(morva_new_.call(1, pointers(scalars(values))).values.at(0));
    EXPECT_NE(analyzer, nullptr);
    return analyzer;
  }
  host::Plugin morva_new_{kMorvaNew};
};

TEST_F(MorvaNew, BuildsTheAnalyzerMorvaRunReads) {
  const double fs = 16000, f_low = 100, f_base = 1000, f_high = 7000, density = 2, order = 3,
               factor = 1.5;
  Array analyzer = build({fs, f_low, f_base, f_high, density, order, factor});
  const mxArray* a = analyzer.get();
  ASSERT_TRUE(mxIsStruct(a));
  EXPECT_EQ(mxGetNumberOfElements(a), 1u);
  EXPECT_THAT(test_support::field_names(a),
              ::testing::ElementsAre("type", "center_frequencies_hz", "filters", "fs", "f_low_hz",
                                     "f_base_hz", "f_high_hz", "bands_per_erb", "gamma_order",
                                     "bandwidth_factor"));
  EXPECT_TRUE(test_support::identical(mxGetField_700(a, 0, "type"), host::text("Morva").get()));
  EXPECT_EQ(scalar_field(a, 0, "fs"), fs);
  EXPECT_EQ(scalar_field(a, 0, "f_low_hz"), f_low);
  EXPECT_EQ(scalar_field(a, 0, "f_base_hz"), f_base);
  EXPECT_EQ(scalar_field(a, 0, "f_high_hz"), f_high);
  EXPECT_EQ(scalar_field(a, 0, "bands_per_erb"), density);
  EXPECT_EQ(scalar_field(a, 0, "gamma_order"), order);
  EXPECT_EQ(scalar_field(a, 0, "bandwidth_factor"), factor);

  // The layout and every band's values are the kernel's, bit for bit.
  const BandRange range = band_range(f_low, f_base, f_high, density);
  std::vector<double> fc(range.below + 1 + range.above);
  center_frequencies(f_base, density, range, fc.data());
  const int bands = static_cast<int>(fc.size());
  ASSERT_GT(bands, 10);
  EXPECT_TRUE(
      test_support::identical(mxGetField_700(a, 0, "center_frequencies_hz"), host::row(fc).get()));

  const mxArray* filters = mxGetField_700(a, 0, "filters");
  ASSERT_NE(filters, nullptr);
  ASSERT_TRUE(mxIsStruct(filters));
  EXPECT_EQ(mxGetM(filters), 1u);
  EXPECT_EQ(mxGetN(filters), fc.size());
  EXPECT_THAT(test_support::field_names(filters),
              ::testing::ElementsAre("type", "coefficient", "state", "gamma_order",
                                     "normalization_factor"));
  for (int k = 0; k < bands; ++k) {
    SCOPED_TRACE(k);
    double re, im, norm;
    band_design(fs, fc[k], static_cast<uint32_t>(order), factor, &re, &im, &norm);
    EXPECT_TRUE(test_support::identical(mxGetField_700(filters, k, "type"),
                                        host::text("cgammatone").get()));
    EXPECT_TRUE(test_support::identical(mxGetField_700(filters, k, "coefficient"),
                                        host::complex_matrix(1, 1, {re}, {im}).get()));
    EXPECT_TRUE(test_support::identical(mxGetField_700(filters, k, "state"),
                                        host::complex_matrix(1, 3, {0, 0, 0}, {0, 0, 0}).get()));
    EXPECT_TRUE(
        test_support::identical(mxGetField_700(filters, k, "gamma_order"), host::scalar(3).get()));
    EXPECT_TRUE(test_support::identical(mxGetField_700(filters, k, "normalization_factor"),
                                        host::scalar(norm).get()));
  }
}

TEST_F(MorvaNew, DefaultsEqualGivingThemExplicitly) {
  const Array defaults = build({44100, 80, 1000, 16000});
  EXPECT_TRUE(
      test_support::identical(defaults.get(), build({44100, 80, 1000, 16000, 1, 4, 1}).get()));
  EXPECT_TRUE(test_support::identical(defaults.get(), build({44100, 80, 1000, 16000, 1}).get()));
  EXPECT_TRUE(test_support::identical(defaults.get(), build({44100, 80, 1000, 16000, 1, 4}).get()));
  EXPECT_FALSE(
      test_support::identical(defaults.get(), build({44100, 80, 1000, 16000, 1, 4, 2}).get()));
}

TEST_F(MorvaNew, ResultIsSetWhenNoneIsAskedFor) {
  host::Results r = morva_new_.call(0, pointers(scalars({16000, 100, 1000, 4000})));
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_NE(r.values[0], nullptr);
}

// The structure runs through Morva_run in one call and in 1024-sample blocks with the same bits,
// and a tone at a band's center comes out of that band with magnitude 1 (gain 2 on the half of a
// real cosine at +fc).
TEST_F(MorvaNew, RunsThroughMorvaRunInOneCallAndBlockByBlock) {
  const double fs = 16000;
  Array analyzer = build({fs, 100, 1000, 6000});
  const mxArray* fc_row = mxGetField_700(analyzer.get(), 0, "center_frequencies_hz");
  const size_t bands = mxGetN(fc_row);
  const size_t tone_band = bands / 2;
  const double tone_hz = mxGetPr(fc_row)[tone_band];
  constexpr size_t kSamples = 5000, kBlock = 1024;
  std::vector<double> tone(kSamples);
  for (size_t n = 0; n < kSamples; ++n)
    tone[n] = std::cos(2 * 3.14159265358979323846 * tone_hz * n / fs);

  host::Plugin morva_run(kMorvaRun);
  Array whole_signal = host::row(tone);
  host::Results whole = morva_run.call(2, {analyzer.get(), whole_signal.get()});
  const mxArray* out = whole.values.at(0).get();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(mxGetM(out), bands);
  ASSERT_EQ(mxGetN(out), kSamples);

  Array carried(mxDuplicateArray(analyzer.get()));
  for (size_t start = 0; start < kSamples; start += kBlock) {
    const size_t count = std::min(kBlock, kSamples - start);
    Array block =
        host::row(std::vector<double>(tone.begin() + start, tone.begin() + start + count));
    host::Results r = morva_run.call(2, {carried.get(), block.get()});
    const mxArray* part = r.values.at(0).get();
    ASSERT_EQ(mxGetN(part), count);
    for (size_t i = 0; i < bands * count; ++i) {
      ASSERT_EQ(mxGetPr(part)[i], mxGetPr(out)[bands * start + i]) << start << " " << i;
      ASSERT_EQ(mxGetPi(part)[i], mxGetPi(out)[bands * start + i]) << start << " " << i;
    }
    carried = std::move(r.values.at(1));
  }
  EXPECT_TRUE(test_support::identical(carried.get(), whole.values.at(1).get()));

  const size_t last = tone_band + (kSamples - 1) * bands;
  // What remains off 1 is the band's small response at -fc and the decayed onset.
  EXPECT_NEAR(std::hypot(mxGetPr(out)[last], mxGetPi(out)[last]), 1.0, 1e-4);
}

TEST_F(MorvaNew, EveryRefusalGivesItsMessage) {
  // The shared table of refused designs, a case per message label.
  size_t refused = 0;
  for (const Case& c : case_file::read_cases(CASE_DIR, "Morva_new")) {
    if (c.name.rfind("refused_", 0) != 0) continue;
    for (const auto& [what, call] : c.values) {
      EXPECT_EQ(error_of(morva_new_, 1, scalars(call.re)), message(c.name.substr(8))) << what;
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u) << "no refused designs in Morva_new.cases";
  const std::vector<double> valid = {16000, 100, 1000, 4000, 1, 4, 1};
  auto with = [&](size_t i, double v) {
    std::vector<double> values = valid;
    values[i] = v;
    return values;
  };
  // The bounds themselves are accepted.
  for (const std::vector<double>& values :
       {with(5, 1), with(5, 40), with(4, 1000), with(1, 1000), {16000, 4000, 4000, 4000, 1, 4, 1}})
    EXPECT_EQ(error_of(morva_new_, 1, scalars(values)), "<no error>") << values[1] << values[5];
}

TEST_F(MorvaNew, CountsAndArgumentKindsAreChecked) {
  auto args = [](size_t count) { return scalars(std::vector<double>(count, 1)); };
  EXPECT_EQ(error_of(morva_new_, 1, args(0)), kUsage);
  EXPECT_EQ(error_of(morva_new_, 1, args(3)), kUsage);
  EXPECT_EQ(error_of(morva_new_, 1, args(8)), kUsage);
  EXPECT_EQ(error_of(morva_new_, 2, args(8)), kUsage);
  EXPECT_EQ(error_of(morva_new_, 2, args(4)), kOneResult);

  for (size_t i = 0; i < 7; ++i)
    for (auto& [kind, not_scalar_value] : test_support::refusal_table("not_real_double_scalars")) {
      // A bad FSAMPLE value is looked at only after the kind of every argument.
      std::vector<Array> values = scalars({i == 0 ? 16000 : kNaN, 100, 1000, 4000, 1, 4, 1});
      values[i] = std::move(not_scalar_value);
      EXPECT_EQ(error_of(morva_new_, 1, values), not_scalar(i)) << i << " " << kind;
    }
}

// Of two positive doubles, `pass` that passes and `fail` that does not, the pair of adjacent
// doubles between them where the outcome changes, found by bisection over their bit patterns, which
// order as the values do; gives the one that passes.
double boundary(double pass, double fail, const std::function<bool(double)>& passes) {
  auto bits = [](double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  auto value = [](uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  };
  uint64_t p = bits(pass), f = bits(fail);
  while ((p > f ? p - f : f - p) > 1) {
    const uint64_t middle = p < f ? p + (f - p) / 2 : f + (p - f) / 2;
    (passes(value(middle)) ? p : f) = middle;
  }
  return value(p);
}

// The first band fault of a design, in the plug-in's order of bands.
BandFault design_fault(const std::vector<double>& values) {
  const BandRange range = band_range(values[1], values[2], values[3], values[4]);
  std::vector<double> fc(range.below + 1 + range.above);
  center_frequencies(values[2], values[4], range, fc.data());
  for (double f : fc) {
    double re, im, norm;
    band_design(values[0], f, static_cast<uint32_t>(values[5]), values[6], &re, &im, &norm);
    if (band_fault(re, im, norm) != BandFault::kNone) return band_fault(re, im, norm);
  }
  return BandFault::kNone;
}

// Each refusal of a design Morva_run could not run, at the last accepted value of the argument
// that crosses it and at the next double beyond.
TEST_F(MorvaNew, DesignRefusalsAtTheirBounds) {
  struct Case {
    const char* what;
    std::vector<double> values;
    size_t argument;           // the one that crosses the bound (F_HIGH: all three frequencies)
    double accepted, refused;  // one value on each side of it
    const std::string& message;
  };
  const Case cases[] = {
      // The top band's pole is the smallest; at the bound it has |c| = 0.0628.
      {"bandwidth factor against the pole bound",
       {16000, 100, 1000, 7000, 1, 4, 0},
       6,
       1,
       50,
       kPoleTooSmall},
      {"bandwidth factor against a factor of 0",
       {16000, 1000, 1000, 1000, 1, 4, 0},
       6,
       1,
       1e-300,
       kNoGain},
      {"sampling rate against a factor of 0",
       {0, 1000, 1000, 1000, 1, 4, 1},
       0,
       16000,
       1e300,
       kNoGain},
      {"one band at F_HIGH against 2*pi*F_HIGH overflowing",
       {DBL_MAX, 0, 0, 0, 1, 4, 1},
       3,
       1e307,
       DBL_MAX / 4,
       kNotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto with = [&](double x) {
      std::vector<double> values = c.values;
      values[c.argument] = x;
      if (c.argument == 3) values[1] = values[2] = x;
      return values;
    };
    auto passes = [&](double x) { return design_fault(with(x)) == BandFault::kNone; };
    ASSERT_TRUE(passes(c.accepted));
    ASSERT_FALSE(passes(c.refused));
    const double bound = boundary(c.accepted, c.refused, passes);
    const double beyond = std::nextafter(bound, c.refused);
    EXPECT_EQ(error_of(morva_new_, 1, scalars(with(bound))), "<no error>") << bound;
    EXPECT_EQ(error_of(morva_new_, 1, scalars(with(beyond))), c.message) << beyond;
  }
}

// At the pole bound the worst band still runs: Morva_run's output of an impulse follows the plain
// recursion of that band over several table spans.
TEST_F(MorvaNew, DesignAtThePoleBoundRunsThroughMorvaRun) {
  std::vector<double> values = {16000, 100, 1000, 7000, 1, 4, 1};
  values[6] = boundary(1, 50, [&](double factor) {
    std::vector<double> v = values;
    v[6] = factor;
    return design_fault(v) == BandFault::kNone;
  });
  Array analyzer = build(values);
  const mxArray* filters = mxGetField_700(analyzer.get(), 0, "filters");
  const int top = static_cast<int>(mxGetNumberOfElements(filters)) - 1;
  const mxArray* coefficient = mxGetField_700(filters, top, "coefficient");
  const std::complex<double> c(mxGetPr(coefficient)[0], mxGetPi(coefficient)[0]);
  const double g = scalar_field(filters, top, "normalization_factor");
  EXPECT_GE(std::norm(c), kMinSquaredPoleMagnitude);
  EXPECT_NEAR(std::abs(c), 0.0628, 1e-4);

  constexpr size_t kSamples = 400;
  std::vector<double> impulse(kSamples, 0.0);
  impulse[0] = 1;
  host::Plugin morva_run(kMorvaRun);
  Array signal = host::row(impulse);
  host::Results r = morva_run.call(1, {analyzer.get(), signal.get()});
  const mxArray* out = r.values.at(0).get();
  const size_t bands = mxGetM(out);
  std::complex<double> stage[4] = {};
  for (size_t n = 0; n < kSamples; ++n) {
    std::complex<double> in = g * impulse[n];
    for (std::complex<double>& y : stage) in = y = in + c * y;
    const std::complex<double> got(mxGetPr(out)[top + n * bands], mxGetPi(out)[top + n * bands]);
    ASSERT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << n;
    EXPECT_LE(std::abs(got - in), 1e-12 * std::abs(in) + 1e-300) << n;
  }
}

}  // namespace
