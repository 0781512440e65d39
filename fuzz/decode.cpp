#include "decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fuzz {

namespace {

using host::Class;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double from_bits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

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
constexpr size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];
static_assert(kPaletteSize <= 0x40, "the palette ends where the integers start");

constexpr int kIntegerBase = 0x70;  // 0x40..0xEF stand for the integers -48..127
constexpr uint8_t kFirstInteger = 0x40, kFirstFraction = 0xF0, kRaw = 0xFF;
constexpr uint8_t kLongLength = 0xF0;

bool is_numeric(Class c) { return c <= Class::UInt64; }

struct Shape {
  size_t m, n;
};

Shape decode_shape(Bytes& in, size_t cap) {
  const int form = in.byte() % 7;
  auto length = [&] { return std::min(decode_length(in), cap); };
  switch (form) {
    case 0:
      return {0, 0};
    case 1:
      return {0, length()};
    case 2:
      return {length(), 0};
    case 3:
      return {1, 1};
    case 4:
      return {1, length()};
    case 5:
      return {length(), 1};
    default: {
      const size_t m = length(), n = length();
      return {m, m == 0 ? n : std::min(n, cap / m)};
    }
  }
}

// count values, repeated to fill elements (none: all zeros).
template <typename Read>
std::vector<double> decode_fill(Bytes& in, size_t elements, Read read) {
  const size_t count = std::min(decode_length(in), elements);
  std::vector<double> values;
  for (size_t i = 0; i < count; ++i) values.push_back(read());
  if (values.empty()) return values;
  for (size_t i = count; i < elements; ++i) values.push_back(values[i % count]);
  return values;
}

host::Array decode_struct(Bytes& in, Shape shape, const std::vector<std::string>& names,
                          int depth) {
  std::vector<std::string> fields;
  if (depth < kMaxDepth) {
    const int count = in.byte() % 6;
    for (int f = 0; f < count; ++f) {
      std::string name = decode_name(in, names);
      if (std::find(fields.begin(), fields.end(), name) == fields.end())
        fields.push_back(std::move(name));
    }
  }
  host::Array s = host::structure(shape.m, shape.n, fields);
  for (size_t e = 0; e < shape.m * shape.n; ++e)
    for (const std::string& name : fields)
      if (host::Array value = decode_slot(in, names, depth + 1))
        host::set_field(s.get(), e, name, std::move(value));
  return s;
}

host::Array decode_body(Bytes& in, uint8_t kind, const std::vector<std::string>& names, int depth) {
  const unsigned index = kind & 0x0F;
  const Class cls =
      index <= static_cast<unsigned>(Class::Cell) ? static_cast<Class>(index) : Class::Double;
  const bool sparse = (kind & 0x20) != 0 && cls == Class::Double;
  const bool complex = (kind & 0x10) != 0 && is_numeric(cls) && !sparse;
  const bool codes = (kind & 0x40) != 0;
  const bool holds_arrays = cls == Class::Struct || cls == Class::Cell;
  const Shape shape = decode_shape(in, holds_arrays ? kMaxStructElements : kMaxElements);
  const size_t elements = shape.m * shape.n;
  switch (cls) {
    case Class::Struct:
      return decode_struct(in, shape, names, depth);
    case Class::Cell: {
      host::Array c = host::cell(shape.m, shape.n);
      if (depth < kMaxDepth)
        for (size_t e = 0; e < elements; ++e)
          if (host::Array value = decode_slot(in, names, depth + 1))
            host::set_cell(c.get(), e, std::move(value));
      return c;
    }
    case Class::Char:
      if (!codes)
        return host::numeric(Class::Char, shape.m, shape.n, decode_fill(in, elements, [&] {
                               return static_cast<double>(in.byte());
                             }));
      break;
    default:
      break;
  }
  const std::vector<double> re = decode_fill(in, elements, [&] { return decode_value(in); });
  if (sparse) return host::sparse(shape.m, shape.n, re);
  if (!complex) return host::numeric(cls, shape.m, shape.n, re);
  const std::vector<double> im = decode_fill(in, elements, [&] { return decode_value(in); });
  return host::numeric(cls, shape.m, shape.n, re, im, true);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

double element(const mxArray* a, const void* part, size_t i) {
  return host::element_value(host::class_of(a), part, i);
}

const char* const kClassNames[] = {"double",  "single", "int8",   "uint8", "int16",
                                   "uint16",  "int32",  "uint32", "int64", "uint64",
                                   "logical", "char",   "struct", "cell"};

}  // namespace

uint8_t Bytes::byte() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t Bytes::u16() {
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
  if (b < kFirstFraction) return b - kIntegerBase;
  if (b < kRaw) return static_cast<int16_t>(in.u16()) / 64.0;
  return in.raw_double();
}

