// Arrays only tests make: every kind of array a test may hand a plug-in (any numeric class,
// logical, char matrices, sparse, structures and cells), structures changed field by field, and
// the readers that compare what came back. Made outside any call, each array is the test's own.
#ifndef TESTING_ARRAY_BUILDERS_H
#define TESTING_ARRAY_BUILDERS_H

#include <cstddef>
#include <string>
#include <vector>

#include "analyzer_structure.h"
#include "runtime.h"

namespace test_support {

// Any numeric class or logical, values converted to the class as the host converts them (round,
// saturate; logical is value != 0). Values are column-major; an empty list means all zeros.
host::Array numeric(host::Class cls, size_t m, size_t n, const std::vector<double>& re = {},
                    const std::vector<double>& im = {}, bool complex = false);
host::Array sparse(size_t m, size_t n, const std::vector<double>& dense);  // sparse double
host::Array text_rows(const std::vector<std::string>& rows);  // char matrix, equal rows
host::Array structure(size_t m, size_t n, const std::vector<std::string>& fields);
host::Array cell(size_t m, size_t n);  // every element null

// Stores value in field name of element i, adding the field when absent and destroying any
// earlier value.
void set_field(mxArray* s, size_t i, const std::string& name, host::Array value);
void remove_field(mxArray* s, const std::string& name);
void set_cell(mxArray* c, size_t i, host::Array value);  // destroys any earlier value

host::Class class_of(const mxArray* a);
std::vector<std::string> field_names(const mxArray* a);
// Same kind, class, dimensions, data bits, fields and field values, recursively.
bool identical(const mxArray* a, const mxArray* b);

// One filter element of an analyzer structure.
struct FilterBand {
  host::Array coefficient;  // the pole
  host::Array state;        // 1 x order; gamma_order is its column count
  double normalization_factor = 1;
  std::string type = analyzer_structure::kFilterType;
};

// The structure Morva_run reads: type "Morva", center_frequencies_hz as given (a 1 x bands row),
// and filters, a 1 x bands structure array with fields type, coefficient, state, gamma_order and
// normalization_factor, in that order.
host::Array make_analyzer(const std::vector<double>& center_frequencies_hz,
                          std::vector<FilterBand> bands);

}  // namespace test_support

#endif
