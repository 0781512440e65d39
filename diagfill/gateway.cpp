// T = diagfill(C, R): the Toeplitz matrix with first row R and, below the main diagonal, first
// column C (whose first element is never read). Complex when C or R is. Inputs are taken as the
// sequence of their elements in storage order.
#include "gateway.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "diagfill.h"

namespace {

const char kMoreThanTwoArguments[] = "More than 2 input arguments.";
const char kNoArgument[] = "1 or 2 input arguments required.";
const char kOneArgument[] = "1 input argument: not implemented (yet), use toeplitz.";
const char kTooManyResults[] = "Too many output arguments.";
const char kNotFullDouble[] = "diagfill: C and R must be full double arrays.";
const char kTooLong[] = "diagfill: C and R must each have at most 2147483647 elements.";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs > 2) mexErrMsgTxt(kMoreThanTwoArguments);
  if (nrhs == 0) mexErrMsgTxt(kNoArgument);
  if (nrhs == 1) mexErrMsgTxt(kOneArgument);
  if (nlhs > 1) mexErrMsgTxt(kTooManyResults);

  const mxArray* c = prhs[0];
  const mxArray* r = prhs[1];
  // The fill reads element-count doubles from each part array, which only a full double array has.
  if (!is_full_double(c) || !is_full_double(r)) mexErrMsgTxt(kNotFullDouble);
  const size_t c_count = mxGetNumberOfElements(c), r_count = mxGetNumberOfElements(r);
  // T is created with 32-bit signed dimensions.
  if (c_count > INT32_MAX || r_count > INT32_MAX) mexErrMsgTxt(kTooLong);
  const int32_t rows = static_cast<int32_t>(c_count), cols = static_cast<int32_t>(r_count);
  const bool complex = mxIsComplex(c) || mxIsComplex(r);

  plhs[0] = mxCreateDoubleMatrix_700(rows, cols, complex ? mxCOMPLEX : mxREAL);
  mxArray* t = plhs[0];
  diagfill(mxGetPr(c), mxGetPr(r), rows, cols, mxGetPr(t));
  if (!complex) return;

  // A real input contributes zero imaginary parts: one zeroed block serves either, and the host
  // frees it after the call.
  const double* zeros = nullptr;
  if (!mxIsComplex(c) || !mxIsComplex(r))
    zeros = static_cast<const double*>(
        mxCalloc(static_cast<size_t>(std::max(rows, cols)), sizeof(double)));
  diagfill(mxIsComplex(c) ? mxGetPi(c) : zeros, mxIsComplex(r) ? mxGetPi(r) : zeros, rows, cols,
           mxGetPi(t));
}
