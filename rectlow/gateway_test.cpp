// The built rectlow plug-in, loaded from its file and called through the host runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_testing.h"
#include "runtime.h"

namespace {

using case_file::Case;

// PLUGIN_DIR has to be a quoted string macro from the build, since the path is formed by joining
// adjacent literals. Each test loads its own plug-in from this path, so none depends on what
// another one left loaded.
const char kPluginFile[] = PLUGIN_DIR "/rectlow.mexa64";

std::string usage_text() { return test_support::expected_text("rectlow", "USAGE"); }

TEST(RectlowPlugin, WrongCountsPrintUsageAndSetNoResult) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 2}), fs = host::scalar(16000), th = host::scalar(0.5);
  // No argument is read on this path, so one that would be refused passes unnoticed.
  const host::Array bad = test_support::cell(2, 2);
  // Each row gives the number of results asked for, then the arguments. The rows with 0, 2 or 3
  // results and two or three arguments are wrong in the result count alone, those with 1 result in
  // the argument count alone, and the last in both.
  test_support::expect_usage(plugin,
                             {
                                 {0, {in.get(), fs.get()}},  // a statement asks for no result
                                 {0, {in.get(), fs.get(), th.get()}},
                                 {2, {in.get(), fs.get()}},
                                 {3, {in.get(), fs.get(), th.get()}},
                                 {1, {}},
                                 {1, {in.get()}},
                                 {1, {bad.get()}},
                                 {1, {in.get(), fs.get(), th.get(), th.get()}},
                                 {0, {bad.get(), bad.get(), bad.get(), bad.get(), bad.get()}},
                             },
                             usage_text());
}

TEST(RectlowPlugin, UsageTextLayout) {
  host::Plugin plugin(kPluginFile);
  const std::string text = plugin.call(1, {}).printed;
  // Descriptions of the parameter lines start at the 17th character.
  for (const char* name : {"   OUT:", "   IN:", "   FSAMPLE:", "   [THRESHOLD:"}) {
    // The leading newline ties the match to the start of a line. A failed find returns npos, which
    // the + 1 wraps to 0, so the assertion below stops the test before text is indexed; a match
    // gives at least 1.
    const size_t start = text.find(std::string("\n") + name) + 1;
    ASSERT_NE(start, 0u) << name;
    EXPECT_NE(text[start + 16], ' ') << name;
    EXPECT_EQ(text[start + 15], ' ') << name;
  }
  EXPECT_NE(text.find("1kHz  first"), std::string::npos);
}

TEST(RectlowPlugin, RefusesEveryInputThatIsNotARealDoubleVector) {
  host::Plugin plugin(kPluginFile);
  const host::Array fs = host::scalar(16000);
  // The rate goes along because a signal alone would end in the usage text before its type or
  // shape mattered.
  test_support::expect_refuses_non_signal_vectors(
      plugin, {fs.get()}, test_support::expected_text("rectlow", "BAD_INPUT"));
}

