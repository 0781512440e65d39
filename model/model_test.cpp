// The streaming library: every stage in pieces against one call, against the plug-in files called
// through our host runtime, its refusals, and objects in threads.
#include "model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "case_file.h"
#include "runtime.h"
#include "test_signals.h"
#include "threaded.h"

namespace {

using test_support::random_pieces;
using test_support::random_signal;
using test_support::same_bits;

using case_file::Case;

using host::Array;

// Quiet, so arithmetic on it yields NaN again without raising a floating-point exception. It
// compares unequal even to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The rate comes first, then the lowest, base and highest frequency, all in hertz. The top of 7000
// stays below half the rate, 8000. The density, order and bandwidth factor are left at Design's
// defaults.
const model::Design kDesign{16000, 100, 1000, 7000};

// Real and imaginary parts in separate planes, a sample's bands side by side: band k of sample n
// is at k + n * bands. With 30 bands, band 2 of sample 3 is at 92.
struct BankOutput {
  std::vector<double> re, im;
};

// Runs the signal through the analyzer in consecutive pieces and joins the outputs. It does not
// reset the analyzer, so a second call continues from where the first stopped. The pieces must not
// add up to more than the signal; if they add up to less, the rest of the output stays zero.
BankOutput analyze_in_pieces(model::Analyzer& analyzer, const std::vector<double>& signal,
                             const std::vector<size_t>& pieces) {
  BankOutput out{std::vector<double>(analyzer.bands() * signal.size()),
                 std::vector<double>(analyzer.bands() * signal.size())};
  size_t at = 0;
  for (size_t n : pieces) {
    // Each sample fills one value per band, so the output offset is the sample offset times the
    // bands: with 30 bands, a piece from sample 128 starts at value 3840.
    analyzer.process(signal.data() + at, n, out.re.data() + at * analyzer.bands(),
                     out.im.data() + at * analyzer.bands());
    at += n;
  }
  return out;
}

// 5000 samples are 39 times 128 and 8 more, so the pieces cannot all be multiples of 128: the
// remainder has to go somewhere for the outputs to match.
TEST(Pieces, AnalyzerInMultiplesOf128GivesTheBitsOfOneCall) {
  const std::vector<double> signal = random_signal(5000, 1);
  model::Analyzer whole(kDesign), split(kDesign);
  const BankOutput expected = analyze_in_pieces(whole, signal, {signal.size()});
  const BankOutput actual = analyze_in_pieces(split, signal, random_pieces(signal.size(), 2, 128));
  EXPECT_TRUE(same_bits(actual.re, expected.re));
  EXPECT_TRUE(same_bits(actual.im, expected.im));
  // Equal outputs alone would not show that the next block starts alike, so the filter states left
  // behind are compared too.
  EXPECT_TRUE(same_bits(split.state_re(), whole.state_re()));
  EXPECT_TRUE(same_bits(split.state_im(), whole.state_im()));
  // After a reset the used analyzer must repeat the run of a new one; a state left over from the
  // pieces would change the first samples.
  split.reset();
  EXPECT_TRUE(same_bits(analyze_in_pieces(split, signal, {signal.size()}).re, expected.re));
}

// Pieces into the columns of a wider array, as into a numpy array of shape (bands, stride): the
// bits of process() over the whole signal, and nothing written past each row's samples.
TEST(Pieces, AnalyzerIntoRowsGivesTheBitsOfProcess) {
  const std::vector<double> signal = random_signal(5000, 7);
  model::Analyzer planes(kDesign), rows(kDesign);
  const BankOutput expected = analyze_in_pieces(planes, signal, {signal.size()});
  // Three spare columns per row: band k starts at k * 5003, and its columns 5000 to 5002 must keep
  // their filler.
  const size_t bands = rows.bands(), stride = signal.size() + 3;
  // Both parts are nonzero and exact in binary, so a stray write of zeros shows and the comparison
  // with == needs no tolerance.
  const std::complex<double> unwritten(-123.25, 7.5);
  std::vector<std::complex<double>> out(bands * stride, unwritten);
  size_t at = 0;
  for (size_t n : random_pieces(signal.size(), 8, 128)) {
    // Only the column moves from piece to piece; the stride stays that of the full array, which is
    // how each band's samples end up in one unbroken row.
    rows.process_rows(signal.data() + at, n, out.data() + at, stride);
    at += n;
  }
  for (size_t k = 0; k < bands; ++k) {
    for (size_t n = 0; n < stride; ++n) {
      const std::complex<double> v = out[k * stride + n];
      if (n >= signal.size()) {
        ASSERT_EQ(v, unwritten) << "band " << k << ", past the samples at " << n;
        continue;
      }
      // The two layouts are transposes of each other: row form has band k's sample n at k * stride
      // + n, process() has it at k + n * bands.
      const double re = expected.re[k + n * bands], im = expected.im[k + n * bands];
      // memcmp tells 0.0 from -0.0 and accepts equal NaNs, where == would do neither.
      ASSERT_EQ(std::memcmp(&v, &re, sizeof re), 0) << "band " << k << ", sample " << n;
      // The standard lays out a std::complex<double> as two doubles, real then imaginary, so the
      // second double is the imaginary part.
      ASSERT_EQ(std::memcmp(reinterpret_cast<const double*>(&v) + 1, &im, sizeof im), 0)
          << "band " << k << ", sample " << n;
    }
  }
  EXPECT_TRUE(same_bits(rows.state_re(), planes.state_re()));
  EXPECT_TRUE(same_bits(rows.state_im(), planes.state_im()));
}

// The expected rows come from the kernels called directly on the whole signal. Both stages read
// the same raw signal here, not one the other's output, so a difference points to one stage.
TEST(Pieces, RectifierAndAdaptationGiveTheBitsOfOneKernelCall) {
  std::vector<double> signal = random_signal(4000, 3);
  // One NaN in the middle checks that the stages treat it, and the samples after it, as the
  // kernels do wherever the pieces are cut.
  signal[1234] = kNaN;
  // The kernels are called with a float rate. 22050 is exact in float, as is the threshold 0.25,
  // so nothing is lost between the double and float arguments of the two sides.
  const float fs = 22050;
  for (double& v : signal) v = v * 3;  // above 1, so adapt's loops work hard
  std::vector<double> rect_expected(signal.size()), adapt_expected(signal.size());
  Rectlow(signal.data(), rect_expected.data(), uint32_t(signal.size()), fs, 0.25f);
  NrglState record;
  // The record carries the adaptation's state and has to be set up before Nrgl runs on it.
  NrglInit(&record, kDefaultTaus, fs, kDefaultCutoff);
  Nrgl(&record, signal.data(), adapt_expected.data(), int32_t(signal.size()), 1, 1);

  // No multiple is asked of the pieces here, unlike for the analyzer: these two stages must give
  // the same bits for cuts at any sample.
  for (unsigned seed : {4u, 5u, 6u}) {
    model::Rectifier rectifier(fs, 0.25);
    model::Adaptation adaptation(fs);
    std::vector<double> rect(signal.size()), adapted(signal.size());
    size_t at = 0;
    for (size_t n : random_pieces(signal.size(), seed)) {
      rectifier.process(signal.data() + at, rect.data() + at, n);
      adaptation.process(signal.data() + at, adapted.data() + at, n);
      at += n;
    }
    EXPECT_TRUE(same_bits(rect, rect_expected)) << seed;
    EXPECT_TRUE(same_bits(adapted, adapt_expected)) << seed;
    // The second run, in one call after a reset, must match as well: it shows that reset() clears
    // what the pieces left behind.
    rectifier.reset();
    adaptation.reset();
    rectifier.process(signal.data(), rect.data(), signal.size());
    adaptation.process(signal.data(), adapted.data(), signal.size());
    EXPECT_TRUE(same_bits(rect, rect_expected));
    EXPECT_TRUE(same_bits(adapted, adapt_expected));
  }
}

// One plane per stage of the chain, each laid out as BankOutput's planes are, with a sample's
// bands side by side.
struct Stages {
  std::vector<double> envelope, rectified, adapted;
};

// Does for a whole chain what analyze_in_pieces does for an analyzer, under the same rules: no
// reset, so tests can call it twice to continue a run, and any samples the pieces leave out stay
// zero in the result.
template <class AnyChain>
Stages chain_in_pieces(AnyChain& chain, const std::vector<double>& signal,
                       const std::vector<size_t>& pieces) {
  const size_t values = chain.bands() * signal.size();
  Stages s{std::vector<double>(values), std::vector<double>(values), std::vector<double>(values)};
  size_t at = 0;
  for (size_t n : pieces) {
    // The same index serves all three outputs, since each stage gives one value per band and
    // sample.
    const size_t i = at * chain.bands();
    chain.process(signal.data() + at, n, s.envelope.data() + i, s.rectified.data() + i,
                  s.adapted.data() + i);
    at += n;
  }
  return s;
}

// The chain against its stages composed by hand: the analyzer, then each band alone through a
// Rectifier and an Adaptation.
TEST(Pieces, ChainIsItsStagesComposedAndGivesTheBitsOfOneCall) {
  const std::vector<double> signal = random_signal(6000, 7);
  model::Analyzer analyzer(kDesign);
  const size_t bands = analyzer.bands(), samples = signal.size();
  const BankOutput bank = analyze_in_pieces(analyzer, signal, {samples});
  Stages expected{std::vector<double>(bands * samples), std::vector<double>(bands * samples),
                  std::vector<double>(bands * samples)};
  // The single stages take consecutive samples of one band, while the bank's output has the bands
  // interleaved, so each band is gathered into a row, run, and scattered back.
  for (size_t k = 0; k < bands; ++k) {
    std::vector<double> re(samples), rect(samples), adapted(samples);
    for (size_t n = 0; n < samples; ++n) {
      const size_t i = k + n * bands;
      // The rectifier is fed the real part of the band; the envelope is a separate output that
      // goes into no later stage.
      re[n] = bank.re[i];
      // Written out with sqrt instead of std::hypot, which may round differently: the test
      // compares bits, so the order and kind of the operations matter.
      expected.envelope[i] = std::sqrt(bank.re[i] * bank.re[i] + bank.im[i] * bank.im[i]);
    }
    // A new object for each band, so that no state passes from one band to the next. The
    // adaptation then reads the rectified row, not the filter output.
    model::Rectifier(kDesign.fsample).process(re.data(), rect.data(), samples);
    model::Adaptation(kDesign.fsample).process(rect.data(), adapted.data(), samples);
    for (size_t n = 0; n < samples; ++n) {
      expected.rectified[k + n * bands] = rect[n];
      expected.adapted[k + n * bands] = adapted[n];
    }
  }
  for (unsigned seed : {8u, 9u}) {
    model::Chain chain(kDesign);
    const Stages actual = chain_in_pieces(chain, signal, random_pieces(samples, seed, 128));
    EXPECT_TRUE(same_bits(actual.envelope, expected.envelope));
    EXPECT_TRUE(same_bits(actual.rectified, expected.rectified));
    EXPECT_TRUE(same_bits(actual.adapted, expected.adapted));
    // One call on the reset chain checks the adapted output only; as the last stage, it depends on
    // the filter and the rectifier before it.
    chain.reset();
    EXPECT_TRUE(same_bits(chain_in_pieces(chain, signal, {samples}).adapted, expected.adapted));
  }
}

// A chain stopped after a piece and resumed elsewhere from its states (one made from the same bank
// as given, and its own design's rate) goes on with the bits of the uninterrupted run; states of
// other sizes are refused.
TEST(Pieces, ChainResumedFromItsStatesGivesTheBitsOfOneRun) {
  const std::vector<double> signal = random_signal(3000, 21);
  model::Chain whole(kDesign), first(kDesign);
  const Stages expected = chain_in_pieces(whole, signal, {signal.size()});
  // 1280 is ten times 128, so the cut falls where the analyzer's pieces may be cut without
  // changing its bits.
  const size_t bands = whole.bands(), head = 1280;
  const Stages started =
      chain_in_pieces(first, std::vector<double>(signal.begin(), signal.begin() + head), {head});
  // Takes over the finished filters, so that the resumed chain runs them without designing
  // anything.
  model::Bank bank{first.analyzer().order(), first.analyzer().coef_re(), first.analyzer().coef_im(),
                   first.analyzer().normalization_factors()};
  // A Bank holds filters but no sampling rate, and the rectifier and adaptation need one, so it is
  // given separately.
  model::Chain resumed(bank, kDesign.fsample);
  // Has to come before the first samples: the resumed chain would otherwise start from its initial
  // states and differ from the first sample on.
  resumed.set_states(first.states());
  const Stages rest = chain_in_pieces(
      resumed, std::vector<double>(signal.begin() + head, signal.end()), {signal.size() - head});
  std::vector<double> adapted = started.adapted;
  // Appending is enough because the samples are the outer order: all bands of sample 1279 are
  // followed by all bands of sample 1280.
  adapted.insert(adapted.end(), rest.adapted.begin(), rest.adapted.end());
  EXPECT_TRUE(same_bits(adapted, expected.adapted));
  EXPECT_TRUE(same_bits(resumed.states().rectlow_last, whole.states().rectlow_last));
  EXPECT_TRUE(same_bits(resumed.states().filter_re, whole.states().filter_re));

  model::ChainStates wrong = whole.states();
  // One record fewer than there are bands, with the other states left at their right sizes, so the
  // refusal can only come from this one.
  wrong.adapt.resize(bands - 1);
  EXPECT_THROW(resumed.set_states(wrong), std::invalid_argument);
}

// Pieces into the columns of wider arrays, and one call whose outputs pass the caches (written
// with streaming stores): the bits of process(), and nothing written past each row's samples.
TEST(Pieces, ChainIntoRowsGivesTheBitsOfProcess) {
  const std::vector<double> signal = random_signal(20000, 12);
  const double unwritten = -123.25;
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "one call" : "pieces");
    model::Chain planes(kDesign), rows(kDesign);
    // In one call each band's row takes 20000 doubles, 160 kB per stage; the run in pieces uses
    // only the first 5000 samples.
    const size_t bands = rows.bands(), samples = whole ? signal.size() : 5000, stride = samples + 3;
    const std::vector<double> part(signal.begin(), signal.begin() + samples);
    const Stages expected = chain_in_pieces(planes, part, {samples});
    Stages actual{std::vector<double>(bands * stride, unwritten),
                  std::vector<double>(bands * stride, unwritten),
                  std::vector<double>(bands * stride, unwritten)};
    size_t at = 0;
    // The single call must pass all samples at once: cutting them up would make each call's output
    // small again and miss the case this pass is for.
    for (size_t n : whole ? std::vector<size_t>{samples} : random_pieces(samples, 13, 128)) {
      rows.process_rows(part.data() + at, n, actual.envelope.data() + at,
                        actual.rectified.data() + at, actual.adapted.data() + at, stride);
      at += n;
    }
    // Pairs what was written in rows with what process() gave, so that one loop checks all three
    // stages.
    const std::vector<double>* pairs[3][2] = {{&actual.envelope, &expected.envelope},
                                              {&actual.rectified, &expected.rectified},
                                              {&actual.adapted, &expected.adapted}};
    for (const auto& pair : pairs) {
      const std::vector<double>& got = *pair[0];
      const std::vector<double>& want = *pair[1];
      for (size_t k = 0; k < bands; ++k) {
        for (size_t n = 0; n < stride; ++n) {
          const double v = got[k * stride + n];
          // Past the samples the expected value is the filler, so one comparison covers both the
          // results and the columns that must stay untouched.
          const double w = n < samples ? want[k + n * bands] : unwritten;
          ASSERT_EQ(std::memcmp(&v, &w, sizeof v), 0) << "band " << k << ", column " << n;
        }
      }
    }
  }
}

