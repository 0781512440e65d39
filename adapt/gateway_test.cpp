// The built adapt plug-in, loaded from its file and called through the host runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapt.h"
#include "plugin_testing.h"
#include "runtime.h"

namespace {

using case_file::Case;

// PLUGIN_DIR must expand to a string literal, because it is joined to the file name at compile
// time.
const char kPluginFile[] = PLUGIN_DIR "/adapt.mexa64";

std::string usage_text() { return test_support::expected_text("adapt", "USAGE"); }

// The usage text as printed, line by line.
TEST(AdaptPlugin, UsageTextLayout) {
  // One result and no arguments is a wrong count, so the call takes the usage path and the text
  // comes back as printed output.
  host::Plugin plugin(kPluginFile);
  const std::string printed = plugin.call(1, {}).printed;
  std::vector<std::string> lines;
  // Cuts at each newline and drops the newline itself. Text after the last newline would be left
  // out, but the gateway ends every usage line with one. An empty line still gives an entry, so
  // the blank lines count towards the total.
  for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(printed.substr(start, end - start));
  // Stops the test on a mismatch, since the checks below index lines up to 12 and would read past
  // the end of a shorter list.
  ASSERT_EQ(lines.size(), 15u);
  // These lines open with a parameter name, and their descriptions must start in column 16: "
  // OUT:" takes seven characters and nine spaces follow, so column 15 is blank and column 16 is
  // not.
  for (const size_t line : {6, 7, 8, 9, 11}) {
    EXPECT_EQ(lines[line][15], ' ') << line;
    EXPECT_NE(lines[line][16], ' ') << line;
  }
  // The two default lines carry no name, so their first character that is not a space must stand
  // in the same column 16.
  for (const size_t line : {10, 12}) {
    EXPECT_EQ(lines[line].find_first_not_of(' '), 16u) << line;
  }
  EXPECT_EQ(lines[12].back(), ' ');
  EXPECT_EQ(lines[10].substr(lines[10].size() - 2), ")]");
}

TEST(AdaptPlugin, WrongCountsPrintUsageAndSetNoResult) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 2}), fs = host::scalar(16000);
  // No argument is read on this path, so ones that would be refused pass unnoticed.
  const host::Array bad = test_support::cell(2, 2);
  const mxArray* b = bad.get();
  // The gateway accepts exactly one result with 2, 3 or 8 arguments. The rows break the result
  // count with each accepted argument count, then keep one result and go through 0, 1, 4 to 7 and
  // 9 arguments.
  test_support::expect_usage(plugin,
                             {
                                 {0, {in.get(), fs.get()}},  // a statement asks for no result
                                 {0, {in.get(), fs.get(), fs.get()}},
                                 {2, {in.get(), fs.get()}},
                                 {3, {in.get(), fs.get(), fs.get()}},
                                 {1, {}},
                                 {1, {b}},
                                 {1, {b, b, b, b}},
                                 {1, {b, b, b, b, b}},
                                 {1, {b, b, b, b, b, b}},
                                 {1, {b, b, b, b, b, b, b}},
                                 {1, {b, b, b, b, b, b, b, b, b}},
                                 {0, {b, b, b, b, b, b, b, b}},
                             },
                             usage_text());
}

// Runs with two and with three arguments, because the signal check comes after the count check and
// before any scalar is read, so both forms must end in the same message.
TEST(AdaptPlugin, RefusesEveryInputThatIsNotARealDoubleVector) {
  host::Plugin plugin(kPluginFile);
  const host::Array fs = host::scalar(16000);
  const std::string bad_input = test_support::expected_text("adapt", "BAD_INPUT");
  test_support::expect_refuses_non_signal_vectors(plugin, {fs.get()}, bad_input);
  test_support::expect_refuses_non_signal_vectors(plugin, {fs.get(), fs.get()}, bad_input);
}

