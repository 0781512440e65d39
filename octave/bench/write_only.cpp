// OUT = write_only(ROWS, COLUMNS, COMPLEX): a plug-in that only makes an output and writes every
// element of it (1, and 2 in the imaginary parts when COMPLEX is true), the baseline of the
// benchmark: what the host's arrays cost a plug-in that does no work.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gateway.h"

namespace {

bool is_count(const mxArray* a) {
  if (!is_real_double_scalar(a)) return false;
  const double value = mxGetScalar(a);
  return value >= 0 && value <= INT32_MAX && value == static_cast<int32_t>(value);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 3 || nlhs > 1 || !is_count(prhs[0]) || !is_count(prhs[1]))
    mexErrMsgTxt("usage: OUT = write_only(ROWS, COLUMNS, COMPLEX)");
  const int rows = static_cast<int>(mxGetScalar(prhs[0]));
  const int columns = static_cast<int>(mxGetScalar(prhs[1]));
  const bool complex = mxIsLogicalScalarTrue(prhs[2]);
  mxArray* out = mxCreateDoubleMatrix_700(rows, columns, complex ? mxCOMPLEX : mxREAL);
  const size_t count = size_t{mxGetM(out)} * mxGetN(out);
  std::fill(mxGetPr(out), mxGetPr(out) + count, 1.0);
  if (complex) std::fill(mxGetPi(out), mxGetPi(out) + count, 2.0);
  plhs[0] = out;
}