// A stage stopped part way and its state handed to a fresh one with the same arguments: the
// fresh one continues with the bits of the uninterrupted run, at a split of any length.
TEST(Resume, StatesHandedToAFreshStageContinueTheRun) {
  const std::vector<double> signal = random_signal(3000, 14);
  // 1001 is odd and no multiple of 128, so the hand-over falls at an arbitrary sample.
  const size_t split = 1001, rest = signal.size() - split;
  std::vector<double> expected(signal.size()), resumed(rest);
  for (const bool adaptation : {false, true}) {
    SCOPED_TRACE(adaptation ? "Adaptation" : "Rectifier");
    // Both kinds of stage are built on each pass, though the pass runs just one of them.
    model::Rectifier rectifier(16000, 0.25), fresh_rectifier(16000, 0.25);
    model::Adaptation adapter(16000), fresh_adapter(16000);
    if (adaptation) {
      adapter.process(signal.data(), expected.data(), split);
      // The state has to be taken here, before the first adapter goes on: after the next call it
      // would be the state at the end of the signal.
      fresh_adapter.set_state(adapter.state());
      adapter.process(signal.data() + split, expected.data() + split, rest);
      fresh_adapter.process(signal.data() + split, resumed.data(), rest);
    } else {
      rectifier.process(signal.data(), expected.data(), split);
      fresh_rectifier.set_state(rectifier.state());
      rectifier.process(signal.data() + split, expected.data() + split, rest);
      fresh_rectifier.process(signal.data() + split, resumed.data(), rest);
    }
    // The first stage wrote the whole run into expected, in two calls without a break in its
    // state; only the part after the split is compared.
    EXPECT_TRUE(same_bits(resumed, std::vector<double>(expected.begin() + split, expected.end())));
  }
  model::Chain chain(kDesign), fresh(kDesign);
  // Run only for the states it leaves: the piece covers the first 1001 samples and the output is
  // dropped.
  chain_in_pieces(chain, signal, {split});
  // Must come before the chain processes the remainder, which moves its states on. Both sides then
  // start from the same states at sample 1001, so the comparison does not rest on that cut being a
  // multiple of 128.
  fresh.set_states(chain.states());
  const std::vector<double> remainder(signal.begin() + split, signal.end());
  const Stages want = chain_in_pieces(chain, remainder, {rest});
  const Stages got = chain_in_pieces(fresh, remainder, {rest});
  EXPECT_TRUE(same_bits(got.envelope, want.envelope));
  EXPECT_TRUE(same_bits(got.rectified, want.rectified));
  EXPECT_TRUE(same_bits(got.adapted, want.adapted));
  model::ChainStates wrong = chain.states();
  wrong.adapt.pop_back();
  EXPECT_THROW(fresh.set_states(wrong), std::invalid_argument);
}