// The same call made as the gateway should: parameters rounded to single, taus in seconds.
std::vector<double> kernel(const std::vector<double>& signal, float fsample, float cutoff,
                           const float* taus) {
  // Declared without an initialiser, while the gateway's state comes zeroed from mxCalloc. Equal
  // results therefore rely on NrglInit setting whatever Nrgl reads.
  NrglState state;
  NrglInit(&state, taus, fsample, cutoff);
  std::vector<double> out(signal.size());
  // The lowpass switch is taken from the cutoff already rounded to single, as in the gateway.
  // Testing the double instead would disagree for tiny cutoffs.
  Nrgl(&state, signal.data(), out.data(), static_cast<int32_t>(signal.size()), cutoff != 0.0f, 1);
  return out;
}

// The two-, three- and eight-argument forms must agree exactly when the explicit values equal the
// defaults, which ties kDefaultCutoff and kDefaultTaus to the rounded arguments. The stored cases
// then anchor the onset to printed numbers within their stated tolerance.
TEST(AdaptPlugin, DefaultsAndWorkedOnsets) {
  host::Plugin plugin(kPluginFile);
  const host::Array ones = host::row({1, 1, 1}), fs = host::scalar(48000);
  const host::Array zero = host::scalar(0), cutoff = host::scalar(7.957747);
  const host::Array t1 = host::scalar(5), t2 = host::scalar(50), t3 = host::scalar(129),
                    t4 = host::scalar(253), t5 = host::scalar(500);
  const std::vector<double> smoothed =
      test_support::real_row_result(plugin, {ones.get(), fs.get()}, 3);
  const std::vector<Case> cases = case_file::read_cases(CASE_DIR, "adapt");
  const Case &onset = case_file::case_named(cases, "defaults_onset"),
             &plain_onset = case_file::case_named(cases, "onset_lowpass_off");
  EXPECT_NEAR(smoothed[0], onset.at("PRINTED").re[0], onset.at("PRINTED_WITHIN").re[0]);
  EXPECT_EQ(test_support::real_row_result(plugin, {ones.get(), fs.get(), cutoff.get()}, 3),
            smoothed);
  EXPECT_EQ(test_support::real_row_result(plugin,
                                          {ones.get(), fs.get(), cutoff.get(), t1.get(), t2.get(),
                                           t3.get(), t4.get(), t5.get()},
                                          3),
            smoothed);
  // A cutoff of 0 turns the lowpass off while the taus are given explicitly; the last check
  // repeats this with the default taus.
  const std::vector<double> plain = test_support::real_row_result(
      plugin, {ones.get(), fs.get(), zero.get(), t1.get(), t2.get(), t3.get(), t4.get(), t5.get()},
      3);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(plain[i], plain_onset.at("PRINTED").re[i], plain_onset.at("PRINTED_WITHIN").re[i]);
  EXPECT_EQ(test_support::real_row_result(plugin, {ones.get(), fs.get(), zero.get()}, 3), plain);
}

TEST(AdaptPlugin, ParametersCrossInSinglePrecision) {
  host::Plugin plugin(kPluginFile);
  const std::vector<double> signal = {0.2, 3.0, 0.7, 1e-6, 2.5, 0.9};
  const host::Array in = host::row(signal);
  // Hides case_file::Case inside this test.
  struct Case {
    double fsample, cutoff;
    double taus_ms[kLoops];
  };
  // 0.3 ms / 1000 in double, then single, differs from 0.3f / 1000 in single.
  const Case cases[] = {
      {16000.1, 123.456, {0.3, 10, 77.7, 1000, 3}},
      {44100, 7.957747, {5, 50, 129, 253, 500}},
      {8000, 1e30, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fsample);
    const host::Array fs = host::scalar(c.fsample), cutoff = host::scalar(c.cutoff);
    // Keeps the five arrays alive through the call, as the argument list holds only the pointers
    // from get().
    std::vector<host::Array> taus;
    float seconds[kLoops];
    for (int k = 0; k < kLoops; ++k) {
      taus.push_back(host::scalar(c.taus_ms[k]));
      // Divides in double and narrows afterwards, in the gateway's order; the other order can
      // differ in the last bit and break the exact comparison below.
      seconds[k] = static_cast<float>(c.taus_ms[k] / 1000.0);
    }
    EXPECT_EQ(
        test_support::real_row_result(plugin,
                                      {in.get(), fs.get(), cutoff.get(), taus[0].get(),
                                       taus[1].get(), taus[2].get(), taus[3].get(), taus[4].get()},
                                      signal.size()),
        kernel(signal, static_cast<float>(c.fsample), static_cast<float>(c.cutoff), seconds));
  }
}