TEST(RectlowPlugin, WorkedValuesAndSinglePrecisionParameters) {
  host::Plugin plugin(kPluginFile);
  const Case c = case_file::case_named(case_file::read_cases(CASE_DIR, "rectlow"), "worked_values");
  const host::Array in = test_support::array_of(c.at("IN")),
                    fs = test_support::array_of(c.at("FSAMPLE"));
  const std::vector<double>& worked = c.at("OUT").re;
  EXPECT_EQ(test_support::real_row_result(plugin, {in.get(), fs.get()}, 4), worked);
  const host::Array zero = host::scalar(0.0);
  // A threshold of 0 must give the same values as leaving it out, which pins the default.
  EXPECT_EQ(test_support::real_row_result(plugin, {in.get(), fs.get(), zero.get()}, 4), worked);

  // 100000.1 acts as 100000.1015625 and 0.1 as 0.100000001490116119384765625.
  const host::Array in2 = host::row({0.5, -2, 3}), fs2 = host::scalar(100000.1),
                    th2 = host::scalar(0.1);
  // The kernel test expects these same values from 100000.1f and 0.1f. The pole is about 0.9391
  // and the gain 0.0609, so the first output is 0.1 * 0.9391 + 0.5 * 0.0609, about 0.1244; the -2
  // then counts as 0.1 and gives about 0.1229.
  const std::vector<double> rounded = {0x1.fd60506c4f140p-4, 0x1.f74ccca66b4ffp-4,
                                       0x1.313e2b8804014p-2};
  EXPECT_EQ(test_support::real_row_result(plugin, {in2.get(), fs2.get(), th2.get()}, 3), rounded);

  // With no smoothing a sample below the threshold shows the threshold exactly.
  const host::Array in3 = host::row({-1, 0.05, 0.2}), fs3 = host::scalar(0);
  // At rate 0 the pole is exp(-1/0) = 0 and the gain 1, so each output is just its rectified
  // sample: -1 and 0.05 become the threshold, 0.2 passes.
  const std::vector<double> rectified = {0.100000001490116119384765625,
                                         0.100000001490116119384765625, 0.2};
  EXPECT_EQ(test_support::real_row_result(plugin, {in3.get(), fs3.get(), th2.get()}, 3), rectified);
}

TEST(RectlowPlugin, ParametersAreTheRealPartOfTheirFirstElement) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 1, 1, -1}), fs = host::scalar(16000);
  const std::vector<double> plain = test_support::real_row_result(plugin, {in.get(), fs.get()}, 4);
  // The other elements and the imaginary parts differ from 16000, so reading any of them as the
  // rate would change the result. Likewise a threshold of 7 would lift every sample to 7, while
  // the leading 0 equals the default.
  const host::Array fs_complex = host::complex_matrix(2, 2, {16000, 1, 2, 3}, {9, 9, 9, 9});
  const host::Array th_matrix = host::real_matrix(1, 2, {0, 7});
  EXPECT_EQ(test_support::real_row_result(plugin, {in.get(), fs_complex.get(), th_matrix.get()}, 4),
            plain);
  // Not validated either: an int16 rate reads as its value.
  const host::Array fs_int = test_support::numeric(host::Class::Int16, 1, 1, {16000});
  EXPECT_EQ(test_support::real_row_result(plugin, {in.get(), fs_int.get()}, 4), plain);
}

TEST(RectlowPlugin, RowColumnAndScalarAllGiveARow) {
  host::Plugin plugin(kPluginFile);
  const std::vector<double> samples = {0.3, -0.2, 0.9, 0.1, -5};
  const host::Array row = host::row(samples), column = host::real_matrix(5, 1, samples),
                    fs = host::scalar(22050);
  const std::vector<double> from_row =
      test_support::real_row_result(plugin, {row.get(), fs.get()}, 5);
  EXPECT_EQ(test_support::real_row_result(plugin, {column.get(), fs.get()}, 5), from_row);

  const host::Array one = host::scalar(0.75), th = host::scalar(0.25);
  // The expected value repeats the kernel's operations in their order, as the comparison is exact.
  // The filter starts from the threshold, so with c about 0.752 the result is 0.25 * 0.752 + 0.75
  // * 0.248, about 0.374.
  const double c = std::exp(-1.0 / (22050.0 * 0.00015915494309189535));
  EXPECT_EQ(test_support::real_row_result(plugin, {one.get(), fs.get(), th.get()}, 1),
            std::vector<double>{0.25 * c + 0.75 * (1.0 - c)});
}

TEST(RectlowPlugin, ArgumentsAreLeftUnchanged) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({-1, 2, 3}), fs = host::scalar(16000), th = host::scalar(0.5);
  const host::Array in_copy(mxDuplicateArray(in.get()));
  // The call matters here, not its result: with -1 below the threshold of 0.5, rectifying or
  // smoothing in place would show up against the copy taken before.
  test_support::real_row_result(plugin, {in.get(), fs.get(), th.get()}, 3);
  EXPECT_TRUE(test_support::identical(in.get(), in_copy.get()));
}

}  // namespace
