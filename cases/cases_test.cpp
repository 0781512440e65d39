// The shared case files run through our host runtime: every plug-in must give exactly the bits the
// files hold, as it must in Octave (suites/). Our host never narrows a complex result, so the
// complexity of every result is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"
#include "plugin_testing.h"

namespace {

using case_file::Case;
using case_file::Matrix;

using host::Array;

// The computed cases of a plug-in's file, less its messages.
std::vector<Case> cases_of(const std::string& plugin) {
  // A case named "messages" holds texts and no matrices, so the tests below, which look up entries
  // such as IN and OUT, could not run it. It is dropped here by name.
  std::vector<Case> cases = case_file::read_cases(CASE_DIR, plugin);
  cases.erase(std::remove_if(cases.begin(), cases.end(),
                             [](const Case& c) { return c.name == "messages"; }),
              cases.end());
  // Without this check, a file holding nothing but messages would leave the callers' loops with no
  // rounds, and their tests would pass having compared nothing.
  EXPECT_FALSE(cases.empty()) << plugin;
  return cases;
}

using test_support::array_of;

// Comparing integers instead of doubles makes a NaN equal to a NaN of the same pattern, which the
// nan_sample results need, and tells -0.0 from 0.0, which == would not.
std::vector<uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<uint64_t> bits(values.size());
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  return bits;
}

using test_support::part;

// Same dimensions, complexity and bits of every part.
void expect_same(const mxArray* actual, const Matrix& expected, const std::string& what) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next case.
  ASSERT_NE(actual, nullptr) << what;
  // mxIsDouble also holds for a sparse double array, whose real parts are stored without the
  // zeros, so reading one value per element would run past them.
  ASSERT_TRUE(mxIsDouble(actual) && !mxIsSparse(actual)) << what;
  EXPECT_EQ(mxGetM(actual), expected.m) << what;
  EXPECT_EQ(mxGetN(actual), expected.n) << what;
  EXPECT_EQ(mxIsComplex(actual), expected.complex) << what;
  const size_t count = mxGetNumberOfElements(actual);
  EXPECT_EQ(bits_of(part(mxGetPr(actual), count)), bits_of(expected.re)) << what << " real parts";
  EXPECT_EQ(bits_of(part(mxGetPi(actual), count)), bits_of(expected.im)) << what << " imaginary";
}

TEST(SharedCases, Rectlow) {
  host::Plugin plugin(PLUGIN_DIR "/rectlow.mexa64");
  for (const Case& c : cases_of("rectlow")) {
    const Array in = array_of(c.at("IN")), fsample = array_of(c.at("FSAMPLE"));
    std::vector<const mxArray*> args = {in.get(), fsample.get()};
    // Without THRESHOLD the call gets two arguments, which exercises the plug-in's own default.
    // The array is declared outside the if because args keeps only a raw pointer to it.
    const Array threshold = c.has("THRESHOLD") ? array_of(c.at("THRESHOLD")) : nullptr;
    if (threshold) args.push_back(threshold.get());
    expect_same(plugin.call(1, args).values[0].get(), c.at("OUT"), c.name);
  }
}

TEST(SharedCases, Adapt) {
  host::Plugin plugin(PLUGIN_DIR "/adapt.mexa64");
  for (const Case& c : cases_of("adapt")) {
    const Array in = array_of(c.at("IN")), fsample = array_of(c.at("FSAMPLE"));
    std::vector<const mxArray*> args = {in.get(), fsample.get()};
    const Array cutoff = c.has("LP_CUTOFF") ? array_of(c.at("LP_CUTOFF")) : nullptr;
    if (cutoff) args.push_back(cutoff.get());
    // This vector owns the arrays until the call is over; args only borrows them. Arguments go by
    // position, so a case with TAUS must also have LP_CUTOFF, or TAU1 would land in the cutoff's
    // place.
    std::vector<Array> taus;
    if (c.has("TAUS"))
      for (const double ms : c.at("TAUS").re) taus.push_back(host::scalar(ms));
    for (const Array& tau : taus) args.push_back(tau.get());
    expect_same(plugin.call(1, args).values[0].get(), c.at("OUT"), c.name);
  }
}

TEST(SharedCases, Modulation) {
  host::Plugin plugin(PLUGIN_DIR "/modulation.mexa64");
  for (const Case& c : cases_of("modulation")) {
    const Array in = array_of(c.at("IN")), fsample = array_of(c.at("FSAMPLE"));
    const Array centres = array_of(c.at("CENTRES"));
    expect_same(plugin.call(1, {in.get(), fsample.get()}).values[0].get(), c.at("LOWPASS"),
                c.name + " lowpass");
    // BANK has a row for each band and filter. Centres of 150, 700, 2500 and 6000 Hz allow filters
    // up to 1000 Hz, 12 in all, so 48 rows. Rows of filters a band lacks hold NaN, compared by
    // bits like the rest.
    expect_same(plugin.call(1, {in.get(), fsample.get(), centres.get()}).values[0].get(),
                c.at("BANK"), c.name + " bank");
  }
}

