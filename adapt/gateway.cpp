// OUT = ADAPT(IN, FSAMPLE, [LP_CUTOFF],[TAU1],...,[TAU5]): five adaptation loops, output scaling
// and an optional output lowpass, in single precision. A wrong count of arguments or results
// prints the usage text.
#include "gateway.h"

#include <cstdint>

#include "adapt.h"

namespace {

const char* const kUsageLines[] = {
    "",
    " Usage: OUT = ADAPT(IN, FSAMPLE, [LP_CUTOFF],[TAU1],[TAU2],[TAU3],[TAU4],[TAU5])",
    "",
    " Feedback loops to simulate effects of adaptation.",
    "",
    " Parameters:",
    "   OUT:         output data array",
    "   IN:          input data array",
    "   FSAMPLE:     sampling frequency",
    "   [LP_CUTOFF]: cut-off frequency of output (brain) lowpass filter",
    "                (default = 7.96Hz (-> time constant = 20ms), set = 0 to shortcut LP-filter)]",
    "   [TAUN]:      time constant for loop N in ms",
    "                (default values = 5, 50, 129, 253, 500) ",
    "",
    "",
};

const char kBadInput[] = "ADAPT requires that IN be a N x 1 real vector.";

void usage() {
  for (const char* line : kUsageLines) mexPrintf("%s\n", line);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Taken before the counts are looked at; the host frees it when the call ends.
  NrglState* state = static_cast<NrglState*>(mxCalloc(1, sizeof(NrglState)));
  if (nlhs != 1 || (nrhs != 2 && nrhs != 3 && nrhs != 8)) {
    usage();
    return;
  }
  const mxArray* in = prhs[0];
  if (!is_signal_vector(in)) mexErrMsgTxt(kBadInput);
  const double* signal = mxGetPr(in);
  const double fsample = mxGetScalar(prhs[1]);

  float cutoff = kDefaultCutoff;
  int lowpass_on = 1;
  if (nrhs > 2) {
    cutoff = static_cast<float>(mxGetScalar(prhs[2]));
    lowpass_on = cutoff != 0.0f;
  }
  float taus[kLoops];
  for (int k = 0; k < kLoops; ++k)
    taus[k] = nrhs == 8 ? static_cast<float>(mxGetScalar(prhs[3 + k]) / 1000.0) : kDefaultTaus[k];

  const int32_t length = signal_length(in);
  plhs[0] = mxCreateDoubleMatrix_700(1, length, mxREAL);
  NrglInit(state, taus, static_cast<float>(fsample), cutoff);
  Nrgl(state, signal, mxGetPr(plhs[0]), length, lowpass_on, 1);
}
