// The built adapt plug-in, loaded from its file and called through the host runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapt.h"
#include "elf_symbols.h"
#include "runtime.h"

namespace {

const char kPluginFile[] = PLUGIN_DIR "/adapt.mexa64";
const char kBadInput[] = "ADAPT requires that IN be a N x 1 real vector.";

const std::vector<std::string> kUsageLines = {
    "",
    " Usage: OUT = ADAPT(IN, FSAMPLE, [LP_CUTOFF],[TAU1],[TAU2],[TAU3],[TAU4],[TAU5])",
    "",
    " Feedback loops to simulate effects of adaptation.",
    "",
    " Parameters:",
    "   OUT:         output data array",
    "   IN:          input data array",
    "   FSAMPLE:     sampling frequency",
    "   [LP_CUTOFF]: cut-off frequency of output (brain) lowpass filter",
    "                (default = 7.96Hz (-> time constant = 20ms), set = 0 to shortcut LP-filter)]",
    "   [TAUN]:      time constant for loop N in ms",
    "                (default values = 5, 50, 129, 253, 500) ",
    "",
    "",
};

std::string usage_text() {
  std::string text;
  for (const std::string& line : kUsageLines) text += line + "\n";
  return text;
}

TEST(AdaptPlugin, ExportsOnlyMexFunctionUnderVersionMex) {
  const std::vector<host::ExportedSymbol> expected = {{"mexFunction", "MEX"}};
  EXPECT_EQ(host::exported_symbols(kPluginFile), expected);
}

TEST(AdaptPlugin, UsageTextLayout) {
  for (const size_t line : {6, 7, 8, 9, 11}) {
    EXPECT_EQ(kUsageLines[line][15], ' ') << line;
    EXPECT_NE(kUsageLines[line][16], ' ') << line;
  }
  for (const size_t line : {10, 12}) {
    EXPECT_EQ(kUsageLines[line].find_first_not_of(' '), 16u) << line;
  }
  EXPECT_EQ(kUsageLines[12].back(), ' ');
  EXPECT_EQ(kUsageLines[10].substr(kUsageLines[10].size() - 2), ")]");
}

TEST(AdaptPlugin, WrongCountsPrintUsageAndSetNoResult) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 2}), fs = host::scalar(16000);
  // No argument is read on this path, so ones that would be refused pass unnoticed.
  const host::Array bad = host::cell(2, 2);
  const mxArray* b = bad.get();
  struct Case {
    int nlhs;
    std::vector<const mxArray*> args;
  };
  const Case cases[] = {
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

TEST(AdaptPlugin, RefusesEveryInputThatIsNotARealDoubleVector) {
  host::Plugin plugin(kPluginFile);
  const host::Array fs = host::scalar(16000);
  std::vector<host::Array> inputs;
  inputs.push_back(host::numeric(host::Class::Single, 1, 3, {1, 2, 3}));
  inputs.push_back(host::numeric(host::Class::Int16, 3, 1, {1, 2, 3}));
  inputs.push_back(host::numeric(host::Class::UInt8, 1, 1, {1}));
  inputs.push_back(host::numeric(host::Class::Logical, 1, 2, {1, 0}));
  inputs.push_back(host::text("abc"));
  inputs.push_back(host::complex_matrix(1, 3, {1, 2, 3}, {0, 0, 0}));
  inputs.push_back(host::sparse(3, 1, {1, 0, 2}));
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
      plugin.call(1, {inputs[k].get(), fs.get(), fs.get()});
      ADD_FAILURE() << "accepted";
    } catch (const host::Error& e) {
      EXPECT_EQ(std::string(e.what()), kBadInput);
      EXPECT_EQ(e.printed(), "");
    }
    EXPECT_EQ(host::accounting(), before);
  }
}

