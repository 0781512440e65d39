// The host runtime: loads a plug-in from its file and calls its mexFunction as the host does, each
// call in a context of its own (context.h). A call's mexErrMsgTxt, or a host failure such as
// running out of memory, ends the call with a host::Error carrying the exact text and what the
// call printed. When a call ends, by return or by error, everything it made and did not hand back
// as a result is freed. The exit hook a plug-in registered runs when it is unloaded.
// Also here: the plain values a caller hands a plug-in (double matrices, rows, scalars, text).
#ifndef HOST_RUNTIME_H
#define HOST_RUNTIME_H

#include <cstddef>
#include <string>
#include <vector>

#include "arrays.h"
#include "error.h"
#include "mex.h"

namespace host {

// Values are column-major; an empty value list means all zeros.
Array real_matrix(size_t m, size_t n, const std::vector<double>& re = {});
Array complex_matrix(size_t m, size_t n, const std::vector<double>& re,
                     const std::vector<double>& im);
Array row(const std::vector<double>& re);  // 1 x re.size(), real
Array scalar(double re);
Array text(const std::string& chars);  // 1 x chars.size() char, one byte a character

using Entry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct Results {
  std::vector<Array> values;  // max(nlhs, 1) slots, null where the plug-in set nothing
  std::string printed;
};

class Plugin {
 public:
  explicit Plugin(const std::string& file);  // throws std::runtime_error when it cannot load
  explicit Plugin(Entry entry);              // a gateway linked into the caller itself
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();  // runs the exit hook, then unloads

  Results call(int nlhs, const std::vector<const mxArray*>& args);
  // Bytes one call may hold at once (the arrays it makes, and mxMalloc, mxCalloc and
  // mxArrayToString blocks); 0 for no limit.
  void set_memory_limit(size_t bytes) { memory_limit_ = bytes; }
  bool has_exit_hook() const { return exit_hook_ != nullptr; }

 private:
  void* handle_ = nullptr;
  Entry entry_ = nullptr;
  void (*exit_hook_)(void) = nullptr;
  size_t memory_limit_ = 0;
};

}  // namespace host

#endif
