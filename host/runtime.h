// The host runtime: loads a plug-in from its file and calls its mexFunction as the host does.
// A call's mexErrMsgTxt, or a host failure such as running out of memory, ends the call with a
// host::Error carrying the exact text. When a call ends, by return or by error, every block of host
// memory and every array it created and did not hand back as a result is freed. What mexPrintf
// printed is captured per call. The exit hook a plug-in registered runs when it is unloaded.
// Also here: constructors for every kind of array a test may hand a plug-in, and the accounting
// of live arrays and blocks a test reads to show that a call leaks nothing and frees nothing twice.
#ifndef HOST_RUNTIME_H
#define HOST_RUNTIME_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace host {

// A call's error: the text the plug-in raised, or the host's own (out of memory and the like).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, std::string printed = "");
  ~Error() override;
  const std::string& printed() const { return printed_; }  // what the call printed before it

 private:
  std::string printed_;
};

struct ArrayDeleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

enum class Class {
  Double,
  Single,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Logical,
  Char,
  Struct,
  Cell
};

// Constructors. Values are column-major; an empty value list means all zeros.
Array real_matrix(size_t m, size_t n, const std::vector<double>& re = {});
Array complex_matrix(size_t m, size_t n, const std::vector<double>& re,
                     const std::vector<double>& im);
Array row(const std::vector<double>& re);  // 1 x re.size(), real
// A real double 1 x n row of zeros in read-only address space with no memory behind it, for
// lengths past what the machine holds; writing to it faults. Its copies are ordinary arrays.
Array unbacked_row(size_t n);
Array scalar(double re);
// Any numeric class or logical, values converted to the class as the host does (round, saturate).
Array numeric(Class cls, size_t m, size_t n, const std::vector<double>& re = {},
              const std::vector<double>& im = {}, bool complex = false);
Array sparse(size_t m, size_t n, const std::vector<double>& dense);  // sparse double
Array text(const std::string& chars);                                // 1 x chars.size() char
Array text_rows(const std::vector<std::string>& rows);               // char matrix, equal rows
Array structure(size_t m, size_t n, const std::vector<std::string>& fields);
Array cell(size_t m, size_t n);
// Stores value in field name of element i, adding the field when absent and destroying any
// earlier value.
void set_field(mxArray* s, size_t i, const std::string& name, Array value);
void remove_field(mxArray* s, const std::string& name);

// Readers.
Class class_of(const mxArray* a);
std::vector<std::string> field_names(const mxArray* a);
// Same class, storage, dimensions, data bits, fields and field values, recursively.
bool identical(const mxArray* a, const mxArray* b);

struct Accounting {
  size_t live_arrays = 0;  // every array alive in the process, nested ones included
  size_t live_blocks = 0;  // host memory blocks not yet freed
  size_t bad_frees = 0;    // frees of an array or block that was not alive
  bool operator==(const Accounting& o) const {
    return live_arrays == o.live_arrays && live_blocks == o.live_blocks && bad_frees == o.bad_frees;
  }
};
Accounting accounting();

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
  // Host memory (mxMalloc, mxCalloc) one call may hold at once; 0 for no limit.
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
