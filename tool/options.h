// The morva command line: what it asks for, checked before any input is touched.
#ifndef TOOL_OPTIONS_H
#define TOOL_OPTIONS_H

#include <stdexcept>
#include <string>
#include <vector>

#include "run.h"

// A command line that cannot run; what() says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::vector<std::string> inputs;  // as given; "-" is standard input
  bool test_signal = false;         // the built-in test signal is an input too, after the others
  std::string results, out_dir, picture, pictures;
  Settings settings;
  unsigned jobs = 0;  // 0: one per core
  bool skip_existing = false, quiet = false, help = false;
};

extern const char kUsage[];

// Throws UsageError for an unknown option, a missing or unusable value, an empty file name,
// standard input twice, no input, no output, or outputs that do not fit the inputs (-o or
// --picture with several inputs, -o with --out-dir, --picture with --pictures).
Options parse_options(const std::vector<std::string>& args);

// The name an input's files take in --out-dir and --pictures: its file name without the last
// extension; "stdin" for standard input and "test-signal" for the test signal.
std::string output_stem(const std::string& input, bool test_signal);

#endif
