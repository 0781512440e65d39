/*
 * Fills column by column, splitting each at the diagonal into two plain copy loops: with 3 rows,
 * column 1 gets row[1], row[0], col[1].
 */
#include "diagfill.h"

#include <cstddef>

void diagfill(const double* col, const double* row, int32_t rows, int32_t cols, double* out) {
  if (rows <= 0 || cols <= 0) return;
  const size_t m = static_cast<size_t>(rows);
  const size_t n = static_cast<size_t>(cols);
  for (size_t j = 0; j < n; ++j) {
    double* column = out + j * m;
    const size_t top = j < m ? j + 1 : m;  // rows 0 .. min(j, rows - 1)
    for (size_t i = 0; i < top; ++i) column[i] = row[j - i];
    for (size_t i = top; i < m; ++i) column[i] = col[i - j];
  }
}
