// The host runtime: one call of a plug-in's mexFunction with the host's cleanup around it.
#include "runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <new>

#include "internal.h"

namespace host {

Plugin::Plugin(const std::string& file) {
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(dlerror());
  entry_ = reinterpret_cast<Entry>(dlsym(handle_, "mexFunction"));
  if (entry_ == nullptr) {
    dlclose(handle_);
    throw std::runtime_error(file + ": no mexFunction");
  }
}

Plugin::Plugin(Entry entry) : entry_(entry) {}

Plugin::~Plugin() {
  if (exit_hook_ != nullptr) {
    detail::begin_call(0);
    detail::begin_print(nullptr);
    try {
      exit_hook_();
    } catch (...) {
      // An unload cannot fail; whatever the hook raised is dropped with it.
    }
    detail::end_print();
    detail::end_call();
  }
  if (handle_ != nullptr) dlclose(handle_);
}

Results Plugin::call(int nlhs, const std::vector<const mxArray*>& args) {
  std::vector<mxArray*> plhs(static_cast<size_t>(std::max(nlhs, 1)), nullptr);
  std::vector<const mxArray*> prhs(args);
  detail::begin_call(memory_limit_);
  detail::begin_print(&exit_hook_);
  bool failed = true;
  std::string failure;
  try {
    entry_(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
    failed = false;
  } catch (const Error& e) {
    failure = e.what();
  } catch (const std::bad_alloc&) {
    failure = "Out of memory: the host could not complete the call.";
  } catch (...) {
    failure = "The plug-in failed with an exception the host does not know.";
  }
  Results results;
  results.printed = detail::end_print();
  if (failed) {
    detail::end_call();  // frees any result set before the error as well
    throw Error(failure, results.printed);
  }
  for (mxArray* value : plhs) {
    // A result the call did not create (an argument handed back) is copied, so each has one owner.
    if (value != nullptr && !detail::hand_out(value)) value = detail::copy_array(value);
    results.values.emplace_back(value);
  }
  detail::end_call();
  return results;
}

}  // namespace host
