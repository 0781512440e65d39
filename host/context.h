// One call's context, alive for the length of the call: from construction on, every array and
// host block made belongs to the call and is charged against its memory limit, and the destructor
// frees what the call still holds, whether it returned or raised. hand_out() gives an array to the
// caller (a result, say), taking it off the call's list. What mexPrintf prints collects here, and
// mexAtExit stores its hook where the context was told. A context made while another runs stands
// in for it until it ends.
#ifndef HOST_CONTEXT_H
#define HOST_CONTEXT_H

#include <cstddef>
#include <string>

#include "arrays.h"

namespace host {

class CallContext {
 public:
  // memory_limit: bytes the call may hold at once, 0 for no limit; exit_hook: where mexAtExit
  // stores its hook, or null where registering one must fail.
  CallContext(size_t memory_limit, void (**exit_hook)(void));
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  ~CallContext();

  // a if the call made it, now the caller's; otherwise (an argument handed back) a copy of it, so
  // that every array has one owner.
  mxArray* hand_out(mxArray* a);
  const std::string& printed() const { return printed_; }

  static CallContext* current();  // null between calls
  void print(const char* text, size_t length) { printed_.append(text, length); }
  bool set_exit_hook(void (*hook)(void));

 private:
  Ledger ledger_;
  Ledger* outer_ledger_;
  CallContext* outer_;
  void (**exit_hook_)(void);
  std::string printed_;
};

}  // namespace host

#endif
