// Morva_synth_new's gateway under the fuzz harness: any call ends in a synthesizer structure of
// the documented layout, for an analyzer of at most 2000 bands, or one of its messages.
#include <cmath>
#include <complex>

#include "gateway_fuzz.h"
#include "mexapi.h"

namespace {

// The seeds refer to these names by position: 0 to 2 are the analyzer's fields and 3 to 5 those of
// a filter. Reordering the list changes what the encoded bytes mean.
const std::vector<std::string> kNames = {
    "type", "fs", "filters", "coefficient", "normalization_factor", "gamma_order"};
// Must list the gateway's fields in the gateway's order, since the lists are compared as a whole.
const std::vector<std::string> kSynthFields = {
    "type", "fs", "delay", "delay_samples", "center_frequencies_hz", "bands"};
const std::vector<std::string> kBandFields = {"delay", "phase_factor", "gain", "state"};

// Returns an empty string for a good band, else the first problem found. Later tests are skipped
// once there is a problem, because they read values whose shape the earlier ones establish.
std::string check_band(const mxArray* bands, int k, double delay_samples) {
  auto field = [&](const char* name) { return mxGetField_700(bands, k, name); };
  std::string problem = fuzz::expect_double(field("delay"), 1, 1, false);
  if (problem.empty()) {
    const double d = mxGetScalar(field("delay"));
    // Makes sure d is a whole number in range before it is cast to the expected length of the
    // state. The negated form catches NaN as well.
    if (!(d >= 0 && d <= delay_samples && d == std::floor(d)))
      return "band " + std::to_string(k) + ": a delay not a whole number up to the delay";
    problem = fuzz::expect_double(field("state"), 1, static_cast<size_t>(d), true);
  }
  if (problem.empty()) problem = fuzz::expect_double(field("phase_factor"), 1, 1, true);
  // Allows 1e-12 for rounding in the two parts. Negating the comparison makes a NaN magnitude a
  // problem too.
  if (problem.empty() &&
      !(std::fabs(std::abs(std::complex<double>(mxGetPr(field("phase_factor"))[0],
                                                mxGetPi(field("phase_factor"))[0])) -
                  1) < 1e-12))
    problem = "a phase factor not of magnitude 1";
  if (problem.empty()) problem = fuzz::expect_double(field("gain"), 1, 1, false);
  if (problem.empty() && !std::isfinite(mxGetScalar(field("gain"))))
    problem = "a gain that is not finite";
  return problem.empty() ? "" : "band " + std::to_string(k) + ": " + problem;
}

// Judges a call that returned results, so it first confirms that the argument and result counts
// were acceptable. That also guarantees that args[0] exists for the reads below.
std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  // A result count of 0 is fine, since the gateway sets its first result in that case too.
  if (nlhs > 1 || args.empty() || args.size() > 2) return "results for a wrong count";
  const mxArray* synth = values[0].get();
  if (synth == nullptr || test_support::class_of(synth) != host::Class::Struct ||
      mxGetNumberOfElements(synth) != 1 || test_support::field_names(synth) != kSynthFields)
    return "not a 1x1 structure with the synthesizer's fields";
  if (fuzz::chars_of(mxGetField_700(synth, 0, "type")) != "Morva_synth")
    return "a type other than 'Morva_synth'";
  const mxArray* samples = mxGetField_700(synth, 0, "delay_samples");
  if (!fuzz::expect_double(samples, 1, 1, false).empty() || !(mxGetScalar(samples) >= 0) ||
      mxGetScalar(samples) > 1048576)
    return "delay_samples: not a real scalar from 0 to 2^20";
  // The expected band count comes from the input analyzer, not from the result under test. If
  // filters is missing the count is 0, which is reported below because the gateway should have
  // refused it.
  const mxArray* analyzer_filters = mxGetField_700(args[0], 0, "filters");
  const size_t count = analyzer_filters ? mxGetNumberOfElements(analyzer_filters) : 0;
  const mxArray* bands = mxGetField_700(synth, 0, "bands");
  if (bands == nullptr || test_support::class_of(bands) != host::Class::Struct ||
      mxGetM(bands) != 1 || mxGetN(bands) != count || count == 0 ||
      test_support::field_names(bands) != kBandFields)
    return "bands: not a 1 x bands structure with the band fields";
  for (size_t k = 0; k < count; ++k) {
    // The overall delay is passed along as the upper bound for the band's own delay.
    const std::string problem = check_band(bands, static_cast<int>(k), mxGetScalar(samples));
    if (!problem.empty()) return problem;
  }
  return "";
}

// The labels listed belong to the other gateway, Morva_synth_run, whose texts share the
// "Morva_synth" set.
const fuzz::Gateway kGateway = {
    mexFunction,
    fuzz::case_messages("Morva_synth", {"RUN_NEEDS_TWO_ARGUMENTS", "RUN_ONE_OR_TWO_RESULTS",
                                        "RUN_NOT_SYNTH", "RUN_BAD_BANDS"}),
    "",
    nullptr,
    check_results,
    kNames,
};

// An analyzer structure: type, fs and `bands` filters of order 4 with poles of magnitude
// `lambda`, as slots of the decoder's grammar (fuzz/decode.h).
fuzz::Encoder analyzer(fuzz::Encoder e, size_t bands, double lambda) {
  // Slots must be written in the order the decoder reads them. The last three bytes are positions
  // in kNames.
  e.byte(12).byte(3).byte(3).byte(0).byte(1).byte(2);  // 1x1 struct: type, fs, filters
  e.byte(12).byte(4).length(5).length(5);              // char row "Morva"
  for (char c : std::string("Morva")) e.byte(static_cast<uint8_t>(c));
  e.byte(1).byte(3).length(1).value(16000);                          // fs
  e.byte(13).byte(4).length(bands).byte(3).byte(3).byte(4).byte(5);  // 1 x bands filters
  for (size_t k = 0; k < bands; ++k) {
    // Spaces the poles 0.3 radians apart from 0.1, so band 2 lies at 0.7, and all share the
    // magnitude lambda.
    const std::complex<double> pole = std::polar(lambda, 0.1 + 0.3 * double(k));
    e.byte(0x11).byte(3).length(1).value(pole.real()).length(1).value(pole.imag());
    // Shrinks as the pole nears the circle: lambda 0.5 gives 0.125 and 0.9 gives 0.0002. The
    // exponent is the filter order written below.
    e.byte(1).byte(3).length(1).value(2 * std::pow(1 - lambda, 4));
    // The same order for all bands, as the gateway requires.
    e.byte(1).byte(3).length(1).value(4);
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  // In call(), the first number is the results requested and the second the arguments, which are
  // then appended in order. At 16000 Hz, the delay of 0.002 s is 32 samples, and -1 s is -16000
  // and refused. The seed without a requested result must still succeed.
  return seeds_of(
      kGateway,
      {
          {"default_delay", Outcome::Results, analyzer(call(1, 1), 6, 0.95)},
          {"delay", Outcome::Results, analyzer(call(0, 2), 3, 0.9).real_scalar(0.002)},
          {"no_delay", Outcome::Results, analyzer(call(1, 2), 1, 0.5).real_scalar(0)},
          {"unstable", Outcome::Error, analyzer(call(1, 1), 2, 1.0)},
          {"negative_delay", Outcome::Error, analyzer(call(1, 2), 2, 0.9).real_scalar(-1)},
          {"not_an_analyzer", Outcome::Error, call(1, 1).real_scalar(1)},
          {"two_results", Outcome::Error, analyzer(call(2, 1), 2, 0.9)},
      });
}
