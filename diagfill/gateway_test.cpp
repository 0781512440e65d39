// The built diagfill plug-in, loaded from its file and called through the host runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_testing.h"

namespace {

using case_file::Matrix;

// PLUGIN_DIR has to be a string literal, since it is joined to the file name at compile time.
const char kPluginFile[] = PLUGIN_DIR "/diagfill.mexa64";
// The messages, from the shared case file.
std::string message(const char* label) { return test_support::expected_text("diagfill", label); }
// Looked up during static initialization, before main starts the tests.
const std::string kNotFullDouble = message("NOT_FULL_DOUBLE");
const std::string kTooLong = message("TOO_LONG");

using test_support::expect_refused;

// Calls with nlhs results, checks that only T is set, that it is a full double array, and that
// nothing is left behind once it is destroyed.
Matrix call_t(host::Plugin& plugin, int nlhs, const mxArray* c, const mxArray* r) {
  // Taken before the call, so the comparison at the end covers everything the call and its results
  // allocate and release.
  const host::Accounting before = host::accounting();
  Matrix t;
  {
    // results lives only in this inner block. Its destructor has to run before the accounting is
    // compared, or the arrays it still owns would count as left behind.
    const host::Results results = plugin.call(nlhs, {c, r});
    EXPECT_EQ(results.printed, "");
    EXPECT_EQ(results.values.size(), 1u);
    // at() throws on an empty list, so a missing result ends the test rather than reading past the
    // end.
    const mxArray* a = results.values.at(0).get();
    EXPECT_NE(a, nullptr);
    // The EXPECT above does not stop the function, and ASSERT cannot be used in a function that
    // returns a value, so a null result has to leave here by hand.
    if (a == nullptr) return t;
    EXPECT_EQ(test_support::class_of(a), host::Class::Double);
    EXPECT_FALSE(mxIsSparse(a));
    t = test_support::matrix_of(a);
  }
  EXPECT_EQ(host::accounting(), before);
  EXPECT_EQ(host::accounting().bad_frees, 0u);
  return t;
}

// An empty im gives a real array. So make(0, 0, {}, {}) is real, and in the case that uses it the
// complex flag of T comes from C alone.
host::Array make(size_t m, size_t n, const std::vector<double>& re,
                 const std::vector<double>& im = {}) {
  return im.empty() ? host::real_matrix(m, n, re) : host::complex_matrix(m, n, re, im);
}

TEST(DiagfillPlugin, CountMessagesInOrderOfPrecedence) {
  host::Plugin plugin(kPluginFile);
  // Inputs the class check would refuse, so each message shows the counts are judged first.
  const host::Array a = test_support::cell(1, 1), b = host::text("x");
  const std::string kMore = message("MORE_THAN_TWO_ARGUMENTS");
  const std::string kNone = message("NO_ARGUMENT");
  const std::string kOne = message("ONE_ARGUMENT");
  const std::string kTooMany = message("TOO_MANY_RESULTS");
  struct Case {
    int nlhs;
    std::vector<const mxArray*> args;
    std::string message;
  };
  // The expected order: more than two arguments wins over any nlhs, then none, then one. Too many
  // results shows only when exactly two arguments are given, so {3, one argument} expects kOne
  // while {5, two arguments} expects kTooMany.
  const Case cases[] = {
      {1, {a.get(), b.get(), a.get()}, kMore},
      {2, {a.get(), b.get(), a.get()}, kMore},
      {0, {a.get(), b.get(), a.get(), b.get()}, kMore},
      {1, {}, kNone},
      {2, {}, kNone},
      {0, {}, kNone},
      {1, {a.get()}, kOne},
      {3, {a.get()}, kOne},
      {2, {a.get(), b.get()}, kTooMany},
      {5, {a.get(), b.get()}, kTooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nlhs " << c.nlhs << ", nrhs " << c.args.size());
    expect_refused(plugin, c.nlhs, c.args, c.message);
  }
}

TEST(DiagfillPlugin, RefusesInputsThatAreNotFullDoubleArrays) {
  host::Plugin plugin(kPluginFile);
  const host::Array good = host::row({1, 2, 3});
  for (const auto& [label, bad] : test_support::refusal_table("not_full_double")) {
    SCOPED_TRACE(label);
    // The bad input is tried as C, as R and as both, so a check that looked at one argument alone
    // would fail here.
    expect_refused(plugin, 1, {bad.get(), good.get()}, kNotFullDouble);
    expect_refused(plugin, 0, {good.get(), bad.get()}, kNotFullDouble);
    expect_refused(plugin, 1, {bad.get(), bad.get()}, kNotFullDouble);
  }
}

TEST(DiagfillPlugin, RefusesAnInputLongerThanAMatrixSideCanBe) {
  host::Plugin plugin(kPluginFile);
  host::Array big;
  // 2^31 doubles take 16 GiB of address space, which a host may refuse. That says nothing about
  // the plug-in, so the test is then skipped, not failed.
  try {
    // uint64_t{1} makes the shift 64 bits wide; 2^31 is one more than the largest 32-bit int,
    // 2147483647.
    big = host::real_matrix(uint64_t{1} << 31, 1);  // zero pages the call never touches
  } catch (const host::Error&) {
    GTEST_SKIP() << "the host cannot provide a 2^31-element array here";
  }
  const host::Array one = host::scalar(1);
  // The other input is a scalar, so T would be a single column or row, and each side's length is
  // tested by itself.
  expect_refused(plugin, 1, {big.get(), one.get()}, kTooLong);
  expect_refused(plugin, 1, {one.get(), big.get()}, kTooLong);
}

TEST(DiagfillPlugin, BuildsTheToeplitzMatrix) {
  host::Plugin plugin(kPluginFile);
  struct Case {
    const char* name;
    host::Array c, r;
    Matrix t;
  };
  // The expected T holds R[j - i] on and above the diagonal and C[i - j] below it, stored column
  // by column. With C = [9 2 3] and R = [1 5 6] the first column is 1 2 3 and the second 5 1 2;
  // the 9 appears nowhere because the diagonal takes R[0]. When one input is real, the elements it
  // supplies have imaginary part 0.
  Case cases[] = {
      {"3x3, C[0] unread",
       host::row({9, 2, 3}),
       host::row({1, 5, 6}),
       {3, 3, false, {1, 2, 3, 5, 1, 2, 6, 5, 1}, {}}},
      {"4x2",
       host::row({1, 2, 3, 4}),
       host::row({1, 7}),
       {4, 2, false, {1, 2, 3, 4, 7, 1, 2, 3}, {}}},
      {"2x4",
       host::row({5, 2}),
       host::row({1, 7, 8, 9}),
       {2, 4, false, {1, 2, 7, 1, 8, 7, 9, 8}, {}}},
      {"columns in",
       make(2, 1, {5, 2}),
       make(4, 1, {1, 7, 8, 9}),
       {2, 4, false, {1, 2, 7, 1, 8, 7, 9, 8}, {}}},
      {"matrix C in storage order",
       make(2, 2, {1, 2, 3, 4}),
       host::row({1, 9}),
       {4, 2, false, {1, 2, 3, 4, 9, 1, 2, 3}, {}}},
      {"scalar C", host::scalar(4), host::row({1, 2, 3}), {1, 3, false, {1, 2, 3}, {}}},
      {"scalar R", host::row({4, 5, 6}), host::scalar(1), {3, 1, false, {1, 5, 6}, {}}},
      {"two scalars", host::scalar(4), host::scalar(2), {1, 1, false, {2}, {}}},
      {"empty C", host::real_matrix(0, 0), host::row({1, 2}), {0, 2, false, {}, {}}},
      {"empty R", host::row({1, 2, 3}), host::real_matrix(1, 0), {3, 0, false, {}, {}}},
      {"both empty", host::real_matrix(0, 3), host::real_matrix(2, 0), {0, 0, false, {}, {}}},
      {"real C, complex R",
       host::row({1, 2}),
       make(1, 2, {1, 3}, {1, 0}),
       {2, 2, true, {1, 2, 3, 1}, {1, 0, 0, 1}}},
      {"complex C, real R",
       make(1, 3, {0, 2, 3}, {7, 4, 5}),
       host::row({1, 6}),
       {3, 2, true, {1, 2, 3, 6, 1, 2}, {0, 4, 5, 0, 0, 4}}},
      {"both complex",
       make(1, 2, {0, 2}, {0, -2}),
       make(1, 2, {1, 3}, {10, 30}),
       {2, 2, true, {1, 2, 3, 1}, {10, -2, 30, 10}}},
      {"complex with zero imaginary parts stays complex",
       make(1, 2, {0, 2}, {0, 0}),
       host::scalar(1),
       {2, 1, true, {1, 2}, {0, 0}}},
      {"complex empty R", make(1, 2, {0, 2}, {0, 1}), make(0, 0, {}, {}), {2, 0, true, {}, {}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies made before either call, so that the comparisons at the end of the loop show any
    // write into the inputs.
    const host::Array c_copy(mxDuplicateArray(c.c.get())), r_copy(mxDuplicateArray(c.r.get()));
    EXPECT_EQ(call_t(plugin, 1, c.c.get(), c.r.get()), c.t);
    // Asking for no result still sets T as the first result.
    EXPECT_EQ(call_t(plugin, 0, c.c.get(), c.r.get()), c.t);
    EXPECT_TRUE(test_support::identical(c.c.get(), c_copy.get()));
    EXPECT_TRUE(test_support::identical(c.r.get(), r_copy.get()));
  }
}

}  // namespace
