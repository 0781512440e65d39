// Morva_chain's gateway under the fuzz harness. The first argument is mostly an analyzer that
// Morva_new's design makes, or a STATE around one, each part proper or not: any call ends in the
// four stages (and the state) for an analyzer of the documented form, or one of its messages.
//
// First argument bytes (zeros give a proper analyzer):
//   form (% 4: an analyzer, a STATE, any array twice), design (% 3 each: the rate, the density
//   and the order from small tables), a change (% 5: none, fs any value, a field removed, a field
//   any array, every filter state any value), the field (% 4: type, center_frequencies_hz,
//   filters, fs) and its bytes; for a STATE, rectlow_state, adapt_state and modulation_state each
//   proper (even: any values of the right size) or any array (odd).
#include "gateway_fuzz.h"

#include <string>
#include <vector>

#include "array_builders.h"
#include "mexapi.h"
#include "model.h"

namespace {

using host::Array;

// The field byte % 4 indexes this table, so its order is part of the input format: the no_rate
// seed relies on 3 meaning fs.
const char* const kFields[] = {"type", "center_frequencies_hz", "filters", "fs"};
// Must match the field names the gateway gives STAGES, since check_results looks each one up by
// name.
const char* const kStages[] = {"envelope", "rectified", "adapted", "modulation"};
// Rows of adapt_state for one band: five loop divisors and then the lowpass value, as the gateway
// lays them out.
constexpr size_t kAdaptValues = 6;

// Takes three bytes, for rate, density and order in that turn, and builds the structure from a
// real model::Analyzer, so its coefficients and normalization factors belong together. Zeros pick
// 16000 Hz, density 1 and order 4.
Array designed(fuzz::Bytes& in) {
  const double rates[] = {16000, 8000, 44100};
  const double densities[] = {1, 0.5, 3};
  const double orders[] = {4, 1, 8};
  model::Design design;
  design.fsample = rates[in.byte() % 3];
  design.f_low = 100;
  design.f_base = 1000;
  // Scales with the rate: 6400, 3200 or 17640 Hz, in each case above f_base and below half the
  // sampling rate.
  design.f_high = 0.4 * design.fsample;
  design.bands_per_erb = densities[in.byte() % 3];
  design.gamma_order = orders[in.byte() % 3];
  const model::Analyzer analyzer(design);
  std::vector<test_support::FilterBand> bands(analyzer.bands());
  for (size_t k = 0; k < bands.size(); ++k) {
    bands[k].coefficient =
        host::complex_matrix(1, 1, {analyzer.coef_re()[k]}, {analyzer.coef_im()[k]});
    // The row must be as long as the gamma order, or the gateway refuses the analyzer. It may be
    // real: the gateway reads a missing imaginary part as 0.
    bands[k].state = host::real_matrix(1, analyzer.order());
    bands[k].normalization_factor = analyzer.normalization_factors()[k];
  }
  Array s = test_support::make_analyzer(analyzer.center_frequencies_hz(), std::move(bands));
  test_support::set_field(s.get(), 0, "fs", host::scalar(design.fsample));
  return s;
}

// Applies at most one change to a designed analyzer. Both bytes are drawn before any change is
// chosen, so the field byte is used up even when the change ignores it, as 0, 1 and 4 do.
Array analyzer_argument(fuzz::Bytes& in, const std::vector<std::string>& names) {
  Array s = designed(in);
  const int change = in.byte() % 5;
  const char* field = kFields[in.byte() % 4];
  if (change == 1) test_support::set_field(s.get(), 0, "fs", host::scalar(fuzz::decode_value(in)));
  if (change == 2) test_support::remove_field(s.get(), field);
  if (change == 3) test_support::set_field(s.get(), 0, field, fuzz::decode_array(in, names, 1));
  // Overwrites the filter states but keeps their shape, so the gateway gets past its structure
  // checks and runs the bank from these values.
  if (change == 4) {
    mxArray* filters = mxGetField_700(s.get(), 0, "filters");
    const double value = fuzz::decode_value(in);
    for (size_t k = 0; k < mxGetNumberOfElements(filters); ++k) {
      const size_t order = mxGetN(mxGetField_700(filters, static_cast<int>(k), "state"));
      test_support::set_field(filters, k, "state",
                              host::real_matrix(1, order, std::vector<double>(order, value)));
    }
  }
  return s;
}

// An odd byte gives any array, an even one an m x n matrix filled with a single decoded value.
// With 8 bands, a proper adapt_state is 6 x 8 and still takes only one value from the input.
Array state_part(fuzz::Bytes& in, const std::vector<std::string>& names, size_t m, size_t n) {
  if (in.byte() % 2 == 1) return fuzz::decode_array(in, names, 1);
  return host::real_matrix(m, n, std::vector<double>(m * n, fuzz::decode_value(in)));
}

Array decode_argument(fuzz::Bytes& in, size_t index, const std::vector<std::string>& names) {
  // Only the first argument spends a form byte; the signal goes straight to the general decoder.
  const int form = index == 0 ? in.byte() % 4 : 2;
  if (form >= 2) return fuzz::decode_array(in, names);
  Array analyzer = analyzer_argument(in, names);
  if (form == 0) return analyzer;
  const mxArray* centers = mxGetField_700(analyzer.get(), 0, "center_frequencies_hz");
  // Counted after the change, and before the analyzer is moved into the STATE below. If the field
  // was removed, 1 stands in so that the state parts still get a size.
  const size_t bands = centers != nullptr ? mxGetNumberOfElements(centers) : 1;
  Array state = test_support::structure(
      1, 1, {"analyzer", "rectlow_state", "adapt_state", "modulation_state"});
  test_support::set_field(state.get(), 0, "analyzer", std::move(analyzer));
  // One state part to a statement keeps the bytes drawn in a fixed order: rectlow, adapt,
  // modulation.
  test_support::set_field(state.get(), 0, "rectlow_state", state_part(in, names, 1, bands));
  test_support::set_field(state.get(), 0, "adapt_state",
                          state_part(in, names, kAdaptValues, bands));
  test_support::set_field(state.get(), 0, "modulation_state", state_part(in, names, 1, bands));
  return state;
}

// Returns an empty string when the results have the promised shape, otherwise what is wrong. The
// arguments are read without checks because the gateway gives results only for a structure that
// holds a center_frequencies_hz row.
std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<Array>& values) {
  const mxArray* given = args[0];
  const mxArray* analyzer = mxGetField_700(given, 0, "analyzer");
  // The same test the gateway uses to tell a STATE from a plain analyzer: whether it has an
  // analyzer field.
  if (analyzer == nullptr) analyzer = given;
  const size_t bands = mxGetNumberOfElements(mxGetField_700(analyzer, 0, "center_frequencies_hz"));
  const size_t samples = mxGetN(args[1]);
  const mxArray* stages = values[0].get();
  if (stages == nullptr || !mxIsStruct(stages) || mxGetNumberOfElements(stages) != 1)
    return "STAGES is not one structure";
  for (const char* name : kStages) {
    const std::string wrong =
        fuzz::expect_double(mxGetField_700(stages, 0, name), bands, samples, false);
    if (!wrong.empty()) return std::string(name) + ": " + wrong;
  }
  // The gateway builds STATE only when two results are asked for.
  if (nlhs < 2) return "";
  const mxArray* state = values[1].get();
  if (state == nullptr || !mxIsStruct(state)) return "STATE is not a structure";
  const mxArray* moved = mxGetField_700(state, 0, "analyzer");
  if (moved == nullptr || !mxIsStruct(moved)) return "STATE's analyzer is not a structure";
  std::string wrong =
      fuzz::expect_double(mxGetField_700(state, 0, "rectlow_state"), 1, bands, false);
  // Each later check runs only while nothing is wrong, so the first failure is the one reported.
  if (wrong.empty())
    wrong =
        fuzz::expect_double(mxGetField_700(state, 0, "adapt_state"), kAdaptValues, bands, false);
  if (wrong.empty())
    wrong = fuzz::expect_double(mxGetField_700(state, 0, "modulation_state"), 1, bands, false);
  return wrong.empty() ? "" : "STATE: " + wrong;
}

