// The modulation plug-in through its built file: the library's bits for both forms, each message,
// and nothing leaked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modulation.h"
#include "plugin_testing.h"
#include "runtime.h"
#include "test_signals.h"

namespace {

using test_support::random_signal;
using test_support::same_bits;

using host::Array;

std::string message(const std::string& label) {
  return test_support::expected_text("modulation", label);
}

class ModulationPlugin : public test_support::LeakCheckedTest {
 protected:
  // GoogleTest builds a new fixture for each test, so each one opens the plug-in afresh before its
  // body runs.
  host::Plugin plugin_{PLUGIN_DIR "/modulation.mexa64"};
};

TEST_F(ModulationPlugin, BothFormsGiveTheLibrarysBits) {
  // The centres ascend and stay below 8000 Hz, half the rate used here; the refusal test shows
  // 8000 itself turned down at this rate.
  const std::vector<double> centres = {150, 600, 2500, 6000};
  const size_t bands = centres.size(), samples = 1500;
  const std::vector<double> x = random_signal(bands * samples, 1);
  const Array in = host::real_matrix(bands, samples, x), fs = host::scalar(16000);

  model::ModulationLowpass lowpass(16000, bands);
  std::vector<double> expected(x.size());
  lowpass.process(x.data(), expected.data(), samples);
  {
    const host::Results r = plugin_.call(1, {in.get(), fs.get()});
    const mxArray* out = r.values.at(0).get();
    // The sizes are asserted, not just expected, because same_bits then reads expected.size()
    // values from out: 4 x 1500 = 6000 here.
    ASSERT_EQ(mxGetM(out), bands);
    ASSERT_EQ(mxGetN(out), samples);
    EXPECT_TRUE(same_bits(mxGetPr(out), expected.data(), expected.size()));
  }

  model::ModulationFilterbank bank(16000, centres);
  // The filterbank's output has bands * filters rows, so the buffer sized for the lowpass has to
  // be resized before process writes into it.
  expected.assign(bands * bank.filters() * samples, 0.0);
  bank.process(x.data(), expected.data(), samples);
  // The gateway takes the centres as a row or a column, and both shapes must lead to the same
  // bits.
  for (const Array& fc : {host::row(centres), host::real_matrix(bands, 1, centres)}) {
    const host::Results r = plugin_.call(1, {in.get(), fs.get(), fc.get()});
    const mxArray* out = r.values.at(0).get();
    ASSERT_EQ(mxGetM(out), bands * bank.filters());
    ASSERT_EQ(mxGetN(out), samples);
    EXPECT_TRUE(same_bits(mxGetPr(out), expected.data(), expected.size()));
  }
}

TEST_F(ModulationPlugin, RefusesWithItsMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // IN has two rows, so a centre vector needs two values to get past the gateway. Three values
  // stop there as BAD_CENTRES, while the descending and too high pairs reach the library, whose
  // std::invalid_argument becomes the message.
  const Array in = host::real_matrix(2, 3), fs = host::scalar(16000), fc = host::row({100, 200});
  const Array complex_in = host::complex_matrix(2, 3, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1});
  const Array text = host::text("16000"), pair = host::row({1, 2}), zero = host::scalar(0);
  const Array not_a_number = host::scalar(nan), three = host::row({100, 200, 300});
  const Array descending = host::row({200, 100}), too_high = host::row({100, 8000});
  // The 0 x 1 centres hold as many values as IN has rows, none, and count as a vector by their
  // single column, so this call passes the gateway's checks and the library refuses it.
  const Array no_rows = host::real_matrix(0, 3), none = host::real_matrix(0, 1);
  struct Case {
    int nlhs;
    std::vector<const mxArray*> args;
    const char* label;
  };
  // The cases hold plain pointers, so the arrays above must outlive the loop. The gateway stops at
  // its first failing check, hence one fault per case.
  const Case cases[] = {
      {1, {in.get()}, "USAGE"},
      {1, {in.get(), fs.get(), fc.get(), fc.get()}, "USAGE"},
      {2, {in.get(), fs.get()}, "ONE_RESULT"},
      {1, {complex_in.get(), fs.get()}, "BAD_IN"},
      {1, {text.get(), fs.get()}, "BAD_IN"},
      {1, {in.get(), text.get()}, "BAD_FSAMPLE"},
      {1, {in.get(), pair.get()}, "BAD_FSAMPLE"},
      {1, {in.get(), fs.get(), three.get()}, "BAD_CENTRES"},
      {1, {in.get(), fs.get(), text.get()}, "BAD_CENTRES"},
      {1, {in.get(), zero.get()}, "FSAMPLE_VALUE"},
      {1, {in.get(), not_a_number.get(), fc.get()}, "FSAMPLE_VALUE"},
      {1, {in.get(), fs.get(), descending.get()}, "CENTRE_VALUES"},
      {1, {in.get(), fs.get(), too_high.get()}, "CENTRE_VALUES"},
      {1, {no_rows.get(), fs.get(), none.get()}, "NO_BANDS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::expect_refused(plugin_, c.nlhs, c.args, message(c.label));
  }
}

TEST_F(ModulationPlugin, RefusesAnInLargerThanTheHostsSizes) {
  host::Array big;
  try {
    // 2^31 rows is one more than the 2147483647 the gateway allows, and the size is checked before
    // any element is read.
    big = host::real_matrix(uint64_t{1} << 31, 1);  // zero pages the call never touches
  } catch (const host::Error&) {
    GTEST_SKIP() << "the host cannot provide a 2^31-element array here";
  }
  const Array fs = host::scalar(16000);
  test_support::expect_refused(plugin_, 1, {big.get(), fs.get()}, message("TOO_LONG"));
}

}  // namespace
