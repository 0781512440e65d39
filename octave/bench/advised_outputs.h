// Included ahead of a gateway (-include) for the benchmark: every double array the gateway makes
// comes from the host as before, and the data blocks it is handed are then advised for huge pages.
#ifndef OCTAVE_BENCH_ADVISED_OUTPUTS_H
#define OCTAVE_BENCH_ADVISED_OUTPUTS_H

#include "huge_page_hint.h"
#include "mexapi.h"

inline mxArray* create_advised_matrix(mwSize rows, mwSize columns, mxComplexity complexity) {
  return advise_data_blocks(mxCreateDoubleMatrix(rows, columns, complexity));
}

#undef mxCreateDoubleMatrix_700
#define mxCreateDoubleMatrix_700 create_advised_matrix

#endif
