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
  std::vector<std::string> inputs;  // as given, those of --files-from after them; "-" is stdin
  bool test_signal = false;         // the built-in test signal is an input too, after the others
  std::string results, out_dir, picture, pictures, resynthesis, resyntheses;
  std::string relative_to;  // mirror the inputs' folders below this one under the output folders
  Settings settings;
  bool design = false;     // print the design of each input (or at design_rate) and run nothing
  double design_rate = 0;  // Hz, for --design without inputs
  unsigned jobs = 0;       // 0: one per CPU this process may use
  bool skip_existing = false, no_clobber = false, quiet = false, help = false, version = false;
};

// What --help prints.
std::string usage_text();

// Parses the command line with CLI11 and reads the --files-from list. Throws UsageError, in this
// tool's words, for an unknown or repeated option, a missing or unusable value (a number out of
// range or not finite), a list that cannot be read, an empty file name, standard input twice
// (as an input, or as an input and the list), no input, no output, or outputs that do not fit
// the inputs (-o or --picture with several inputs, -o with --out-dir, --picture with --pictures,
// --relative-to without --out-dir or --pictures).
Options parse_options(const std::vector<std::string>& args);

// The name an input's files take under --out-dir and --pictures, without extension: its file name
// without the last extension, below the folders it lies in under relative_to when that is given;
// "stdin" for standard input and "test-signal" for the test signal. Throws UsageError for an input
// that does not lie under relative_to.
std::string output_stem(const std::string& input, bool test_signal,
                        const std::string& relative_to = "");

#endif
