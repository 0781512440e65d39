/*
 * Gives plug-in tests shared checks built around real calls: refused inputs, usage text, a good
 * row result, and leaks. The call helpers read host::accounting() first, let the Results go out of
 * scope, and then require the same counts. Arguments must therefore exist before that reading and
 * stay alive until the comparison.
 */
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
  // Complex by storage, although the imaginary parts are all zero.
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

void expect_refused(Plugin& plugin, const mxArray* in, const std::vector<const mxArray*>& rest,
                    const std::string& message) {
  std::vector<const mxArray*> args = {in};
  args.insert(args.end(), rest.begin(), rest.end());
  const Accounting before = accounting();
  try {
    plugin.call(1, args);
    // Non-fatal, so the accounting check below still runs.
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
    EXPECT_EQ(e.printed(), "");
  }
  EXPECT_EQ(accounting(), before);
}

}  // namespace

void LeakCheckedTest::SetUp() { before_ = accounting(); }

void LeakCheckedTest::TearDown() {
  const Accounting after = accounting();
  EXPECT_EQ(after.live_arrays, before_.live_arrays);
  // Compared with zero and not with the earlier reading: no block of host memory may be left once
  // a test is over.
  EXPECT_EQ(after.live_blocks, 0u);
  EXPECT_EQ(after.bad_frees, before_.bad_frees);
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
  const std::vector<Array> inputs = non_signal_vectors();
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "input " << k);
    expect_refused(plugin, inputs[k].get(), rest, message);
  }
  // One more than a 32-bit int can hold, so a plug-in that narrows the length to int would see a
  // negative count. As doubles it takes 16 GiB of address space.
  constexpr uint64_t kTooLong = uint64_t{1} << 31;
  for (const bool column : {true, false}) {
    SCOPED_TRACE(column ? "2^31 x 1" : "1 x 2^31");
    Array in;
    try {
      in = column ? real_matrix(kTooLong, 1) : real_matrix(1, kTooLong);  // untouched zero pages
    } catch (const Error&) {
      // A machine that refuses the 16 GiB skips this shape instead of failing the test.
      continue;
    }
    expect_refused(plugin, in.get(), rest, message);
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
    // Copied out because the Results free the array at the end of this block. The count comes from
    // the array itself, so a wrong length is reported above without reading past the data.
    out.assign(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
  }
  EXPECT_EQ(accounting(), before);
  return out;
}

}  // namespace host