// Groups of bands in threads of their own give every band the bits of one chain, for any number
// of threads (more than there are sets of eight bands too) and pieces of any length.
TEST(Threads, AChainOverItsBandsInThreadsGivesTheBitsOfOneChain) {
  const std::vector<double> signal = random_signal(9000, 21);
  model::Chain serial(kDesign);
  const size_t bands = serial.bands(), samples = signal.size();
  // Rows of each stage, numpy's layout: band k's sample n at k * samples + n.
  std::vector<double> expected(3 * bands * samples), actual(expected.size());
  // One array holds the three stages one after another, each of bands * samples values, so the
  // rectified rows start at bands * samples and the adapted ones at twice that.
  serial.process_rows(signal.data(), samples, &expected[0], &expected[bands * samples],
                      &expected[2 * bands * samples], samples);
  // From one thread to far more than there can be groups; 3 and 7 also give counts that need not
  // divide the groups evenly.
  for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE(threads);
    model::ThreadedChain chain(kDesign, threads);
    // At most one thread per eight bands, rounded up: 30 bands make (30 + 7) / 8 = 4 groups, so 64
    // threads asked for become 4, while 3 stay 3.
    EXPECT_EQ(chain.threads(), std::min(threads, (bands + 7) / 8));
    EXPECT_EQ(chain.analyzer().center_frequencies_hz(), serial.analyzer().center_frequencies_hz());
    for (const uint64_t seed : {22u, 23u}) {
      size_t at = 0;
      for (size_t n : random_pieces(samples, seed, 128)) {
        chain.process_rows(signal.data() + at, n, &actual[at], &actual[bands * samples + at],
                           &actual[2 * bands * samples + at], samples);
        at += n;
      }
      EXPECT_TRUE(same_bits(actual, expected));
      // The serial chain has run the whole signal once and is not reset, so its states are those
      // at the end, as the threaded chain's must be, in the same order of bands.
      const model::ChainStates got = chain.states(), want = serial.states();
      EXPECT_TRUE(same_bits(got.filter_re, want.filter_re));
      EXPECT_TRUE(same_bits(got.filter_im, want.filter_im));
      EXPECT_TRUE(same_bits(got.rectlow_last, want.rectlow_last));
      // The records are compared byte by byte, so even values that compare equal but differ in
      // bits would fail.
      EXPECT_EQ(std::memcmp(got.adapt.data(), want.adapt.data(),
                            want.adapt.size() * sizeof want.adapt[0]),
                0);
      // The second seed starts from the initial states again; without this its output would
      // continue the first run and differ.
      chain.reset();
    }
    // Rows past the samples untouched, and states handed over: a fresh chain given another's
    // continues with its bits.
    const size_t stride = signal.size() + 3;
    // Both arrays start as zeros, so the spare columns match only if the two chains leave the same
    // values there.
    std::vector<double> want(3 * bands * stride), got(want.size());
    model::Chain rows(kDesign);
    rows.process_rows(signal.data(), signal.size(), &want[0], &want[bands * stride],
                      &want[2 * bands * stride], stride);
    model::ThreadedChain first(kDesign, threads), resumed(kDesign, threads);
    // 4096 is 32 times 128, a cut that the analyzer's blocks allow.
    const size_t split = 4096;
    first.process_rows(signal.data(), split, &got[0], &got[bands * stride],
                       &got[2 * bands * stride], stride);
    resumed.set_states(first.states());
    // Writes on from column 4096 of the same rows, so got is put together from two chains and can
    // be compared with the single run as a whole.
    resumed.process_rows(signal.data() + split, signal.size() - split, &got[split],
                         &got[bands * stride + split], &got[2 * bands * stride + split], stride);
    EXPECT_TRUE(same_bits(got, want));
    model::ChainStates wrong = first.states();
    wrong.rectlow_last.pop_back();
    EXPECT_THROW(resumed.set_states(wrong), std::invalid_argument);
  }
}

