// What a gateway includes: the host's mex.h, ours or GNU Octave's, with the 32-bit _700 names
// mapped onto Octave's plain names when Octave's header is the one found, so one gateway source
// builds for both hosts.
#ifndef GATEWAY_MEXAPI_H
#define GATEWAY_MEXAPI_H

#include "mex.h"

#ifndef HOST_MEX_700
#define mxCreateDoubleMatrix_700 mxCreateDoubleMatrix
#define mxCreateStructMatrix_700 mxCreateStructMatrix
#define mxGetField_700 mxGetField
#define mxSetField_700 mxSetField
#endif

// The entry keeps C linkage whichever header declared it.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#endif
