// A test plug-in that exercises the host the way gateways do. Argument 1 names what to do.
#include <cstring>

#include "mexapi.h"

int probe_exit_calls = 0;

namespace {

void count_exit() { ++probe_exit_calls; }

bool is(const mxArray* command, const char* name) {
  char* text = mxArrayToString(command);
  const bool same = std::strcmp(text, name) == 0;
  mxFree(text);
  return same;
}

}  // namespace

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexAtExit(count_exit);
  if (nrhs < 1) mexErrMsgTxt("probe: name a command");
  const mxArray* command = prhs[0];
  if (is(command, "print")) {
    mexPrintf("%s %d\n", "value", 42);
    mexPrintf("line two\n");
  } else if (is(command, "abandon")) {
    // Everything taken here is left for the host to free when the error ends the call.
    mxMalloc(64);
    mxCalloc(8, 8);
    mxArrayToString(command);
    mxCreateDoubleMatrix_700(3, 3, mxCOMPLEX);
    plhs[0] = mxCreateDoubleMatrix_700(1, 1, mxREAL);
    mexPrintf("before the error\n");
    mexErrMsgTxt("probe: abandoned");
    mexPrintf("after the error\n");
  } else if (is(command, "leave")) {
    mxMalloc(64);
    mxCreateDoubleMatrix_700(2, 2, mxREAL);
    void* freed = mxMalloc(16);
    mxFree(freed);
    plhs[0] = mxCreateDoubleMatrix_700(1, 2, mxCOMPLEX);
    mxGetPr(plhs[0])[1] = 5;
    mxGetPi(plhs[0])[0] = -1;
  } else if (is(command, "free twice")) {
    void* block = mxMalloc(16);
    mxFree(block);
    mxFree(block);
  } else if (is(command, "allocate")) {
    mxMalloc(static_cast<size_t>(mxGetScalar(prhs[1])));
    mexErrMsgTxt("probe: allocated");
  } else if (is(command, "replace field")) {
    // The pattern of a gateway returning changed data: copy, destroy the old value, set the new.
    mxArray* copy = mxDuplicateArray(prhs[1]);
    mxDestroyArray(mxGetField_700(copy, 0, "state"));
    mxSetField_700(copy, 0, "state", mxCreateDoubleMatrix_700(1, 3, mxREAL));
    plhs[0] = copy;
  } else if (is(command, "echo")) {
    plhs[0] = const_cast<mxArray*>(prhs[1]);
  } else if (is(command, "create")) {
    plhs[0] = mxCreateDoubleMatrix_700(1, static_cast<int>(mxGetScalar(prhs[1])), mxREAL);
  } else if (is(command, "copy")) {
    plhs[0] = mxDuplicateArray(prhs[1]);
  }
}
