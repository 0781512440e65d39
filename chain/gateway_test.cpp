// The built Morva_chain plug-in, loaded from its file and called through the host runtime: blocks
// carried from call to call against the streaming library's chain and modulation lowpass over the
// whole signal, and every refusal it can be driven to here with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model.h"
#include "modulation.h"
#include "plugin_testing.h"
#include "runtime.h"

namespace {

using host::Array;

// Both the analyzer from Morva_new and the library's Chain are built from these four numbers,
// which is what lets their outputs be compared bit for bit. F_HIGH has to stay under half of
// 16000.
const model::Design kDesign{16000, 100, 1000, 7000};

class MorvaChainPlugin : public test_support::LeakCheckedTest {
 protected:
  host::Plugin chain_{PLUGIN_DIR "/Morva_chain.mexa64"};
  host::Plugin morva_new_{PLUGIN_DIR "/Morva_new.mexa64"};

  // Passes only the four required arguments, so Morva_new fills in 1 band per ERB, order 4 and
  // bandwidth factor 1. With kDesign that gives 29 bands: 12 below 1000 Hz, the one at it, and 16
  // above. Each call builds a new structure, so a test can damage one without touching another.
  Array analyzer() {
    const Array args[] = {host::scalar(kDesign.fsample), host::scalar(kDesign.f_low),
                          host::scalar(kDesign.f_base), host::scalar(kDesign.f_high)};
    host::Results made =
        morva_new_.call(1, {args[0].get(), args[1].get(), args[2].get(), args[3].get()});
    return std::move(made.values[0]);
  }
};

// A sine whose level drops by a factor of 1000 for the second half of every 700 samples, plus a
// small cosine with a scrambled phase. The blocks therefore carry state across loud and quiet
// stretches. The phase is reduced in integers first: n = 40 gives 1600 % 997 = 603.
std::vector<double> test_signal(size_t samples) {
  std::vector<double> x(samples);
  for (size_t n = 0; n < samples; ++n)
    x[n] = std::sin(0.07 * static_cast<double>(n)) * (n % 700 < 350 ? 1.0 : 0.001) +
           0.01 * std::cos(1.3 * static_cast<double>(n * n % 997));
  return x;
}

TEST_F(MorvaChainPlugin, BlocksCarriedGiveTheChainsBitsForTheWholeSignal) {
  const std::vector<double> signal = test_signal(3000);
  model::Chain whole(kDesign);
  const size_t bands = whole.bands();
  std::vector<double> expected[4];
  for (std::vector<double>& stage : expected) stage.resize(bands * signal.size());
  // One call over all 3000 samples fills the first three stages. The fourth comes from the
  // separate lowpass, which reads the adapted stage, so this call has to come first.
  whole.process(signal.data(), signal.size(), expected[0].data(), expected[1].data(),
                expected[2].data());
  model::ModulationLowpass lowpass(kDesign.fsample, bands);
  lowpass.process(expected[2].data(), expected[3].data(), signal.size());

  const char* const stages[] = {"envelope", "rectified", "adapted", "modulation"};
  std::vector<double> actual[4];
  // The first call gets a bare analyzer; each later one gets the state that the call before it
  // returned. The plug-in has to accept both forms as its first argument.
  Array state = analyzer();
  size_t first = 0;
  // The lengths add up to the 3000 samples, with blocks starting at 0, 1024, 1024 and 1152. The
  // empty block must still return a state that the next call can go on from.
  for (size_t block : {1024, 0, 128, 1848}) {
    const Array piece =
        host::row(std::vector<double>(signal.begin() + first, signal.begin() + first + block));
    host::Results results = chain_.call(2, {state.get(), piece.get()});
    ASSERT_TRUE(results.values[0] && results.values[1]) << "at sample " << first;
    for (int k = 0; k < 4; ++k) {
      const mxArray* stage = mxGetField_700(results.values[0].get(), 0, stages[k]);
      // Checked for the empty block too, which must come back as bands x 0.
      ASSERT_EQ(mxGetM(stage), bands);
      ASSERT_EQ(mxGetN(stage), block);
      const std::vector<double> values = test_support::part(mxGetPr(stage), bands * block);
      // Matrices are stored by column and a column is one sample, so appending the blocks end to
      // end gives the same layout as the whole-signal buffers.
      actual[k].insert(actual[k].end(), values.begin(), values.end());
    }
    state = std::move(results.values[1]);
    first += block;
  }
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(stages[k]);
    ASSERT_EQ(actual[k].size(), expected[k].size());
    // Compares bytes rather than values, so even a zero of the other sign fails.
    EXPECT_EQ(std::memcmp(actual[k].data(), expected[k].data(), actual[k].size() * sizeof(double)),
              0);
  }
  // The state's analyzer is a Morva structure whose filters moved on; rectlow's and adapt's
  // states are the chain's, the lowpass's the library's.
  const model::ChainStates carried = whole.states();
  const mxArray* last = mxGetField_700(state.get(), 0, "rectlow_state");
  EXPECT_EQ(test_support::part(mxGetPr(last), bands), carried.rectlow_last);
  const mxArray* adapt = mxGetField_700(state.get(), 0, "adapt_state");
  ASSERT_EQ(mxGetM(adapt), 6u);
  // The last row of the last band's column, counting down columns of six: with 29 bands, index 6 *
  // 28 + 5 = 173.
  EXPECT_EQ(mxGetPr(adapt)[6 * (bands - 1) + 5], carried.adapt[bands - 1].lp_state);
  const mxArray* modulation = mxGetField_700(state.get(), 0, "modulation_state");
  ASSERT_EQ(mxGetM(modulation), 1u);
  EXPECT_EQ(test_support::part(mxGetPr(modulation), mxGetN(modulation)), lowpass.states());
  const mxArray* filters = mxGetField_700(mxGetField_700(state.get(), 0, "analyzer"), 0, "filters");
  // Looks at the imaginary part of the first band's first filter state, reached through the
  // analyzer nested in the state.
  EXPECT_EQ(mxGetPi(mxGetField_700(filters, 0, "state"))[0], carried.filter_im[0]);
}

