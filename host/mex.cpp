// libmex: the error call, the print call and the exit hook.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "internal.h"
#include "runtime.h"

namespace {
std::string printed;
void (**exit_hook_slot)(void) = nullptr;
}  // namespace

namespace host::detail {

void begin_print(void (**slot)(void)) {
  printed.clear();
  exit_hook_slot = slot;
}

std::string end_print() {
  exit_hook_slot = nullptr;
  std::string text;
  text.swap(printed);
  return text;
}

}  // namespace host::detail

extern "C" {

// Unwinds through the gateway to the runtime, which frees what the call held.
void mexErrMsgTxt(const char* text) { throw host::Error(text ? text : ""); }

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    printed.append(text.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return length;
}

int mexAtExit(void (*hook)(void)) {
  if (exit_hook_slot == nullptr) return 1;
  *exit_hook_slot = hook;
  return 0;
}

}  // extern "C"
