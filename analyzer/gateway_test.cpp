// Morva_run through its built plug-in file, called as the host calls it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plugin_testing.h"
#include "runtime.h"

namespace {

using host::Array;
using host::Class;

// PLUGIN_DIR must expand to a string literal, because it is joined with the file name at compile
// time.
const char* const kPlugin = PLUGIN_DIR "/Morva_run.mexa64";

// The messages, from the shared case file.
std::string message(const char* label) { return test_support::expected_text("Morva_run", label); }
// These strings live at namespace scope, so the case table further down can hold references to
// them instead of copies.
const std::string kNeedsTwoArguments = message("NEEDS_TWO_ARGUMENTS");
const std::string kOneOrTwoResults = message("ONE_OR_TWO_RESULTS");
const std::string kBadSignal = message("BAD_SIGNAL");
const std::string kSignalTooLong = message("SIGNAL_TOO_LONG");
const std::string kNotAnalyzer = message("NOT_ANALYZER");
const std::string kNotSingleAnalyzer = message("NOT_SINGLE_ANALYZER");
const std::string kBadCenterFrequencies = message("BAD_CENTER_FREQUENCIES");
const std::string kBadFilters = message("BAD_FILTERS");
const std::string kBadFilterSpecification = message("BAD_FILTER_SPECIFICATION");

// A valid analyzer: band k has the pole r e^(i theta) with r from 0.9 up, a factor exactly
// representable in single precision, and non-zero states; the last band's pole is real. An extra
// field in the structure and in every filter element must be carried unchanged.
Array make_analyzer(uint32_t bands, uint32_t order) {
  // Callers rely on the band count staying small: the pole radius grows with k, and the tests'
  // tolerances assume outputs that stay bounded.
  std::vector<double> frequencies;
  std::vector<test_support::FilterBand> filters;
  for (uint32_t k = 0; k < bands; ++k) {
    frequencies.push_back(100.0 * (k + 1));
    // Three bands get radii 0.90, 0.92 and 0.94, all below 1, so each stage's memory decays. A
    // sixth band would reach a radius of about 1, where it no longer does.
    const double r = 0.9 + 0.02 * k;
    // With three bands the angles are 0.05, 0.25 and 0. The zero angle makes the last pole's
    // imaginary part exactly zero, which lets a test replace that coefficient by a real scalar
    // without changing its value.
    const double theta = k + 1 == bands ? 0.0 : 0.05 + 0.2 * k;
    std::vector<double> state_re, state_im;
    for (uint32_t s = 0; s < order; ++s) {
      // Values differ by band and by stage, so states that are swapped or shifted show up. For
      // order 4, band 0 gets real parts 0.01, 0.007, 0.004, 0.001 and imaginary parts -0.002 down
      // to -0.008.
      state_re.push_back(0.01 * (k + 1) - 0.003 * s);
      state_im.push_back(-0.002 * (s + 1) + 0.001 * k);
    }
    // The type text must come out at ten characters, since the gateway refuses nine and eleven.
    // "gammatone" has nine, and k % 10 adds exactly one digit, however many bands there are.
    filters.push_back({host::complex_matrix(1, 1, {r * std::cos(theta)}, {r * std::sin(theta)}),
                       host::complex_matrix(1, order, state_re, state_im), 0.125 * (k + 1),
                       "gammatone" + std::to_string(k % 10)});
  }
  // The state rows carry the order into the structure as their width, so order 0 gives 1x0 rows.
  Array analyzer = test_support::make_analyzer(frequencies, std::move(filters));
  test_support::set_field(analyzer.get(), 0, "label", host::text("carried along"));
  for (uint32_t k = 0; k < bands; ++k)
    test_support::set_field(mxGetField_700(analyzer.get(), 0, "filters"), k, "delay",
                            host::scalar(k));
  // Ownership of the whole structure passes to the caller; pointers got from it, such as the one
  // from filters_of, are valid only while it lives.
  return analyzer;
}

// Gives a borrowed pointer into the analyzer, writable even though the argument is const, so
// setting a field through it changes the analyzer itself. Fetch it again after the "filters" field
// has been replaced.
mxArray* filters_of(const mxArray* analyzer) { return mxGetField_700(analyzer, 0, "filters"); }

// The C++ standard fixes the sequence of mt19937_64 for a given seed, so the same seed gives the
// same signal on every platform. The library's distributions carry no such promise, which is a
// reason to scale the draws by hand.
Array make_signal(uint32_t samples, unsigned seed = 1) {
  std::mt19937_64 random(seed);
  std::vector<double> values;
  // The shift keeps 53 bits, which a double holds exactly. Multiplying by 2^-52 gives [0, 2) and
  // subtracting 1 gives [-1, 1): a shifted draw of 2^52 becomes 1 and then 0.
  for (uint32_t n = 0; n < samples; ++n)
    values.push_back(static_cast<double>(random() >> 11) * 0x1p-52 - 1.0);
  return host::row(values);
}

// The filterbank run as written: one complex product per stage and sample.
struct Reference {
  // This is the host's column-major order for a bands x samples matrix, so the vectors compare
  // element by element with the plug-in's output. With 3 bands, band 1 at sample 2 sits at index
  // 7.
  std::vector<double> out_re, out_im;      // band k, sample n at k + n*bands
  std::vector<double> state_re, state_im;  // band k, stage s at k*order + s
};

// Expects a valid analyzer with at least one filter, since nothing is checked here. Both arguments
// are only read: the states are copied out before the recursion updates them.
Reference run_reference(const mxArray* analyzer, const mxArray* signal) {
  const mxArray* filters = filters_of(analyzer);
  const size_t bands = mxGetNumberOfElements(filters);
  // The first filter's order is used for every band, which holds because a valid bank has the same
  // order throughout.
  const size_t order = static_cast<size_t>(mxGetScalar(mxGetField_700(filters, 0, "gamma_order")));
  const size_t samples = mxGetN(signal);
  Reference ref;
  ref.out_re.resize(bands * samples);
  ref.out_im.resize(bands * samples);
  for (size_t k = 0; k < bands; ++k) {
    const int i = static_cast<int>(k);
    const mxArray* coefficient = mxGetField_700(filters, i, "coefficient");
    const mxArray* state = mxGetField_700(filters, i, "state");
    const double cr = mxGetPr(coefficient)[0];
    // A real coefficient has no imaginary buffer, so mxGetPi gives null and the part counts as
    // zero.
    const double ci = mxGetPi(coefficient) ? mxGetPi(coefficient)[0] : 0.0;
    const double g = mxGetScalar(mxGetField_700(filters, i, "normalization_factor"));
    // yr[s] and yi[s] hold the previous output of stage s. They start from the entry state, and
    // the imaginary parts stay zero if the state is stored as a real row.
    std::vector<double> yr(mxGetPr(state), mxGetPr(state) + order), yi(order, 0.0);
    if (mxGetPi(state)) yi.assign(mxGetPi(state), mxGetPi(state) + order);
    for (size_t n = 0; n < samples; ++n) {
      // The factor scales the input of the first stage, not the output of the last. The two places
      // are not interchangeable once the entry state is non-zero, because the state's contribution
      // must not be scaled.
      double in_re = g * mxGetPr(signal)[n], in_im = 0.0;
      for (size_t s = 0; s < order; ++s) {
        // Each stage adds c times its own previous output to its input. With c = 0.9, factor 0.25,
        // two stages at rest and the signal 1, 0, both stages give 0.25 first; then stage 0 gives
        // 0.225 and stage 1 gives 0.225 + 0.225 = 0.45.
        const double re = in_re + (cr * yr[s] - ci * yi[s]);
        // Uses the old yr[s], so both parts must be computed before either is stored.
        const double im = in_im + (ci * yr[s] + cr * yi[s]);
        // The new value is kept as this stage's state and also becomes the next stage's input
        // within the same sample, so the cascade adds no delay between stages.
        yr[s] = in_re = re;
        yi[s] = in_im = im;
      }
      // After the stage loop in_re and in_im hold the output of the last stage.
      ref.out_re[k + n * bands] = in_re;
      ref.out_im[k + n * bands] = in_im;
    }
    // Appending once per band, in band order, is what puts stage s of band k at k*order + s.
    ref.state_re.insert(ref.state_re.end(), yr.begin(), yr.end());
    ref.state_im.insert(ref.state_im.end(), yi.begin(), yi.end());
  }
  return ref;
}

// A null pointer, as mxGetPi gives for a real array, reads as count zeros. Real and complex
// storage of the same numbers can then be compared alike.
std::vector<double> values(const double* data, size_t count) {
  return data ? std::vector<double>(data, data + count) : std::vector<double>(count, 0.0);
}

// Gives the largest complex magnitude, from which the tests derive an absolute tolerance. The
// imaginary vector must be at least as long as the real one; empty vectors give 0.
double peak_of(const std::vector<double>& re, const std::vector<double>& im) {
  double peak = 0;
  for (size_t i = 0; i < re.size(); ++i) peak = std::max(peak, std::hypot(re[i], im[i]));
  return peak;
}

using test_support::error_of;

// Every test leaves nothing behind once its arrays and results are gone.
class MorvaRun : public test_support::LeakCheckedTest {
 protected:
  // The test framework builds a new fixture for each test, so each test starts with its own
  // plug-in object, while the calls inside one test share it along with anything it keeps between
  // calls.
  host::Plugin plugin_{kPlugin};
};

// A call as the host makes it: nlhs and the arguments, the analyzer and a signal to start with.
struct Call {
  // Argument 0 is the analyzer and argument 1 the signal; the helpers below and the changes in the
  // case table count on that order.
  int nlhs = 2;
  std::vector<Array> args;
  // at() throws once the arguments have been cleared, so a change that empties the list must not
  // use the helpers afterwards.
  mxArray* analyzer() { return args.at(0).get(); }
  // Looked up anew on each use, so it follows a replaced "filters" field.
  mxArray* filters() { return filters_of(analyzer()); }
  // Takes the value over. The cases pass an empty Array to stand for a missing value.
  void set_analyzer_field(const char* name, Array value) {
    test_support::set_field(analyzer(), 0, name, std::move(value));
  }
  void set_filter_field(size_t k, const char* name, Array value) {
    test_support::set_field(filters(), k, name, std::move(value));
  }
};

// Several cases below spell these sizes out, such as a state of 3 or 5 columns, an order of 4 or
// 5, or 2 and 4 frequencies. Changing either constant means adjusting those literals too.
constexpr uint32_t kBands = 3, kOrder = 4;

// Each case starts from a valid call and applies one change. Cases with two faults fix the
// precedence: argument count, result count, signal, analyzer and its type, frequencies, filters as
// a whole, and last the single filter's contents.
TEST_F(MorvaRun, EveryFaultGivesItsMessageInOrderOfPrecedence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto bad_signal = [](Call& c) { c.args[1] = host::real_matrix(2, 1); };
  auto bad_analyzer = [](Call& c) { c.args[0] = host::scalar(1); };
  // Affects filter 0 only, whose order is judged in two steps: a value of the wrong form counts as
  // bad filters, while a real scalar with an unusable value counts as a bad filter specification.
  auto first_order = [](double value) {
    return [value](Call& c) { c.set_filter_field(0, "gamma_order", host::scalar(value)); };
  };
  // Takes a function that makes the value rather than a finished Array, because a std::function
  // needs a callable it can copy, and an Array is handed over by moving it.
  auto in_filter = [](size_t k, const char* name, std::function<Array()> value) {
    return [=](Call& c) { c.set_filter_field(k, name, value()); };
  };
  // The states shrink to 1x0 together with the order, so the widths still agree and the 20 samples
  // of the signal are what makes order 0 unacceptable. With an empty signal the same order is
  // accepted, as a later test shows.
  auto order_zero = [](Call& c) {
    for (size_t k = 0; k < kBands; ++k) {
      c.set_filter_field(k, "gamma_order", host::scalar(0));
      c.set_filter_field(k, "state", host::real_matrix(1, 0));
    }
  };
  struct Case {
    const char* what;
    std::function<void(Call&)> change;
    // A reference, so each row must name a string that outlives the table.
    const std::string& message;
  };
  const Case cases[] = {
      {"no argument", [](Call& c) { c.args.clear(); }, kNeedsTwoArguments},
      {"one argument", [](Call& c) { c.args.pop_back(); }, kNeedsTwoArguments},
      {"three arguments", [](Call& c) { c.args.push_back(host::scalar(1)); }, kNeedsTwoArguments},
      {"three arguments, three results",
       [](Call& c) {
         // Both counts are wrong here, and the argument count must win.
         c.args.push_back(host::scalar(1));
         c.nlhs = 3;
       },
       kNeedsTwoArguments},
      {"three results", [](Call& c) { c.nlhs = 3; }, kOneOrTwoResults},
      {"three results, bad arguments",
       [&](Call& c) {
         // The result count is judged before the contents of either argument.
         c.nlhs = 3;
         bad_signal(c);
         bad_analyzer(c);
       },
       kOneOrTwoResults},

      {"signal as a column", bad_signal, kBadSignal},
      {"signal of two rows", [](Call& c) { c.args[1] = host::real_matrix(2, 3); }, kBadSignal},
      {"signal 0x0", [](Call& c) { c.args[1] = host::real_matrix(0, 0); }, kBadSignal},
      {"complex signal",
       [](Call& c) {
         // The shape is a valid 1x2 row, which leaves the complex storage as the one fault.
         c.args[1] = host::complex_matrix(1, 2, {1, 2}, {0, 1});
       },
       kBadSignal},
      {"sparse signal",
       [](Call& c) {
         c.args[1] = test_support::sparse(1, 3, {1, 0, 2});
       },
       kBadSignal},
      {"single signal", [](Call& c) { c.args[1] = test_support::numeric(Class::Single, 1, 3); },
       kBadSignal},
      {"int16 signal", [](Call& c) { c.args[1] = test_support::numeric(Class::Int16, 1, 3); },
       kBadSignal},
      {"text signal", [](Call& c) { c.args[1] = host::text("abc"); }, kBadSignal},
      {"bad signal, bad analyzer",
       [&](Call& c) {
         // Checks that the signal is judged before the analyzer.
         bad_signal(c);
         bad_analyzer(c);
       },
       kBadSignal},

      {"analyzer not a structure", bad_analyzer, kNotAnalyzer},
      {"analyzer a cell", [](Call& c) { c.args[0] = test_support::cell(1, 1); }, kNotAnalyzer},
      {"analyzer 1x2",
       [](Call& c) {
         // The first element carries the right type, so only the element count is at fault. The
         // 1x0 case below has no element to read a type from, yet gives the same message, so the
         // count is judged before the type.
         c.args[0] = test_support::structure(1, 2, {"type"});
         test_support::set_field(c.analyzer(), 0, "type", host::text("Morva"));
       },
       kNotSingleAnalyzer},
      {"analyzer 1x0", [](Call& c) { c.args[0] = test_support::structure(1, 0, {"type"}); },
       kNotSingleAnalyzer},
      {"type missing", [](Call& c) { test_support::remove_field(c.analyzer(), "type"); },
       kNotAnalyzer},
      {"type numeric", [](Call& c) { c.set_analyzer_field("type", host::scalar(5)); },
       kNotAnalyzer},
      {"type lower case", [](Call& c) { c.set_analyzer_field("type", host::text("morva")); },
       kNotAnalyzer},
      {"type trailing blank", [](Call& c) { c.set_analyzer_field("type", host::text("Morva ")); },
       kNotAnalyzer},
      {"type a prefix", [](Call& c) { c.set_analyzer_field("type", host::text("Morv")); },
       kNotAnalyzer},
      {"type with a NUL after Morva",
       [](Call& c) { c.set_analyzer_field("type", host::text(std::string("Morva\0", 6))); },
       kNotAnalyzer},
      {"bad type, bad bank",
       [](Call& c) {
         // A wrong type is reported before the frequencies are missed.
         c.set_analyzer_field("type", host::text("other"));
         test_support::remove_field(c.analyzer(), "center_frequencies_hz");
       },
       kNotAnalyzer},

      {"frequencies missing",
       [](Call& c) { test_support::remove_field(c.analyzer(), "center_frequencies_hz"); },
       kBadCenterFrequencies},
      {"frequencies a column",
       [](Call& c) { c.set_analyzer_field("center_frequencies_hz", host::real_matrix(kBands, 1)); },
       kBadCenterFrequencies},
      {"frequencies 0x0",
       [](Call& c) { c.set_analyzer_field("center_frequencies_hz", host::real_matrix(0, 0)); },
       kBadCenterFrequencies},
      {"frequencies complex",
       [](Call& c) {
         // The row has the right length and one non-zero imaginary part.
         c.set_analyzer_field("center_frequencies_hz",
                              host::complex_matrix(1, kBands, {1, 2, 3}, {0, 0, 1}));
       },
       kBadCenterFrequencies},
      {"frequencies sparse",
       [](Call& c) {
         c.set_analyzer_field("center_frequencies_hz", test_support::sparse(1, 3, {1, 2, 3}));
       },
       kBadCenterFrequencies},
      {"frequencies single",
       [](Call& c) {
         // Right shape, wrong class: single precision is refused here, although the filters'
         // scalar fields accept it.
         c.set_analyzer_field("center_frequencies_hz",
                              test_support::numeric(Class::Single, 1, kBands));
       },
       kBadCenterFrequencies},
      {"frequencies text",
       [](Call& c) { c.set_analyzer_field("center_frequencies_hz", host::text("abc")); },
       kBadCenterFrequencies},
      {"bad frequencies, filters missing",
       [](Call& c) {
         // The frequencies are judged before the filters are looked for.
         c.set_analyzer_field("center_frequencies_hz", host::real_matrix(2, 1));
         test_support::remove_field(c.analyzer(), "filters");
       },
       kBadCenterFrequencies},

      {"filters missing", [](Call& c) { test_support::remove_field(c.analyzer(), "filters"); },
       kBadFilters},
      {"filters not a structure", [](Call& c) { c.set_analyzer_field("filters", host::scalar(1)); },
       kBadFilters},
      {"one filter too few",
       [](Call& c) {
         // The number of frequencies sets the size of the bank. Four frequencies against three
         // filters is therefore reported as a fault of the filters, not of the frequencies.
         c.set_analyzer_field("center_frequencies_hz", host::row({1, 2, 3, 4}));
       },
       kBadFilters},
      {"one filter too many",
       [](Call& c) {
         c.set_analyzer_field("center_frequencies_hz", host::row({1, 2}));
       },
       kBadFilters},
      {"first gamma_order missing", in_filter(0, "gamma_order", [] { return Array(); }),
       kBadFilters},
      {"first gamma_order complex",
       in_filter(0, "gamma_order", [] { return host::complex_matrix(1, 1, {4}, {0}); }),
       kBadFilters},
      {"first gamma_order 1x2",
       in_filter(0, "gamma_order",
                 [] {
                   // Both entries equal the right order, so the shape alone is refused. The same
                   // value in filter 1 gives the filter specification message instead.
                   return host::row({4, 4});
                 }),
       kBadFilters},
      {"first gamma_order text", in_filter(0, "gamma_order", [] { return host::text("4"); }),
       kBadFilters},
      {"bad first gamma_order, bad first state",
       [&](Call& c) {
         // The form of the first order is judged before the width of the first state, which is
         // wrong here as well.
         c.set_filter_field(0, "gamma_order", Array());
         c.set_filter_field(0, "state", host::scalar(1));
       },
       kBadFilters},

      {"first gamma_order 4.5", first_order(4.5), kBadFilterSpecification},
      {"first gamma_order NaN", first_order(nan), kBadFilterSpecification},
      {"first gamma_order infinite", first_order(inf), kBadFilterSpecification},
      {"first gamma_order -1", first_order(-1), kBadFilterSpecification},
      {"first gamma_order 2^32 + 4 (order 4 in 32 bits)", first_order(4294967300.0),
       kBadFilterSpecification},
      {"first state one column short",
       in_filter(0, "state",
                 [] {
                   // Three columns against an order of 4.
                   return host::row({1, 2, 3});
                 }),
       kBadFilterSpecification},
      {"type of 9 characters", in_filter(1, "type", [] { return host::text("123456789"); }),
       kBadFilterSpecification},
      {"type of 11 characters", in_filter(1, "type", [] { return host::text("1234567890a"); }),
       kBadFilterSpecification},
      {"type of 2 rows",
       in_filter(1, "type",
                 [] {
                   // Each row has the required ten characters, so this shows that the row count
                   // matters as well as the width.
                   return test_support::text_rows({"1234567890", "1234567890"});
                 }),
       kBadFilterSpecification},
      {"type missing", in_filter(1, "type", [] { return Array(); }), kBadFilterSpecification},
      {"type numeric", in_filter(1, "type", [] { return host::real_matrix(1, 10); }),
       kBadFilterSpecification},
      {"coefficient missing", in_filter(1, "coefficient", [] { return Array(); }),
       kBadFilterSpecification},
      {"coefficient single",
       in_filter(1, "coefficient",
                 [] { return test_support::numeric(Class::Single, 1, 1, {0.9}); }),
       kBadFilterSpecification},
      {"coefficient sparse",
       in_filter(1, "coefficient", [] { return test_support::sparse(1, 1, {0.9}); }),
       kBadFilterSpecification},
      {"coefficient 1x2",
       in_filter(1, "coefficient",
                 [] {
                   return host::row({0.9, 0.9});
                 }),
       kBadFilterSpecification},
      {"coefficient text", in_filter(1, "coefficient", [] { return host::text("a"); }),
       kBadFilterSpecification},
      {"state missing", in_filter(1, "state", [] { return Array(); }), kBadFilterSpecification},
      {"state one column more", in_filter(1, "state", [] { return host::real_matrix(1, 5); }),
       kBadFilterSpecification},
      {"state one column less", in_filter(2, "state", [] { return host::real_matrix(1, 3); }),
       kBadFilterSpecification},
      {"state a column", in_filter(1, "state", [] { return host::real_matrix(4, 1); }),
       kBadFilterSpecification},
      {"state of 2 rows", in_filter(1, "state", [] { return host::real_matrix(2, 4); }),
       kBadFilterSpecification},
      {"state sparse",
       in_filter(1, "state",
                 [] {
                   // The shape is right for order 4; the sparse storage is what is refused.
                   return test_support::sparse(1, 4, {1, 0, 0, 1});
                 }),
       kBadFilterSpecification},
      {"state single",
       in_filter(1, "state", [] { return test_support::numeric(Class::Single, 1, 4); }),
       kBadFilterSpecification},
      {"gamma_order differs", in_filter(2, "gamma_order", [] { return host::scalar(5); }),
       kBadFilterSpecification},
      {"gamma_order missing", in_filter(1, "gamma_order", [] { return Array(); }),
       kBadFilterSpecification},
      {"gamma_order complex",
       in_filter(1, "gamma_order", [] { return host::complex_matrix(1, 1, {4}, {0}); }),
       kBadFilterSpecification},
      {"gamma_order 1x2",
       in_filter(1, "gamma_order",
                 [] {
                   return host::row({4, 4});
                 }),
       kBadFilterSpecification},
      {"normalization_factor missing", in_filter(2, "normalization_factor", [] { return Array(); }),
       kBadFilterSpecification},
      {"normalization_factor complex",
       in_filter(1, "normalization_factor", [] { return host::complex_matrix(1, 1, {1}, {1}); }),
       kBadFilterSpecification},
      {"normalization_factor 1x2",
       in_filter(1, "normalization_factor",
                 [] {
                   return host::row({1, 1});
                 }),
       kBadFilterSpecification},
      {"normalization_factor text",
       in_filter(1, "normalization_factor", [] { return host::text("1"); }),
       kBadFilterSpecification},
      {"gamma_order 0 with samples", order_zero, kBadFilterSpecification},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so no change carries over to the next one.
    Call call;
    call.args.push_back(make_analyzer(kBands, kOrder));
    call.args.push_back(make_signal(20));
    // The change comes before the copies are taken, so the comparison at the end is against the
    // faulty arguments as they were passed.
    c.change(call);
    std::vector<Array> given;
    std::vector<const mxArray*> args;
    for (const Array& a : call.args) {
      // The call's own list keeps ownership of what is passed, and the raw pointers in args borrow
      // from it. The loop follows whatever number of arguments the change left, from none to
      // three.
      given.emplace_back(mxDuplicateArray(a.get()));
      args.push_back(a.get());
    }
    host::Plugin plugin(kPlugin);  // fresh, to see the exit hook registered by this call
    EXPECT_EQ(error_of(plugin, call.nlhs, args), c.message);
    // Expected even when the argument count is wrong, so the hook has to be registered before the
    // first check that can fail.
    EXPECT_TRUE(plugin.has_exit_hook());
    // Read while the plug-in is still loaded, so blocks must be released on the error path itself
    // and not by the exit hook.
    EXPECT_EQ(host::accounting().live_blocks, 0u);
    for (size_t i = 0; i < args.size(); ++i)
      EXPECT_TRUE(test_support::identical(args[i], given[i].get()))
          << "argument " << i + 1 << " changed";
  }
}

// The decided refusal of a huge first order comes before the scratch set is asked for, so even a
// tight memory limit still gives the structure's message rather than an out-of-memory error.
TEST_F(MorvaRun, HugeFirstOrderIsRefusedBeforeAskingForMemory) {
  plugin_.set_memory_limit(65536);  // the arrays of a valid call count too
  Array signal = make_signal(20);
  Array analyzer = make_analyzer(kBands, kOrder);
  // Without this the errors below would prove little, since a limit too tight for any call would
  // also make every call fail.
  EXPECT_NO_THROW(plugin_.call(2, {analyzer.get(), signal.get()}));  // the limit fits a valid call
  // In 32 bits 4294967295 is the pattern of -1, and -4 wraps to 4294967292. None of the four
  // values matches the state width of 4.
  for (double order : {-1.0, 4294967295.0, -4.0, 1e9}) {
    SCOPED_TRACE(order);
    // Each round replaces the order set by the one before; the rest of the analyzer stays valid.
    test_support::set_field(filters_of(analyzer.get()), 0, "gamma_order", host::scalar(order));
    EXPECT_EQ(error_of(plugin_, 2, {analyzer.get(), signal.get()}), kBadFilterSpecification);
  }
}

// A signal longer than the host's 32-bit sizes is refused before the analyzer is looked at; one
// of 2^32 + 5 samples is not taken for 5. The largest length passes with an empty bank, whose
// output has no rows. The signals are zero pages the host maps but no call touches.
TEST_F(MorvaRun, SignalLongerThanThe32BitCountIsRefused) {
  Array analyzer = make_analyzer(kBands, kOrder);
  Array not_analyzer = host::scalar(1);
  // 2^31 is the first length refused, and the low 32 bits of 2^32 + 5 are 5. The size_t{1}
  // matters: shifting a plain int by 32 would be undefined.
  for (const size_t samples : {size_t{1} << 31, (size_t{1} << 32) + 5}) {
    SCOPED_TRACE(samples);
    Array signal = host::real_matrix(1, samples);
    // The scalar is no analyzer at all, yet the signal's message must come back for it too.
    for (const mxArray* a : {analyzer.get(), not_analyzer.get()})
      for (int nlhs : {1, 2}) EXPECT_EQ(error_of(plugin_, nlhs, {a, signal.get()}), kSignalTooLong);
  }

  Array empty_bank = make_analyzer(kBands, kOrder);
  // The three filters stay in place; the 1x0 frequency row alone makes the bank empty.
  test_support::set_field(empty_bank.get(), 0, "center_frequencies_hz", host::real_matrix(1, 0));
  Array longest = host::real_matrix(1, (size_t{1} << 31) - 1);
  host::Results r = plugin_.call(1, {empty_bank.get(), longest.get()});
  EXPECT_EQ(mxGetM(r.values.at(0).get()), 0u);
  // The output keeps the full column count of 2^31 - 1 and still has no elements, so no memory for
  // samples is needed.
  EXPECT_EQ(mxGetN(r.values.at(0).get()), (size_t{1} << 31) - 1);
}

TEST_F(MorvaRun, OutputAndExitStatesFollowTheDirectRecursion) {
  Array analyzer = make_analyzer(kBands, kOrder);
  // The last band as the host often stores it: real coefficient, real states.
  test_support::set_field(filters_of(analyzer.get()), kBands - 1, "coefficient",
                          host::scalar(0.95));
  // A real row needs no imaginary buffer, yet the check further down wants the updated state of
  // this band to be complex like the others.
  test_support::set_field(filters_of(analyzer.get()), kBands - 1, "state",
                          host::row({0.5, -0.25, 0, 1}));
  const uint32_t samples = 300;  // two rebases inside the block
  Array signal = make_signal(samples);
  // Computed from the entry states in the analyzer, which the call must leave untouched.
  const Reference ref = run_reference(analyzer.get(), signal.get());

  host::Results r = plugin_.call(2, {analyzer.get(), signal.get()});
  const mxArray* out = r.values.at(0).get();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(mxIsComplex(out));
  // These are assertions rather than expectations because the reads below take kBands * samples
  // values from the raw buffers and would run past the end of a smaller output.
  ASSERT_EQ(mxGetM(out), kBands);
  ASSERT_EQ(mxGetN(out), samples);
  // One absolute bound for all bands and samples, relative to the largest output magnitude. An
  // output close to zero is therefore not held to twelve digits of its own value.
  const double tolerance = 1e-12 * peak_of(ref.out_re, ref.out_im);
  EXPECT_THAT(values(mxGetPr(out), kBands * samples),
              ::testing::Pointwise(::testing::DoubleNear(tolerance), ref.out_re));
  EXPECT_THAT(values(mxGetPi(out), kBands * samples),
              ::testing::Pointwise(::testing::DoubleNear(tolerance), ref.out_im));

  const mxArray* updated = filters_of(r.values.at(1).get());
  for (uint32_t k = 0; k < kBands; ++k) {
    SCOPED_TRACE(k);
    const mxArray* state = mxGetField_700(updated, k, "state");
    ASSERT_TRUE(mxIsComplex(state));
    ASSERT_EQ(mxGetM(state), 1u);
    ASSERT_EQ(mxGetN(state), kOrder);
    for (uint32_t s = 0; s < kOrder; ++s) {
      EXPECT_NEAR(mxGetPr(state)[s], ref.state_re[k * kOrder + s], tolerance);
      EXPECT_NEAR(mxGetPi(state)[s], ref.state_im[k * kOrder + s], tolerance);
    }
    // The last stage's exit state and the last output come from the same value.
    const size_t last = k + (samples - 1) * kBands;
    // Exact equality is intended, unlike the tolerance above. With 3 bands and 300 samples, the
    // last outputs are at indices 897, 898 and 899.
    EXPECT_EQ(mxGetPr(state)[kOrder - 1], mxGetPr(out)[last]);
    EXPECT_EQ(mxGetPi(state)[kOrder - 1], mxGetPi(out)[last]);
  }
}

// Runs the signal in consecutive calls of the given lengths, each continuing from the structure
// the previous one returned; gives the joined output (bands x total) and the final structure.
struct Blockwise {
  std::vector<double> out_re, out_im;
  // Owns the structure returned by the latest call, or the initial copy if there were no blocks.
  Array analyzer;
};

// The lengths must not add up to more than the signal holds, since the slices are cut without a
// check.
Blockwise run_in_blocks(host::Plugin& plugin, const mxArray* analyzer, const mxArray* signal,
                        const std::vector<uint32_t>& lengths) {
  Blockwise result;
  // Starting from a duplicate leaves the caller's analyzer unchanged, so several runs can start
  // from the same states.
  result.analyzer.reset(mxDuplicateArray(analyzer));
  // The output has one row per frequency, which makes this the stride between samples.
  const size_t bands = mxGetN(mxGetField_700(analyzer, 0, "center_frequencies_hz"));
  size_t start = 0;
  for (uint32_t length : lengths) {
    Array block =
        host::row(std::vector<double>(mxGetPr(signal) + start, mxGetPr(signal) + start + length));
    host::Results r = plugin.call(2, {result.analyzer.get(), block.get()});
    const size_t count = bands * length;
    const std::vector<double> re = values(mxGetPr(r.values.at(0).get()), count);
    const std::vector<double> im = values(mxGetPi(r.values.at(0).get()), count);
    // Appending is enough to join the blocks: the output is stored column by column, so the
    // samples of one block directly follow those of the previous one.
    result.out_re.insert(result.out_re.end(), re.begin(), re.end());
    result.out_im.insert(result.out_im.end(), im.begin(), im.end());
    // Must come after the call, which still reads the old structure. Moving the result out keeps
    // it alive when r goes away at the end of the round.
    result.analyzer = std::move(r.values.at(1));
    start += length;
  }
  return result;
}

TEST_F(MorvaRun, BlocksCarryingTheStructureContinueEveryFilter) {
  Array analyzer = make_analyzer(kBands, kOrder);
  Array signal = make_signal(700);
  // One block of 700 through the same helper serves as the baseline, so the runs differ in nothing
  // but the splits.
  const Blockwise whole = run_in_blocks(plugin_, analyzer.get(), signal.get(), {700});

  // Splits at multiples of 128 (an empty block among them) give the very same bits.
  const Blockwise aligned =
      run_in_blocks(plugin_, analyzer.get(), signal.get(), {128, 256, 0, 128, 188});
  // The lengths add up to 700 with splits at 128, 384 and 512, the empty block repeating the one
  // at 384. Exact comparison is meant here: any change in the order of operations across such a
  // split would fail.
  EXPECT_EQ(aligned.out_re, whole.out_re);
  EXPECT_EQ(aligned.out_im, whole.out_im);
  EXPECT_TRUE(test_support::identical(aligned.analyzer.get(), whole.analyzer.get()));

  // Other splits agree up to rounding.
  const Blockwise ragged = run_in_blocks(plugin_, analyzer.get(), signal.get(), {100, 77, 1, 522});
  const double tolerance = 1e-12 * peak_of(whole.out_re, whole.out_im);
  EXPECT_THAT(ragged.out_re, ::testing::Pointwise(::testing::DoubleNear(tolerance), whole.out_re));
  EXPECT_THAT(ragged.out_im, ::testing::Pointwise(::testing::DoubleNear(tolerance), whole.out_im));
}

TEST_F(MorvaRun, ResultOneIsSetWhateverTheResultCount) {
  Array analyzer = make_analyzer(kBands, kOrder);
  Array signal = make_signal(50);
  // The call with two results is the baseline for the other counts.
  host::Results two = plugin_.call(2, {analyzer.get(), signal.get()});
  for (int nlhs : {0, 1}) {
    SCOPED_TRACE(nlhs);
    host::Results r = plugin_.call(nlhs, {analyzer.get(), signal.get()});
    // A count of 0 must still deliver one value, as the host may use it as the answer of a
    // statement without an assignment.
    ASSERT_EQ(r.values.size(), 1u);
    ASSERT_NE(r.values[0], nullptr);
    EXPECT_TRUE(test_support::identical(r.values[0].get(), two.values.at(0).get()));
  }
}

TEST_F(MorvaRun, ReturnedCopyDiffersFromTheStructureGivenOnlyInState) {
  Array analyzer = make_analyzer(kBands, kOrder);
  // A real, all-zero state in one band covers the change from real to complex storage in the
  // returned copy.
  test_support::set_field(filters_of(analyzer.get()), 0, "state", host::real_matrix(1, kOrder));
  Array given(mxDuplicateArray(analyzer.get()));
  Array signal = make_signal(40);
  host::Results r = plugin_.call(2, {analyzer.get(), signal.get()});
  EXPECT_TRUE(test_support::identical(analyzer.get(), given.get()));

  mxArray* copy = r.values.at(1).get();
  for (uint32_t k = 0; k < kBands; ++k) {
    const mxArray* state = mxGetField_700(filters_of(copy), k, "state");
    // Confirms that each state really changed, so that putting the old ones back below is a
    // meaningful step.
    EXPECT_FALSE(
        test_support::identical(state, mxGetField_700(filters_of(given.get()), k, "state")));
    // With the original states restored, a single comparison of the whole structure covers every
    // other field, including the extra "label" and "delay".
    test_support::set_field(
        filters_of(copy), k, "state",
        Array(mxDuplicateArray(mxGetField_700(filters_of(given.get()), k, "state"))));
  }
  EXPECT_TRUE(test_support::identical(copy, given.get()));
}

TEST_F(MorvaRun, EmptySignalKeepsEveryStateAsAComplexRow) {
  Array analyzer = make_analyzer(kBands, kOrder);
  // Only this band starts with a real state; its returned row must gain an imaginary part of
  // zeros.
  test_support::set_field(filters_of(analyzer.get()), 1, "state", host::row({1, 2, 3, 4}));
  Array signal = host::real_matrix(1, 0);
  host::Results r = plugin_.call(2, {analyzer.get(), signal.get()});
  EXPECT_TRUE(
      test_support::identical(r.values.at(0).get(), host::complex_matrix(kBands, 0, {}, {}).get()));
  for (uint32_t k = 0; k < kBands; ++k) {
    SCOPED_TRACE(k);
    const mxArray* given = mxGetField_700(filters_of(analyzer.get()), k, "state");
    // For the real row values() supplies the zeros, so the expected array is complex for every
    // band.
    const Array expected = host::complex_matrix(1, kOrder, values(mxGetPr(given), kOrder),
                                                values(mxGetPi(given), kOrder));
    EXPECT_TRUE(test_support::identical(
        mxGetField_700(filters_of(r.values.at(1).get()), k, "state"), expected.get()));
  }
}

TEST_F(MorvaRun, OrderZeroWithAnEmptySignalCompletes) {
  Array analyzer = make_analyzer(kBands, 0);
  // Negative zero compares equal to zero and must be accepted as the same order as in the other
  // filters.
  test_support::set_field(filters_of(analyzer.get()), 1, "gamma_order", host::scalar(-0.0));
  Array signal = host::real_matrix(1, 0);
  host::Results r = plugin_.call(2, {analyzer.get(), signal.get()});
  EXPECT_TRUE(
      test_support::identical(r.values.at(0).get(), host::complex_matrix(kBands, 0, {}, {}).get()));
  for (uint32_t k = 0; k < kBands; ++k)
    EXPECT_TRUE(
        test_support::identical(mxGetField_700(filters_of(r.values.at(1).get()), k, "state"),
                                host::complex_matrix(1, 0, {}, {}).get()));
}

TEST_F(MorvaRun, EmptyBankNeverLooksAtTheFilters) {
  Array analyzer = make_analyzer(kBands, kOrder);
  test_support::set_field(analyzer.get(), 0, "center_frequencies_hz", host::real_matrix(1, 0));
  Array signal = make_signal(7);
  struct Case {
    const char* what;
    // These changes act on one shared analyzer and build on each other: the filters become a
    // scalar and are then removed. The order of the cases matters, because the last one leaves no
    // field to restore.
    std::function<void()> change;
  };
  const Case cases[] = {
      {"filters left as they are", [] {}},
      {"filters not a structure",
       [&] { test_support::set_field(analyzer.get(), 0, "filters", host::scalar(1)); }},
      {"filters missing", [&] { test_support::remove_field(analyzer.get(), "filters"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    host::Results r = plugin_.call(2, {analyzer.get(), signal.get()});
    EXPECT_TRUE(
        test_support::identical(r.values.at(0).get(), host::complex_matrix(0, 7, {}, {}).get()));
    // With no bands there is no state to update, so the returned structure must equal the given
    // one, even with its filters malformed or absent.
    EXPECT_TRUE(test_support::identical(r.values.at(1).get(), analyzer.get()));
    EXPECT_EQ(plugin_.call(1, {analyzer.get(), signal.get()}).values.size(), 1u);
  }
}

// Forms the host allows for the same filterbank give the same bits as the plain form.
TEST_F(MorvaRun, AcceptedVariantsOfTheStructureGiveTheSameResult) {
  // Gives a change that writes value(k) into the named field of every filter.
  auto in_filters = [](const char* name, std::function<Array(uint32_t)> value) {
    return [=](mxArray* analyzer) {
      for (uint32_t k = 0; k < kBands; ++k)
        test_support::set_field(filters_of(analyzer), k, name, value(k));
    };
  };
  // Keeps the real parts only, which loses nothing because the baseline's imaginary parts are set
  // to zero below.
  auto plain_state = [](mxArray* analyzer, uint32_t k) {
    const mxArray* state = mxGetField_700(filters_of(analyzer), k, "state");
    return host::row(values(mxGetPr(state), kOrder));
  };
  struct Case {
    const char* what;
    std::function<void(mxArray*)> change;
  };
  const Case cases[] = {
      {"filters as a column",
       [](mxArray* analyzer) {
         const mxArray* row = filters_of(analyzer);
         Array column = test_support::structure(kBands, 1, test_support::field_names(row));
         // The column is filled completely before it replaces the field, since row points into the
         // filters being replaced. Going through the field names brings the extra "delay" along as
         // well.
         for (uint32_t k = 0; k < kBands; ++k)
           for (const std::string& name : test_support::field_names(row))
             test_support::set_field(column.get(), k, name,
                                     Array(mxDuplicateArray(mxGetField_700(row, k, name.c_str()))));
         test_support::set_field(analyzer, 0, "filters", std::move(column));
       }},
      {"gamma_order int32",
       in_filters("gamma_order",
                  [](uint32_t) { return test_support::numeric(Class::Int32, 1, 1, {kOrder}); })},
      {"gamma_order uint8",
       in_filters("gamma_order",
                  [](uint32_t) { return test_support::numeric(Class::UInt8, 1, 1, {kOrder}); })},
      {"gamma_order single",
       in_filters("gamma_order",
                  [](uint32_t) { return test_support::numeric(Class::Single, 1, 1, {kOrder}); })},
      {"gamma_order sparse",
       in_filters("gamma_order", [](uint32_t) { return test_support::sparse(1, 1, {kOrder}); })},
      {"normalization_factor single", in_filters("normalization_factor",
                                                 [](uint32_t k) {
                                                   // 0.125, 0.25 and 0.375 pass through single
                                                   // precision without rounding. A factor such as 0.1
                                                   // would change and the outputs would no longer match
                                                   // bit for bit.
                                                   return test_support::numeric(Class::Single, 1, 1,
                                                                                {0.125 * (k + 1)});
                                                 })},
      {"any ten characters as filter type",
       in_filters("type", [](uint32_t k) { return host::text(k ? "0123456789" : "  \t  ;;;;;"); })},
      {"tag as a column of characters",
       [](mxArray* analyzer) {
         // A 5x1 character array stores its letters in the same sequence as a 1x5 one.
         test_support::set_field(analyzer, 0, "type",
                                 test_support::text_rows({"M", "o", "r", "v", "a"}));
       }},
      {"frequencies never read",
       [](mxArray* analyzer) {
         const double nan = std::numeric_limits<double>::quiet_NaN();
         // Three entries for three bands: the count must fit, while the values may be anything,
         // even NaN.
         test_support::set_field(analyzer, 0, "center_frequencies_hz", host::row({nan, -1, 0}));
       }},
      {"real coefficient for a real pole",
       [](mxArray* analyzer) {
         // Limited to the last band, whose angle of 0 makes the dropped imaginary part zero; in
         // another band the pole would change.
         const mxArray* c = mxGetField_700(filters_of(analyzer), kBands - 1, "coefficient");
         test_support::set_field(filters_of(analyzer), kBands - 1, "coefficient",
                                 host::scalar(mxGetPr(c)[0]));
       }},
      {"real state rows",
       [&](mxArray* analyzer) {
         for (uint32_t k = 0; k < kBands; ++k)
           test_support::set_field(filters_of(analyzer), k, "state", plain_state(analyzer, k));
       }},
  };
  Array signal = make_signal(200);
  // The baseline's states have zero imaginary parts, so real state rows mean the same.
  Array plain = make_analyzer(kBands, kOrder);
  // Replaces the imaginary parts of make_analyzer's states by zeros while keeping complex storage.
  for (uint32_t k = 0; k < kBands; ++k) {
    const mxArray* state = mxGetField_700(filters_of(plain.get()), k, "state");
    test_support::set_field(filters_of(plain.get()), k, "state",
                            host::complex_matrix(1, kOrder, values(mxGetPr(state), kOrder),
                                                 std::vector<double>(kOrder, 0.0)));
  }
  host::Results expected = plugin_.call(2, {plain.get(), signal.get()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each variant starts from a fresh copy of the baseline, so the cases are independent of their
    // order.
    Array analyzer(mxDuplicateArray(plain.get()));
    c.change(analyzer.get());
    host::Results r = plugin_.call(2, {analyzer.get(), signal.get()});
    EXPECT_TRUE(test_support::identical(r.values.at(0).get(), expected.values.at(0).get()));
    // Only the states are compared, because the other fields of the returned structure carry the
    // variant's own form and would differ from the baseline.
    for (uint32_t k = 0; k < kBands; ++k)
      EXPECT_TRUE(test_support::identical(
          mxGetField_700(filters_of(r.values.at(1).get()), k, "state"),
          mxGetField_700(filters_of(expected.values.at(1).get()), k, "state")))
          << "band " << k;
  }
}

}  // namespace
