// T = diagfill(C, R): the Toeplitz matrix with first row R and, below the main diagonal, first
// column C (whose first element is never read). Complex when C or R is. Inputs are taken as the
// sequence of their elements in storage order.
#include <cstddef>
#include <cstdint>

#include "diagfill.h"
#include "mexapi.h"

namespace {

// The fill reads element-count doubles from each part array, which only a full double array has.
bool is_full_double(const mxArray* a) { return mxIsDouble(a) && !mxIsSparse(a); }

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs > 2) mexErrMsgTxt("More than 2 input arguments.");
  if (nrhs == 0) mexErrMsgTxt("1 or 2 input arguments required.");
  if (nrhs == 1) mexErrMsgTxt("1 input argument: not implemented (yet), use toeplitz.");
  if (nlhs > 1) mexErrMsgTxt("Too many output arguments.");

  const mxArray* c = prhs[0];
  const mxArray* r = prhs[1];
  if (!is_full_double(c) || !is_full_double(r))
    mexErrMsgTxt("diagfill: C and R must be full double arrays.");
  const size_t c_count = mxGetNumberOfElements(c), r_count = mxGetNumberOfElements(r);
  // T is created with 32-bit signed dimensions.
  if (c_count > INT32_MAX || r_count > INT32_MAX)
    mexErrMsgTxt("diagfill: C and R must each have at most 2147483647 elements.");
  const int32_t rows = static_cast<int32_t>(c_count), cols = static_cast<int32_t>(r_count);
  const bool complex = mxIsComplex(c) || mxIsComplex(r);

  plhs[0] = mxCreateDoubleMatrix_700(rows, cols, complex ? mxCOMPLEX : mxREAL);
  mxArray* t = plhs[0];
  diagfill(mxGetPr(t), mxGetPr(c), mxGetPr(r), rows, cols);
  if (!complex) return;

  // A real input contributes zero imaginary parts; the host frees these columns after the call.
  const double* col_im =
      mxIsComplex(c) ? mxGetPi(c) : mxGetPr(mxCreateDoubleMatrix_700(rows, 1, mxREAL));
  const double* row_im =
      mxIsComplex(r) ? mxGetPi(r) : mxGetPr(mxCreateDoubleMatrix_700(cols, 1, mxREAL));
  diagfill(mxGetPi(t), col_im, row_im, rows, cols);
}
