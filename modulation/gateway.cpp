// OUT = modulation(IN, FSAMPLE, [CENTER_FREQUENCIES_HZ]): the model's modulation stage over each
// row of IN, from zero states: with two arguments the modulation lowpass (bands x samples), with
// the bands' centre frequencies the modulation filterbank, (bands * filters) x samples, band k's
// filter m in row k + m * bands, so that reshape(OUT, bands, filters, samples) holds them as
// bands x filters x samples.
#include "gateway.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Relative, so that the builds without CMake (the package, build_plugins) find it too.
#include "../model/modulation.h"

namespace {

const char kUsage[] =
    "modulation: needs 2 or 3 input arguments:\n"
    "       OUT = modulation(IN, FSAMPLE, [CENTER_FREQUENCIES_HZ])";
const char kOneResult[] = "modulation: returns one result";
const char kBadIn[] = "modulation: IN must be a real, full, double matrix, a row per band";
const char kBadFsample[] = "modulation: FSAMPLE must be a real, full, double scalar";
const char kBadCentres[] =
    "modulation: CENTER_FREQUENCIES_HZ must be a real, full, double vector\n"
    "       with one value per row of IN";
const char kTooLong[] = "modulation: IN must have at most 2147483647 rows and columns";
const char kTooManyRows[] = "modulation: the output would have more than 2147483647 rows";

// The stage's refusal, kept where an error raised through the host leaves nothing to destroy.
std::string refusal;

// Fills *out, or sets refusal to the library's reason prefixed by the plug-in's name.
void run(const mxArray* in, double fsample, const mxArray* centres, mxArray** out) {
  const size_t bands = mxGetM(in), samples = mxGetN(in);
  try {
    if (!centres) {
      model::ModulationLowpass stage(fsample, bands);
      *out = mxCreateDoubleMatrix_700(int(bands), int(samples), mxREAL);
      stage.process(mxGetPr(in), mxGetPr(*out), samples);
      return;
    }
    const double* fc = mxGetPr(centres);
    model::ModulationFilterbank stage(fsample, std::vector<double>(fc, fc + bands));
    const size_t rows = bands * stage.filters();
    if (rows > INT32_MAX) {
      refusal = kTooManyRows;
      return;
    }
    *out = mxCreateDoubleMatrix_700(int(rows), int(samples), mxREAL);
    stage.process(mxGetPr(in), mxGetPr(*out), samples);
  } catch (const std::invalid_argument& e) {
    refusal = std::string("modulation: ") + e.what();
  }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2 || nrhs > 3) mexErrMsgTxt(kUsage);
  if (nlhs > 1) mexErrMsgTxt(kOneResult);
  const mxArray* in = prhs[0];
  if (!is_full_double(in) || mxIsComplex(in)) mexErrMsgTxt(kBadIn);
  if (mxGetM(in) > INT32_MAX || mxGetN(in) > INT32_MAX) mexErrMsgTxt(kTooLong);
  if (!is_real_double_scalar(prhs[1])) mexErrMsgTxt(kBadFsample);
  const mxArray* centres = nrhs == 3 ? prhs[2] : nullptr;
  if (centres && (!is_full_double(centres) || mxIsComplex(centres) ||
                  mxGetNumberOfElements(centres) != mxGetM(in) ||
                  (mxGetM(centres) != 1 && mxGetN(centres) != 1)))
    mexErrMsgTxt(kBadCentres);
  refusal.clear();
  run(in, mxGetScalar(prhs[1]), centres, &plhs[0]);
  if (!refusal.empty()) mexErrMsgTxt(refusal.c_str());
}
