// libmx: the array model, host memory and the accounting behind the runtime's per-call cleanup.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "internal.h"
#include "runtime.h"

using host::Class;

struct mxArray_tag {
  Class cls = Class::Double;
  bool complex = false;
  bool sparse = false;
  size_t m = 0, n = 0;
  // Numeric, logical and char data: m*n elements (nzmax for sparse), each part its own block.
  void* re = nullptr;
  void* im = nullptr;
  size_t nzmax = 0;
  std::vector<size_t> ir, jc;  // sparse row indices and column starts
  std::vector<std::string> fields;
  // Struct: element i's field f at i*fields.size() + f. Cell: element i at i.
  std::vector<mxArray*> slots;
};

namespace {

struct Registry {
  std::unordered_set<const mxArray*> live;
  std::unordered_map<void*, size_t> blocks;  // host memory and its size
  size_t bad_frees = 0;
  bool in_call = false;
  size_t memory_limit = 0;
  size_t call_bytes = 0;
  std::unordered_set<mxArray*> temporaries;  // created in the call, not yet handed out
};
Registry registry;

[[noreturn]] void out_of_memory(size_t bytes) {
  throw host::Error("Out of memory: the host could not provide " + std::to_string(bytes) +
                    " bytes.");
}

size_t checked_product(size_t a, size_t b) {
  size_t product;
  if (__builtin_mul_overflow(a, b, &product)) out_of_memory(std::numeric_limits<size_t>::max());
  return product;
}

size_t element_size(Class cls) {
  switch (cls) {
    case Class::Double:
    case Class::Int64:
    case Class::UInt64:
      return 8;
    case Class::Single:
    case Class::Int32:
    case Class::UInt32:
      return 4;
    case Class::Int16:
    case Class::UInt16:
    case Class::Char:
      return 2;
    case Class::Int8:
    case Class::UInt8:
    case Class::Logical:
      return 1;
    case Class::Struct:
    case Class::Cell:
      return 0;
  }
  return 0;
}

bool holds_data(Class cls) { return element_size(cls) != 0; }

void* zeroed_part(size_t count, size_t size) {
  const size_t bytes = checked_product(std::max<size_t>(count, 1), size);
  void* part = std::calloc(1, bytes);
  if (part == nullptr) out_of_memory(bytes);
  return part;
}

size_t data_count(const mxArray* a) { return a->sparse ? a->nzmax : a->m * a->n; }

mxArray* register_array(mxArray* a, bool top_level) {
  registry.live.insert(a);
  if (registry.in_call && top_level) registry.temporaries.insert(a);
  return a;
}

// Allocates the array and its zeroed parts; slots are left empty.
mxArray* new_array(Class cls, size_t m, size_t n, bool complex, bool top_level = true) {
  auto* a = new mxArray;
  a->cls = cls;
  a->m = m;
  a->n = n;
  a->complex = complex;
  try {
    const size_t count = checked_product(m, n);
    if (holds_data(cls)) {
      a->re = zeroed_part(count, element_size(cls));
      if (complex) a->im = zeroed_part(count, element_size(cls));
    } else if (cls == Class::Cell) {
      a->slots.assign(count, nullptr);
    }
  } catch (...) {
    std::free(a->re);
    delete a;
    throw;
  }
  return register_array(a, top_level);
}

void destroy(mxArray* a) {
  if (registry.live.erase(a) == 0) {
    ++registry.bad_frees;
    return;
  }
  registry.temporaries.erase(a);
  for (mxArray* child : a->slots)
    if (child != nullptr) destroy(child);
  std::free(a->re);
  std::free(a->im);
  delete a;
}

mxArray* duplicate(const mxArray* a, bool top_level) {
  auto* copy = new mxArray(*a);
  copy->re = copy->im = nullptr;
  for (mxArray*& child : copy->slots) child = nullptr;
  register_array(copy, top_level);
  try {
    const size_t bytes = data_count(a) * element_size(a->cls);
    if (a->re != nullptr) {
      copy->re = zeroed_part(data_count(a), element_size(a->cls));
      std::memcpy(copy->re, a->re, bytes);
    }
    if (a->im != nullptr) {
      copy->im = zeroed_part(data_count(a), element_size(a->cls));
      std::memcpy(copy->im, a->im, bytes);
    }
    for (size_t i = 0; i < a->slots.size(); ++i)
      if (a->slots[i] != nullptr) copy->slots[i] = duplicate(a->slots[i], false);
  } catch (...) {
    destroy(copy);
    throw;
  }
  return copy;
}

template <typename T>
T to_integer(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Stores v as element i of a part of class cls, converted as the host converts values.
void store(void* part, Class cls, size_t i, double v) {
  switch (cls) {
    case Class::Double:
      static_cast<double*>(part)[i] = v;
      break;
    case Class::Single:
      static_cast<float*>(part)[i] = static_cast<float>(v);
      break;
    case Class::Int8:
      static_cast<int8_t*>(part)[i] = to_integer<int8_t>(v);
      break;
    case Class::UInt8:
      static_cast<uint8_t*>(part)[i] = to_integer<uint8_t>(v);
      break;
    case Class::Int16:
      static_cast<int16_t*>(part)[i] = to_integer<int16_t>(v);
      break;
    case Class::UInt16:
      static_cast<uint16_t*>(part)[i] = to_integer<uint16_t>(v);
      break;
    case Class::Int32:
      static_cast<int32_t*>(part)[i] = to_integer<int32_t>(v);
      break;
    case Class::UInt32:
      static_cast<uint32_t*>(part)[i] = to_integer<uint32_t>(v);
      break;
    case Class::Int64:
      static_cast<int64_t*>(part)[i] = to_integer<int64_t>(v);
      break;
    case Class::UInt64:
      static_cast<uint64_t*>(part)[i] = to_integer<uint64_t>(v);
      break;
    case Class::Logical:
      static_cast<uint8_t*>(part)[i] = v != 0;
      break;
    case Class::Char:
      static_cast<uint16_t*>(part)[i] = to_integer<uint16_t>(v);
      break;
    case Class::Struct:
    case Class::Cell:
      break;
  }
}

double load(const void* part, Class cls, size_t i) {
  switch (cls) {
    case Class::Double:
      return static_cast<const double*>(part)[i];
    case Class::Single:
      return static_cast<const float*>(part)[i];
    case Class::Int8:
      return static_cast<const int8_t*>(part)[i];
    case Class::UInt8:
      return static_cast<const uint8_t*>(part)[i];
    case Class::Int16:
      return static_cast<const int16_t*>(part)[i];
    case Class::UInt16:
      return static_cast<const uint16_t*>(part)[i];
    case Class::Int32:
      return static_cast<const int32_t*>(part)[i];
    case Class::UInt32:
      return static_cast<const uint32_t*>(part)[i];
    case Class::Int64:
      return static_cast<double>(static_cast<const int64_t*>(part)[i]);
    case Class::UInt64:
      return static_cast<double>(static_cast<const uint64_t*>(part)[i]);
    case Class::Logical:
      return static_cast<const uint8_t*>(part)[i];
    case Class::Char:
      return static_cast<const uint16_t*>(part)[i];
    case Class::Struct:
    case Class::Cell:
      return 0;
  }
  return 0;
}

long field_index(const mxArray* s, const char* name) {
  if (name == nullptr) return -1;
  for (size_t f = 0; f < s->fields.size(); ++f)
    if (s->fields[f] == name) return static_cast<long>(f);
  return -1;
}

void* take_block(size_t bytes, bool zeroed) {
  if (registry.memory_limit != 0 && bytes > registry.memory_limit - registry.call_bytes)
    out_of_memory(bytes);
  void* block =
      zeroed ? std::calloc(1, std::max<size_t>(bytes, 1)) : std::malloc(std::max<size_t>(bytes, 1));
  if (block == nullptr) out_of_memory(bytes);
  registry.blocks.emplace(block, bytes);
  registry.call_bytes += bytes;
  return block;
}

void check_struct(const mxArray* s, size_t i, const char* what) {
  if (s == nullptr || s->cls != Class::Struct || i >= s->m * s->n)
    throw host::Error(std::string(what) + ": not an element of a structure array.");
}

}  // namespace

namespace host {

Error::Error(const std::string& text, std::string printed)
    : std::runtime_error(text), printed_(std::move(printed)) {}
Error::~Error() = default;

Array real_matrix(size_t m, size_t n, const std::vector<double>& re) {
  return numeric(Class::Double, m, n, re);
}

Array complex_matrix(size_t m, size_t n, const std::vector<double>& re,
                     const std::vector<double>& im) {
  return numeric(Class::Double, m, n, re, im, true);
}

Array row(const std::vector<double>& re) { return real_matrix(1, re.size(), re); }

Array scalar(double re) { return real_matrix(1, 1, {re}); }

Array numeric(Class cls, size_t m, size_t n, const std::vector<double>& re,
              const std::vector<double>& im, bool complex) {
  if (!holds_data(cls)) throw std::invalid_argument("numeric: not a numeric class");
  complex = complex || !im.empty();
  Array a(new_array(cls, m, n, complex));
  if (!re.empty() && re.size() != m * n) throw std::invalid_argument("numeric: value count");
  if (!im.empty() && im.size() != m * n) throw std::invalid_argument("numeric: value count");
  for (size_t i = 0; i < re.size(); ++i) store(a->re, cls, i, re[i]);
  for (size_t i = 0; i < im.size(); ++i) store(a->im, cls, i, im[i]);
  return a;
}

Array sparse(size_t m, size_t n, const std::vector<double>& dense) {
  if (!dense.empty() && dense.size() != m * n) throw std::invalid_argument("sparse: value count");
  std::vector<double> values;
  auto* a = new mxArray;
  a->m = m;
  a->n = n;
  a->sparse = true;
  a->jc.assign(n + 1, 0);
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < m; ++i) {
      const double v = dense.empty() ? 0.0 : dense[i + j * m];
      if (v != 0) {
        a->ir.push_back(i);
        values.push_back(v);
      }
    }
    a->jc[j + 1] = values.size();
  }
  a->nzmax = std::max<size_t>(values.size(), 1);
  Array owned(register_array(a, true));
  a->re = zeroed_part(a->nzmax, sizeof(double));
  std::copy(values.begin(), values.end(), static_cast<double*>(a->re));
  return owned;
}

