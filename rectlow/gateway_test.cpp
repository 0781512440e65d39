// The built rectlow plug-in, loaded from its file and called through the host runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "runtime.h"

namespace {

const char kPluginFile[] = PLUGIN_DIR "/rectlow.mexa64";
const char kBadInput[] = "RECTLOW requires that IN be a N x 1 real vector.";

std::string usage_text() {
  const std::vector<std::string> lines = {
      "",
      " Usage: OUT = RECTLOW(IN, FSAMPLE, [THRESHOLD])",
      "",
      " calculate rectlow model for sample in inputbuffer:",
      " 1) halfway-rectification",
      " 2) 1kHz  first order lowpass filter",
      "",
      " Only the real values are used for calculation, the imaginary parts are",
      " discarded.",
      "",
      " Parameters:",
      "   OUT:         output data array",
      "   IN:          input data array",
      "   FSAMPLE:     sampling frequency",
      "   [THRESHOLD:  threshold for halfway-rectification; default = 0.0]",
      "",
      " last change: Jul 2003",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<double> real_parts(const mxArray* a) {
  const double* re = mxGetPr(a);
  return std::vector<double>(re, re + mxGetNumberOfElements(a));
}

TEST(RectlowPlugin, ExportsOnlyMexFunctionUnderVersionMex) {
  const std::vector<host::ExportedSymbol> expected = {{"mexFunction", "MEX"}};
  EXPECT_EQ(host::exported_symbols(kPluginFile), expected);
}

TEST(RectlowPlugin, WrongCountsPrintUsageAndSetNoResult) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 2}), fs = host::scalar(16000), th = host::scalar(0.5);
  // No argument is read on this path, so one that would be refused passes unnoticed.
  const host::Array bad = host::cell(2, 2);
  struct Case {
    int nlhs;
    std::vector<const mxArray*> args;
  };
  const Case cases[] = {
      {0, {in.get(), fs.get()}},  // a statement asks for no result
      {0, {in.get(), fs.get(), th.get()}},
      {2, {in.get(), fs.get()}},
      {3, {in.get(), fs.get(), th.get()}},
      {1, {}},
      {1, {in.get()}},
      {1, {bad.get()}},
      {1, {in.get(), fs.get(), th.get(), th.get()}},
      {0, {bad.get(), bad.get(), bad.get(), bad.get(), bad.get()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nlhs " << c.nlhs << ", nrhs " << c.args.size());
    const host::Accounting before = host::accounting();
    {
      const host::Results r = plugin.call(c.nlhs, c.args);
      EXPECT_EQ(r.printed, usage_text());
      ASSERT_EQ(r.values.size(), static_cast<size_t>(std::max(c.nlhs, 1)));
      for (const host::Array& v : r.values) EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(host::accounting(), before);
  }
}

TEST(RectlowPlugin, UsageTextLayout) {
  const std::string text = usage_text();
  // Descriptions of the parameter lines start at the 17th character.
  for (const char* name : {"   OUT:", "   IN:", "   FSAMPLE:", "   [THRESHOLD:"}) {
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
  std::vector<host::Array> inputs;
  inputs.push_back(host::numeric(host::Class::Single, 1, 3, {1, 2, 3}));
  inputs.push_back(host::numeric(host::Class::Int16, 1, 3, {1, 2, 3}));
  inputs.push_back(host::numeric(host::Class::Int8, 3, 1, {1, 2, 3}));
  inputs.push_back(host::numeric(host::Class::UInt64, 3, 1, {1, 2, 3}));
  inputs.push_back(host::numeric(host::Class::Logical, 1, 2, {1, 0}));
  inputs.push_back(host::text("abc"));
  inputs.push_back(host::complex_matrix(1, 3, {1, 2, 3}, {0, 0, 0}));
  inputs.push_back(host::sparse(3, 1, {1, 0, 2}));
  inputs.push_back(host::sparse(1, 1, {5}));
  inputs.push_back(host::cell(1, 3));
  inputs.push_back(host::structure(1, 1, {"a"}));
  inputs.push_back(host::real_matrix(0, 0));
  inputs.push_back(host::real_matrix(1, 0));
  inputs.push_back(host::real_matrix(0, 1));
  inputs.push_back(host::real_matrix(2, 3, {1, 2, 3, 4, 5, 6}));
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "input " << k);
    const host::Accounting before = host::accounting();
    try {
      plugin.call(1, {inputs[k].get(), fs.get()});
      ADD_FAILURE() << "accepted";
    } catch (const host::Error& e) {
      EXPECT_EQ(std::string(e.what()), kBadInput);
      EXPECT_EQ(e.printed(), "");
    }
    EXPECT_EQ(host::accounting(), before);
  }
}

TEST(RectlowPlugin, RefusesAVectorLongerThanAnOutputRowCanHold) {
  host::Plugin plugin(kPluginFile);
  host::Array in;
  try {
    in = host::real_matrix(uint64_t{1} << 31, 1);  // zero pages the call never touches
  } catch (const host::Error&) {
    GTEST_SKIP() << "the host cannot provide a 2^31-element array here";
  }
  const host::Array fs = host::scalar(16000);
  try {
    plugin.call(1, {in.get(), fs.get()});
    ADD_FAILURE() << "accepted";
  } catch (const host::Error& e) {
    EXPECT_EQ(std::string(e.what()), kBadInput);
  }
}

// Calls with one result and reads OUT, checking that it is a real 1 x length double row.
std::vector<double> out_row(host::Plugin& plugin, const std::vector<const mxArray*>& args,
                            size_t length) {
  const host::Accounting before = host::accounting();
  std::vector<double> out;
  {
    const host::Results r = plugin.call(1, args);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.values.size(), 1u);
    const mxArray* a = r.values.at(0).get();
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return out;
    EXPECT_EQ(host::class_of(a), host::Class::Double);
    EXPECT_FALSE(mxIsComplex(a));
    EXPECT_FALSE(mxIsSparse(a));
    EXPECT_EQ(mxGetM(a), 1u);
    EXPECT_EQ(mxGetN(a), length);
    out = real_parts(a);
  }
  EXPECT_EQ(host::accounting(), before);
  return out;
}

TEST(RectlowPlugin, WorkedValuesAndSinglePrecisionParameters) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 1, 1, -1}), fs = host::scalar(16000);
  const std::vector<double> worked = {0x1.4c9001ceca750p-2, 0x1.168f47187dbc3p-1,
                                      0x1.625fa74f0e095p-1, 0x1.de919bf97a4bfp-2};
  EXPECT_EQ(out_row(plugin, {in.get(), fs.get()}, 4), worked);
  const host::Array zero = host::scalar(0.0);
  EXPECT_EQ(out_row(plugin, {in.get(), fs.get(), zero.get()}, 4), worked);

  // 100000.1 acts as 100000.1015625 and 0.1 as 0.100000001490116119384765625.
  const host::Array in2 = host::row({0.5, -2, 3}), fs2 = host::scalar(100000.1),
                    th2 = host::scalar(0.1);
  const std::vector<double> rounded = {0x1.fd60506c4f140p-4, 0x1.f74ccca66b4ffp-4,
                                       0x1.313e2b8804014p-2};
  EXPECT_EQ(out_row(plugin, {in2.get(), fs2.get(), th2.get()}, 3), rounded);

  // With no smoothing a sample below the threshold shows the threshold exactly.
  const host::Array in3 = host::row({-1, 0.05, 0.2}), fs3 = host::scalar(0);
  const std::vector<double> rectified = {0.100000001490116119384765625,
                                         0.100000001490116119384765625, 0.2};
  EXPECT_EQ(out_row(plugin, {in3.get(), fs3.get(), th2.get()}, 3), rectified);
}

