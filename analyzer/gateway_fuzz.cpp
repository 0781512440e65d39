// Morva_run's gateway under the fuzz harness. The first argument is mostly an analyzer structure
// built from the bytes, each part proper or not: any call ends in the bands x N output and the
// updated structure for an analyzer of the documented form, or one of its messages.
//
// Analyzer bytes (zeros give a proper analyzer):
//   form (% 16 == 15: any array, decode_array), bands (a length, at most kMaxBands), order
//   (0: 4, 1..40: itself, 41: 0, else a value: any double), outer shape (% 5: 1x1, 0x0, 1x2, 2x1,
//   1x1), field rotation (% 3), then for type, center_frequencies_hz and filters in that rotation
//   a choice (% 5: proper, missing, no value, any array, a variant with its own bytes), then extra
//   fields (count % 3, each a name and an array).
//   Proper filters: for each of the five filter fields a byte (odd: missing), then for each
//   element and present field a choice (% 4: proper, no value, any array, a variant).
// Signal bytes: a form (% 8 == 7: a long row, else decode_array); a long row is u16 (its length
// from kLongSignal up), a count (% 16 + 1) and that many values, repeated along the row.
#include "gateway_fuzz.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "analyzer_structure.h"
#include "mexapi.h"

namespace {

using host::Array;

constexpr size_t kMaxBands = 64;
constexpr size_t kMaxStates = 256;
// With kMaxBands bands, a row this long makes an output past the kernel's streaming threshold
// (8 MB), whose stores take other paths.
constexpr size_t kLongSignal = 8192;
using analyzer_structure::kFilterFields;
const std::vector<std::string> kTopFields(analyzer_structure::kFields,
                                          analyzer_structure::kFields +
                                              analyzer_structure::kRunFields);

struct Layout {
  size_t bands;
  double order;         // the gamma_order value every proper filter holds
  size_t state_length;  // of a proper state row: the order where it is a whole count
};

Array text_from(fuzz::Bytes& in) {
  const size_t length = fuzz::decode_length(in);
  std::vector<double> codes;
  for (size_t i = 0; i < length; ++i) codes.push_back(in.byte());
  return test_support::numeric(host::Class::Char, 1, length, codes);
}

Array complex_scalar(double re, double im) { return host::complex_matrix(1, 1, {re}, {im}); }

// Band k's pole: inside the unit circle, away from the tables' underflow.
double pole_radius(size_t k) { return 0.9 + 0.009 * static_cast<double>(k % 10); }
double pole_angle(size_t k) { return 0.05 + 0.37 * static_cast<double>(k); }

Array filter_field(fuzz::Bytes& in, const std::vector<std::string>& names, const Layout& layout,
                   size_t field, size_t k) {
  const int how = in.byte() % 4;
  if (how == 1) return nullptr;
  if (how == 2) return fuzz::decode_array(in, names, 1);
  const bool proper = how == 0;
  const int variant = proper ? 0 : in.byte() % 3;
  switch (field) {
    case 0:
      return proper ? host::text(analyzer_structure::kFilterType) : text_from(in);
    case 1:
      if (proper)
        return complex_scalar(pole_radius(k) * std::cos(pole_angle(k)),
                              pole_radius(k) * std::sin(pole_angle(k)));
      if (variant == 0) {
        const double re = fuzz::decode_value(in);
        return complex_scalar(re, fuzz::decode_value(in));
      }
      if (variant == 1) return host::scalar(fuzz::decode_value(in));
      return host::complex_matrix(1, 2, {0.5, 0.5}, {0.1, 0.1});
    case 2: {
      const size_t n = layout.state_length;
      if (proper) return host::complex_matrix(1, n, std::vector<double>(n), std::vector<double>(n));
      if (variant == 2) return host::real_matrix(1, std::min(fuzz::decode_length(in), kMaxStates));
      const double re = fuzz::decode_value(in);
      if (variant == 1) return host::real_matrix(1, n, std::vector<double>(n, re));
      return host::complex_matrix(1, n, std::vector<double>(n, re),
                                  std::vector<double>(n, fuzz::decode_value(in)));
    }
    case 3:
      if (proper) return host::scalar(layout.order);
      if (variant == 0) return host::scalar(fuzz::decode_value(in));
      if (variant == 1)  // the same value in another numeric class
        return test_support::numeric(static_cast<host::Class>(in.byte() % 10), 1, 1,
                                     {layout.order});
      return complex_scalar(layout.order, 1);
    default:
      if (proper) return host::scalar(1e-3 * static_cast<double>(k + 1));
      if (variant == 0) return host::scalar(fuzz::decode_value(in));
      if (variant == 1) return complex_scalar(1e-3, 1e-3);
      return host::row({1e-3, 1e-3});
  }
}

Array filters(fuzz::Bytes& in, const std::vector<std::string>& names, const Layout& layout,
              size_t m, size_t n) {
  std::vector<std::string> present;
  std::vector<size_t> present_index;
  for (size_t f = 0; f < std::size(kFilterFields); ++f)
    if (in.byte() % 2 == 0) {
      present.push_back(kFilterFields[f]);
      present_index.push_back(f);
    }
  Array s = test_support::structure(m, n, present);
  for (size_t k = 0; k < m * n; ++k)
    for (size_t p = 0; p < present.size(); ++p)
      if (Array value = filter_field(in, names, layout, present_index[p], k))
        test_support::set_field(s.get(), k, present[p], std::move(value));
  return s;
}

Array center_frequencies(size_t bands, bool column, bool complex) {
  std::vector<double> values;
  for (size_t k = 0; k < bands; ++k) values.push_back(100.0 * static_cast<double>(k + 1));
  if (complex) return host::complex_matrix(1, bands, values, std::vector<double>(bands, 1));
  return column ? host::real_matrix(bands, 1, values) : host::row(values);
}

Array top_field(fuzz::Bytes& in, const std::vector<std::string>& names, const Layout& layout,
                size_t field, int how) {
  if (how == 3) return fuzz::decode_array(in, names, 1);
  const bool proper = how == 0;
  const int variant = proper ? 0 : in.byte() % 3;
  switch (field) {
    case 0:
      if (proper) return host::text(analyzer_structure::kType);
      return variant == 0 ? text_from(in) : test_support::text_rows({"M", "o", "r", "v", "a"});
    case 1:
      if (proper) return center_frequencies(layout.bands, false, false);
      if (variant == 0)
        return center_frequencies(fuzz::decode_length(in) % kMaxBands, false, false);
      return center_frequencies(layout.bands, variant == 1, variant == 2);
    default:
      if (proper) return filters(in, names, layout, 1, layout.bands);
      if (variant == 0) return filters(in, names, layout, 1, fuzz::decode_length(in) % kMaxBands);
      if (variant == 1) return filters(in, names, layout, layout.bands, 1);
      return test_support::structure(1, layout.bands, {});
  }
}

Array decode_analyzer(fuzz::Bytes& in, const std::vector<std::string>& names) {
  if (in.byte() % 16 == 15) return fuzz::decode_array(in, names);
  Layout layout;
  layout.bands = std::min(fuzz::decode_length(in), kMaxBands);
  const uint8_t order = in.byte();
  layout.order = order == 0 ? 4 : order <= 40 ? order : order == 41 ? 0 : fuzz::decode_value(in);
  const bool whole =
      layout.order >= 0 && layout.order <= kMaxStates && std::floor(layout.order) == layout.order;
  layout.state_length = whole ? static_cast<size_t>(layout.order) : 0;
  static const size_t kOuter[][2] = {{1, 1}, {0, 0}, {1, 2}, {2, 1}, {1, 1}};
  const size_t* outer = kOuter[in.byte() % 5];
  const size_t rotation = in.byte() % 3;

  std::vector<std::string> fields;
  std::vector<Array> values;
  for (size_t i = 0; i < std::size(kTopFields); ++i) {
    const size_t field = (i + rotation) % std::size(kTopFields);
    const int how = in.byte() % 5;
    if (how == 1) continue;
    fields.push_back(kTopFields[field]);
    values.push_back(how == 2 ? nullptr : top_field(in, names, layout, field, how));
  }
  for (int extra = in.byte() % 3; extra > 0; --extra) {
    std::string name = fuzz::decode_name(in, names);
    Array value = fuzz::decode_array(in, names, 1);
    if (std::find(fields.begin(), fields.end(), name) != fields.end()) continue;
    fields.push_back(std::move(name));
    values.push_back(std::move(value));
  }
  Array analyzer = test_support::structure(outer[0], outer[1], fields);
  if (outer[0] * outer[1] != 0)
    for (size_t f = 0; f < fields.size(); ++f)
      if (values[f] != nullptr)
        test_support::set_field(analyzer.get(), 0, fields[f], std::move(values[f]));
  return analyzer;
}

Array decode_signal(fuzz::Bytes& in, const std::vector<std::string>& names) {
  if (in.byte() % 8 != 7) return fuzz::decode_array(in, names);
  const size_t length = kLongSignal + in.u16() % (kLongSignal + 1);
  std::vector<double> values;
  for (int count = in.byte() % 16 + 1; count > 0; --count) values.push_back(fuzz::decode_value(in));
  std::vector<double> signal(length);
  for (size_t i = 0; i < length; ++i) signal[i] = values[i % values.size()];
  return host::row(signal);
}

Array decode_argument(fuzz::Bytes& in, size_t index, const std::vector<std::string>& names) {
  if (index == 0) return decode_analyzer(in, names);
  return index == 1 ? decode_signal(in, names) : fuzz::decode_array(in, names);
}

bool is_real_double_row(const mxArray* a) {
  return a != nullptr && fuzz::expect_double(a, 1, mxGetN(a), false).empty();
}

bool is_real_numeric_scalar(const mxArray* a) {
  return a != nullptr && mxIsNumeric(a) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1;
}

// The filters of an analyzer Morva_run accepted: one per band, each of the documented form, every
// gamma_order the same whole number, and some stage to filter with when there are samples.
std::string check_accepted_filters(const mxArray* filters, size_t bands, size_t samples,
                                   double* order) {
  if (filters == nullptr || test_support::class_of(filters) != host::Class::Struct ||
      mxGetNumberOfElements(filters) != bands)
    return "filters not a structure of one element per band";
  *order = mxGetScalar(mxGetField_700(filters, 0, "gamma_order"));
  if (!(*order >= 0 && *order < 0x1p32 && std::floor(*order) == *order))
    return "a gamma_order accepted that is not a whole number";
  if (*order == 0 && samples != 0) return "samples filtered without a stage";
  for (size_t k = 0; k < bands; ++k) {
    auto field = [&](const char* name) {
      return mxGetField_700(filters, static_cast<int>(k), name);
    };
    const mxArray* type = field("type");
    const mxArray* coefficient = field("coefficient");
    const mxArray* state = field("state");
    const bool valid = type != nullptr && test_support::class_of(type) == host::Class::Char &&
                       mxGetM(type) == 1 && mxGetN(type) == 10 && coefficient != nullptr &&
                       test_support::class_of(coefficient) == host::Class::Double &&
                       !mxIsSparse(coefficient) && mxGetNumberOfElements(coefficient) == 1 &&
                       state != nullptr && test_support::class_of(state) == host::Class::Double &&
                       !mxIsSparse(state) && mxGetM(state) == 1 && mxGetN(state) == *order &&
                       is_real_numeric_scalar(field("gamma_order")) &&
                       mxGetScalar(field("gamma_order")) == *order &&
                       is_real_numeric_scalar(field("normalization_factor"));
    if (!valid)
      return "filter " + std::to_string(k) + " accepted though not of the documented form";
  }
  return "";
}

// The returned analyzer: the given one with every state a complex 1 x order row.
std::string check_updated(const mxArray* given, const mxArray* updated, size_t bands,
                          double order) {
  if (updated == nullptr || test_support::class_of(updated) != host::Class::Struct ||
      mxGetM(updated) != 1 || mxGetN(updated) != 1 ||
      test_support::field_names(updated) != test_support::field_names(given))
    return "the returned analyzer has not the given one's fields";
  for (const std::string& name : test_support::field_names(given))
    if (name != "filters" && !test_support::identical(mxGetField_700(given, 0, name.c_str()),
                                                      mxGetField_700(updated, 0, name.c_str())))
      return "the returned analyzer's " + name + " differs from the given one's";
  const mxArray* filters = mxGetField_700(given, 0, "filters");
  const mxArray* new_filters = mxGetField_700(updated, 0, "filters");
  if (new_filters == nullptr || test_support::class_of(new_filters) != host::Class::Struct ||
      mxGetM(new_filters) != mxGetM(filters) || mxGetN(new_filters) != mxGetN(filters) ||
      test_support::field_names(new_filters) != test_support::field_names(filters))
    return "the returned filters are not shaped as the given ones";
  for (size_t k = 0; k < bands; ++k)
    for (const std::string& name : test_support::field_names(filters)) {
      const mxArray* before = mxGetField_700(filters, static_cast<int>(k), name.c_str());
      const mxArray* after = mxGetField_700(new_filters, static_cast<int>(k), name.c_str());
      const std::string problem =
          name == "state" ? fuzz::expect_double(after, 1, static_cast<size_t>(order), true)
          : test_support::identical(before, after) ? ""
                                                   : "changed";
      if (!problem.empty())
        return "returned filter " + std::to_string(k) + " " + name + ": " + problem;
    }
  return "";
}

std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  if (nlhs > 2 || args.size() != 2) return "results for a wrong count";
  const mxArray* analyzer = args[0];
  const mxArray* signal = args[1];
  if (!is_real_double_row(signal)) return "a signal accepted that is not a real double row";
  if (test_support::class_of(analyzer) != host::Class::Struct ||
      mxGetNumberOfElements(analyzer) != 1 ||
      fuzz::chars_of(mxGetField_700(analyzer, 0, "type")) != analyzer_structure::kType)
    return "a structure accepted that is not a single one of type 'Morva'";
  const mxArray* frequencies = mxGetField_700(analyzer, 0, "center_frequencies_hz");
  if (!is_real_double_row(frequencies))
    return "center_frequencies_hz accepted that is not a real double row";
  const size_t bands = mxGetN(frequencies), samples = mxGetN(signal);

