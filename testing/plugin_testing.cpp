/*
 * Carries test data between case files and host arrays, and checks what a plug-in call returns,
 * prints or throws. Matrices read from a case file become arguments through array_of, and
 * matrix_of turns an array back into a comparable Matrix. The call checks take a snapshot of the
 * host's accounting first, let results or errors go out of scope, and then compare, so anything a
 * call leaves behind shows up as a difference.
 */
#include "plugin_testing.h"

#include <algorithm>
#include <cstdint>

namespace case_file {

// The imaginary list is printed even when empty: 1x2 double real [ 1 2 ] [ ].
std::ostream& operator<<(std::ostream& out, const Matrix& a) {
  out << a.m << "x" << a.n << " " << a.kind << (a.complex ? " complex" : " real") << " [";
  for (double v : a.re) out << " " << v;
  out << " ] [";
  for (double v : a.im) out << " " << v;
  return out << " ]";
}

}  // namespace case_file

namespace test_support {

// Built on the host's own object model.
using namespace host;

namespace {

// Kinds that array_of finds by name; double, sparse, cell and struct are handled there before this
// table is searched.
const std::pair<const char*, Class> kClasses[] = {
    {"single", Class::Single},   {"int8", Class::Int8},     {"uint8", Class::UInt8},
    {"int16", Class::Int16},     {"uint16", Class::UInt16}, {"int32", Class::Int32},
    {"uint32", Class::UInt32},   {"int64", Class::Int64},   {"uint64", Class::UInt64},
    {"logical", Class::Logical}, {"char", Class::Char}};

}  // namespace

std::string expected_text(const std::string& file, const std::string& label) {
  return case_file::message_text(CASE_DIR, file, label);
}

std::vector<std::pair<std::string, Array>> refusal_table(const std::string& name) {
  std::vector<std::pair<std::string, Array>> table;
  const std::vector<case_file::Case> tables = case_file::read_cases(CASE_DIR, "refusals");
  for (const auto& [label, a] : case_file::case_named(tables, name).values)
    table.emplace_back(label, array_of(a));
  return table;
}

// For cells and structures, each value becomes a real scalar in its own element, under field "a"
// for a structure. A list shorter than m * n leaves the remaining elements null, and a longer one
// throws from the setter.
Array array_of(const case_file::Matrix& a) {
  if (a.kind == "double")
    return a.complex ? complex_matrix(a.m, a.n, a.re, a.im) : real_matrix(a.m, a.n, a.re);
  if (a.kind == "sparse") return sparse(a.m, a.n, a.re);
  if (a.kind == "cell") {
    Array c = cell(a.m, a.n);
    for (size_t i = 0; i < a.re.size(); ++i) set_cell(c.get(), i, scalar(a.re[i]));
    return c;
  }
  if (a.kind == "struct") {
    Array s = structure(a.m, a.n, {"a"});
    for (size_t i = 0; i < a.re.size(); ++i) set_field(s.get(), i, "a", scalar(a.re[i]));
    return s;
  }
  for (const auto& [name, cls] : kClasses)
    if (a.kind == name) return numeric(cls, a.m, a.n, a.re, a.im, a.complex);
  throw std::invalid_argument("array_of: unknown kind " + a.kind);
}

// Reads m * n doubles from each part present, so a has to be a full double array. The kind is not
// taken from a and stays at Matrix's default.
case_file::Matrix matrix_of(const mxArray* a) {
  case_file::Matrix t;
  t.m = mxGetM(a);
  t.n = mxGetN(a);
  t.complex = mxIsComplex(a);
  t.re = part(mxGetPr(a), t.m * t.n);
  t.im = part(mxGetPi(a), t.m * t.n);
  return t;
}

void LeakCheckedTest::SetUp() { before_ = accounting(); }

// Runs before the fixture's members are destroyed, so an array made since SetUp and still held by
// a member counts as live. Blocks must be down to zero, whatever their number was at the start.
void LeakCheckedTest::TearDown() {
  const Accounting after = accounting();
  EXPECT_EQ(after.live_arrays, before_.live_arrays);
  EXPECT_EQ(after.live_blocks, 0u);
  EXPECT_EQ(after.bad_frees, before_.bad_frees);
}

// Gives a marker text when nothing is thrown, so a comparison with the expected message fails
// readably. Exceptions other than Error pass through.
std::string error_of(Plugin& plugin, int nlhs, const std::vector<const mxArray*>& args) {
  try {
    plugin.call(nlhs, args);
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

// The pointers are borrowed: args must outlive every use of them.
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
  // Compared outside the handler, when the caught error is already gone.
  EXPECT_EQ(accounting(), before);
}

void expect_usage(Plugin& plugin, const std::vector<CallShape>& calls, const std::string& usage) {
  for (const CallShape& c : calls) {
    SCOPED_TRACE(testing::Message() << "nlhs " << c.nlhs << ", nrhs " << c.args.size());
    const Accounting before = accounting();
    {
      // The inner scope destroys the results before the accounting is compared.
      const Results r = plugin.call(c.nlhs, c.args);
      EXPECT_EQ(r.printed, usage);
      // A call with nlhs 0 still has one result slot, so one null value is expected.
      EXPECT_EQ(r.values.size(), static_cast<size_t>(std::max(c.nlhs, 1)));
      for (const Array& v : r.values) EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(accounting(), before);
  }
}

void expect_refuses_non_signal_vectors(Plugin& plugin, const std::vector<const mxArray*>& rest,
                                       const std::string& message) {
  // Puts the vector under test first, followed by the other arguments.
  auto refused = [&](const mxArray* in) {
    std::vector<const mxArray*> args = {in};
    args.insert(args.end(), rest.begin(), rest.end());
    expect_refused(plugin, 1, args, message);
  };
  for (const auto& [label, in] : refusal_table("non_signal_vectors")) {
    SCOPED_TRACE(label);
    refused(in.get());
  }
  // One more than the largest 32-bit signed int. As doubles such a vector takes 16 GiB of address
  // space.
  constexpr uint64_t kTooLong = uint64_t{1} << 31;
  for (const bool column : {true, false}) {
    SCOPED_TRACE(column ? "2^31 x 1" : "1 x 2^31");
    // Declared inside the loop so that the first huge array is freed before the second is made.
    Array in;
    try {
      in = column ? real_matrix(kTooLong, 1) : real_matrix(1, kTooLong);  // untouched zero pages
    } catch (const Error&) {
      // A shape the host cannot create is skipped without failing the test.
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
    // This check does not stop the function; with no results, at(0) below throws.
    EXPECT_EQ(r.values.size(), 1u);
    const mxArray* a = r.values.at(0).get();
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return out;
    EXPECT_EQ(class_of(a), Class::Double);
    EXPECT_FALSE(mxIsComplex(a));
    EXPECT_FALSE(mxIsSparse(a));
    EXPECT_EQ(mxGetM(a), 1u);
    EXPECT_EQ(mxGetN(a), length);
    // Copied out while r still owns the array.
    out.assign(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
  }
  EXPECT_EQ(accounting(), before);
  return out;
}

// A null part, such as the imaginary part of a real array, gives an empty list.
std::vector<double> part(const double* p, size_t count) {
  return p == nullptr ? std::vector<double>() : std::vector<double>(p, p + count);
}

}  // namespace test_support
