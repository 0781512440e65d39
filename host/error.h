// host::Error: how a call ends when it fails. It carries the exact text the plug-in raised, or the
// host's own (out of memory and the like), and what the call printed before it. The bottom of the
// host layer: every other part throws it, the runtime hands it to the caller.
#ifndef HOST_ERROR_H
#define HOST_ERROR_H

#include <stdexcept>
#include <string>

namespace host {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, std::string printed = "");
  ~Error() override;
  const std::string& printed() const { return printed_; }  // what the call printed before it

 private:
  std::string printed_;
};

// The host's error when `bytes` cannot be had, whether the machine or a call's limit refused them.
[[noreturn]] void out_of_memory(size_t bytes);

}  // namespace host

#endif