  double order = 0;
  if (bands != 0) {
    const std::string problem =
        check_accepted_filters(mxGetField_700(analyzer, 0, "filters"), bands, samples, &order);
    if (!problem.empty()) return problem;
  }
  std::string problem = fuzz::expect_double(values[0].get(), bands, samples, true);
  if (!problem.empty()) return "OUT: " + problem;
  if (nlhs < 2) return "";
  if (bands == 0)
    return test_support::identical(values[1].get(), analyzer)
               ? ""
               : "the analyzer of no band came back changed";
  return check_updated(analyzer, values[1].get(), bands, order);
}

const fuzz::Gateway kGateway = {
    mexFunction,
    fuzz::case_messages("Morva_run"),
    "",
    nullptr,
    check_results,
    {"type", "center_frequencies_hz", "filters", "coefficient", "state", "gamma_order",
     "normalization_factor"},
    decode_argument,
};

// A proper analyzer of bands bands: the bytes decode_analyzer reads, all choices proper, but for a
// type given as the variant text when there is one.
fuzz::Encoder& analyzer(fuzz::Encoder& e, size_t bands, uint8_t order,
                        const std::string& type = "") {
  e.byte(0).length(bands).byte(order).byte(0).byte(0);
  if (type.empty()) {
    e.byte(0);
  } else {
    e.byte(4).byte(0).length(type.size());
    for (char c : type) e.byte(static_cast<uint8_t>(c));
  }
  e.byte(0);
  for (size_t i = 0; i < 1 + std::size(kFilterFields) * (1 + bands); ++i) e.byte(0);
  return e.byte(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  const std::vector<double> signal = {0.5, -1, 0.25, 1e-3, 2};
  // The analyzer, then the signal's form byte: any array (encoded next) or a long row.
  auto with = [](Encoder e, size_t bands, uint8_t order, const std::string& type = "") {
    analyzer(e, bands, order, type);
    return e.byte(0);
  };
  auto with_long_row = [](Encoder e, size_t bands, size_t length,
                          const std::vector<double>& values) {
    analyzer(e, bands, 4);
    e.byte(7).u16(static_cast<uint16_t>(length - kLongSignal));
    e.byte(static_cast<uint8_t>(values.size() - 1));
    for (double v : values) e.value(v);
    return e;
  };
  return seeds_of(
      kGateway,
      {
          {"two_results", Outcome::Results, with(call(2, 2), 3, 4).real_row(signal, 300)},
          {"streamed_output", Outcome::Results,
           with_long_row(call(1, 2), kMaxBands, kLongSignal + 1, signal)},
          {"streamed_output_partial_group", Outcome::Results,
           with_long_row(call(1, 2), kMaxBands - 1, 2 * kLongSignal, signal)},
          {"long_block", Outcome::Results, with(call(1, 2), 8, 2).real_row(signal, 1000)},
          {"order_zero_no_samples", Outcome::Results, with(call(2, 2), 2, 41).real_row({})},
          {"no_band", Outcome::Results, with(call(2, 2), 0, 4).real_row(signal)},
          {"type_as_text", Outcome::Results, with(call(1, 2), 2, 3, "Morva").real_row(signal)},
          {"column_signal", Outcome::Error, with(call(1, 2), 3, 4).real_matrix(5, 1, signal)},
          {"three_results", Outcome::Error, with(call(3, 2), 3, 4).real_row(signal)},
      });
}
