// The host runtime: one call of a plug-in's mexFunction inside a call context.
#include "runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "context.h"

namespace host {

Array real_matrix(size_t m, size_t n, const std::vector<double>& re) {
  // An empty list passes for any size and copies nothing; five values for a 2 x 3 matrix throw.
  if (!re.empty() && re.size() != m * n) throw std::invalid_argument("real_matrix: value count");
  Array a(new_numeric(Class::Double, m, n, false));
  std::copy(re.begin(), re.end(), mxGetPr(a.get()));
  return a;
}

Array complex_matrix(size_t m, size_t n, const std::vector<double>& re,
                     const std::vector<double>& im) {
  // Each part is checked on its own, so either may be left empty while the other is given.
  if ((!re.empty() && re.size() != m * n) || (!im.empty() && im.size() != m * n))
    throw std::invalid_argument("complex_matrix: value count");
  Array a(new_numeric(Class::Double, m, n, true));
  std::copy(re.begin(), re.end(), mxGetPr(a.get()));
  std::copy(im.begin(), im.end(), mxGetPi(a.get()));
  return a;
}

Array row(const std::vector<double>& re) { return real_matrix(1, re.size(), re); }

Array scalar(double re) { return real_matrix(1, 1, {re}); }

Array text(const std::string& chars) {
  Array a(new_numeric(Class::Char, 1, chars.size(), false));
  auto* units = static_cast<uint16_t*>(std::get<NumericStorage>(a->storage).re);
  // Going through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes 233,
  // not 65513.
  for (size_t j = 0; j < chars.size(); ++j) units[j] = static_cast<unsigned char>(chars[j]);
  return a;
}

Plugin::Plugin(const std::string& file) {
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a call;
  // RTLD_LOCAL keeps one plug-in's symbols out of the lookups of others.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(dlerror());
  entry_ = reinterpret_cast<Entry>(dlsym(handle_, "mexFunction"));
  if (entry_ == nullptr) {
    // A constructor that throws gets no destructor call, so the handle must be closed here.
    dlclose(handle_);
    throw std::runtime_error(file + ": no mexFunction");
  }
}

Plugin::Plugin(Entry entry) : entry_(entry) {}

Plugin::~Plugin() {
  if (exit_hook_ != nullptr) {
    // The hook runs in a context of its own, with no memory limit.
    CallContext unload(0, nullptr);
    try {
      exit_hook_();
    } catch (...) {
      // An unload cannot fail; whatever the hook raised is dropped with it.
    }
  }
  // This must follow the hook, whose code may lie in the library; a linked-in gateway has no
  // handle.
  if (handle_ != nullptr) dlclose(handle_);
}

Results Plugin::call(int nlhs, const std::vector<const mxArray*>& args) {
  // With nlhs 0 there is still one slot, so a plug-in may set plhs[0]; the entry receives nlhs
  // unchanged.
  std::vector<mxArray*> plhs(static_cast<size_t>(std::max(nlhs, 1)), nullptr);
  std::vector<const mxArray*> prhs(args);
  Results results;
  std::string failure;
  {
    // The inner block ends the context before the Error is thrown; results and failure are
    // declared outside to outlive it.
    CallContext call(memory_limit_, &exit_hook_);
    try {
      entry_(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
      for (mxArray* value : plhs)
        results.values.emplace_back(value == nullptr ? nullptr : call.hand_out(value));
      results.printed = call.printed();
      return results;
    } catch (const Error& e) {
      failure = e.what();
    } catch (const std::bad_alloc&) {
      failure = "Out of memory: the host could not complete the call.";
    } catch (...) {
      failure = "The plug-in failed with an exception the host does not know.";
    }
    results.printed = call.printed();
    results.values.clear();  // a result handed out before the failure goes too
  }
  throw Error(failure, results.printed);
}

}  // namespace host
