// Included ahead of a gateway (-include) for the benchmark: every non-empty double array the
// gateway makes gets data blocks of the plug-in's own from mxMalloc, advised for huge pages before
// anything touches them, in place of the blocks the host would zero-fill. Their contents are
// undefined until the gateway writes them; the gateways this is used with write every element.
#ifndef OCTAVE_BENCH_OWN_BLOCK_OUTPUTS_H
#define OCTAVE_BENCH_OWN_BLOCK_OUTPUTS_H

#include "huge_page_hint.h"
#include "mexapi.h"

inline double* take_advised_block(size_t count) {
  void* block = mxMalloc(count * sizeof(double));
  advise_huge_pages(block, count * sizeof(double));
  return static_cast<double*>(block);
}

inline mxArray* create_own_block_matrix(mwSize rows, mwSize columns, mxComplexity complexity) {
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  if (count == 0) return mxCreateDoubleMatrix(rows, columns, complexity);
  mxArray* array = mxCreateDoubleMatrix(0, 0, complexity);
  mxSetPr(array, take_advised_block(count));
  if (complexity == mxCOMPLEX) mxSetPi(array, take_advised_block(count));
  mxSetM(array, rows);
  mxSetN(array, columns);
  return array;
}

#undef mxCreateDoubleMatrix_700
#define mxCreateDoubleMatrix_700 create_own_block_matrix

#endif
