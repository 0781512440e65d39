// What both synthesizer gateways ask of the structure they are given: one element whose `type`
// is exactly the tag (the compare alone would stop at an embedded NUL).
#ifndef SYNTHESIS_TAGGED_STRUCTURE_H
#define SYNTHESIS_TAGGED_STRUCTURE_H

#include <cstring>

#include "mexapi.h"

inline bool is_tagged_structure(const mxArray* a, const char* tag) {
  if (!mxIsStruct(a) || mxGetNumberOfElements(a) != 1) return false;
  const mxArray* type = mxGetField_700(a, 0, "type");
  if (type == nullptr || !mxIsChar(type) || mxGetNumberOfElements(type) != std::strlen(tag))
    return false;
  char* text = mxArrayToString(type);
  const bool same = text != nullptr && std::strcmp(text, tag) == 0;
  mxFree(text);
  return same;
}

#endif