Array text(const std::string& chars) { return text_rows({chars}); }

Array text_rows(const std::vector<std::string>& rows) {
  const size_t m = rows.size(), n = rows.empty() ? 0 : rows[0].size();
  Array a(new_array(Class::Char, m, n, false));
  for (size_t i = 0; i < m; ++i) {
    if (rows[i].size() != n) throw std::invalid_argument("text_rows: rows of unequal length");
    for (size_t j = 0; j < n; ++j)
      static_cast<uint16_t*>(a->re)[i + j * m] = static_cast<unsigned char>(rows[i][j]);
  }
  return a;
}

Array structure(size_t m, size_t n, const std::vector<std::string>& fields) {
  Array a(new_array(Class::Struct, m, n, false));
  a->fields = fields;
  a->slots.assign(m * n * fields.size(), nullptr);
  return a;
}

Array cell(size_t m, size_t n) { return Array(new_array(Class::Cell, m, n, false)); }

void set_field(mxArray* s, size_t i, const std::string& name, Array value) {
  check_struct(s, i, "set_field");
  long f = field_index(s, name.c_str());
  if (f < 0) {
    const size_t nf = s->fields.size(), count = s->m * s->n;
    std::vector<mxArray*> slots(count * (nf + 1), nullptr);
    for (size_t e = 0; e < count; ++e)
      std::copy_n(s->slots.begin() + e * nf, nf, slots.begin() + e * (nf + 1));
    s->slots.swap(slots);
    s->fields.push_back(name);
    f = static_cast<long>(nf);
  }
  mxArray*& slot = s->slots[i * s->fields.size() + f];
  if (slot != nullptr) destroy(slot);
  slot = value.release();
  registry.temporaries.erase(slot);
}