TEST(Threads, ChainsInThreadsGiveTheSerialResults) {
  const std::vector<double> a = random_signal(20000, 10), b = random_signal(20000, 11);
  // Differs from kDesign in rate, range, density, order and bandwidth, so that any table or state
  // the two chains shared by mistake would change the bits of at least one.
  const model::Design other{44100, 50, 500, 15000, 2, 6, 1.5};
  model::Chain serial_a(kDesign), serial_b(other);
  const Stages expected_a = chain_in_pieces(serial_a, a, {a.size()});
  const Stages expected_b = chain_in_pieces(serial_b, b, {b.size()});
  Stages actual_a, actual_b;
  // Each thread builds its own chain, so the design is computed in the threads too. They share
  // only signals that are read, and each writes its own Stages.
  std::thread first([&] {
    model::Chain chain(kDesign);
    actual_a = chain_in_pieces(chain, a, random_pieces(a.size(), 12, 128));
  });
  std::thread second([&] {
    model::Chain chain(other);
    actual_b = chain_in_pieces(chain, b, random_pieces(b.size(), 13, 128));
  });
  // The results may be read only after both joins; before that the threads may still be assigning
  // them.
  first.join();
  second.join();
  EXPECT_TRUE(same_bits(actual_a.adapted, expected_a.adapted));
  EXPECT_TRUE(same_bits(actual_a.envelope, expected_a.envelope));
  EXPECT_TRUE(same_bits(actual_b.adapted, expected_b.adapted));
  EXPECT_TRUE(same_bits(actual_b.envelope, expected_b.envelope));
}