// Initialized by position, so the entries must keep the order of fuzz::Gateway's members.
const fuzz::Gateway kGateway = {
    mexFunction,
    fuzz::case_messages("Morva_chain"),
    "",
    nullptr,
    check_results,
    {"analyzer", "rectlow_state", "adapt_state", "modulation_state", "type", "fs"},
    decode_argument,
};

}  // namespace

// The entry point libFuzzer calls for each input; C linkage keeps the name it links against.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

// Each seed spells out the bytes in the order decode_argument draws them: form, rate, density,
// order, change, field. The state seed goes on with a byte and a value for each state part, the
// even byte choosing the proper form. The error seeds each break one thing: a removed fs, a 7 x 1
// signal, a third result.
std::vector<fuzz::Seed> fuzz::seeds() {
  const std::vector<double> signal = {0, 0.5, -1, 2, 1e-3, -0.25, 3};
  return seeds_of(
      kGateway,
      {
          {"analyzer", Outcome::Results,
           call(1, 2).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).real_row(signal, 300)},
          {"state", Outcome::Results,
           call(2, 2)
               .byte(1)
               .byte(1)
               .byte(1)
               .byte(1)
               .byte(0)
               .byte(0)
               .byte(0)
               .value(0)
               .byte(0)
               .value(1)
               .byte(0)
               .value(0.5)
               .real_row(signal)},
          {"no_rate", Outcome::Error,
           call(1, 2).byte(0).byte(0).byte(0).byte(0).byte(2).byte(3).real_row(signal)},
          {"column", Outcome::Error,
           call(1, 2).byte(0).byte(2).byte(0).byte(0).byte(0).byte(0).real_matrix(7, 1, signal)},
          {"three_results", Outcome::Error,
           call(3, 2).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).real_row(signal)},
      });
}