void remove_field(mxArray* s, const std::string& name) {
  check_struct(s, 0, "remove_field");
  const long f = field_index(s, name.c_str());
  if (f < 0) return;
  const size_t nf = s->fields.size(), count = s->m * s->n;
  std::vector<mxArray*> slots;
  for (size_t e = 0; e < count; ++e)
    for (size_t g = 0; g < nf; ++g) {
      mxArray* value = s->slots[e * nf + g];
      if (g != static_cast<size_t>(f))
        slots.push_back(value);
      else if (value != nullptr)
        destroy(value);
    }
  s->slots.swap(slots);
  s->fields.erase(s->fields.begin() + f);
}

Class class_of(const mxArray* a) { return a->cls; }

std::vector<std::string> field_names(const mxArray* a) { return a->fields; }

bool identical(const mxArray* a, const mxArray* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->cls != b->cls || a->complex != b->complex || a->sparse != b->sparse || a->m != b->m ||
      a->n != b->n || a->nzmax != b->nzmax || a->ir != b->ir || a->jc != b->jc ||
      a->fields != b->fields || a->slots.size() != b->slots.size())
    return false;
  const size_t bytes = data_count(a) * element_size(a->cls);
  if ((a->re != nullptr && std::memcmp(a->re, b->re, bytes) != 0) ||
      (a->im != nullptr && std::memcmp(a->im, b->im, bytes) != 0))
    return false;
  for (size_t i = 0; i < a->slots.size(); ++i)
    if (!identical(a->slots[i], b->slots[i])) return false;
  return true;
}