TEST(Design, RefusesWhatMorvaNewRefusesAndWhatMorvaRunCannotRun) {
  using Fault = model::DesignError::Fault;
  // The fault for each of Morva_new's messages, by its label.
  const std::map<std::string, Fault> faults = {
      {"BAD_SAMPLING_RATE", Fault::kSamplingRate},
      {"BAD_FREQUENCIES", Fault::kFrequencies},
      {"BAD_DENSITY", Fault::kBandsPerErb},
      {"BAD_ORDER", Fault::kGammaOrder},
      {"BAD_BANDWIDTH_FACTOR", Fault::kBandwidthFactor},
      {"TOO_MANY_BANDS", Fault::kTooManyBands},
      {"NOT_FINITE", Fault::kNotFinite},
      {"NO_GAIN", Fault::kNoGain},
      {"POLE_TOO_SMALL", Fault::kPoleTooSmall},
  };
  // The shared table of refused designs, a case per message label; the arguments left out take
  // Morva_new's defaults, as Design's do.
  size_t refused = 0;
  // The file holds other cases of Morva_new as well; those not named as refused are skipped.
  for (const Case& c : case_file::read_cases(CASE_DIR, "Morva_new")) {
    if (c.name.rfind("refused_", 0) != 0) continue;
    // "refused_" has eight characters, so the label is what follows: "refused_BAD_ORDER" gives
    // "BAD_ORDER". at() throws on a label missing from the map, so a new message cannot pass
    // unnoticed.
    const Fault fault = faults.at(c.name.substr(8));
    for (const auto& [what, call] : c.values) {
      model::Design design;
      // In the order of Morva_new's arguments, so that a call's i-th number goes to the i-th
      // field. A call of three numbers sets the rate, f_low and f_base and leaves the rest at
      // their defaults. More than seven would run past this table.
      double* const fields[] = {&design.fsample,         &design.f_low,         &design.f_base,
                                &design.f_high,          &design.bands_per_erb, &design.gamma_order,
                                &design.bandwidth_factor};
      for (size_t i = 0; i < call.re.size(); ++i) *fields[i] = call.re[i];
      try {
        model::Analyzer analyzer(design);
        // Reached only if the constructor did not throw. The test goes on, so one run reports
        // every design wrongly accepted.
        ADD_FAILURE() << "accepted: " << c.name << " " << what;
      } catch (const model::DesignError& e) {
        EXPECT_EQ(e.fault, fault) << c.name << " " << what << ": " << e.what();
      }
      ++refused;
    }
  }
  // Without this, an empty table or a changed prefix would let the test pass with nothing checked.
  EXPECT_GT(refused, 0u);
}

