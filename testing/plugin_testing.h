// GoogleTest support shared by the plug-in tests: a fixture that fails a test which leaks, calls
// that expect a refusal or the usage text, the error text of a call, the texts and refusal tables
// of the shared case files, and the calling shapes some plug-ins share (a signal vector as the
// first argument, a real row as the one result; the analyzer structure Morva_run reads).
#ifndef TESTING_PLUGIN_TESTING_H
#define TESTING_PLUGIN_TESTING_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "array_builders.h"
#include "case_file.h"
#include "runtime.h"

namespace case_file {
std::ostream& operator<<(std::ostream& out, const Matrix& a);
}

namespace test_support {

// The text of that label in the case "messages" of the case file <file>.cases: what a plug-in
// must print or raise, exactly. Throws std::out_of_range when there is none.
std::string expected_text(const std::string& file, const std::string& label);
// The arrays of a refusal table in refusals.cases, with their labels, in file order.
std::vector<std::pair<std::string, host::Array>> refusal_table(const std::string& name);

// The array a case file entry describes; a full double array as a Matrix (im empty when real).
host::Array array_of(const case_file::Matrix& a);
case_file::Matrix matrix_of(const mxArray* a);

// Fails the test if, once its arrays and results are gone, an array or a host block is left alive
// or something was freed twice.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const host::Accounting& at_start() const { return before_; }

 private:
  host::Accounting before_;
};

struct CallShape {
  int nlhs;
  std::vector<const mxArray*> args;
};

// The text of the error the call raises, or "<no error>".
std::string error_of(host::Plugin& plugin, int nlhs, const std::vector<const mxArray*>& args);
std::vector<const mxArray*> pointers(const std::vector<host::Array>& args);

// Expects the call to fail with exactly message, print nothing and leave nothing behind.
void expect_refused(host::Plugin& plugin, int nlhs, const std::vector<const mxArray*>& args,
                    const std::string& message);

// Makes each call and expects exactly usage printed, no result set and nothing leaked.
void expect_usage(host::Plugin& plugin, const std::vector<CallShape>& calls,
                  const std::string& usage);

// Calls the plug-in with every array that is not a signal vector (a real, full, double row,
// column or 1x1 value) as its first argument, followed by rest, and expects message each time,
// with nothing printed and nothing leaked. This includes a row and a column of 2^31 elements, too
// long for a 32-bit count (skipped where the machine cannot provide one).
void expect_refuses_non_signal_vectors(host::Plugin& plugin,
                                       const std::vector<const mxArray*>& rest,
                                       const std::string& message);

// Calls with one result and returns it, expecting a real 1 x length double row, nothing printed
// and nothing leaked; empty when there is no result.
std::vector<double> real_row_result(host::Plugin& plugin, const std::vector<const mxArray*>& args,
                                    size_t length);

// A part (real or imaginary) of a full double array as values; empty for a null part.
std::vector<double> part(const double* p, size_t count);

}  // namespace test_support

#endif
