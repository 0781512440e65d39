/*
 * Decodes fuzz bytes into host arrays and prints arrays back as text. decode_array and decode_slot
 * read a kind byte and pass it to decode_body, which reads the shape and then the contents;
 * structures and cells come back to decode_slot one level deeper until kMaxDepth stops them.
 * Everything draws on the same Bytes cursor, so the order of reads is the input format, and
 * reordering them changes the meaning of existing inputs.
 */
#include "decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fuzz {

namespace {

using host::Class;
static_assert(static_cast<uint8_t>(Class::Char) == kCharKind, "the char kind is the host's");

// Relies on the numeric classes coming first in host::Class, with UInt64 the last of them.
bool is_numeric(Class c) { return c <= Class::UInt64; }

struct Shape {
  size_t m, n;
};

Shape decode_shape(Bytes& in, size_t cap) {
  const int form = in.byte() % 7;
  // Each length is cut to cap after its bytes are consumed, so the cut does not change where the
  // next choice starts.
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
      // m is read before n. With a cap of 1024, m = 100 and n = 50 give 100x10, because 1024 / 100
      // is 10; the test for m == 0 avoids dividing by zero.
      const size_t m = length(), n = length();
      return {m, m == 0 ? n : std::min(n, cap / m)};
    }
  }
}

// count values, repeated to fill elements (none: all zeros).
template <typename Read>
std::vector<double> decode_fill(Bytes& in, size_t elements, Read read) {
  // A count above elements is cut before any value is read, so the surplus values stay in the
  // stream and are decoded as whatever comes next.
  const size_t count = std::min(decode_length(in), elements);
  std::vector<double> values;
  for (size_t i = 0; i < count; ++i) values.push_back(read());
  // An empty result stands for all zeros; returning here also keeps the modulo below from dividing
  // by a zero count.
  if (values.empty()) return values;
  for (size_t i = count; i < elements; ++i) values.push_back(values[i % count]);
  return values;
}

host::Array decode_struct(Bytes& in, Shape shape, const std::vector<std::string>& names,
                          int depth) {
  std::vector<std::string> fields;
  // At the depth limit no field count is read and the structure has no fields, so the slot loop
  // below reads nothing and the recursion ends.
  if (depth < kMaxDepth) {
    const int count = in.byte() % 6;
    for (int f = 0; f < count; ++f) {
      std::string name = decode_name(in, names);
      // A repeated name is dropped only after its bytes are read, and slots are then read for the
      // distinct names alone.
      if (std::find(fields.begin(), fields.end(), name) == fields.end())
        fields.push_back(std::move(name));
    }
  }
  host::Array s = test_support::structure(shape.m, shape.n, fields);
  for (size_t e = 0; e < shape.m * shape.n; ++e)
    for (const std::string& name : fields)
      if (host::Array value = decode_slot(in, names, depth + 1))
        test_support::set_field(s.get(), e, name, std::move(value));
  return s;
}

host::Array decode_body(Bytes& in, uint8_t kind, const std::vector<std::string>& names, int depth) {
  const unsigned index = kind & 0x0F;
  const Class cls =
      index <= static_cast<unsigned>(Class::Cell) ? static_cast<Class>(index) : Class::Double;
  // Flags that do not suit the class are ignored, not rejected, so every kind byte decodes to some
  // array. Sparse wins over complex: kind 0x30 gives a real sparse double.
  const bool sparse = (kind & 0x20) != 0 && cls == Class::Double;
  const bool complex = (kind & 0x10) != 0 && is_numeric(cls) && !sparse;
  const bool codes = (kind & 0x40) != 0;
  const bool holds_arrays = cls == Class::Struct || cls == Class::Cell;
  // Structures and cells get the much smaller cap because each of their elements can hold further
  // arrays.
  const Shape shape = decode_shape(in, holds_arrays ? kMaxStructElements : kMaxElements);
  const size_t elements = shape.m * shape.n;
  switch (cls) {
    case Class::Struct:
      return decode_struct(in, shape, names, depth);
    case Class::Cell: {
      host::Array c = test_support::cell(shape.m, shape.n);
      if (depth < kMaxDepth)
        for (size_t e = 0; e < elements; ++e)
          if (host::Array value = decode_slot(in, names, depth + 1))
            test_support::set_cell(c.get(), e, std::move(value));
      return c;
    }
    case Class::Char:
      if (!codes)
        return test_support::numeric(Class::Char, shape.m, shape.n, decode_fill(in, elements, [&] {
                                       return static_cast<double>(in.byte());
                                     }));
      // Char codes given as values take the path shared with the numeric classes below, where
      // complex is already false for this class.
      break;
    default:
      break;
  }
  const std::vector<double> re = decode_fill(in, elements, [&] { return decode_value(in); });
  if (sparse) return test_support::sparse(shape.m, shape.n, re);
  if (!complex) return test_support::numeric(cls, shape.m, shape.n, re);
  const std::vector<double> im = decode_fill(in, elements, [&] { return decode_value(in); });
  return test_support::numeric(cls, shape.m, shape.n, re, im, true);
}

std::string number(double v) {
  // 17 significant digits tell any two finite doubles apart, and the longest such text fits in 32
  // characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

double element(const mxArray* a, const void* part, size_t i) {
  return host::element_value(test_support::class_of(a), part, i);
}

// Indexed by the class number, so the order has to follow host::Class.
const char* const kClassNames[] = {"double",  "single", "int8",   "uint8", "int16",
                                   "uint16",  "int32",  "uint32", "int64", "uint64",
                                   "logical", "char",   "struct", "cell"};

}  // namespace

host::Array decode_array(Bytes& in, const std::vector<std::string>& names, int depth) {
  return decode_body(in, in.byte(), names, depth);
}

host::Array decode_slot(Bytes& in, const std::vector<std::string>& names, int depth) {
  const uint8_t b = in.byte();
  if (b == 0) return nullptr;
  // Zero is taken by "no value", so kinds are shifted up by one: byte 1 is kind 0, a real double,
  // and kind 0xFF cannot occur in a slot.
  return decode_body(in, static_cast<uint8_t>(b - 1), names, depth);
}

std::string describe(const mxArray* a, int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (a == nullptr) return pad + "(no value)\n";
  const Class cls = test_support::class_of(a);
  const size_t m = mxGetM(a), n = mxGetN(a), count = m * n;
  std::string line = pad + (mxIsSparse(a) ? "sparse " : "") + (mxIsComplex(a) ? "complex " : "") +
                     kClassNames[static_cast<int>(cls)] + " " + std::to_string(m) + "x" +
                     std::to_string(n);
  if (cls == Class::Struct) {
    const std::vector<std::string> fields = test_support::field_names(a);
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
      // Codes outside printable ASCII, and the double quote that would end the text early, are
      // shown in hexadecimal: a quote becomes \x22.
      std::snprintf(c, sizeof c, code >= 0x20 && code < 0x7F && code != '"' ? "%c" : "\\x%02X",
                    static_cast<unsigned>(code));
      line += c;
    }
    return line + "\"\n";
  }
  for (const void* part :
       {static_cast<const void*>(mxGetPr(a)), static_cast<const void*>(mxGetPi(a))}) {
    // A part whose pointer is null, such as the imaginary part of a real array, is left out.
    if (part == nullptr) continue;
    line += part == mxGetPr(a) ? ": " : " | imaginary: ";
    for (size_t i = 0; i < std::min<size_t>(count, 24); ++i)
      line += (i ? " " : "") + number(element(a, part, i));
    if (count > 24) line += " ...";
  }
  return line + "\n";
}

}  // namespace fuzz