TEST(AdaptPlugin, RefusesAVectorLongerThanAnOutputRowCanHold) {
  host::Plugin plugin(kPluginFile);
  host::Array in;
  try {
    in = host::real_matrix(1, uint64_t{1} << 31);  // zero pages the call never touches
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

// Calls with one result and returns OUT, checking that it is a real 1 x length double row.
std::vector<double> out_row(host::Plugin& plugin, const std::vector<const mxArray*>& args,
                            size_t length) {
  const host::Accounting before = host::accounting();
  std::vector<double> out;
  {
    const host::Results r = plugin.call(1, args);
    EXPECT_EQ(r.printed, "");
    const mxArray* a = r.values.at(0).get();
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return out;
    EXPECT_EQ(host::class_of(a), host::Class::Double);
    EXPECT_FALSE(mxIsComplex(a));
    EXPECT_EQ(mxGetM(a), 1u);
    EXPECT_EQ(mxGetN(a), length);
    out.assign(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
  }
  EXPECT_EQ(host::accounting(), before);
  return out;
}

// The same call made as the gateway should: parameters rounded to single, taus in seconds.
std::vector<double> kernel(const std::vector<double>& signal, float fsample, float cutoff,
                           const float* taus) {
  NrglState state;
  NrglInit(&state, taus, fsample, cutoff);
  std::vector<double> out(signal.size());
  Nrgl(&state, signal.data(), out.data(), static_cast<int32_t>(signal.size()), cutoff != 0.0f, 1);
  return out;
}

TEST(AdaptPlugin, DefaultsAndWorkedOnsets) {
  host::Plugin plugin(kPluginFile);
  const host::Array ones = host::row({1, 1, 1}), fs = host::scalar(48000);
  const host::Array zero = host::scalar(0), cutoff = host::scalar(7.957747);
  const host::Array t1 = host::scalar(5), t2 = host::scalar(50), t3 = host::scalar(129),
                    t4 = host::scalar(253), t5 = host::scalar(500);
  const std::vector<double> smoothed = out_row(plugin, {ones.get(), fs.get()}, 3);
  EXPECT_NEAR(smoothed[0], 24043.2754, 5e-5);
  EXPECT_EQ(out_row(plugin, {ones.get(), fs.get(), cutoff.get()}, 3), smoothed);
  EXPECT_EQ(out_row(plugin,
                    {ones.get(), fs.get(), cutoff.get(), t1.get(), t2.get(), t3.get(), t4.get(),
                     t5.get()},
                    3),
            smoothed);
  const std::vector<double> plain = out_row(
      plugin, {ones.get(), fs.get(), zero.get(), t1.get(), t2.get(), t3.get(), t4.get(), t5.get()},
      3);
  EXPECT_EQ(plain[0], 23093790.0);
  EXPECT_NEAR(plain[1], -229.352, 5e-4);
  EXPECT_EQ(out_row(plugin, {ones.get(), fs.get(), zero.get()}, 3), plain);
}

TEST(AdaptPlugin, ParametersCrossInSinglePrecision) {
  host::Plugin plugin(kPluginFile);
  const std::vector<double> signal = {0.2, 3.0, 0.7, 1e-6, 2.5, 0.9};
  const host::Array in = host::row(signal);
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
    std::vector<host::Array> taus;
    float seconds[kLoops];
    for (int k = 0; k < kLoops; ++k) {
      taus.push_back(host::scalar(c.taus_ms[k]));
      seconds[k] = static_cast<float>(c.taus_ms[k] / 1000.0);
    }
    EXPECT_EQ(out_row(plugin,
                      {in.get(), fs.get(), cutoff.get(), taus[0].get(), taus[1].get(),
                       taus[2].get(), taus[3].get(), taus[4].get()},
                      signal.size()),
              kernel(signal, static_cast<float>(c.fsample), static_cast<float>(c.cutoff), seconds));
  }
}

TEST(AdaptPlugin, CutoffsThatRoundToZeroSwitchTheLowpassOff) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::row({1, 0.5, 2}), fs = host::scalar(16000);
  const host::Array zero = host::scalar(0);
  const std::vector<double> off = out_row(plugin, {in.get(), fs.get(), zero.get()}, 3);
  for (const double cutoff : {-0.0, std::ldexp(1.0, -150), -std::ldexp(1.0, -150)}) {
    const host::Array c = host::scalar(cutoff);
    EXPECT_EQ(out_row(plugin, {in.get(), fs.get(), c.get()}, 3), off) << cutoff;
  }
  // The smallest single above zero switches it on.
  const host::Array tiny = host::scalar(std::ldexp(1.0, -149));
  EXPECT_NE(out_row(plugin, {in.get(), fs.get(), tiny.get()}, 3), off);
  // A NaN cutoff is nonzero: the lowpass runs with NaN coefficients.
  const host::Array nan = host::scalar(std::numeric_limits<double>::quiet_NaN());
  for (const double y : out_row(plugin, {in.get(), fs.get(), nan.get()}, 3))
    EXPECT_TRUE(std::isnan(y));
}

TEST(AdaptPlugin, RowColumnAndScalarAllGiveARow) {
  host::Plugin plugin(kPluginFile);
  const std::vector<double> samples = {0.3, -0.2, 0.9, 0.1, 5};
  const host::Array row = host::row(samples), column = host::real_matrix(5, 1, samples),
                    fs = host::scalar(22050);
  EXPECT_EQ(out_row(plugin, {column.get(), fs.get()}, 5),
            out_row(plugin, {row.get(), fs.get()}, 5));
  const host::Array one = host::scalar(1), zero = host::scalar(0);
  EXPECT_EQ(out_row(plugin, {one.get(), fs.get(), zero.get()}, 1), std::vector<double>{23093790});
}

TEST(AdaptPlugin, EveryCallStartsANewOnset) {
  host::Plugin plugin(kPluginFile);
  const host::Array fs = host::scalar(16000), zero = host::scalar(0);
  const host::Array whole = host::row({1, 1, 1, 1}), half = host::row({1, 1});
  const std::vector<double> once = out_row(plugin, {whole.get(), fs.get(), zero.get()}, 4);
  const std::vector<double> first = out_row(plugin, {half.get(), fs.get(), zero.get()}, 2);
  const std::vector<double> second = out_row(plugin, {half.get(), fs.get(), zero.get()}, 2);
  EXPECT_EQ(first, std::vector<double>(once.begin(), once.begin() + 2));
  EXPECT_EQ(second, first);
  EXPECT_NE(second[0], once[2]);
}

TEST(AdaptPlugin, ArgumentsAreLeftUnchanged) {
  host::Plugin plugin(kPluginFile);
  const host::Array in = host::real_matrix(3, 1, {-1, 2, 3}), fs = host::scalar(16000);
  const host::Array in_copy(mxDuplicateArray(in.get()));
  out_row(plugin, {in.get(), fs.get()}, 3);
  EXPECT_TRUE(host::identical(in.get(), in_copy.get()));
}

}  // namespace
