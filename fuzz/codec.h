// How fuzz input bytes become numbers, lengths and names, and the encoder that writes seeds in
// the same form; with no host types, for targets that decode numbers only. Bytes are read from
// the front; a read past the end gives zeros, and a zero always means the plainest choice. The
// array grammar that decode.h builds on it is described there.
//   length := b < 0xF0: b | 0xF0 u16: 0xF0 + u16 % (kMaxElements - 0xEF)
//   value  := an index into kPalette | 0x40..0xEF: the integer b - 0x70 | 0xF0..0xFE u16: the
//             int16 u16 / 64 | 0xFF: 8 bytes, an IEEE double, little-endian
//   name   := an index into the known names | else a length (byte % 12) and its characters
#ifndef FUZZ_CODEC_H
#define FUZZ_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

constexpr size_t kMaxElements = 1024;
// The char class's kind byte in the array grammar (its place in host::Class).
constexpr uint8_t kCharKind = 11;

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

double decode_value(Bytes& in);
size_t decode_length(Bytes& in);
// names are the field names a structure's name byte picks from first.
std::string decode_name(Bytes& in, const std::vector<std::string>& names);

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

}  // namespace fuzz

#endif