TEST(RectlowPlugin, ParametersAreTheRealPartOfTheirFirstElement) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 1, 1, -1}), fs = host::scalar(16000);
  const std::vector<double> plain = out_row(plugin, {in.get(), fs.get()}, 4);
  const host::Array fs_complex = host::complex_matrix(2, 2, {16000, 1, 2, 3}, {9, 9, 9, 9});
  const host::Array th_matrix = host::real_matrix(1, 2, {0, 7});
  EXPECT_EQ(out_row(plugin, {in.get(), fs_complex.get(), th_matrix.get()}, 4), plain);
  // Not validated either: an int16 rate reads as its value.
  const host::Array fs_int = host::numeric(host::Class::Int16, 1, 1, {16000});
  EXPECT_EQ(out_row(plugin, {in.get(), fs_int.get()}, 4), plain);
}

TEST(RectlowPlugin, RowColumnAndScalarAllGiveARow) {
  host::Plugin plugin(kPluginFile);
  const std::vector<double> samples = {0.3, -0.2, 0.9, 0.1, -5};
  const host::Array row = host::row(samples), column = host::real_matrix(5, 1, samples),
                    fs = host::scalar(22050);
  const std::vector<double> from_row = out_row(plugin, {row.get(), fs.get()}, 5);
  EXPECT_EQ(out_row(plugin, {column.get(), fs.get()}, 5), from_row);

  const host::Array one = host::scalar(0.75), th = host::scalar(0.25);
  const double c = std::exp(-1.0 / (22050.0 * 0.00015915494309189535));
  EXPECT_EQ(out_row(plugin, {one.get(), fs.get(), th.get()}, 1),
            std::vector<double>{0.25 * c + 0.75 * (1.0 - c)});
}

TEST(RectlowPlugin, ArgumentsAreLeftUnchanged) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({-1, 2, 3}), fs = host::scalar(16000), th = host::scalar(0.5);
  const host::Array in_copy(mxDuplicateArray(in.get()));
  out_row(plugin, {in.get(), fs.get(), th.get()}, 3);
  EXPECT_TRUE(host::identical(in.get(), in_copy.get()));
}

}  // namespace
