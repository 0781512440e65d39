// How fuzz input bytes become host arrays, on the codec of numbers, lengths and names (codec.h).
// Bytes are read from the front; a read past the end gives zeros, and a zero always means the
// plainest choice (a real double, no value, the proper field), so a short input still decodes
// into a call. The grammar, one byte a choice unless said otherwise:
//   array  := kind shape body             kind: low 4 bits the class (host::Class order, 14 and 15
//                                          double), 0x10 complex (numeric classes), 0x20 sparse
//                                          (double), 0x40 a char array's codes given as values
//   shape  := 0 0x0 | 1 0xN | 2 Mx0 | 3 1x1 | 4 1xN | 5 Nx1 | 6 MxN   (shape byte modulo 7),
//             each M, N a length; at most kMaxElements elements, N cut to fit
//   length := b < 0xF0: b | 0xF0 u16: 0xF0 + u16 % (kMaxElements - 0xEF)
//   body   := numeric, logical, char codes: count value*count (complex: then count imaginary
//             values), repeated in storage order to fill the array; char: count byte*count;
//             struct: nfields name*nfields slot*(elements*nfields); cell: slot*elements
//   value  := an index into kPalette | 0x40..0xEF: the integer b - 0x70 | 0xF0..0xFE u16: the
//             int16 u16 / 64 | 0xFF: 8 bytes, an IEEE double, little-endian
//   name   := an index into the known names | else a length (byte % 12) and its characters
//   slot   := 0: no value | else kind - 1, shape, body (structures and cells nest kMaxDepth deep)
#ifndef FUZZ_DECODE_H
#define FUZZ_DECODE_H

#include <cstddef>
#include <string>
#include <vector>

#include "array_builders.h"
#include "codec.h"
#include "runtime.h"

namespace fuzz {

constexpr size_t kMaxStructElements = 16;  // and cell elements
constexpr int kMaxDepth = 2;

// The decoders of arrays. names are the field names a structure's name byte picks from first.
host::Array decode_array(Bytes& in, const std::vector<std::string>& names, int depth = 0);
// A structure's or cell's slot: null for no value.
host::Array decode_slot(Bytes& in, const std::vector<std::string>& names, int depth);

// One line per array, nested ones indented: class, shape and values, for reproducing a finding.
std::string describe(const mxArray* a, int indent = 0);

}  // namespace fuzz

#endif