// Where each stage stops being finite, and what an input refused for it is told: the tool and the
// Python module word their refusals from these.
TEST(Overflow, TheFirstValueThatIsNotFiniteAndTheReasonForEachStage) {
  // Negative zero and 1e308 are finite and must be passed over, so the first hit is the NaN at
  // index 3.
  const double values[] = {1, -0.0, 1e308, kNaN, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(model::first_not_finite(values, 5), 3u);
  // With no such value among the first three, the count itself comes back, which is no valid
  // index: callers have to compare it with the count.
  EXPECT_EQ(model::first_not_finite(values, 3), 3u);
  // The index is relative to the pointer given, so the infinity is at 0 here and not at 4.
  EXPECT_EQ(model::first_not_finite(values + 4, 1), 0u);
  // The stages are numbered in the order of the chain: 0 the filterbank, 1 rectlow, 2 adapt. The
  // time is in seconds, printed with six decimals.
  EXPECT_EQ(model::overflow_reason(0, 0.5),
            "the filterbank's output overflows double precision at 0.500000 s: the input is too "
            "large for the model (lower its level)");
  EXPECT_EQ(model::overflow_reason(1, 1.25),
            "the rectlow stage overflows double precision at 1.250000 s: the input is too large "
            "for the model (lower its level)");
  EXPECT_EQ(model::overflow_reason(2, 0),
            "adapt overflows its single precision at 0.000000 s: the input is too large for the "
            "model (lower its level)");
}

// The default top band is 8 kHz or 0.45 times the rate; a range in order that it cannot reach
// says which rate would do, and every other fault is left to the design.
TEST(Design, TheDefaultTopOrTheRateItNeeds) {
  using Fault = model::DesignError::Fault;
  // Hides case_file's Case inside this test. An f_high of 0 in the design asks for the default
  // top; in the expected field it marks a case that must be refused.
  struct Case {
    model::Design design;
    double f_high;   // filled in, where accepted
    Fault fault;     // where refused
    double rate_hz;  // for kRateTooLow
  };
  // 0.45 * 48000 is 21600, so 8000 holds; 0.45 * 16000 is 7200. A base of 1000 needs 1000 / 0.45 =
  // 2222.2, hence 2223, and 7999 needs 17775.6, hence 17776. A base of 9000 is above 8000 at any
  // rate, so no rate is named.
  const Case cases[] = {
      {{48000, 100, 1000, 0}, 8000, {}, 0},
      {{16000, 100, 1000, 0}, 7200, {}, 0},
      {{16000, 100, 1000, 5000}, 5000, {}, 0},  // given, kept
      {{16000, 1000, 100, 0}, 7200, {}, 0},     // out of order: the design's fault
      {{2000, 100, 1000, 0}, 0, Fault::kRateTooLow, 2223},
      {{8000, 100, 7999, 0}, 0, Fault::kRateTooLow, 17776},
      {{48000, 100, 9000, 0}, 0, Fault::kBaseAboveDefaultTop, 0},
  };
  for (const Case& c : cases) {
    try {
      const model::Design d = model::with_default_top(c.design);
      // Also catches a refusal that did not happen: such a case expects 0, which the filled-in top
      // does not equal.
      EXPECT_EQ(c.f_high, d.f_high) << c.design.fsample << " " << c.design.f_base;
    } catch (const model::DesignError& e) {
      EXPECT_EQ(c.f_high, 0) << e.what();
      EXPECT_EQ(e.fault, c.fault) << e.what();
      EXPECT_EQ(e.rate_hz, c.rate_hz) << e.what();
      // A rate that is named must suffice: at 2223 the default top is 1000.35, above the base of
      // 1000. With no rate named, both sides are false.
      EXPECT_EQ(model::default_f_high(e.rate_hz) >= c.design.f_base, e.rate_hz > 0);
      // One hertz less must not do, so the rate is the smallest whole one: 2222 gives 999.9, below
      // 1000.
      EXPECT_LT(model::default_f_high(e.rate_hz - 1), c.design.f_base);
    }
  }
}

// A bank given as a design's own filters is that design, and states set from another analyzer
// carry on where it stopped.
TEST(Bank, GivenFiltersAndSetStatesContinueADesignedAnalyzer) {
  const std::vector<double> signal = random_signal(3000, 20);
  model::Analyzer designed(kDesign);
  model::Analyzer bank(model::Bank{designed.order(), designed.coef_re(), designed.coef_im(),
                                   designed.normalization_factors()});
  EXPECT_EQ(bank.bands(), designed.bands());
  // A Bank is given as coefficients alone, without frequencies, so the list is empty and not
  // computed back from the poles.
  EXPECT_TRUE(bank.center_frequencies_hz().empty());
  // Cut after 1000 samples like the run it is compared with. 1000 is no multiple of 128, so both
  // sides have to be split at the same place.
  const BankOutput expected = analyze_in_pieces(designed, signal, {1000, 2000});
  const std::vector<double> start(signal.begin(), signal.begin() + 1000);
  const BankOutput first = analyze_in_pieces(bank, start, {start.size()});
  model::Analyzer resumed(model::Bank{designed.order(), designed.coef_re(), designed.coef_im(),
                                      designed.normalization_factors()});
  // Bare pointers carry no sizes: each must lead to bands * order values, which holds here because
  // both analyzers have the same filters.
  resumed.set_states(bank.state_re().data(), bank.state_im().data());
  const std::vector<double> rest(signal.begin() + 1000, signal.end());
  const BankOutput second = analyze_in_pieces(resumed, rest, {rest.size()});
  // Counts values, not samples: the first 1000 samples of all bands come before the rest in each
  // plane.
  const size_t split = 1000 * designed.bands();
  EXPECT_TRUE(
      same_bits(first.re, std::vector<double>(expected.re.begin(), expected.re.begin() + split)));
  EXPECT_TRUE(
      same_bits(second.re, std::vector<double>(expected.re.begin() + split, expected.re.end())));
  EXPECT_TRUE(
      same_bits(second.im, std::vector<double>(expected.im.begin() + split, expected.im.end())));
  EXPECT_TRUE(same_bits(resumed.state_re(), designed.state_re()));
}

TEST(Bank, RefusesBandsTheTablesCannotRunAndSizesThatDiffer) {
  using Fault = model::DesignError::Fault;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> coef_re, coef_im, norm;
    Fault fault;
    const char* says;
  };
  // Most cases put the fault in band 1 behind a good band 0, so the message must name the band at
  // fault, counted from zero. The last pole has a magnitude of about 0.051, next to about 0.91 for
  // the good one.
  const Case cases[] = {
      {{0.9, 0.5}, {0.1, inf}, {1, 1}, Fault::kNotFinite, "band 1 has a coefficient"},
      {{0.9}, {0.1}, {kNaN}, Fault::kNotFinite, "band 0 has a coefficient or normalization"},
      {{0.9, 0.9}, {0.1, 0.1}, {1, 0}, Fault::kNoGain, "band 1 has a normalization factor"},
      {{0.9, 0.05}, {0.1, 0.01}, {1, 1}, Fault::kPoleTooSmall, "band 1 has a pole too close"},
  };
  for (const Case& c : cases) {
    try {
      model::Analyzer analyzer(model::Bank{4, c.coef_re, c.coef_im, c.norm});
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const model::DesignError& e) {
      EXPECT_EQ(e.fault, c.fault) << e.what();
      // Looks for part of the message only, so the wording after it may change without breaking
      // the test.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // An order of 0 and lists of unequal length belong to no single band; they are refused as
  // invalid arguments.
  EXPECT_THROW(model::Analyzer(model::Bank{0, {0.9}, {0.1}, {1}}), std::invalid_argument);
  EXPECT_THROW(model::Analyzer(model::Bank{4, {0.9}, {0.1, 0.2}, {1}}), std::invalid_argument);
  EXPECT_THROW(model::Analyzer(model::Bank{4, {0.9}, {0.1}, {}}), std::invalid_argument);
}

// --- Against the plug-in files, loaded and called through our host runtime ---

class AgainstPlugins : public ::testing::Test {
 protected:
  // Googletest builds the fixture anew for each test, so every test gets its own plug-in objects
  // and none inherits what another did to them.
  host::Plugin morva_new_{PLUGIN_DIR "/Morva_new.mexa64"};
  host::Plugin morva_run_{PLUGIN_DIR "/Morva_run.mexa64"};
  host::Plugin rectlow_{PLUGIN_DIR "/rectlow.mexa64"};
  host::Plugin adapt_{PLUGIN_DIR "/adapt.mexa64"};

  // Calls the plug-in with all seven arguments given, so none of its defaults come into play, and
  // returns the structure that Morva_run takes as its first argument.
  Array morva_new(const model::Design& d) {
    const Array args[] = {host::scalar(d.fsample),         host::scalar(d.f_low),
                          host::scalar(d.f_base),          host::scalar(d.f_high),
                          host::scalar(d.bands_per_erb),   host::scalar(d.gamma_order),
                          host::scalar(d.bandwidth_factor)};
    // Only pointers to the arrays in args, which therefore have to live until the call returns.
    std::vector<const mxArray*> p;
    for (const Array& a : args) p.push_back(a.get());
    return std::move(morva_new_.call(1, p).values.at(0));
  }

  // One plug-in's one real row result.
  std::vector<double> row_result(host::Plugin& plugin, const std::vector<const mxArray*>& args) {
    // Kept in a local variable so that the array outlives the copy of its values. The length is
    // its number of columns, so the result must be a row.
    const Array out = std::move(plugin.call(1, args).values.at(0));
    return std::vector<double>(mxGetPr(out.get()), mxGetPr(out.get()) + mxGetN(out.get()));
  }
};

// Collects the first value of one named field from each band's element of the structure array. The
// field must exist, and the imaginary part may be asked only of a complex one, as mxGetPi gives
// null for real arrays.
std::vector<double> field_values(const mxArray* filters, size_t bands, const char* name,
                                 bool imaginary = false) {
  std::vector<double> v;
  for (size_t k = 0; k < bands; ++k) {
    const mxArray* a = mxGetField_700(filters, int(k), name);
    v.push_back(imaginary ? mxGetPi(a)[0] : mxGetPr(a)[0]);
  }
  return v;
}

TEST_F(AgainstPlugins, DesignAndBlocksAreMorvaNewAndMorvaRunWithTheStructureCarried) {
  // Besides the common design, one with order 1 and half the bandwidth, and one whose lowest, base
  // and highest frequency are all 60.
  const model::Design designs[] = {kDesign, {44100, 50, 440, 20000, 3, 1, 0.5}, {8000, 60, 60, 60}};
  for (const model::Design& design : designs) {
    SCOPED_TRACE(design.fsample);
    model::Analyzer analyzer(design);
    Array structure = morva_new(design);
    const mxArray* centers = mxGetField_700(structure.get(), 0, "center_frequencies_hz");
    const size_t bands = mxGetN(centers);
    ASSERT_EQ(analyzer.bands(), bands);
    EXPECT_TRUE(same_bits(analyzer.center_frequencies_hz(),
                          std::vector<double>(mxGetPr(centers), mxGetPr(centers) + bands)));
    const mxArray* filters = mxGetField_700(structure.get(), 0, "filters");
    EXPECT_TRUE(same_bits(analyzer.coef_re(), field_values(filters, bands, "coefficient")));
    EXPECT_TRUE(same_bits(analyzer.coef_im(), field_values(filters, bands, "coefficient", true)));
    EXPECT_TRUE(same_bits(analyzer.normalization_factors(),
                          field_values(filters, bands, "normalization_factor")));

    // Blocks of any length, 0 and 1 among them.
    const std::vector<double> signal = random_signal(3000, 14);
    size_t at = 0;
    // The analyzer keeps its state inside, while the plug-in gets its state in the structure
    // passed in and returns it in a new one; both walk through the same blocks.
    for (size_t n : random_pieces(signal.size(), 15)) {
      const Array block =
          host::row(std::vector<double>(signal.begin() + at, signal.begin() + at + n));
      host::Results r = morva_run_.call(2, {structure.get(), block.get()});
      std::vector<double> re(bands * n), im(bands * n);
      analyzer.process(signal.data() + at, n, re.data(), im.data());
      const mxArray* out = r.values[0].get();
      EXPECT_TRUE(same_bits(re, std::vector<double>(mxGetPr(out), mxGetPr(out) + bands * n)));
      // An empty block has no imaginary values to compare, so their pointer is left alone.
      if (n > 0) {
        EXPECT_TRUE(same_bits(im, std::vector<double>(mxGetPi(out), mxGetPi(out) + bands * n)));
      }
      // The returned structure becomes the next call's input; with the old one, each block would
      // start from the initial state. The output array compared above stays in r until the end of
      // the pass.
      structure = std::move(r.values[1]);
      at += n;
    }
    const mxArray* carried = mxGetField_700(structure.get(), 0, "filters");
    for (size_t k = 0; k < bands; ++k) {
      const mxArray* state = mxGetField_700(carried, int(k), "state");
      const size_t order = analyzer.order();
      // Each band has order values in a row, so band 2 of an order 4 bank starts at 8; the byte
      // count is 8 per double.
      EXPECT_EQ(std::memcmp(mxGetPr(state), &analyzer.state_re()[k * order], order * 8), 0);
      EXPECT_EQ(std::memcmp(mxGetPi(state), &analyzer.state_im()[k * order], order * 8), 0);
    }
  }
}

TEST_F(AgainstPlugins, RectifierAndAdaptationAreOneRectlowAndAdaptCall) {
  std::vector<double> signal = random_signal(2500, 16);
  // The offset of 0.5 shifts the signal off zero, so the stages see a lopsided input.
  for (double& v : signal) v = 2 * v + 0.5;
  signal[100] = kNaN;
  const Array in = host::row(signal);
  struct Case {
    double fs, threshold, cutoff;
    std::vector<double> taus_ms;  // empty: the defaults
  };
  // A rate that is not a whole number checks that both sides convert it alike. The other cases
  // take a threshold of zero, above and below, and a cutoff of 0.
  const Case cases[] = {{16000, 0, model::Adaptation::kDefaultLpCutoff, {}},
                        {44100.3, 0.1, 0, {1, 2, 3, 4, 5}},
                        {48000, -0.2, 20, {5, 50, 129, 253, 500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fs);
    const Array fs = host::scalar(c.fs), threshold = host::scalar(c.threshold),
                cutoff = host::scalar(c.cutoff);
    // In the order adapt takes them: signal, rate, cutoff, then the time constants if there are
    // any.
    std::vector<const mxArray*> adapt_args = {in.get(), fs.get(), cutoff.get()};
    std::vector<Array> taus;
    // Stands in where a case gives none. The plug-in then gets three arguments and uses its own
    // defaults, so the comparison also shows that they are these five.
    double taus_ms[kLoops] = {5, 50, 129, 253, 500};
    for (size_t k = 0; k < c.taus_ms.size(); ++k) {
      // taus owns the arrays until the calls at the end of the case, since adapt_args holds only
      // pointers to them.
      taus.push_back(host::scalar(c.taus_ms[k]));
      adapt_args.push_back(taus.back().get());
      taus_ms[k] = c.taus_ms[k];
    }
    model::Rectifier rectifier(c.fs, c.threshold);
    model::Adaptation adaptation(c.fs, c.cutoff, taus_ms);
    std::vector<double> rect(signal.size()), adapted(signal.size());
    size_t at = 0;
    for (size_t n : random_pieces(signal.size(), 17)) {
      rectifier.process(signal.data() + at, rect.data() + at, n);
      adaptation.process(signal.data() + at, adapted.data() + at, n);
      at += n;
    }
    // The plug-ins get the whole signal in one call, against stages that were fed in pieces.
    EXPECT_TRUE(same_bits(rect, row_result(rectlow_, {in.get(), fs.get(), threshold.get()})));
    EXPECT_TRUE(same_bits(adapted, row_result(adapt_, adapt_args)));
  }
}

// What morva saves: Morva_run over the whole signal with Morva_new's structure, then per band
// rectlow(real(OUT(k,:)), fs) and adapt(..., fs), and the envelope from OUT.
TEST_F(AgainstPlugins, ChainIsThePluginsCalledOnTheWholeSignal) {
  const std::vector<double> signal = random_signal(4000, 18);
  const model::Design design{32000, 100, 1000, 8000};
  model::Chain chain(design);
  const Stages stages = chain_in_pieces(chain, signal, random_pieces(signal.size(), 19, 128));
  const size_t bands = chain.bands(), samples = signal.size();

  const Array structure = morva_new(design), in = host::row(signal), fs = host::scalar(32000);
  // Only the output is asked for: the whole signal goes in at once, so no structure has to be
  // carried on.
  const Array out = std::move(morva_run_.call(1, {structure.get(), in.get()}).values[0]);
  const double* re = mxGetPr(out.get());
  const double* im = mxGetPi(out.get());
  for (size_t k = 0; k < bands; ++k) {
    std::vector<double> real_part(samples), envelope(samples), rect(samples), adapted(samples);
    for (size_t n = 0; n < samples; ++n) {
      const size_t i = k + n * bands;
      // The plug-in's output has a column per sample, which in column-major storage is the same k
      // + n * bands as in Stages.
      real_part[n] = re[i];
      envelope[n] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
      rect[n] = stages.rectified[i];
      adapted[n] = stages.adapted[i];
      EXPECT_EQ(std::memcmp(&stages.envelope[i], &envelope[n], 8), 0) << k << " " << n;
    }
    const Array band = host::row(real_part);
    // The threshold is left out, so the plug-in's default has to agree with the one the chain
    // uses.
    const std::vector<double> expected_rect = row_result(rectlow_, {band.get(), fs.get()});
    EXPECT_TRUE(same_bits(rect, expected_rect)) << "band " << k;
    // adapt gets the plug-in's own rectified row and not the chain's, so the expected values come
    // from the plug-ins throughout.
    const Array rect_row = host::row(expected_rect);
    EXPECT_TRUE(same_bits(adapted, row_result(adapt_, {rect_row.get(), fs.get()}))) << k;
  }
}

}  // namespace
