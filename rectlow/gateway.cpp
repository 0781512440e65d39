// OUT = RECTLOW(IN, FSAMPLE, [THRESHOLD]): halfway-rectification at THRESHOLD (default 0.0) and a
// 1 kHz first-order lowpass. A wrong count of arguments or results prints the usage text.
#include "gateway.h"

#include <cstdint>

#include "rectlow.h"

namespace {

const char kUsageText[] =
    "\n"
    " Usage: OUT = RECTLOW(IN, FSAMPLE, [THRESHOLD])\n"
    "\n"
    " calculate rectlow model for sample in inputbuffer:\n"
    " 1) halfway-rectification\n"
    " 2) 1kHz  first order lowpass filter\n"
    "\n"
    " Only the real values are used for calculation, the imaginary parts are\n"
    " discarded.\n"
    "\n"
    " Parameters:\n"
    "   OUT:         output data array\n"
    "   IN:          input data array\n"
    "   FSAMPLE:     sampling frequency\n"
    "   [THRESHOLD:  threshold for halfway-rectification; default = 0.0]\n"
    "\n"
    " last change: Jul 2003\n";

const char kBadInput[] = "RECTLOW requires that IN be a N x 1 real vector.";

// The text is an argument, not the format, so a percent sign in it would print as it stands.
void usage() { mexPrintf("%s", kUsageText); }

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Comes first because prhs[1] is read below without another check. A call that assigns no result
  // has nlhs 0 and gets the usage text too, without an error.
  if (nrhs < 2 || nrhs > 3 || nlhs != 1) {
    usage();
    return;
  }
  const mxArray* in = prhs[0];
  // mexErrMsgTxt doesn't return, so the lines below see only an accepted vector.
  if (!is_signal_vector(in)) mexErrMsgTxt(kBadInput);
  const double* signal = mxGetPr(in);
  // Rate and threshold are narrowed to float while the samples stay double: a threshold of 0.1
  // becomes about 0.1000000015.
  const float fsample = static_cast<float>(mxGetScalar(prhs[1]));
  const float threshold = nrhs == 3 ? static_cast<float>(mxGetScalar(prhs[2])) : 0.0f;
  const int32_t length = signal_length(in);

  // The result is a row whatever the input's orientation: a 7 x 1 column gives 1 x 7.
  plhs[0] = mxCreateDoubleMatrix_700(1, length, mxREAL);
  Rectlow(signal, mxGetPr(plhs[0]), static_cast<uint32_t>(length), fsample, threshold);
}