TEST(SharedCases, Diagfill) {
  host::Plugin plugin(PLUGIN_DIR "/diagfill.mexa64");
  for (const Case& c : cases_of("diagfill")) {
    const Array col = array_of(c.at("C")), row = array_of(c.at("R"));
    expect_same(plugin.call(1, {col.get(), row.get()}).values[0].get(), c.at("T"), c.name);
  }
}

// The analyzer structure a case describes: band k from COEF(k), NORM(k) and row k of STATE.
Array analyzer_of(const Case& c) {
  const Matrix &coef = c.at("COEF"), &norm = c.at("NORM"), &state = c.at("STATE");
  const size_t bands = norm.n, order = state.n;
  std::vector<test_support::FilterBand> filters;
  for (size_t k = 0; k < bands; ++k) {
    Matrix row{1, order, state.complex, {}, {}};
    for (size_t s = 0; s < order; ++s) {
      // Matrices are stored by columns, so with 3 bands, stage 2 of band 1 is at 1 + 2 * 3 = 7.
      row.re.push_back(state.re[k + s * bands]);
      // Real states stay a real array, so the plug-in is also tried on a structure without
      // imaginary parts.
      if (state.complex) row.im.push_back(state.im[k + s * bands]);
    }
    const Matrix one{1,
                     1,
                     coef.complex,
                     {coef.re[k]},
                     coef.complex ? std::vector{coef.im[k]} : std::vector<double>{}};
    filters.push_back({array_of(one), array_of(row), norm.re[k], "gammatone "});
  }
  return test_support::make_analyzer(std::vector<double>(bands, 0.0), std::move(filters));
}

// Calls over the blocks of SIGNAL, each with the structure the call before returned; the outputs
// side by side must be OUT, and the last structure's states FINAL.
TEST(SharedCases, MorvaRunBlockByBlock) {
  host::Plugin plugin(PLUGIN_DIR "/Morva_run.mexa64");
  for (const Case& c : cases_of("Morva_run")) {
    const Matrix &signal = c.at("SIGNAL"), &expected = c.at("FINAL");
    const size_t bands = c.at("NORM").n, order = expected.n;
    Array analyzer = analyzer_of(c);
    Matrix out{bands, 0, true, {}, {}};
    size_t start = 0;
    for (double length : c.at("BLOCKS").re) {
      const size_t block = static_cast<size_t>(length);
      // The lengths in BLOCKS must not add up to more than SIGNAL holds. Lengths 100, 1 and 199
      // start at 0, 100 and 101 and end at 300.
      const std::vector<double> samples(signal.re.begin() + start,
                                        signal.re.begin() + start + block);
      const Array block_signal = host::real_matrix(1, block, samples);
      host::Results results = plugin.call(2, {analyzer.get(), block_signal.get()});
      const mxArray* block_out = results.values[0].get();
      ASSERT_TRUE(mxIsComplex(block_out)) << c.name;
      // This must come before the copies below, which read bands * block values whatever the
      // array's real size.
      ASSERT_EQ(mxGetNumberOfElements(block_out), bands * block) << c.name;
      const std::vector<double> re = part(mxGetPr(block_out), bands * block);
      const std::vector<double> im = part(mxGetPi(block_out), bands * block);
      // Each column is one sample of every band, so appending a block's values puts its columns to
      // the right of the earlier ones.
      out.re.insert(out.re.end(), re.begin(), re.end());
      out.im.insert(out.im.end(), im.begin(), im.end());
      out.n += block;
      start += block;
      // The next call continues from these states. The block's output has been copied by now, so
      // results may go.
      analyzer = std::move(results.values[1]);
    }
    out.m = bands;
    expect_same(array_of(out).get(), c.at("OUT"), c.name + " OUT");
    const mxArray* filters = mxGetField_700(analyzer.get(), 0, "filters");
    for (size_t k = 0; k < bands; ++k) {
      // FINAL is complex in every case, so even a real pole with real states must come back with
      // complex ones.
      Matrix row{1, order, true, {}, {}};
      for (size_t s = 0; s < order; ++s) {
        row.re.push_back(expected.re[k + s * bands]);
        row.im.push_back(expected.im[k + s * bands]);
      }
      expect_same(mxGetField_700(filters, k, "state"), row,
                  c.name + " state of band " + std::to_string(k));
    }
  }
}

}  // namespace