TEST(AdaptPlugin, CutoffsThatRoundToZeroSwitchTheLowpassOff) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 0.5, 2}), fs = host::scalar(16000);
  const host::Array zero = host::scalar(0);
  const std::vector<double> off =
      test_support::real_row_result(plugin, {in.get(), fs.get(), zero.get()}, 3);
  // 2^-150 lies halfway between 0 and the smallest single, 2^-149, and the tie rounds to the even
  // neighbour, 0. Negative zero also compares equal to 0, so each of these cutoffs must match the
  // run with the lowpass off.
  for (const double cutoff : {-0.0, std::ldexp(1.0, -150), -std::ldexp(1.0, -150)}) {
    const host::Array c = host::scalar(cutoff);
    EXPECT_EQ(test_support::real_row_result(plugin, {in.get(), fs.get(), c.get()}, 3), off)
        << cutoff;
  }
  // The smallest single above zero switches it on.
  const host::Array tiny = host::scalar(std::ldexp(1.0, -149));
  EXPECT_NE(test_support::real_row_result(plugin, {in.get(), fs.get(), tiny.get()}, 3), off);
  // A NaN cutoff is nonzero: the lowpass runs with NaN coefficients.
  const host::Array nan = host::scalar(std::numeric_limits<double>::quiet_NaN());
  for (const double y : test_support::real_row_result(plugin, {in.get(), fs.get(), nan.get()}, 3))
    EXPECT_TRUE(std::isnan(y));
}

TEST(AdaptPlugin, RowColumnAndScalarAllGiveARow) {
  host::Plugin plugin(kPluginFile);
  const std::vector<double> samples = {0.3, -0.2, 0.9, 0.1, 5};
  const host::Array row = host::row(samples), column = host::real_matrix(5, 1, samples),
                    fs = host::scalar(22050);
  EXPECT_EQ(test_support::real_row_result(plugin, {column.get(), fs.get()}, 5),
            test_support::real_row_result(plugin, {row.get(), fs.get()}, 5));
  // A 1 x 1 input counts as a vector of length one. The expected value can be compared exactly:
  // between 2^24 and 2^25 singles are 2 apart, so the even number 23093790 is itself a single.
  const host::Array one = host::scalar(1), zero = host::scalar(0);
  EXPECT_EQ(test_support::real_row_result(plugin, {one.get(), fs.get(), zero.get()}, 1),
            std::vector<double>{23093790});
}

TEST(AdaptPlugin, EveryCallStartsANewOnset) {
  host::Plugin plugin(kPluginFile);
  const host::Array fs = host::scalar(16000), zero = host::scalar(0);
  const host::Array whole = host::row({1, 1, 1, 1}), half = host::row({1, 1});
  const std::vector<double> once =
      test_support::real_row_result(plugin, {whole.get(), fs.get(), zero.get()}, 4);
  const std::vector<double> first =
      test_support::real_row_result(plugin, {half.get(), fs.get(), zero.get()}, 2);
  const std::vector<double> second =
      test_support::real_row_result(plugin, {half.get(), fs.get(), zero.get()}, 2);
  // Output depends only on samples up to the current one, so the short call must equal the start
  // of the long one.
  EXPECT_EQ(first, std::vector<double>(once.begin(), once.begin() + 2));
  EXPECT_EQ(second, first);
  // Had state carried over, the second call would continue at once[2]. This inequality shows that
  // the signal can tell a restart from a continuation.
  EXPECT_NE(second[0], once[2]);
}

TEST(AdaptPlugin, ArgumentsAreLeftUnchanged) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::real_matrix(3, 1, {-1, 2, 3}), fs = host::scalar(16000);
  // The copy is taken before the call, so a write into the caller's input would show up in the
  // comparison.
  const host::Array in_copy(mxDuplicateArray(in.get()));
  test_support::real_row_result(plugin, {in.get(), fs.get()}, 3);
  EXPECT_TRUE(test_support::identical(in.get(), in_copy.get()));
}

}  // namespace
