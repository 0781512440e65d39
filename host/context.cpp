/*
 * Nests calls: a context installs its ledger over the outer one and puts that back at its end, so
 * contexts must end in reverse order.
 */
#include "context.h"

namespace host {
namespace {
CallContext* running = nullptr;
}  // namespace

CallContext::CallContext(size_t memory_limit, void (**exit_hook)(void))
    : outer_(running), exit_hook_(exit_hook) {
  ledger_.limit = memory_limit;
  outer_ledger_ = install(&ledger_);
  running = this;
}

CallContext::~CallContext() {
  // Comes first, while this call's ledger is still the installed one.
  release_installed();
  install(outer_ledger_);
  running = outer_;
}

mxArray* CallContext::hand_out(mxArray* a) {
  if (!host::hand_out(a)) {
    a = duplicate(a);
    // The copy was listed when made, so it is taken off too.
    host::hand_out(a);
  }
  return a;
}

CallContext* CallContext::current() { return running; }

bool CallContext::set_exit_hook(void (*hook)(void)) {
  if (exit_hook_ == nullptr) return false;
  *exit_hook_ = hook;
  return true;
}

}  // namespace host
