// Included ahead of a gateway (-include) for the benchmark: every double array the gateway makes
// comes from mxCreateUninitNumericMatrix, which the host hands over without filling it, its data
// blocks advised for huge pages before anything touches them. Their contents are undefined until
// the gateway writes them; the gateways this is used with write every element.
#ifndef OCTAVE_BENCH_UNINIT_OUTPUTS_H
#define OCTAVE_BENCH_UNINIT_OUTPUTS_H

#include "huge_page_hint.h"
#include "mexapi.h"

inline mxArray* create_uninit_matrix(mwSize rows, mwSize columns, mxComplexity complexity) {
  return advise_data_blocks(mxCreateUninitNumericMatrix(rows, columns, mxDOUBLE_CLASS, complexity));
}

#undef mxCreateDoubleMatrix_700
#define mxCreateDoubleMatrix_700 create_uninit_matrix

#endif
