// libmx: the array and host memory calls of mex.h on the array object model.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "arrays.h"
#include "error.h"

using host::Class;
using host::NumericStorage;

namespace {

// Null for structure, cell and sparse arrays. Char and logical arrays use the same storage, so
// callers that need real numbers must also look at cls. a must not be null.
const NumericStorage* numeric(const mxArray* a) { return std::get_if<NumericStorage>(&a->storage); }

// Gateways look fields up by name hundreds of times a call: the first character rules out most.
long field_index(const host::StructStorage& s, const char* name) {
  if (name == nullptr) return -1;
  for (size_t f = 0; f < s.fields.size(); ++f) {
    const std::string& field = s.fields[f];
    // field[0] is defined even for an empty field name, where it is the terminating NUL.
    if (field[0] == name[0] && std::strcmp(field.c_str(), name) == 0) return static_cast<long>(f);
  }
  return -1;
}

// The structure storage of s when element i exists; otherwise the host's error.
host::StructStorage& element_of(mxArray* s, int i, const char* what) {
  auto* storage = s == nullptr ? nullptr : std::get_if<host::StructStorage>(&s->storage);
  if (storage == nullptr || i < 0 || static_cast<size_t>(i) >= s->m * s->n)
    throw host::Error(std::string(what) + ": not an element of a structure array.");
  return *storage;
}

}  // namespace

extern "C" {

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
  // Checked before the casts: as a 64-bit size_t, -1 would become 2^64 - 1.
  if (m < 0 || n < 0) throw host::Error("mxCreateDoubleMatrix: negative dimensions.");
  return host::new_numeric(Class::Double, static_cast<size_t>(m), static_cast<size_t>(n),
                           flag == mxCOMPLEX);
}

mxArray* mxCreateStructMatrix_700(int m, int n, int nfields, const char** fieldnames) {
  if (m < 0 || n < 0 || nfields < 0)
    throw host::Error("mxCreateStructMatrix: negative dimensions.");
  // The names are copied into strings, so the caller's array need not outlive the call. With
  // nfields 0 the range is empty and fieldnames may be null.
  return host::new_struct(static_cast<size_t>(m), static_cast<size_t>(n),
                          std::vector<std::string>(fieldnames, fieldnames + nfields));
}

mxArray* mxCreateString(const char* chars) {
  const size_t length = std::strlen(chars);
  mxArray* a = host::new_numeric(Class::Char, 1, length, false);
  auto* units = static_cast<uint16_t*>(numeric(a)->re);
  // Through unsigned char, byte 0xE9 becomes 233; a signed char would be sign-extended and stored
  // as 65513.
  for (size_t j = 0; j < length; ++j) units[j] = static_cast<unsigned char>(chars[j]);
  return a;
}

mxArray* mxDuplicateArray(const mxArray* a) { return a == nullptr ? nullptr : host::duplicate(a); }

void mxDestroyArray(mxArray* a) {
  if (a != nullptr) host::destroy(a);
}

double* mxGetPr(const mxArray* a) {
  // The cast ignores the class, so the result is usable as doubles only for Class::Double, and
  // callers have to check that first. For a sparse array the pointer covers the stored entries,
  // not all M x N elements.
  if (const NumericStorage* s = numeric(a)) return static_cast<double*>(s->re);
  if (const auto* s = std::get_if<host::SparseStorage>(&a->storage)) return s->re;
  return nullptr;
}

double* mxGetPi(const mxArray* a) {
  const NumericStorage* s = numeric(a);
  return s == nullptr ? nullptr : static_cast<double*>(s->im);
}

size_t mxGetM(const mxArray* a) { return a->m; }
size_t mxGetN(const mxArray* a) { return a->n; }
size_t mxGetNumberOfElements(const mxArray* a) { return a->m * a->n; }

double mxGetScalar(const mxArray* a) {
  if (a->m * a->n == 0) return 0.0;
  if (const NumericStorage* s = numeric(a)) return host::element_value(s->cls, s->re, 0);
  if (const auto* s = std::get_if<host::SparseStorage>(&a->storage))
    return s->jc[1] > 0 && s->ir[0] == 0 ? s->re[0] : 0.0;
  return 0.0;
}

bool mxIsNumeric(const mxArray* a) {
  const NumericStorage* s = numeric(a);
  return std::holds_alternative<host::SparseStorage>(a->storage) ||
         (s != nullptr && s->cls != Class::Logical && s->cls != Class::Char);
}
bool mxIsComplex(const mxArray* a) { return mxGetPi(a) != nullptr; }
bool mxIsSparse(const mxArray* a) {
  return std::holds_alternative<host::SparseStorage>(a->storage);
}
bool mxIsDouble(const mxArray* a) {
  const NumericStorage* s = numeric(a);
  return mxIsSparse(a) || (s != nullptr && s->cls == Class::Double);
}
bool mxIsStruct(const mxArray* a) {
  return std::holds_alternative<host::StructStorage>(a->storage);
}
bool mxIsChar(const mxArray* a) {
  const NumericStorage* s = numeric(a);
  return s != nullptr && s->cls == Class::Char;
}

mxArray* mxGetField_700(const mxArray* s, int i, const char* name) {
  const auto* storage = s == nullptr ? nullptr : std::get_if<host::StructStorage>(&s->storage);
  if (storage == nullptr || i < 0 || static_cast<size_t>(i) >= s->m * s->n) return nullptr;
  const long f = field_index(*storage, name);
  // Values lie element by element: with 2 fields, field 0 of element 1 is at 1*2 + 0 = 2.
  return f < 0 ? nullptr : storage->values[static_cast<size_t>(i) * storage->fields.size() + f];
}

void mxSetField_700(mxArray* s, int i, const char* name, mxArray* value) {
  // Element and field name are both checked before anything changes, so a throw leaves the
  // structure and the ownership of value as they were.
  host::StructStorage& storage = element_of(s, i, "mxSetField");
  const long f = field_index(storage, name);
  if (f < 0) throw host::Error("mxSetField: the structure has no such field.");
  storage.values[static_cast<size_t>(i) * storage.fields.size() + f] = value;
  // Left on the call's list, value would be freed when the call ends while the structure still
  // points to it.
  if (value != nullptr) host::hand_out(value);  // the structure holds it now
}

char* mxArrayToString(const mxArray* a) {
  const NumericStorage* s = a == nullptr ? nullptr : numeric(a);
  if (s == nullptr || s->cls != Class::Char) return nullptr;
  std::string utf8;
  const auto* units = static_cast<const uint16_t*>(s->re);
  for (size_t i = 0; i < a->m * a->n; ++i) {
    const unsigned u = units[i];
    // Each 16-bit unit below 0x80 stays one byte; others become two or three UTF-8 bytes: 0xE9
    // gives C3 A9, and 0x20AC gives E2 82 AC.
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
  auto* copy = static_cast<char*>(host::new_block(utf8.size() + 1, false));
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
  return copy;
}

void* mxMalloc(size_t bytes) { return host::new_block(bytes, false); }

void* mxCalloc(size_t count, size_t size) {
  size_t bytes;
  // A wrapped product would ask for too little: 2^33 * 2^31 wraps to 0. The true size does not fit
  // in size_t, so SIZE_MAX is reported.
  if (__builtin_mul_overflow(count, size, &bytes)) host::out_of_memory(SIZE_MAX);
  return host::new_block(bytes, true);
}

void mxFree(void* block) { host::free_block(block); }

}  // extern "C"
