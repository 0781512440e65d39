// Loads the built plug-ins through the host runtime and calls each as a host script would.
#include <cstdio>
#include <exception>
#include <string>

#include "runtime.h"

namespace {

void print_matrix(const char* name, const mxArray* a) {
  std::printf("%s (%zux%zu%s) =\n", name, mxGetM(a), mxGetN(a), mxIsComplex(a) ? ", complex" : "");
  for (size_t i = 0; i < mxGetM(a); ++i) {
    for (size_t j = 0; j < mxGetN(a); ++j) {
      const size_t k = i + j * mxGetM(a);
      if (mxIsComplex(a))
        std::printf("  %10.6f%+10.6fi", mxGetPr(a)[k], mxGetPi(a)[k]);
      else
        std::printf("  %12.10f", mxGetPr(a)[k]);
    }
    std::printf("\n");
  }
}

std::string plugin(const char* name) { return std::string(PLUGIN_DIR) + "/" + name + ".mexa64"; }

}  // namespace

int main() {
  try {
    host::Plugin rectlow(plugin("rectlow"));
    auto in = host::row({1, 1, 1, -1});
    auto fs = host::scalar(16000);
    std::printf("rectlow([1 1 1 -1], 16000)\n");
    print_matrix("OUT", rectlow.call(1, {in.get(), fs.get()}).values[0].get());
    std::printf("rectlow(x, 16000) asking for no result prints its usage:\n%s\n",
                rectlow.call(0, {in.get(), fs.get()}).printed.c_str());

    host::Plugin diagfill(plugin("diagfill"));
    auto c = host::row({1, 2});
    auto r = host::complex_matrix(1, 2, {1, 3}, {1, 0});
    std::printf("diagfill([1 2], [1+1i 3])\n");
    print_matrix("T", diagfill.call(1, {c.get(), r.get()}).values[0].get());
    try {
      diagfill.call(1, {c.get()});
    } catch (const host::Error& e) {
      std::printf("diagfill([1 2]) fails: %s\n", e.what());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
