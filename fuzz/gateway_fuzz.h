// The fuzz harness of a gateway linked into the target: bytes decode into a call, the call runs
// through the host runtime, and anything but a documented ending is a fault, printed with the call
// and ended by abort() so that libFuzzer keeps the input. A call must end with
//  - results that the gateway's check accepts, nothing printed;
//  - or, for counts that call for it, its usage text printed and no result set;
//  - or an error whose text is one of its messages, nothing printed (under a memory limit the
//    host's out-of-memory message too);
// and afterwards no host block is left, nothing was freed twice, and every argument is unchanged.
// Once the input is done and its arrays are gone, the plug-in is unloaded (its exit hook runs) and
// no array may be left alive.
//
// Input bytes, after decode.h's conventions:
//   call := nlhs (byte % 5) nargs (byte % 10) limit repeat argument*nargs
//   limit: below 0xE0 no memory limit, else 2^(b - 0xE0) bytes of host memory for the call
//   repeat: odd: the same call is made a second time and must end exactly as the first
//   argument: the gateway's own decoder where it has one, else decode_array
// With FUZZ_DESCRIBE set in the environment, each call is printed before it runs.
#ifndef FUZZ_GATEWAY_FUZZ_H
#define FUZZ_GATEWAY_FUZZ_H

#include <string>
#include <vector>

#include "decode.h"
#include "runtime.h"
#include "target.h"

namespace fuzz {

struct Gateway {
  host::Entry entry;
  // Every text the plug-in raises (case_messages).
  std::vector<std::string> messages;
  // What it prints for a wrong count of arguments or results, returning nothing; empty if none.
  std::string usage;
  // Whether a call with these counts gets the usage text; null when there is none.
  bool (*usage_due)(int nlhs, size_t nrhs);
  // What is wrong with the results of a call that returned without printing, or "" when they are
  // of the documented class and shape. values has max(nlhs, 1) slots.
  std::string (*check_results)(int nlhs, const std::vector<const mxArray*>& args,
                               const std::vector<host::Array>& values);
  // The field names structures in its arguments are built with first.
  std::vector<std::string> names = {};
  // Decodes argument `index` in place of decode_array; null when decode_array is right for all.
  host::Array (*decode_argument)(Bytes& in, size_t index,
                                 const std::vector<std::string>& names) = nullptr;
};

enum class Outcome { Results, Usage, Error };

// Runs one input as described above; returns how its first call ended.
Outcome run(const Gateway& gateway, const uint8_t* data, size_t size);

// The texts of the case "messages" in the plug-in's case file (cases/<file>.cases), the table of
// every message it has, less those whose labels are in except.
std::vector<std::string> case_messages(const std::string& file,
                                       const std::vector<std::string>& except = {});
// The text of that label among them.
std::string case_text(const std::string& file, const std::string& label);

// For a plug-in of a signal vector IN (its first argument) and one result: "" when IN is a real
// full double vector and the result a real double row as long; else what is wrong.
std::string expect_row_per_sample(const std::vector<const mxArray*>& args,
                                  const std::vector<host::Array>& values);

// "" when a is a full double m x n array, complex or real as asked; else what it is instead.
std::string expect_double(const mxArray* a, size_t m, size_t n, bool complex);

// The characters of a char array in storage order, one byte each; empty for any other array.
std::string chars_of(const mxArray* a);

// The start of an input: counts, no memory limit, one call. Arguments are encoded after it.
Encoder call(int nlhs, int nargs);

// A seed and how its call must end; seeds_of runs each and aborts when one ends otherwise, so a
// change to the decoders cannot turn the committed seeds into something else unnoticed.
struct ExpectedSeed {
  std::string name;
  Outcome outcome;
  Encoder input;
};
std::vector<Seed> seeds_of(const Gateway& gateway, const std::vector<ExpectedSeed>& expected);

}  // namespace fuzz

#endif
