/*
 * Builds host arrays straight in the host's storage variants, edits them in place and reads them
 * back for comparison. Each builder allocates through a host new_ function, wraps the result in an
 * owning Array and then fills the storage; numbers arrive as doubles and are converted to the
 * class on the way in. The setters release the Array they are given into a slot, after destroying
 * what the slot held. A structure array keeps its values element by element, field f of element e
 * at e * (number of fields) + f, so adding or removing a field rebuilds the whole table.
 */
#include "array_builders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace test_support {

// Built on the host's own object model.
using namespace host;
namespace {

// Rounds halves away from zero, then saturates: for int8_t, 127.6 rounds to 128 and gives 127, and
// -2.5 gives -3. The limits are compared as doubles with the bounds included, because the largest
// 64-bit value rounds up to a power of two as a double, and casting that back would be undefined.
template <typename T>
T to_integer(double v) {
  // NaN fails both limit tests below and would reach the cast, which is undefined for it.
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
      // NaN is unequal to 0 and so is stored as 1.
      static_cast<uint8_t*>(part)[i] = v != 0;
      break;
    case Class::Char:
      // Characters are 16-bit units, so values saturate at 65535.
      static_cast<uint16_t*>(part)[i] = to_integer<uint16_t>(v);
      break;
    // Elements of these two are arrays, not numbers, so v is dropped.
    case Class::Struct:
    case Class::Cell:
      break;
  }
}

// Null, another kind of array and an index past the last element all throw, with the caller's name
// in front. An empty structure array has no element 0, so it throws for remove_field too.
StructStorage& struct_of(mxArray* s, size_t i, const char* what) {
  auto* storage = s == nullptr ? nullptr : std::get_if<StructStorage>(&s->storage);
  if (storage == nullptr || i >= s->m * s->n)
    throw std::invalid_argument(std::string(what) + ": not an element of a structure array");
  return *storage;
}

// The result is signed to leave room for -1, meaning absent.
long field_index(const StructStorage& s, const std::string& name) {
  const auto found = std::find(s.fields.begin(), s.fields.end(), name);
  return found == s.fields.end() ? -1 : static_cast<long>(found - s.fields.begin());
}

}  // namespace

// A nonempty im makes the array complex even when the flag is false; the flag alone gives an
// imaginary part with no values stored into it.
Array numeric(Class cls, size_t m, size_t n, const std::vector<double>& re,
              const std::vector<double>& im, bool complex) {
  if (element_size(cls) == 0) throw std::invalid_argument("numeric: not a numeric class");
  if ((!re.empty() && re.size() != m * n) || (!im.empty() && im.size() != m * n))
    throw std::invalid_argument("numeric: value count");
  Array a(new_numeric(cls, m, n, complex || !im.empty()));
  const NumericStorage& s = std::get<NumericStorage>(a->storage);
  for (size_t i = 0; i < re.size(); ++i) store(s.re, cls, i, re[i]);
  for (size_t i = 0; i < im.size(); ++i) store(s.im, cls, i, im[i]);
  return a;
}

// Walks the dense values by column and keeps the nonzero ones; column j's entries are starts[j] to
// starts[j + 1] - 1. For a 2 x 2 {0, 5, 0, 7}, rows is {1, 1}, values {5, 7} and starts {0, 1, 2}.
Array sparse(size_t m, size_t n, const std::vector<double>& dense) {
  if (!dense.empty() && dense.size() != m * n) throw std::invalid_argument("sparse: value count");
  std::vector<double> values;
  std::vector<size_t> rows, starts(n + 1, 0);
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < m; ++i) {
      const double v = dense.empty() ? 0.0 : dense[i + j * m];
      // NaN counts as nonzero and is kept; -0.0 is dropped.
      if (v != 0) {
        rows.push_back(i);
        values.push_back(v);
      }
    }
    starts[j + 1] = values.size();
  }
  // Room for at least one entry is asked for even when every value is zero, so ir can be longer
  // than rows and only its front is filled.
  Array a(new_sparse(m, n, std::max<size_t>(values.size(), 1)));
  SparseStorage& s = std::get<SparseStorage>(a->storage);
  std::copy(rows.begin(), rows.end(), s.ir.begin());
  s.jc = starts;
  std::copy(values.begin(), values.end(), s.re);
  return a;
}

// The first row sets the width. Rows are spread over column-major storage: {"ab", "cd"} is stored
// as a, c, b, d.
Array text_rows(const std::vector<std::string>& rows) {
  const size_t m = rows.size(), n = rows.empty() ? 0 : rows[0].size();
  Array a(new_numeric(Class::Char, m, n, false));
  auto* units = static_cast<uint16_t*>(std::get<NumericStorage>(a->storage).re);
  for (size_t i = 0; i < m; ++i) {
    if (rows[i].size() != n) throw std::invalid_argument("text_rows: rows of unequal length");
    // Without the step through unsigned char, a byte above 127 would be sign-extended where char
    // is signed: 0xE9 would become 65513 instead of 233.
    for (size_t j = 0; j < n; ++j) units[i + j * m] = static_cast<unsigned char>(rows[i][j]);
  }
  return a;
}

Array structure(size_t m, size_t n, const std::vector<std::string>& fields) {
  return Array(new_struct(m, n, fields));
}

Array cell(size_t m, size_t n) { return Array(new_cell(m, n)); }

