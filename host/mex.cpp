// libmex: the error call, the print call and the exit hook, on the running call's context.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "context.h"
#include "error.h"

extern "C" {

// Unwinds through the gateway to the runtime, whose call context frees what the call held.
void mexErrMsgTxt(const char* text) { throw host::Error(text ? text : ""); }

// Collects in the running call's context; between calls the text goes to standard output.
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
    if (host::CallContext* call = host::CallContext::current())
      call->print(text.data(), static_cast<size_t>(length));
    else
      std::fwrite(text.data(), 1, static_cast<size_t>(length), stdout);
  }
  va_end(again);
  return length;
}

int mexAtExit(void (*hook)(void)) {
  host::CallContext* call = host::CallContext::current();
  return call != nullptr && call->set_exit_hook(hook) ? 0 : 1;
}

}  // extern "C"
