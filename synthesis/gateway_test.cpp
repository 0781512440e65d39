// Morva_synth_new and Morva_synth_run through their built plug-in files: the library's bits for
// the same analyzer and blocks with the structure carried, and every message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "plugin_testing.h"
#include "runtime.h"
#include "synthesis.h"
#include "test_signals.h"

namespace {

using host::Array;
using test_support::pointers;

// Looks the text up by its label in the set named "Morva_synth", which serves both gateways, so
// one table of cases can cover NEW_ and RUN_ messages alike.
std::string message(const std::string& label) {
  return test_support::expected_text("Morva_synth", label);
}

// Serves as a bad DELAY and as the mark of a missing field in field(). NaN equals nothing, itself
// included, so EXPECT_EQ on a missing field fails instead of passing by chance.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Loads the analyzer and synthesizer gateways from their built plug-in files. Nothing passes
// between them but the arrays the tests hand over: Morva_new's structure goes into
// Morva_synth_new, and that result goes into Morva_synth_run with a block.
class MorvaSynth : public test_support::LeakCheckedTest {
 protected:
  // Asks for one result and moves it out of the temporary result list. at(0) throws if the list is
  // empty, so a call that yields no value cannot go unnoticed.
  Array call_one(host::Plugin& plugin, const std::vector<const mxArray*>& args) {
    return std::move(plugin.call(1, args).values.at(0));
  }
  // The first four numbers must stay those of the model::Design in the bit-for-bit test, which
  // compares this structure's synthesizer with the library's for the same bank.
  Array analyzer(double bands_per_erb = 1) {
    std::vector<Array> args;
    for (double v : {16000.0, 100.0, 1000.0, 7000.0, bands_per_erb})
      args.push_back(host::scalar(v));
    return call_one(morva_new_, pointers(args));
  }
  host::Plugin morva_new_{PLUGIN_DIR "/Morva_new.mexa64"};
  host::Plugin morva_run_{PLUGIN_DIR "/Morva_run.mexa64"};
  host::Plugin synth_new_{PLUGIN_DIR "/Morva_synth_new.mexa64"};
  host::Plugin synth_run_{PLUGIN_DIR "/Morva_synth_run.mexa64"};
};

// Reads the first value of one field of element i. A missing field gives NaN, while a missing
// imaginary part gives 0, as the gateways themselves read it.
double field(const mxArray* s, int i, const char* name, bool imaginary = false) {
  const mxArray* value = mxGetField_700(s, i, name);
  if (value == nullptr) return kNaN;
  return imaginary ? (mxGetPi(value) ? mxGetPi(value)[0] : 0.0) : mxGetPr(value)[0];
}

using test_support::same_bits;

TEST_F(MorvaSynth, DesignAndBlocksWithTheStructureCarriedAreTheLibrarysBits) {
  // At 16000 Hz these are 64, 0 and 160 samples. Zero is the edge case in which the delay lines
  // are empty.
  for (const double delay : {0.004, 0.0, 0.01}) {
    SCOPED_TRACE(delay);
    Array a = analyzer();
    Array d = host::scalar(delay);
    Array synth = call_one(synth_new_, {a.get(), d.get()});
    model::Analyzer analyzer(model::Design{16000, 100, 1000, 7000});
    model::Synthesizer expected(analyzer, delay);
    const mxArray* bands = mxGetField_700(synth.get(), 0, "bands");
    // Must stop the test on a mismatch, since the loop below uses the library's band count to
    // index the structure.
    ASSERT_EQ(mxGetNumberOfElements(bands), expected.bands());
    EXPECT_EQ(field(synth.get(), 0, "delay_samples"), expected.delay_samples());
    for (size_t k = 0; k < expected.bands(); ++k) {
      const int i = static_cast<int>(k);
      EXPECT_EQ(field(bands, i, "delay"), expected.delays()[k]);
      EXPECT_TRUE(same_bits(field(bands, i, "gain"), expected.gains()[k])) << k;
      EXPECT_TRUE(same_bits(field(bands, i, "phase_factor"), expected.phase_re()[k])) << k;
      EXPECT_TRUE(same_bits(field(bands, i, "phase_factor", true), expected.phase_im()[k])) << k;
      // The delay line holds one column per sample of the band's own delay, which may be shorter
      // than the overall delay.
      EXPECT_EQ(mxGetN(mxGetField_700(bands, i, "state")), expected.delays()[k]);
    }

    // Blocks of 0, 1, 77, 1000 and the rest, the structures carried, against one library call.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<double> x(3000);
    for (double& v : x) v = value(random);
    const size_t count = analyzer.bands();
    // Bands vary fastest: band k of sample n is at n * count + k. This is the column order of a
    // bands x N matrix, so slices can go to the gateway as they are.
    std::vector<double> re(count * x.size()), im(re.size()), whole(x.size()), pieces;
    analyzer.process(x.data(), x.size(), re.data(), im.data());
    // One pass over all 3000 samples gives the reference that the separate blocks must reproduce.
    expected.process(re.data(), im.data(), x.size(), whole.data());
    size_t at = 0;
    // The last block has 3000 - 1078 = 1922 samples. The sizes cover an empty block, blocks
    // shorter than the overall delay, whose delay lines must keep part of their old content, and
    // blocks longer than it.
    for (const size_t n : {size_t(0), size_t(1), size_t(77), size_t(1000), x.size() - 1078}) {
      // The offsets count whole columns, so they are multiplied by the band count. With at = 78,
      // the block starts at element 78 * count.
      std::vector<double> block_re(re.begin() + at * count, re.begin() + (at + n) * count);
      std::vector<double> block_im(im.begin() + at * count, im.begin() + (at + n) * count);
      Array block = host::complex_matrix(count, n, block_re, block_im);
      // Two results are requested because the second carries the moved delay lines. With one
      // result the gateway returns before it advances them.
      host::Results out = synth_run_.call(2, {synth.get(), block.get()});
      ASSERT_NE(out.values.at(0), nullptr);
      ASSERT_EQ(mxGetN(out.values[0].get()), n);
      pieces.insert(pieces.end(), mxGetPr(out.values[0].get()), mxGetPr(out.values[0].get()) + n);
      // The returned structure replaces the one just used, so the next block continues from its
      // end. Passing the old one again would repeat stale history and break the match from the
      // next block on.
      synth = std::move(out.values.at(1));
      at += n;
    }
    ASSERT_EQ(pieces.size(), whole.size());
    // Compares bits with no tolerance, so a change in the order of the floating-point operations
    // can fail here even if the signal sounds the same.
    EXPECT_TRUE(same_bits(pieces, whole));
  }
}

TEST_F(MorvaSynth, RealStatesAndBandsAreTakenAsComplexWithZeroImaginaryParts) {
  Array a = analyzer();
  Array synth = call_one(synth_new_, {a.get()});
  const mxArray* bands = mxGetField_700(synth.get(), 0, "bands");
  // Real delay lines, as GNU Octave hands complex zeros back.
  for (size_t k = 0; k < mxGetNumberOfElements(bands); ++k) {
    // The length is read before the field is replaced, because the new real line must still match
    // the band's delay or the gateway refuses the structure.
    const size_t d = mxGetN(mxGetField_700(bands, static_cast<int>(k), "state"));
    test_support::set_field(const_cast<mxArray*>(bands), k, "state", host::real_matrix(1, d));
  }
  const size_t count = mxGetNumberOfElements(bands);
  // 200 samples outlast the default delay of 64, so the comparison covers output made from the
  // block as well as from the delay lines.
  std::vector<double> re(count * 200, 0.25);
  Array real_block = host::real_matrix(count, 200, re);
  Array complex_block = host::complex_matrix(count, 200, re, std::vector<double>(re.size(), 0.0));
  // A second synthesizer keeps its complex delay lines. It gets the block with explicit zero
  // imaginary parts, so both the structure and the block differ in form between the two calls.
  Array fresh = call_one(synth_new_, {a.get()});
  Array from_real = call_one(synth_run_, {synth.get(), real_block.get()});
  Array from_complex = call_one(synth_run_, {fresh.get(), complex_block.get()});
  EXPECT_TRUE(test_support::identical(from_real.get(), from_complex.get()));
}

TEST_F(MorvaSynth, EveryMessage) {
  Array a = analyzer();
  Array synth = call_one(synth_new_, {a.get()});
  const size_t count = mxGetNumberOfElements(mxGetField_700(synth.get(), 0, "bands"));
  Array block = host::real_matrix(count, 4);
  Array short_block = host::real_matrix(count - 1, 4);
  Array text = host::text("x");
  // Three ways to miss the delay range: NaN fails both comparisons, -0.001 s is -16 samples, and
  // 66 s is 1056000 samples, above 1048576.
  Array nan = host::scalar(kNaN), negative = host::scalar(-0.001), long_delay = host::scalar(66);
  Array pair = host::row({0.004, 0.004});
  // Analyzers broken one way each.
  Array no_fs = test_support::structure(1, 1, {"type"});
  // The type tag is right, so the refusal has to come from the missing fs and filters.
  test_support::set_field(no_fs.get(), 0, "type", host::text(analyzer_structure::kType));
  // Changes are made on duplicates, because the intact analyzer is still used by other cases.
  Array unstable(mxDuplicateArray(a.get()));
  // A coefficient of exactly 1 lies on the unit circle, the nearest case that is not inside it.
  test_support::set_field(mxGetField_700(unstable.get(), 0, "filters"), 2, "coefficient",
                          host::scalar(1.0));
  Array mixed_order(mxDuplicateArray(a.get()));
  // One band differs in order from band 0, which sets the order for the bank.
  test_support::set_field(mxGetField_700(mixed_order.get(), 0, "filters"), 1, "gamma_order",
                          host::scalar(3));
  Array many = test_support::structure(1, 1, {"type", "fs", "filters"});
  test_support::set_field(many.get(), 0, "type", host::text(analyzer_structure::kType));
  test_support::set_field(many.get(), 0, "fs", host::scalar(16000));
  // One filter above the limit. The elements lack the other filter fields, which does not matter
  // because the count is checked before any band is read.
  test_support::set_field(many.get(), 0, "filters",
                          test_support::structure(1, 2001, {"coefficient"}));
  // Synthesizers broken one way each.
  Array long_state(mxDuplicateArray(synth.get()));
  // Breaks the last band, so the gateway must read through to the end. A line of 1000 samples
  // cannot match a delay of at most 64.
  test_support::set_field(mxGetField_700(long_state.get(), 0, "bands"), count - 1, "state",
                          host::real_matrix(1, 1000));
  Array fractional_delay(mxDuplicateArray(synth.get()));
  test_support::set_field(mxGetField_700(fractional_delay.get(), 0, "bands"), 0, "delay",
                          host::scalar(0.5));

  // The argument pointers are borrowed, so the arrays above must outlive this table. A case should
  // hold one fault, or one whose check comes first: three arguments are refused for their number
  // before the NaNs are looked at.
  const struct {
    host::Plugin* plugin;
    int nlhs;
    std::vector<const mxArray*> args;
    const char* label;
  } cases[] = {
      {&synth_new_, 1, {}, "NEW_USAGE"},
      {&synth_new_, 1, {a.get(), nan.get(), nan.get()}, "NEW_USAGE"},
      {&synth_new_, 2, {a.get()}, "NEW_ONE_RESULT"},
      {&synth_new_, 1, {text.get()}, "NEW_NOT_ANALYZER"},
      {&synth_new_, 1, {no_fs.get()}, "NEW_NOT_ANALYZER"},
      {&synth_new_, 1, {mixed_order.get()}, "NEW_NOT_ANALYZER"},
      {&synth_new_, 1, {a.get(), pair.get()}, "NEW_NOT_SCALAR_DELAY"},
      {&synth_new_, 1, {a.get(), text.get()}, "NEW_NOT_SCALAR_DELAY"},
      {&synth_new_, 1, {a.get(), nan.get()}, "NEW_BAD_DELAY"},
      {&synth_new_, 1, {a.get(), negative.get()}, "NEW_BAD_DELAY"},
      {&synth_new_, 1, {a.get(), long_delay.get()}, "NEW_BAD_DELAY"},
      {&synth_new_, 1, {many.get()}, "NEW_TOO_MANY_BANDS"},
      {&synth_new_, 1, {unstable.get()}, "NEW_UNSTABLE_BAND"},
      {&synth_run_, 1, {synth.get()}, "RUN_NEEDS_TWO_ARGUMENTS"},
      {&synth_run_, 3, {synth.get(), block.get()}, "RUN_ONE_OR_TWO_RESULTS"},
      {&synth_run_, 1, {a.get(), block.get()}, "RUN_NOT_SYNTH"},
      {&synth_run_, 1, {long_state.get(), block.get()}, "RUN_NOT_SYNTH"},
      {&synth_run_, 1, {fractional_delay.get(), block.get()}, "RUN_NOT_SYNTH"},
      {&synth_run_, 1, {synth.get(), short_block.get()}, "RUN_BAD_BANDS"},
      {&synth_run_, 1, {synth.get(), text.get()}, "RUN_BAD_BANDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The label serves as trace and as key to the expected text, so a failing case names itself.
    test_support::expect_refused(*c.plugin, c.nlhs, c.args, message(c.label));
  }
}

}  // namespace
