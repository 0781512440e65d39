// Toeplitz fill of one part array (real or imaginary) of a matrix: T(i, j) = row[j - i] on and
// above the main diagonal and col[i - j] below it, so col[0] is never read.
#ifndef DIAGFILL_DIAGFILL_H
#define DIAGFILL_DIAGFILL_H

#include <cstdint>

// out: rows x cols doubles, column-major (element (i, j) at i + j*rows), every element written
// exactly once and nothing outside it touched; col: [rows] doubles; row: [cols] doubles. out must
// not overlap col or row. Nothing is written when rows or cols is 0 or less. Pure copies: allocates
// nothing and cannot fail.
void diagfill(const double* col, const double* row, int32_t rows, int32_t cols, double* out);

#endif
