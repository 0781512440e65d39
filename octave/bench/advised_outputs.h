// Included ahead of a gateway (-include) for the benchmark: every double array the gateway makes
// comes from the host as before, and the data blocks it is handed are then advised for huge pages.
#ifndef OCTAVE_BENCH_ADVISED_OUTPUTS_H
#define OCTAVE_BENCH_ADVISED_OUTPUTS_H

#include "huge_page_hint.h"
#include "mexapi.h"

inline mxArray* create_advised_matrix(mwSize rows, mwSize columns, mxComplexity complexity) {
  mxArray* array = mxCreateDoubleMatrix(rows, columns, complexity);
  const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(columns) * sizeof(double);
  advise_huge_pages(mxGetPr(array), bytes);
  if (complexity == mxCOMPLEX) advise_huge_pages(mxGetPi(array), bytes);
  return array;
}

#undef mxCreateDoubleMatrix_700
#define mxCreateDoubleMatrix_700 create_advised_matrix

#endif
