// Morva_new's gateway under the fuzz harness: any call ends in an analyzer structure of the
// documented layout for arguments in their documented ranges, or one of its messages.
#include "gateway_fuzz.h"

#include <cmath>
#include <limits>

#include "mexapi.h"

namespace {

// In argument order, the order of v in check_results, whose last loop uses one index for both.
const char* const kParameterFields[] = {
    "fs", "f_low_hz", "f_base_hz", "f_high_hz", "bands_per_erb", "gamma_order", "bandwidth_factor"};
// Compared as a whole vector with the structure's field names, so a reordered, missing or extra
// field fails too.
const std::vector<std::string> kAnalyzerFields = {"type",        "center_frequencies_hz",
                                                  "filters",     "fs",
                                                  "f_low_hz",    "f_base_hz",
                                                  "f_high_hz",   "bands_per_erb",
                                                  "gamma_order", "bandwidth_factor"};
const std::vector<std::string> kFilterFields = {"type", "coefficient", "state", "gamma_order",
                                                "normalization_factor"};

// A NaN fails every comparison here. Infinity passes a plain > 0, so fs and the bandwidth factor
// also need isfinite; the frequencies are bounded by fs / 2.
bool in_documented_ranges(const double (&v)[7]) {
  const double fs = v[0], f_low = v[1], f_base = v[2], f_high = v[3];
  return fs > 0 && std::isfinite(fs) && 0 < f_low && f_low <= f_base && f_base <= f_high &&
         f_high < fs / 2 && v[4] > 0 && v[4] <= 1000 && v[5] >= 1 && v[5] <= 40 &&
         std::floor(v[5]) == v[5] && v[6] > 0 && std::isfinite(v[6]);
}

// Gives an empty string for a good filter, else the first problem found: each later check runs
// only while problem is empty, so gamma_order is read as a scalar only after its kind has passed.
std::string check_filter(const mxArray* filters, int k, double order) {
  auto field = [&](const char* name) { return mxGetField_700(filters, k, name); };
  if (fuzz::chars_of(field("type")) != "cgammatone" || mxGetM(field("type")) != 1)
    return "a filter type other than 'cgammatone'";
  std::string problem = fuzz::expect_double(field("coefficient"), 1, 1, true);
  // The state holds one complex element per order, so order 4 needs 1 x 4. The cast is exact
  // because check_results has already held order to a whole number from 1 to 40.
  if (problem.empty())
    problem = fuzz::expect_double(field("state"), 1, static_cast<size_t>(order), true);
  if (problem.empty()) problem = fuzz::expect_double(field("gamma_order"), 1, 1, false);
  if (problem.empty() && mxGetScalar(field("gamma_order")) != order)
    problem = "a filter's gamma_order differs from GAMMA_ORDER";
  if (problem.empty()) problem = fuzz::expect_double(field("normalization_factor"), 1, 1, false);
  return problem.empty() ? "" : "filter " + std::to_string(k) + ": " + problem;
}

std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  // Zero requested results is accepted as well as one, as in the all_seven seed.
  if (nlhs > 1 || args.size() < 4 || args.size() > 7) return "results for a wrong count";
  // Omitted trailing arguments keep the defaults 1, 4 and 1; the four zeros are always
  // overwritten, since at least four arguments are present.
  double v[7] = {0, 0, 0, 0, 1, 4, 1};
  for (size_t i = 0; i < args.size(); ++i) {
    if (!fuzz::expect_double(args[i], 1, 1, false).empty())
      return "an argument accepted that is not a real, full, double scalar";
    v[i] = mxGetScalar(args[i]);
  }
  if (!in_documented_ranges(v)) return "arguments accepted outside their ranges";

  // From here the structure is checked from the outside in, so later steps can rely on its fields
  // being there.
  const mxArray* analyzer = values[0].get();
  if (analyzer == nullptr || test_support::class_of(analyzer) != host::Class::Struct ||
      mxGetNumberOfElements(analyzer) != 1 ||
      test_support::field_names(analyzer) != kAnalyzerFields)
    return "not a 1x1 structure with the analyzer's fields";
  if (fuzz::chars_of(mxGetField_700(analyzer, 0, "type")) != "Morva")
    return "a type other than 'Morva'";
  const mxArray* frequencies = mxGetField_700(analyzer, 0, "center_frequencies_hz");
  // A missing field counts as 0 bands, which the next check refuses. The upper limit there also
  // keeps the cast of k to int in range.
  const size_t bands = frequencies != nullptr ? mxGetN(frequencies) : 0;
  if (bands < 1 || bands > 100000) return "a band count out of range";
  std::string problem = fuzz::expect_double(frequencies, 1, bands, false);
  if (!problem.empty()) return "center_frequencies_hz: " + problem;
  const mxArray* filters = mxGetField_700(analyzer, 0, "filters");
  if (filters == nullptr || test_support::class_of(filters) != host::Class::Struct ||
      mxGetM(filters) != 1 || mxGetN(filters) != bands ||
      test_support::field_names(filters) != kFilterFields)
    return "filters: not a 1 x bands structure with the filter fields";
  for (size_t k = 0; k < bands; ++k) {
    problem = check_filter(filters, static_cast<int>(k), v[5]);
    if (!problem.empty()) return problem;
  }
  // Covers omitted arguments too: after a four-argument call the structure must still hold 1, 4
  // and 1. The comparison is exact because parameters are stored, not computed.
  for (int i = 0; i < 7; ++i) {
    const mxArray* parameter = mxGetField_700(analyzer, 0, kParameterFields[i]);
    if (!fuzz::expect_double(parameter, 1, 1, false).empty() || mxGetScalar(parameter) != v[i])
      return std::string(kParameterFields[i]) + ": not the parameter as a real scalar";
  }
  return "";
}

const fuzz::Gateway kGateway = {
    mexFunction, fuzz::case_messages("Morva_new"), "", nullptr, check_results,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  // The argument count comes from the list, and the scalars follow it in argument order.
  auto design = [](int nlhs, std::vector<double> parameters) {
    Encoder e = call(nlhs, static_cast<int>(parameters.size()));
    for (double p : parameters) e.real_scalar(p);
    return e;
  };
  // Two Error seeds satisfy in_documented_ranges and must be refused for another reason:
  // too_many_bands has 4e9 below fs / 2 = 5e9 and a density of exactly 1000, and
  // coefficient_overflows has 5e307 below about 9e307, though 2*pi times it exceeds the largest
  // double.
  return seeds_of(
      kGateway,
      {
          {"design", Outcome::Results, design(1, {16000, 100, 1000, 6000})},
          {"all_seven", Outcome::Results, design(0, {32000, 80, 500, 12000, 2, 3, 1.5})},
          {"one_band", Outcome::Results, design(1, {8000, 1000, 1000, 1000, 1, 40, 0.5})},
          {"frequencies_out_of_order", Outcome::Error, design(1, {16000, 1000, 100, 6000})},
          {"too_many_bands", Outcome::Error, design(1, {1e10, 1, 1000, 4e9, 1000})},
          {"coefficient_overflows", Outcome::Error,
           design(1, {std::numeric_limits<double>::max(), 5e307, 5e307, 5e307})},
          {"three_arguments", Outcome::Error, design(1, {16000, 100, 1000})},
          {"two_results", Outcome::Error, design(2, {16000, 100, 1000, 6000})},
      });
}