size_t decode_length(Bytes& in) {
  const uint8_t b = in.byte();
  if (b < kLongLength) return b;
  return kLongLength + in.u16() % (kMaxElements - kLongLength + 1);
}

std::string decode_name(Bytes& in, const std::vector<std::string>& names) {
  const uint8_t b = in.byte();
  if (b < names.size()) return names[b];
  std::string name;
  for (int length = in.byte() % 12; length > 0; --length) name += static_cast<char>(in.byte());
  return name;
}

host::Array decode_array(Bytes& in, const std::vector<std::string>& names, int depth) {
  return decode_body(in, in.byte(), names, depth);
}

host::Array decode_slot(Bytes& in, const std::vector<std::string>& names, int depth) {
  const uint8_t b = in.byte();
  if (b == 0) return nullptr;
  return decode_body(in, static_cast<uint8_t>(b - 1), names, depth);
}

Encoder& Encoder::byte(uint8_t b) {
  bytes_ += static_cast<char>(b);
  return *this;
}

Encoder& Encoder::u16(uint16_t v) { return byte(v & 0xFF).byte(v >> 8); }

Encoder& Encoder::value(double v) {
  for (size_t i = 0; i < kPaletteSize; ++i)
    if (bits_of(kPalette[i]) == bits_of(v)) return byte(static_cast<uint8_t>(i));
  if (v == std::floor(v) && v >= kFirstInteger - kIntegerBase && v < kFirstFraction - kIntegerBase)
    return byte(static_cast<uint8_t>(v + kIntegerBase));
  const double scaled = v * 64;
  if (scaled == std::floor(scaled) && std::fabs(scaled) <= 32767)
    return byte(kFirstFraction).u16(static_cast<uint16_t>(static_cast<int16_t>(scaled)));
  byte(kRaw);
  const uint64_t bits = bits_of(v);
  for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
  return *this;
}

Encoder& Encoder::length(size_t n) {
  if (n < kLongLength) return byte(static_cast<uint8_t>(n));
  return byte(kLongLength).u16(static_cast<uint16_t>(n - kLongLength));
}

Encoder& Encoder::real_scalar(double v) { return byte(0).byte(3).length(1).value(v); }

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

Encoder& Encoder::complex_row(const std::vector<double>& re, const std::vector<double>& im) {
  byte(0x10).byte(4).length(re.size()).length(re.size());
  for (double v : re) value(v);
  length(im.size());
  for (double v : im) value(v);
  return *this;
}

Encoder& Encoder::text(const std::string& chars) {
  byte(static_cast<uint8_t>(Class::Char)).byte(4).length(chars.size()).length(chars.size());
  for (char c : chars) byte(static_cast<uint8_t>(c));
  return *this;
}

std::string describe(const mxArray* a, int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (a == nullptr) return pad + "(no value)\n";
  const Class cls = host::class_of(a);
  const size_t m = mxGetM(a), n = mxGetN(a), count = m * n;
  std::string line = pad + (mxIsSparse(a) ? "sparse " : "") + (mxIsComplex(a) ? "complex " : "") +
                     kClassNames[static_cast<int>(cls)] + " " + std::to_string(m) + "x" +
                     std::to_string(n);
  if (cls == Class::Struct) {
    const std::vector<std::string> fields = host::field_names(a);
    line += " {";
    for (size_t f = 0; f < fields.size(); ++f) line += (f ? ", " : "") + fields[f];
    line += "}\n";
    for (size_t e = 0; e < count; ++e)
      for (const std::string& name : fields) {
        line += pad + " (" + std::to_string(e) + ")." + name + ":\n";
        line += describe(mxGetField_700(a, static_cast<int>(e), name.c_str()), indent + 2);
      }
    return line;
  }
  // The host has no reader of a cell's values for callers: a cell shows its shape alone.
  if (cls == Class::Cell || mxIsSparse(a) || count == 0) return line + "\n";
  if (cls == Class::Char) {
    line += ": \"";
    for (size_t i = 0; i < count; ++i) {
      const double code = element(a, mxGetPr(a), i);
      char c[8];
      std::snprintf(c, sizeof c, code >= 0x20 && code < 0x7F && code != '"' ? "%c" : "\\x%02X",
                    static_cast<unsigned>(code));
      line += c;
    }
    return line + "\"\n";
  }
  for (const void* part :
       {static_cast<const void*>(mxGetPr(a)), static_cast<const void*>(mxGetPi(a))}) {
    if (part == nullptr) continue;
    line += part == mxGetPr(a) ? ": " : " | imaginary: ";
    for (size_t i = 0; i < std::min<size_t>(count, 24); ++i)
      line += (i ? " " : "") + number(element(a, part, i));
    if (count > 24) line += " ...";
  }
  return line + "\n";
}

}  // namespace fuzz
