// Morva_synth_run's gateway under the fuzz harness: any call ends in a real 1 x N row for bands of
// N columns and, when asked for, a copy of the structure with each delay line 1 x delay complex,
// or one of its messages.
#include "gateway_fuzz.h"
#include "mexapi.h"

namespace {

const std::vector<std::string> kNames = {"type", "bands", "delay", "phase_factor", "gain", "state"};

std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  if (nlhs > 2 || args.size() != 2) return "results for a wrong count";
  const mxArray* given = mxGetField_700(args[0], 0, "bands");
  const size_t count = given ? mxGetNumberOfElements(given) : 0;
  if (count == 0 || test_support::class_of(args[1]) != host::Class::Double || mxIsSparse(args[1]) ||
      mxGetM(args[1]) != count)
    return "bands accepted that are not a full double matrix of one row per band";
  std::string problem = fuzz::expect_double(values[0].get(), 1, mxGetN(args[1]), false);
  if (!problem.empty() || nlhs < 2) return problem;
  const mxArray* synth = values[1].get();
  if (synth == nullptr || test_support::field_names(synth) != test_support::field_names(args[0]))
    return "the structure returned has other fields than the one given";
  const mxArray* bands = mxGetField_700(synth, 0, "bands");
  for (size_t k = 0; k < count; ++k) {
    const int i = static_cast<int>(k);
    const size_t delay = static_cast<size_t>(mxGetScalar(mxGetField_700(given, i, "delay")));
    problem = fuzz::expect_double(mxGetField_700(bands, i, "state"), 1, delay, true);
    if (!problem.empty()) return "band " + std::to_string(k) + ": " + problem;
  }
  return "";
}

const fuzz::Gateway kGateway = {
    mexFunction,
    fuzz::case_messages("Morva_synth",
                        {"NEW_USAGE", "NEW_ONE_RESULT", "NEW_NOT_ANALYZER", "NEW_NOT_SCALAR_DELAY",
                         "NEW_BAD_DELAY", "NEW_TOO_MANY_BANDS", "NEW_UNSTABLE_BAND"}),
    "",
    nullptr,
    check_results,
    kNames,
};

// A synthesizer structure of `bands` bands, band k delayed by delays[k % size], as slots of the
// decoder's grammar (fuzz/decode.h).
fuzz::Encoder synthesizer(fuzz::Encoder e, size_t bands, const std::vector<size_t>& delays) {
  e.byte(12).byte(3).byte(2).byte(0).byte(1);  // 1x1 struct: type, bands
  e.byte(12).byte(4).length(11).length(11);    // char row "Morva_synth"
  for (char c : std::string("Morva_synth")) e.byte(static_cast<uint8_t>(c));
  e.byte(13).byte(4).length(bands).byte(4).byte(2).byte(3).byte(4).byte(5);  // 1 x bands
  for (size_t k = 0; k < bands; ++k) {
    const size_t d = delays[k % delays.size()];
    e.byte(1).byte(3).length(1).value(double(d));
    e.byte(0x11).byte(3).length(1).value(0.6).length(1).value(-0.8);
    e.byte(1).byte(3).length(1).value(0.75);
    // A count of values is cut to the elements there are, so an empty row has none.
    e.byte(0x11).byte(4).length(d);
    if (d == 0)
      e.length(0).length(0);
    else
      e.length(1).value(0.5).length(1).value(-0.25);
  }
  return e;
}

// A bands x samples complex matrix of a few values repeated (zeros when it has fewer elements).
fuzz::Encoder& block(fuzz::Encoder& e, size_t bands, size_t samples) {
  e.byte(0x10).byte(6).length(bands).length(samples);
  if (bands * samples < 3) return e.length(0).length(0);
  e.length(3).value(1).value(-0.5).value(0.25).length(2).value(0).value(2);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  fuzz::Encoder two_results = synthesizer(call(2, 2), 4, {0, 3, 7});
  fuzz::Encoder one_result = synthesizer(call(1, 2), 3, {5});
  fuzz::Encoder empty = synthesizer(call(2, 2), 2, {2, 0});
  fuzz::Encoder short_block = synthesizer(call(1, 2), 4, {1});
  fuzz::Encoder three_results = synthesizer(call(3, 2), 1, {1});
  return seeds_of(kGateway, {
                                {"carried", Outcome::Results, block(two_results, 4, 20)},
                                {"long_delay", Outcome::Results, block(one_result, 3, 2)},
                                {"no_samples", Outcome::Results, block(empty, 2, 0)},
                                {"rows_short", Outcome::Error, block(short_block, 3, 5)},
                                {"three_results", Outcome::Error, block(three_results, 1, 4)},
                                {"not_a_synthesizer", Outcome::Error,
                                 call(1, 2).text("Morva_synth").real_scalar(1)},
                            });
}