TEST_F(MorvaChainPlugin, RefusesWithItsMessages) {
  // Same three values as a row and as a column: only the shape differs, so the refusal of the
  // column is about its orientation.
  const Array signal = host::row({1, 0, -1}), column = host::real_matrix(3, 1, {1, 0, -1});
  const Array complex = host::complex_matrix(1, 2, {1, 2}, {0, 1});
  // The damaged states below each start from their own successful call on this analyzer, so each
  // carries just one defect.
  const Array number = host::scalar(1), fresh = analyzer();
  // A state whose rectlow_state has one value too few, and one without adapt_state.
  host::Results made = chain_.call(2, {fresh.get(), signal.get()});
  const Array short_rectlow = std::move(made.values[1]);
  test_support::set_field(short_rectlow.get(), 0, "rectlow_state", host::row({0, 0}));
  made = chain_.call(2, {fresh.get(), signal.get()});
  const Array no_adapt = std::move(made.values[1]);
  test_support::remove_field(no_adapt.get(), "adapt_state");
  made = chain_.call(2, {fresh.get(), signal.get()});
  const Array no_modulation = std::move(made.values[1]);
  test_support::remove_field(no_modulation.get(), "modulation_state");
  made = chain_.call(2, {fresh.get(), signal.get()});
  const Array complex_modulation = std::move(made.values[1]);
  // Read from the analyzer so that the replacement row follows the band count; its imaginary part
  // is all ones, so it is complex in value as well as in type.
  const size_t bands = mxGetN(mxGetField_700(fresh.get(), 0, "center_frequencies_hz"));
  test_support::set_field(
      complex_modulation.get(), 0, "modulation_state",
      host::complex_matrix(1, bands, std::vector<double>(bands), std::vector<double>(bands, 1)));
  const Array no_rate = analyzer();
  test_support::set_field(no_rate.get(), 0, "fs", host::scalar(0));
  std::vector<test_support::FilterBand> band(1);
  // The squared magnitude is 0.05 * 0.05 = 0.0025, below kMinSquaredPoleMagnitude, which is about
  // 0.00395.
  band[0].coefficient = host::complex_matrix(1, 1, {0.05}, {0});
  band[0].state = host::row({0, 0, 0, 0});
  const Array small_pole = test_support::make_analyzer({1000}, std::move(band));
  // A valid rate, so that the pole is what gets this analyzer refused.
  test_support::set_field(small_pole.get(), 0, "fs", host::scalar(16000));
  const Array no_type = analyzer();
  test_support::remove_field(no_type.get(), "type");
  made = chain_.call(2, {fresh.get(), signal.get()});
  const Array number_in_state = std::move(made.values[1]);
  // The outer structure stays a complete state; only the analyzer inside it is replaced by a
  // number.
  test_support::set_field(number_in_state.get(), 0, "analyzer", host::scalar(1));

  // The rows hold plain pointers and own nothing, so the arrays above have to outlive the loop.
  const struct {
    const char* label;
    int nlhs;
    std::vector<const mxArray*> args;
  } cases[] = {
      {"NEEDS_TWO_ARGUMENTS", 1, {}},
      {"NEEDS_TWO_ARGUMENTS", 1, {fresh.get(), signal.get(), signal.get()}},
      {"ONE_OR_TWO_RESULTS", 3, {fresh.get(), signal.get()}},
      {"BAD_SIGNAL", 1, {fresh.get(), column.get()}},
      {"BAD_SIGNAL", 1, {fresh.get(), complex.get()}},
      {"BAD_ANALYZER", 1, {number.get(), signal.get()}},
      {"BAD_ANALYZER", 1, {no_type.get(), signal.get()}},
      {"BAD_ANALYZER", 1, {number_in_state.get(), signal.get()}},
      {"BAD_SAMPLING_RATE", 1, {no_rate.get(), signal.get()}},
      {"BAD_STATES", 1, {short_rectlow.get(), signal.get()}},
      {"BAD_STATES", 1, {no_adapt.get(), signal.get()}},
      {"BAD_STATES", 1, {no_modulation.get(), signal.get()}},
      {"BAD_STATES", 1, {complex_modulation.get(), signal.get()}},
      {"BAND_CANNOT_RUN", 1, {small_pole.get(), signal.get()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The label selects the expected message. Several rows share a label because different defects
    // must lead to the same text.
    test_support::expect_refused(chain_, c.nlhs, c.args,
                                 test_support::expected_text("Morva_chain", c.label));
  }
}

}  // namespace
