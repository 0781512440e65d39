#include "plugin_testing.h"

#include <algorithm>
#include <cstdint>

namespace host {

namespace {

std::vector<Array> non_signal_vectors() {
  std::vector<Array> inputs;
  inputs.push_back(numeric(Class::Single, 1, 3, {1, 2, 3}));
  inputs.push_back(numeric(Class::Int16, 1, 3, {1, 2, 3}));
  inputs.push_back(numeric(Class::Int8, 3, 1, {1, 2, 3}));
  inputs.push_back(numeric(Class::UInt64, 3, 1, {1, 2, 3}));
  inputs.push_back(numeric(Class::Logical, 1, 2, {1, 0}));
  inputs.push_back(text("abc"));
  inputs.push_back(complex_matrix(1, 3, {1, 2, 3}, {0, 0, 0}));
  inputs.push_back(sparse(3, 1, {1, 0, 2}));
  inputs.push_back(sparse(1, 1, {5}));
  inputs.push_back(cell(1, 3));
  inputs.push_back(structure(1, 1, {"a"}));
  inputs.push_back(real_matrix(0, 0));
  inputs.push_back(real_matrix(1, 0));
  inputs.push_back(real_matrix(0, 1));
  inputs.push_back(real_matrix(2, 3, {1, 2, 3, 4, 5, 6}));
  return inputs;
}

}  // namespace

void LeakCheckedTest::SetUp() { before_ = accounting(); }

void LeakCheckedTest::TearDown() {
  const Accounting after = accounting();
  EXPECT_EQ(after.live_arrays, before_.live_arrays);
  EXPECT_EQ(after.live_blocks, 0u);
  EXPECT_EQ(after.bad_frees, before_.bad_frees);
}

std::string error_of(Plugin& plugin, int nlhs, const std::vector<const mxArray*>& args) {
  try {
    plugin.call(nlhs, args);
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

std::vector<const mxArray*> pointers(const std::vector<Array>& args) {
  std::vector<const mxArray*> p;
  for (const Array& a : args) p.push_back(a.get());
  return p;
}

void expect_refused(Plugin& plugin, int nlhs, const std::vector<const mxArray*>& args,
                    const std::string& message) {
  const Accounting before = accounting();
  try {
    plugin.call(nlhs, args);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
    EXPECT_EQ(e.printed(), "");
  }
  EXPECT_EQ(accounting(), before);
}

void expect_usage(Plugin& plugin, const std::vector<CallShape>& calls, const std::string& usage) {
  for (const CallShape& c : calls) {
    SCOPED_TRACE(testing::Message() << "nlhs " << c.nlhs << ", nrhs " << c.args.size());
    const Accounting before = accounting();
    {
      const Results r = plugin.call(c.nlhs, c.args);
      EXPECT_EQ(r.printed, usage);
      EXPECT_EQ(r.values.size(), static_cast<size_t>(std::max(c.nlhs, 1)));
      for (const Array& v : r.values) EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(accounting(), before);
  }
}

void expect_refuses_non_signal_vectors(Plugin& plugin, const std::vector<const mxArray*>& rest,
                                       const std::string& message) {
  auto refused = [&](const mxArray* in) {
    std::vector<const mxArray*> args = {in};
    args.insert(args.end(), rest.begin(), rest.end());
    expect_refused(plugin, 1, args, message);
  };
  const std::vector<Array> inputs = non_signal_vectors();
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "input " << k);
    refused(inputs[k].get());
  }
  constexpr uint64_t kTooLong = uint64_t{1} << 31;
  for (const bool column : {true, false}) {
    SCOPED_TRACE(column ? "2^31 x 1" : "1 x 2^31");
    Array in;
    try {
      in = column ? real_matrix(kTooLong, 1) : real_matrix(1, kTooLong);  // untouched zero pages
    } catch (const Error&) {
      continue;
    }
    refused(in.get());
  }
}

std::vector<double> real_row_result(Plugin& plugin, const std::vector<const mxArray*>& args,
                                    size_t length) {
  const Accounting before = accounting();
  std::vector<double> out;
  {
    const Results r = plugin.call(1, args);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.values.size(), 1u);
    const mxArray* a = r.values.at(0).get();
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return out;
    EXPECT_EQ(class_of(a), Class::Double);
    EXPECT_FALSE(mxIsComplex(a));
    EXPECT_FALSE(mxIsSparse(a));
    EXPECT_EQ(mxGetM(a), 1u);
    EXPECT_EQ(mxGetN(a), length);
    out.assign(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
  }
  EXPECT_EQ(accounting(), before);
  return out;
}

std::vector<double> part(const double* p, size_t count) {
  return p == nullptr ? std::vector<double>() : std::vector<double>(p, p + count);
}

Array make_analyzer(const std::vector<double>& center_frequencies_hz,
                    std::vector<FilterBand> bands) {
  Array analyzer = structure(1, 1, {"type", "center_frequencies_hz", "filters"});
  set_field(analyzer.get(), 0, "type", text("Morva"));
  set_field(analyzer.get(), 0, "center_frequencies_hz", row(center_frequencies_hz));
  Array filters = structure(
      1, bands.size(), {"type", "coefficient", "state", "gamma_order", "normalization_factor"});
  for (size_t k = 0; k < bands.size(); ++k) {
    FilterBand& band = bands[k];
    const double order = static_cast<double>(mxGetN(band.state.get()));
    set_field(filters.get(), k, "type", text(band.type));
    set_field(filters.get(), k, "coefficient", std::move(band.coefficient));
    set_field(filters.get(), k, "state", std::move(band.state));
    set_field(filters.get(), k, "gamma_order", scalar(order));
    set_field(filters.get(), k, "normalization_factor", scalar(band.normalization_factor));
  }
  set_field(analyzer.get(), 0, "filters", std::move(filters));
  return analyzer;
}

}  // namespace host