// Takes over value; if struct_of throws, the parameter still owns it.
void set_field(mxArray* s, size_t i, const std::string& name, Array value) {
  StructStorage& storage = struct_of(s, i, "set_field");
  long f = field_index(storage, name);
  if (f < 0) {
    const size_t nf = storage.fields.size(), count = s->m * s->n;
    // Widens every element by one null slot at its end, moving only pointers: two elements with
    // one field, {p, q}, become {p, null, q, null}.
    std::vector<mxArray*> values(count * (nf + 1), nullptr);
    for (size_t e = 0; e < count; ++e)
      std::copy_n(storage.values.begin() + e * nf, nf, values.begin() + e * (nf + 1));
    storage.values.swap(values);
    storage.fields.push_back(name);
    f = static_cast<long>(nf);
  }
  // The stride is read after the new name is added, so it matches the widened table.
  mxArray*& slot = storage.values[i * storage.fields.size() + f];
  if (slot != nullptr) destroy(slot);
  slot = value.release();
}

// Drops the field from every element, not just one, and keeps the order of the others. An absent
// name changes nothing.
void remove_field(mxArray* s, const std::string& name) {
  StructStorage& storage = struct_of(s, 0, "remove_field");
  const long f = field_index(storage, name);
  if (f < 0) return;
  const size_t nf = storage.fields.size(), count = s->m * s->n;
  std::vector<mxArray*> values;
  for (size_t e = 0; e < count; ++e)
    for (size_t g = 0; g < nf; ++g) {
      mxArray* value = storage.values[e * nf + g];
      if (g != static_cast<size_t>(f))
        values.push_back(value);
      else if (value != nullptr)
        destroy(value);
    }
  storage.values.swap(values);
  // The name goes together with its values, or the stride would no longer fit the table.
  storage.fields.erase(storage.fields.begin() + f);
}

void set_cell(mxArray* c, size_t i, Array value) {
  auto* storage = c == nullptr ? nullptr : std::get_if<CellStorage>(&c->storage);
  if (storage == nullptr || i >= storage->values.size())
    throw std::invalid_argument("set_cell: not an element of a cell array");
  if (storage->values[i] != nullptr) destroy(storage->values[i]);
  storage->values[i] = value.release();
}

// Sparse storage carries no class of its own here and reports Double; what matches none of the
// tests is a cell.
Class class_of(const mxArray* a) {
  if (const auto* s = std::get_if<NumericStorage>(&a->storage)) return s->cls;
  if (std::holds_alternative<SparseStorage>(a->storage)) return Class::Double;
  if (std::holds_alternative<StructStorage>(a->storage)) return Class::Struct;
  return Class::Cell;
}

// Anything but a structure gives an empty list, as a structure without fields does.
std::vector<std::string> field_names(const mxArray* a) {
  const auto* s = std::get_if<StructStorage>(&a->storage);
  return s == nullptr ? std::vector<std::string>() : s->fields;
}

bool identical(const mxArray* a, const mxArray* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // Equal storage kinds are what lets the std::get calls on b below succeed.
  if (a->m != b->m || a->n != b->n || a->storage.index() != b->storage.index()) return false;
  if (const auto* x = std::get_if<NumericStorage>(&a->storage)) {
    const auto& y = std::get<NumericStorage>(b->storage);
    // Bytes are compared, not values: a NaN matches the same NaN, while 0.0 and -0.0 differ.
    const size_t bytes = a->m * a->n * element_size(x->cls);
    return x->cls == y.cls && (x->im == nullptr) == (y.im == nullptr) &&
           std::memcmp(x->re, y.re, bytes) == 0 &&
           (x->im == nullptr || std::memcmp(x->im, y.im, bytes) == 0);
  }
  if (const auto* x = std::get_if<SparseStorage>(&a->storage)) {
    const auto& y = std::get<SparseStorage>(b->storage);
    // Allocated room counts too, so equal matrices with different nzmax are not identical.
    return x->nzmax == y.nzmax && x->ir == y.ir && x->jc == y.jc &&
           std::memcmp(x->re, y.re, x->nzmax * sizeof(double)) == 0;
  }
  const std::vector<mxArray*>* x;
  const std::vector<mxArray*>* y;
  if (const auto* s = std::get_if<StructStorage>(&a->storage)) {
    // Field order matters. Equal names and dimensions also give both value tables the same length,
    // which the loop below relies on.
    if (s->fields != std::get<StructStorage>(b->storage).fields) return false;
    x = &s->values;
    y = &std::get<StructStorage>(b->storage).values;
  } else {
    x = &std::get<CellStorage>(a->storage).values;
    y = &std::get<CellStorage>(b->storage).values;
  }
  for (size_t i = 0; i < x->size(); ++i)
    if (!identical((*x)[i], (*y)[i])) return false;
  return true;
}

Array make_analyzer(const std::vector<double>& center_frequencies_hz,
                    std::vector<FilterBand> bands) {
  using namespace analyzer_structure;
  // set_field appends a name it does not find, so creating the fields here is what fixes their
  // order.
  Array analyzer = structure(1, 1, {kFields, kFields + kRunFields});
  set_field(analyzer.get(), 0, "type", text(kType));
  set_field(analyzer.get(), 0, "center_frequencies_hz", row(center_frequencies_hz));
  Array filters = structure(1, bands.size(), {std::begin(kFilterFields), std::end(kFilterFields)});
  for (size_t k = 0; k < bands.size(); ++k) {
    FilterBand& band = bands[k];
    // Read before state is moved into the structure below, which leaves band.state empty.
    const double order = static_cast<double>(mxGetN(band.state.get()));
    set_field(filters.get(), k, "type", text(band.type));
    set_field(filters.get(), k, "coefficient", std::move(band.coefficient));
    set_field(filters.get(), k, "state", std::move(band.state));
    set_field(filters.get(), k, "gamma_order", scalar(order));
    set_field(filters.get(), k, "normalization_factor", scalar(band.normalization_factor));
  }
  set_field(analyzer.get(), 0, "filters", std::move(filters));
  return analyzer;
}

}  // namespace test_support