Accounting accounting() {
  Accounting now;
  now.live_arrays = registry.live.size();
  now.live_blocks = registry.blocks.size();
  now.bad_frees = registry.bad_frees;
  return now;
}

namespace detail {

void begin_call(size_t memory_limit) {
  registry.in_call = true;
  registry.memory_limit = memory_limit;
  registry.call_bytes = 0;
  registry.temporaries.clear();
}

bool hand_out(mxArray* a) { return registry.temporaries.erase(a) != 0; }

void end_call() {
  std::vector<mxArray*> left(registry.temporaries.begin(), registry.temporaries.end());
  for (mxArray* a : left)
    if (registry.live.count(a) != 0) destroy(a);
  for (auto& [block, bytes] : registry.blocks) std::free(block);
  registry.blocks.clear();
  registry.temporaries.clear();
  registry.in_call = false;
  registry.memory_limit = 0;
  registry.call_bytes = 0;
}

mxArray* copy_array(const mxArray* a) {
  const bool in_call = registry.in_call;
  registry.in_call = false;
  mxArray* copy = duplicate(a, true);
  registry.in_call = in_call;
  return copy;
}

}  // namespace detail
}  // namespace host

extern "C" {

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
  if (m < 0 || n < 0) throw host::Error("mxCreateDoubleMatrix: negative dimensions.");
  return new_array(Class::Double, static_cast<size_t>(m), static_cast<size_t>(n),
                   flag == mxCOMPLEX);
}

