/*
 * Decodes fuzz bytes into one plug-in call, makes it, and aborts with a description when the
 * result breaks the gateway's rules. run drives it: decode_call builds the call, make turns its
 * end into an Ending, and check compares that with the gateway's messages, usage text and result
 * checks. Around each call run also compares the host's memory accounting and the arguments with
 * what they were before. The functions after it help gateways state their expectations and build
 * seeds whose outcome is verified.
 */
#include "gateway_fuzz.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "case_file.h"

namespace fuzz {

using case_file::Case;

namespace {

struct Call {
  int nlhs = 0;
  // Zero means no limit.
  size_t memory_limit = 0;
  bool repeat = false;
  std::vector<host::Array> args;

  // The pointers are borrowed from args and stay valid only while this Call keeps its arrays.
  std::vector<const mxArray*> arg_pointers() const {
    std::vector<const mxArray*> pointers;
    for (const host::Array& a : args) pointers.push_back(a.get());
    return pointers;
  }
};

struct Ending {
  Outcome outcome = Outcome::Results;
  std::string text;  // the error's
  std::string printed;
  std::vector<host::Array> values;
};

// Four header bytes come first: nlhs (0..4), the argument count (0..9), the memory limit and the
// repeat flag. The arguments follow in order.
Call decode_call(const Gateway& gateway, Bytes& in) {
  Call call;
  call.nlhs = in.byte() % 5;
  const size_t nargs = in.byte() % 10;
  const uint8_t limit = in.byte();
  // Only limit bytes from 0xE0 up set a limit, a power of two from 1 byte to 2^31: 0xEA gives
  // 1024. Lower bytes, including the zeros read past the end, leave memory unlimited.
  if (limit >= 0xE0) call.memory_limit = size_t{1} << (limit - 0xE0);
  call.repeat = (in.byte() & 1) != 0;
  for (size_t i = 0; i < nargs; ++i)
    call.args.push_back(gateway.decode_argument != nullptr
                            ? gateway.decode_argument(in, i, gateway.names)
                            : decode_array(in, gateway.names));
  return call;
}

std::string describe_call(const Call& call) {
  std::string text = "call: nlhs " + std::to_string(call.nlhs) + ", " +
                     std::to_string(call.args.size()) + " arguments, memory limit " +
                     (call.memory_limit ? std::to_string(call.memory_limit) : "none") +
                     (call.repeat ? ", made twice" : "") + "\n";
  for (size_t i = 0; i < call.args.size(); ++i)
    text += "argument " + std::to_string(i + 1) + ":\n" + describe(call.args[i].get(), 2);
  return text;
}

// Prints the whole decoded call before aborting, so that a finding can be understood without
// decoding its bytes by hand.
[[noreturn]] void fault(const Call& call, const std::string& what) {
  std::fprintf(stderr, "FAULT: %s\n%s", what.c_str(), describe_call(call).c_str());
  std::abort();
}

// Matches the fixed text around a run of digits, as in "Out of memory: the host could not provide
// 4096 bytes." The size test uses <= so that a message with no number between head and tail is
// refused.
bool is_host_out_of_memory(const std::string& text) {
  const std::string head = "Out of memory: the host could not provide ", tail = " bytes.";
  if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  return std::all_of(text.begin() + head.size(), text.end() - tail.size(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

Ending make(host::Plugin& plugin, const Call& call) {
  Ending ending;
  // Set before every call, so a repeated call runs under the same limit as the first.
  plugin.set_memory_limit(call.memory_limit);
  try {
    host::Results results = plugin.call(call.nlhs, call.arg_pointers());
    ending.printed = std::move(results.printed);
    ending.values = std::move(results.values);
    // A call that returns normally but printed something counts as Usage; check then requires that
    // text to be exactly the usage text.
    ending.outcome = ending.printed.empty() ? Outcome::Results : Outcome::Usage;
  } catch (const host::Error& e) {
    ending.outcome = Outcome::Error;
    ending.text = e.what();
    ending.printed = e.printed();
  }
  return ending;
}

void check(const Gateway& gateway, const Call& call, const Ending& ending) {
  const std::string printed = "printed \"" + ending.printed + "\"";
  switch (ending.outcome) {
    case Outcome::Error: {
      const bool known = std::find(gateway.messages.begin(), gateway.messages.end(), ending.text) !=
                         gateway.messages.end();
      // The host's out-of-memory text is accepted only when this call set a limit; without one it
      // is reported like any unknown error.
      if (!known && !(call.memory_limit != 0 && is_host_out_of_memory(ending.text)))
        fault(call, "an error that is not one of the plug-in's messages: \"" + ending.text + "\"");
      if (!ending.printed.empty()) fault(call, "an error after the call " + printed);
      return;
    }
    case Outcome::Usage:
      if (gateway.usage.empty() || ending.printed != gateway.usage)
        fault(call, "the call " + printed);
      if (!gateway.usage_due(call.nlhs, call.args.size()))
        fault(call, "the usage text for counts that are right");
      for (const host::Array& v : ending.values)
        if (v != nullptr) fault(call, "a result set with the usage text");
      return;
    case Outcome::Results: {
      // One result place is expected even at nlhs 0, hence the lower bound of 1.
      if (ending.values.size() != static_cast<size_t>(std::max(call.nlhs, 1)))
        fault(call, "a result list of the wrong length");
      const std::string problem =
          gateway.check_results(call.nlhs, call.arg_pointers(), ending.values);
      if (!problem.empty()) fault(call, "results not as documented: " + problem);
      return;
    }
  }
}

bool same_ending(const Ending& a, const Ending& b) {
  if (a.outcome != b.outcome || a.text != b.text || a.printed != b.printed ||
      a.values.size() != b.values.size())
    return false;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (!test_support::identical(a.values[i].get(), b.values[i].get())) return false;
  return true;
}

}  // namespace

Outcome run(const Gateway& gateway, const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const Call call = decode_call(gateway, in);
  if (std::getenv("FUZZ_DESCRIBE") != nullptr)
    std::fprintf(stderr, "%s", describe_call(call).c_str());
  // Copies taken before the first call, against which the arguments are compared after every
  // round.
  std::vector<host::Array> originals;
  for (const host::Array& a : call.args) originals.emplace_back(mxDuplicateArray(a.get()));
  // Taken once the arguments and their copies exist, so both belong to the baseline; taken
  // earlier, the final comparison would count them as leaks.
  const host::Accounting with_arguments = host::accounting();

  Outcome first = Outcome::Results;
  {
    // The enclosing block ends before the final accounting check. previous is declared after
    // plugin and so destroyed first, which releases the results before the plug-in goes away.
    host::Plugin plugin(gateway.entry);
    Ending previous;
    for (int round = 0; round < (call.repeat ? 2 : 1); ++round) {
      Ending ending = make(plugin, call);
      check(gateway, call, ending);
      const host::Accounting now = host::accounting();
      // Must be zero even though the arguments and results are still held here, whereas bad frees
      // are compared with the baseline count.
      if (now.live_blocks != 0) fault(call, "host memory left after the call");
      if (now.bad_frees != with_arguments.bad_frees) fault(call, "something freed twice");
      for (size_t i = 0; i < call.args.size(); ++i)
        if (!test_support::identical(call.args[i].get(), originals[i].get()))
          fault(call, "argument " + std::to_string(i + 1) + " changed by the call");
      if (round == 0) {
        // The first round's outcome is the one returned; a second round only has to match it in
        // outcome, text, printed output and values.
        first = ending.outcome;
      } else if (!same_ending(ending, previous)) {
        fault(call, "the same call a second time ended otherwise");
      }
      previous = std::move(ending);
    }
  }
  if (!(host::accounting() == with_arguments))
    fault(call, "arrays or blocks left alive once the results were gone and the plug-in unloaded");
  return first;
}

std::vector<std::string> case_messages(const std::string& file,
                                       const std::vector<std::string>& except) {
  const std::vector<Case> cases = case_file::read_cases(CASE_DIR, file);
  std::vector<std::string> messages;
  // except lists labels, not message texts, so a message can be reworded without touching its
  // callers.
  for (const auto& [label, text] : case_file::case_named(cases, "messages").texts)
    if (std::find(except.begin(), except.end(), label) == except.end()) messages.push_back(text);
  return messages;
}

std::string case_text(const std::string& file, const std::string& label) {
  return case_file::message_text(CASE_DIR, file, label);
}

// An empty string means the array is as wanted; otherwise the text says what was due and describes
// what came.
std::string expect_double(const mxArray* a, size_t m, size_t n, bool complex) {
  if (a != nullptr && test_support::class_of(a) == host::Class::Double && !mxIsSparse(a) &&
      mxIsComplex(a) == complex && mxGetM(a) == m && mxGetN(a) == n)
    return "";
  const std::string wanted = std::string(complex ? "complex" : "real") + " double " +
                             std::to_string(m) + "x" + std::to_string(n);
  if (a == nullptr) return "no value where a " + wanted + " was due";
  return "a " + wanted + " was due, not " + describe(a);
}

// args and values must each hold at least one entry. A minimum dimension of 1 admits rows, columns
// and scalars but neither empty arrays nor matrices; a 5x1 input calls for a real 1x5 result.
std::string expect_row_per_sample(const std::vector<const mxArray*>& args,
                                  const std::vector<host::Array>& values) {
  const mxArray* in = args[0];
  if (test_support::class_of(in) != host::Class::Double || mxIsComplex(in) || mxIsSparse(in) ||
      std::min(mxGetM(in), mxGetN(in)) != 1)
    return "IN accepted that is not a real double vector";
  return expect_double(values[0].get(), 1, mxGetNumberOfElements(in), false);
}

std::string chars_of(const mxArray* a) {
  if (a == nullptr || test_support::class_of(a) != host::Class::Char) return "";
  // Characters are stored as 16-bit codes and narrowed to char here, so codes above 0xFF lose
  // their high byte.
  const auto* codes = reinterpret_cast<const uint16_t*>(mxGetPr(a));
  return std::string(codes, codes + mxGetNumberOfElements(a));
}

// Writes the four header bytes decode_call reads, with no memory limit and no repeat; the caller
// appends nargs arrays. nlhs must stay below 5 and nargs below 10, or the decoder's modulo changes
// them: nlhs 5 would be read as 0.
Encoder call(int nlhs, int nargs) {
  Encoder e;
  e.byte(static_cast<uint8_t>(nlhs)).byte(static_cast<uint8_t>(nargs)).byte(0).byte(0);
  return e;
}

std::vector<Seed> seeds_of(const Gateway& gateway, const std::vector<ExpectedSeed>& expected) {
  std::vector<Seed> seeds;
  for (const ExpectedSeed& s : expected) {
    const std::string& bytes = s.input.bytes();
    // Each seed is really run, so one that breaks a rule aborts inside run, and one that merely
    // ends with another outcome is caught here.
    if (run(gateway, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != s.outcome) {
      std::fprintf(stderr, "seed %s: its call no longer ends as it must\n", s.name.c_str());
      std::abort();
    }
    seeds.push_back({s.name, bytes});
  }
  return seeds;
}

}  // namespace fuzz
