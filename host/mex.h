// The host's external interface as the plug-ins see it: arrays, structure fields, host memory,
// the error and print calls and the exit hook. Counts and indices of the _700 forms are 32-bit.
// Arrays are column-major: element (i, j) of an M x N array sits at i + j*M; a complex array keeps
// its imaginary parts in a second array (mxGetPi is null for a real one). Host memory and arrays a
// call still holds when it ends, by return or by error, are freed by the host.
#ifndef HOST_MEX_H
#define HOST_MEX_H

#include <stdbool.h>
#include <stddef.h>

// Marks this header, so gateways know the _700 names exist (see mexapi.h).
#define HOST_MEX_700 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

// The entry every plug-in exports: nlhs results asked (0 possible), nrhs read-only arguments.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// libmx: creation, inspection and destruction of arrays. Every element of a new array is zero.
mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag);
// An m x n structure array with the nfields names given, in that order; every field value null.
mxArray* mxCreateStructMatrix_700(int m, int n, int nfields, const char** fieldnames);
mxArray* mxCreateString(const char* chars);   // 1 x strlen(chars) char row, one byte a character
mxArray* mxDuplicateArray(const mxArray* a);  // deep copy
void mxDestroyArray(mxArray* a);              // frees a and everything it holds; null is ignored
double* mxGetPr(const mxArray* a);
double* mxGetPi(const mxArray* a);  // null for a real array
size_t mxGetM(const mxArray* a);
size_t mxGetN(const mxArray* a);
size_t mxGetNumberOfElements(const mxArray* a);
double mxGetScalar(const mxArray* a);  // real part of the first element, 0 when empty
bool mxIsNumeric(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsStruct(const mxArray* a);
bool mxIsChar(const mxArray* a);
// The value of a field in element i (from 0), or null; the structure keeps ownership.
mxArray* mxGetField_700(const mxArray* s, int i, const char* name);
// The structure takes ownership of value; the earlier value is not freed.
void mxSetField_700(mxArray* s, int i, const char* name, mxArray* value);
char* mxArrayToString(const mxArray* a);  // new NUL-terminated copy, released with mxFree

// libmx: host memory. Raises a host error instead of returning null when memory runs out.
void* mxMalloc(size_t bytes);
void* mxCalloc(size_t count, size_t size);  // zeroed
void mxFree(void* block);                   // null is ignored

// libmex: the error call never returns; the host abandons the call.
void mexErrMsgTxt(const char* text);
int mexPrintf(const char* format, ...);
int mexAtExit(void (*hook)(void));  // hook runs when the plug-in is unloaded; 0 on success

#ifdef __cplusplus
}
#endif

#endif
