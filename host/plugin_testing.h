// GoogleTest checks shared by the plug-in tests: a fixture that fails a test which leaks, and, for
// the plug-ins whose first argument is a signal vector (a real, full, double row, column or 1x1
// value) and whose one result is a real row, their usage paths, refusals and result.
#ifndef HOST_PLUGIN_TESTING_H
#define HOST_PLUGIN_TESTING_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime.h"

namespace host {

// Fails the test if, once its arrays and results are gone, an array or a host block is left alive
// or something was freed twice.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  Accounting before_;
};

struct CallShape {
  int nlhs;
  std::vector<const mxArray*> args;
};

// Makes each call and expects exactly usage printed, no result set and nothing leaked.
void expect_usage(Plugin& plugin, const std::vector<CallShape>& calls, const std::string& usage);

// Calls the plug-in with every array that is not a signal vector as its first argument, followed
// by rest, and expects message each time, with nothing printed and nothing leaked. This includes
// a row and a column of 2^31 elements, too long for a 32-bit count (skipped where the machine
// cannot provide one).
void expect_refuses_non_signal_vectors(Plugin& plugin, const std::vector<const mxArray*>& rest,
                                       const std::string& message);

// Calls with one result and returns it, expecting a real 1 x length double row, nothing printed
// and nothing leaked; empty when there is no result.
std::vector<double> real_row_result(Plugin& plugin, const std::vector<const mxArray*>& args,
                                    size_t length);

}  // namespace host

#endif
