// How fuzz input bytes become host arrays, and the encoder that writes seeds in the same form.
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
#include <cstdint>
#include <string>
#include <vector>

#include "array_builders.h"
#include "runtime.h"

namespace fuzz {

constexpr size_t kMaxElements = 1024;
constexpr size_t kMaxStructElements = 16;  // and cell elements
constexpr int kMaxDepth = 2;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte();
  uint16_t u16();
  double raw_double();
  bool exhausted() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The decoders. names are the field names a structure's name byte picks from first.
double decode_value(Bytes& in);
size_t decode_length(Bytes& in);
std::string decode_name(Bytes& in, const std::vector<std::string>& names);
host::Array decode_array(Bytes& in, const std::vector<std::string>& names, int depth = 0);
// A structure's or cell's slot: null for no value.
host::Array decode_slot(Bytes& in, const std::vector<std::string>& names, int depth);

// Writes what the decoders read back as the same choices.
class Encoder {
 public:
  Encoder& byte(uint8_t b);
  Encoder& u16(uint16_t v);
  Encoder& value(double v);  // the shortest form that decodes to the same bits
  Encoder& length(size_t n);
  Encoder& real_scalar(double v);
  // A 1 x length row of values repeated (length 0: as many as there are values).
  Encoder& real_row(const std::vector<double>& values, size_t length = 0);
  Encoder& real_matrix(size_t m, size_t n, const std::vector<double>& values);
  Encoder& complex_row(const std::vector<double>& re, const std::vector<double>& im);
  Encoder& text(const std::string& chars);  // a 1 x n char row
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// One line per array, nested ones indented: class, shape and values, for reproducing a finding.
std::string describe(const mxArray* a, int indent = 0);

}  // namespace fuzz

#endif