mxArray* mxCreateStructMatrix_700(int m, int n, int nfields, const char** fieldnames) {
  if (m < 0 || n < 0 || nfields < 0)
    throw host::Error("mxCreateStructMatrix: negative dimensions.");
  mxArray* s = new_array(Class::Struct, static_cast<size_t>(m), static_cast<size_t>(n), false);
  s->fields.assign(fieldnames, fieldnames + nfields);
  s->slots.assign(s->m * s->n * s->fields.size(), nullptr);
  return s;
}

mxArray* mxCreateString(const char* chars) {
  const size_t length = std::strlen(chars);
  mxArray* a = new_array(Class::Char, 1, length, false);
  for (size_t j = 0; j < length; ++j)
    static_cast<uint16_t*>(a->re)[j] = static_cast<unsigned char>(chars[j]);
  return a;
}

mxArray* mxDuplicateArray(const mxArray* a) { return a == nullptr ? nullptr : duplicate(a, true); }

void mxDestroyArray(mxArray* a) {
  if (a != nullptr) destroy(a);
}

double* mxGetPr(const mxArray* a) { return static_cast<double*>(a->re); }
double* mxGetPi(const mxArray* a) { return static_cast<double*>(a->im); }
size_t mxGetM(const mxArray* a) { return a->m; }
size_t mxGetN(const mxArray* a) { return a->n; }
size_t mxGetNumberOfElements(const mxArray* a) { return a->m * a->n; }

double mxGetScalar(const mxArray* a) {
  if (a->re == nullptr || a->m * a->n == 0) return 0.0;
  if (a->sparse) return a->jc[1] > 0 && a->ir[0] == 0 ? static_cast<double*>(a->re)[0] : 0.0;
  return load(a->re, a->cls, 0);
}

bool mxIsNumeric(const mxArray* a) {
  return a->cls != Class::Logical && a->cls != Class::Char && holds_data(a->cls);
}
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsDouble(const mxArray* a) { return a->cls == Class::Double; }
bool mxIsStruct(const mxArray* a) { return a->cls == Class::Struct; }
bool mxIsChar(const mxArray* a) { return a->cls == Class::Char; }

mxArray* mxGetField_700(const mxArray* s, int i, const char* name) {
  if (s == nullptr || s->cls != Class::Struct || i < 0 || static_cast<size_t>(i) >= s->m * s->n)
    return nullptr;
  const long f = field_index(s, name);
  return f < 0 ? nullptr : s->slots[static_cast<size_t>(i) * s->fields.size() + f];
}

void mxSetField_700(mxArray* s, int i, const char* name, mxArray* value) {
  check_struct(s, i < 0 ? SIZE_MAX : static_cast<size_t>(i), "mxSetField");
  const long f = field_index(s, name);
  if (f < 0) throw host::Error("mxSetField: the structure has no such field.");
  s->slots[static_cast<size_t>(i) * s->fields.size() + f] = value;
  registry.temporaries.erase(value);
}

char* mxArrayToString(const mxArray* a) {
  if (a == nullptr || a->cls != Class::Char) return nullptr;
  std::string utf8;
  const auto* units = static_cast<const uint16_t*>(a->re);
  for (size_t i = 0; i < a->m * a->n; ++i) {
    const unsigned u = units[i];
    if (u < 0x80) {
      utf8 += static_cast<char>(u);
    } else if (u < 0x800) {
      utf8 += static_cast<char>(0xC0 | (u >> 6));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (u >> 12));
      utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  auto* copy = static_cast<char*>(take_block(utf8.size() + 1, false));
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
  return copy;
}

void* mxMalloc(size_t bytes) { return take_block(bytes, false); }

void* mxCalloc(size_t count, size_t size) { return take_block(checked_product(count, size), true); }

void mxFree(void* block) {
  if (block == nullptr) return;
  const auto found = registry.blocks.find(block);
  if (found == registry.blocks.end()) {
    ++registry.bad_frees;
    return;
  }
  registry.call_bytes -= std::min(registry.call_bytes, found->second);
  registry.blocks.erase(found);
  std::free(block);
}

}  // extern "C"
