// Argument checks the gateways share, on whichever host's mex.h mexapi.h finds.
#ifndef GATEWAY_GATEWAY_H
#define GATEWAY_GATEWAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A real numeric array of one element, of any numeric class.
inline bool is_real_numeric_scalar(const mxArray* a) {
  return a != nullptr && mxIsNumeric(a) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1;
}

// A char array of exactly the characters of text: the count checked too, since the string compare
// alone would stop at an embedded NUL.
inline bool has_text(const mxArray* a, const char* text) {
  if (a == nullptr || !mxIsChar(a) || mxGetNumberOfElements(a) != std::strlen(text)) return false;
  char* chars = mxArrayToString(a);
  const bool same = chars != nullptr && std::strcmp(chars, text) == 0;
  mxFree(chars);
  return same;
}

inline int32_t signal_length(const mxArray* a) {
  return static_cast<int32_t>(std::max(mxGetM(a), mxGetN(a)));
}

#endif
