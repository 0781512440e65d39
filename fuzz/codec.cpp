/*
 * Turns a byte stream into doubles, lengths and names, and writes byte strings that decode to
 * chosen values. The decoders pull from a shared Bytes cursor, so each choice shifts where the
 * next one starts. Encoder mirrors them and also writes whole arrays as kind, shape, count and
 * values, which means a change to a decoder's ranges or byte order needs the same change in the
 * encoder.
 */
#include "codec.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace fuzz {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double from_bits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Comparing bit patterns rather than values tells 0.0 from -0.0 and lets a NaN match itself.
uint64_t bits_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

// Values where the plug-ins' checks and conversions change their minds: signed zeros, the
// infinities and NaNs, subnormals of both precisions, the edges of the 32- and 64-bit integers,
// single-precision overflow and underflow, and the parameters the plug-ins are used with.
const double kPalette[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    kInf,
    -kInf,
    kNaN,
    -kNaN,
    from_bits(0x7FF0000000000001),  // signalling NaN
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    from_bits(0x000FFFFFFFFFFFFF),  // largest subnormal
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    1e300,
    -1e300,
    1e-300,
    0x1p31 - 1,
    0x1p31,
    0x1p32,
    0x1p32 + 4,
    0x1p53,
    0x1p53 + 2,
    0x1p63,
    -0x1p63,
    0x1p64,
    std::numeric_limits<float>::max(),
    3.5e38,  // rounds to infinity in single precision
    std::numeric_limits<float>::min(),
    1e-45,  // a single-precision subnormal
    1e-46,  // rounds to zero in single precision
    1e-5,
    1.0000001e-5,
    0.9,
    0.999,
    1 - 0x1p-53,
    1 + 0x1p-52,
    3.5,
    4.5,
    40,
    41,
    100,
    1000,
    1000.0000000000001,
    8000,
    16000,
    22050,
    32000,
    44100,
    48000,
    7.957747,
    1e5,
    100001,
    1e10,
    3.141592653589793,
    0.1,
    -0.5,
    1e-10,
    0.055,
    0.05,
    2147483648.5,
    -2147483649,
};
// A palette value is encoded as its index, so reordering or inserting entries changes what
// existing inputs decode to.
constexpr size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];
static_assert(kPaletteSize <= 0x40, "the palette ends where the integers start");

constexpr int kIntegerBase = 0x70;  // 0x40..0xEF stand for the integers -48..127
constexpr uint8_t kFirstInteger = 0x40, kFirstFraction = 0xF0, kRaw = 0xFF;
constexpr uint8_t kLongLength = 0xF0;

}  // namespace

// The cursor stops at size_, so reading past the end leaves exhausted() true.
uint8_t Bytes::byte() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t Bytes::u16() {
  // The low byte is read in its own statement because the operands of | have no fixed evaluation
  // order.
  const uint16_t low = byte();
  return static_cast<uint16_t>(low | byte() << 8);
}

double Bytes::raw_double() {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{byte()} << (8 * i);
  return from_bits(bits);
}

double decode_value(Bytes& in) {
  const uint8_t b = in.byte();
  if (b < kPaletteSize) return kPalette[b];
  // If the palette were shorter than 0x40, the bytes in the gap would land here as integers below
  // -48: 0x3F would give -49.
  if (b < kFirstFraction) return b - kIntegerBase;
  if (b < kRaw) return static_cast<int16_t>(in.u16()) / 64.0;
  return in.raw_double();
}

size_t decode_length(Bytes& in) {
  const uint8_t b = in.byte();
  if (b < kLongLength) return b;
  // The modulus is 785, so the result stays within 240..1024: a u16 of 784 gives 1024 and 785
  // wraps to 240.
  return kLongLength + in.u16() % (kMaxElements - kLongLength + 1);
}

std::string decode_name(Bytes& in, const std::vector<std::string>& names) {
  const uint8_t b = in.byte();
  if (b < names.size()) return names[b];
  std::string name;
  for (int length = in.byte() % 12; length > 0; --length) name += static_cast<char>(in.byte());
  return name;
}

Encoder& Encoder::byte(uint8_t b) {
  bytes_ += static_cast<char>(b);
  return *this;
}

Encoder& Encoder::u16(uint16_t v) { return byte(v & 0xFF).byte(v >> 8); }

Encoder& Encoder::value(double v) {
  // The palette has to be tried first: -0.0 would pass the integer test below and come back as 0.0
  // without its sign.
  for (size_t i = 0; i < kPaletteSize; ++i)
    if (bits_of(kPalette[i]) == bits_of(v)) return byte(static_cast<uint8_t>(i));
  if (v == std::floor(v) && v >= kFirstInteger - kIntegerBase && v < kFirstFraction - kIntegerBase)
    return byte(static_cast<uint8_t>(v + kIntegerBase));
  // Scaling by a power of two does not round, so a whole result means the value is an exact
  // multiple of 1/64. The 32767 bound keeps the cast within int16. 200.5 becomes 12832, written as
  // F0 20 32.
  const double scaled = v * 64;
  if (scaled == std::floor(scaled) && std::fabs(scaled) <= 32767)
    return byte(kFirstFraction).u16(static_cast<uint16_t>(static_cast<int16_t>(scaled)));
  byte(kRaw);
  const uint64_t bits = bits_of(v);
  for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
  return *this;
}

// n must not exceed kMaxElements, since the decoder's modulus would wrap it: 1025 would be read
// back as 240.
Encoder& Encoder::length(size_t n) {
  if (n < kLongLength) return byte(static_cast<uint8_t>(n));
  return byte(kLongLength).u16(static_cast<uint16_t>(n - kLongLength));
}

Encoder& Encoder::real_scalar(double v) { return byte(0).byte(3).length(1).value(v); }

// The count of values is written apart from the row's length, and the decoder repeats them to fill
// it: values 1, 2 with length 5 decode to 1 2 1 2 1.
Encoder& Encoder::real_row(const std::vector<double>& values, size_t length) {
  byte(0).byte(4).length(length != 0 ? length : values.size()).length(values.size());
  for (double v : values) value(v);
  return *this;
}

Encoder& Encoder::real_matrix(size_t m, size_t n, const std::vector<double>& values) {
  byte(0).byte(6).length(m).length(n).length(values.size());
  for (double v : values) value(v);
  return *this;
}

// The imaginary values carry their own count, so im may be shorter than re and is then repeated to
// fit.
Encoder& Encoder::complex_row(const std::vector<double>& re, const std::vector<double>& im) {
  byte(0x10).byte(4).length(re.size()).length(re.size());
  for (double v : re) value(v);
  length(im.size());
  for (double v : im) value(v);
  return *this;
}

Encoder& Encoder::text(const std::string& chars) {
  byte(kCharKind).byte(4).length(chars.size()).length(chars.size());
  for (char c : chars) byte(static_cast<uint8_t>(c));
  return *this;
}

}  // namespace fuzz
