// Argument checks the gateways share, on whichever host's mex.h mexapi.h finds.
#ifndef GATEWAY_GATEWAY_H
#define GATEWAY_GATEWAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mexapi.h"

// A full (not sparse) double array, real or complex.
inline bool is_full_double(const mxArray* a) {
  return a != nullptr && mxIsDouble(a) && !mxIsSparse(a);
}

// A real, full, double array of one element.
inline bool is_real_double_scalar(const mxArray* a) {
  return is_full_double(a) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1;
}

// A signal vector: a real, full, double row, column or 1 x 1 value whose length fits the 32-bit
// signed counts the host's array sizes take, so a longer one is refused rather than cut short.
inline bool is_signal_vector(const mxArray* a) {
  const size_t m = mxGetM(a), n = mxGetN(a);
  return is_full_double(a) && !mxIsComplex(a) && std::min(m, n) == 1 && std::max(m, n) <= INT32_MAX;
}

inline int32_t signal_length(const mxArray* a) {
  return static_cast<int32_t>(std::max(mxGetM(a), mxGetN(a)));
}

#endif
