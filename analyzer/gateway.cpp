// [OUT, ANALYZER] = Morva_run(ANALYZER, SIGNAL): runs the gammatone filterbank described by the
// analyzer structure over one block of a real 1 x N signal. OUT is the complex bands x N output;
// ANALYZER, when asked for, is a copy of the structure whose filter states have moved to the end of
// the block, so the next block continues every filter. The structure given is never changed.
#include "gateway.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "analyze.h"
#include "analyzer_structure.h"

namespace {

const char kNeedsTwoArguments[] = "Morva_run: needs 2 input arguments";
const char kOneOrTwoResults[] = "Morva_run: returns one or two parameters";
const char kBadSignal[] = "Morva_run: 2nd argument must be a real vector";
const char kSignalTooLong[] = "Morva_run: 2nd argument must have at most 2147483647 samples";
const char kNotAnalyzer[] = "Morva_run: 1st argument must be a Morva structure";
const char kNotSingleAnalyzer[] = "Morva_run: 1st argument must be a single Morva structure";
const char kBadCenterFrequencies[] =
    "Morva_run: 1st argument must be a Morva\n"
    "       structure, and must contain a real column vector\n"
    "       field named `center_frequencies_hz'.  Use the\n"
    "       Morva_new function to construct a valid\n"
    "       Morva structure";
const char kBadFilters[] =
    "Morva_run: 1st argument must be a Morva\n"
    "       structure, and must contain a structure field named\n"
    "       `filters', containing the filter specifications.  Use\n"
    "       the Morva_new function to construct a valid\n"
    "       Morva structure";
const char kBadFilterSpecification[] =
    "Morva_run: 1st argument must be a Morva\n"
    "       structure, and must contain a structure field named\n"
    "       `filters', containing valid filter specifications.\n"
    "       Use the Morva_new function to construct a\n"
    "       valid Morva structure";
const char kTablesOutOfMemory[] = "Morva_run: out of memory for the filter tables";

// The scratch set: a block of pointers to the per-band arrays, taken and freed in this order.
enum Scratch { kNorm, kCoefRe, kCoefIm, kStateRe, kStateIm, kScratchArrays };

bool is_real_double_row(const mxArray* a) {
  return is_full_double(a) && !mxIsComplex(a) && mxGetM(a) == 1;
}

// Truncation toward zero to a signed 64-bit integer, whose low 32 bits are the order; NaN, the
// infinities and magnitudes of 2^63 or more become -2^63, as the hardware conversion gives.
uint32_t order_from(double gamma_order) {
  const int64_t whole = std::isnan(gamma_order) || std::fabs(gamma_order) >= 0x1p63
                            ? INT64_MIN
                            : static_cast<int64_t>(gamma_order);
  return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

bool is_state_row(const mxArray* state, uint32_t order) {
  return is_full_double(state) && mxGetM(state) == 1 && mxGetN(state) == order;
}

// Checks filter element k, field by field in the order they are fetched, and on success copies its
// values into band k of the scratch arrays.
bool gather_filter(const mxArray* filters, uint32_t k, uint32_t order, double* const* scratch) {
  const int i = static_cast<int>(k);
  const mxArray* type = mxGetField_700(filters, i, "type");
  const mxArray* coefficient = mxGetField_700(filters, i, "coefficient");
  const mxArray* state = mxGetField_700(filters, i, "state");
  const mxArray* gamma_order = mxGetField_700(filters, i, "gamma_order");
  const mxArray* normalization_factor = mxGetField_700(filters, i, "normalization_factor");
  const bool valid = type != nullptr && mxIsChar(type) && mxGetM(type) == 1 && mxGetN(type) == 10 &&
                     is_full_double(coefficient) && mxGetNumberOfElements(coefficient) == 1 &&
                     is_state_row(state, order) && is_real_numeric_scalar(gamma_order) &&
                     mxGetScalar(gamma_order) == static_cast<double>(order) &&
                     is_real_numeric_scalar(normalization_factor);
  if (!valid) return false;

  scratch[kNorm][k] = mxGetScalar(normalization_factor);
  scratch[kCoefRe][k] = mxGetPr(coefficient)[0];
  const double* coefficient_im = mxGetPi(coefficient);
  scratch[kCoefIm][k] = coefficient_im != nullptr ? coefficient_im[0] : 0.0;
  const double* state_re = mxGetPr(state);
  const double* state_im = mxGetPi(state);
  double* band_re = scratch[kStateRe] + size_t{k} * order;
  double* band_im = scratch[kStateIm] + size_t{k} * order;
  for (uint32_t s = 0; s < order; ++s) {
    band_re[s] = state_re[s];
    band_im[s] = state_im != nullptr ? state_im[s] : 0.0;
  }
  return true;
}

double** take_scratch(uint32_t bands, size_t state_count) {
  double** scratch = static_cast<double**>(mxMalloc(kScratchArrays * sizeof(double*)));
  scratch[kNorm] = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  scratch[kCoefRe] = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  scratch[kCoefIm] = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  scratch[kStateRe] = static_cast<double*>(mxMalloc(state_count * sizeof(double)));
  scratch[kStateIm] = static_cast<double*>(mxMalloc(state_count * sizeof(double)));
  return scratch;
}

void free_scratch(double** scratch) {
  for (int i = 0; i < kScratchArrays; ++i) {
    mxFree(scratch[i]);
    scratch[i] = nullptr;
  }
  mxFree(scratch);
}

// A failure after the scratch set was taken: it is given back before the error call.
void refuse(double** scratch, const char* message) {
  free_scratch(scratch);
  mexErrMsgTxt(message);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexAtExit(release_tables);
  if (nrhs != 2) mexErrMsgTxt(kNeedsTwoArguments);
  if (nlhs > 2) mexErrMsgTxt(kOneOrTwoResults);

  const mxArray* signal = prhs[1];
  if (!is_real_double_row(signal)) mexErrMsgTxt(kBadSignal);
  // The output's columns are counted in the host's signed 32-bit sizes.
  if (mxGetN(signal) > static_cast<size_t>(INT32_MAX)) mexErrMsgTxt(kSignalTooLong);
  const uint32_t samples = static_cast<uint32_t>(mxGetN(signal));

  const mxArray* analyzer = prhs[0];
  if (analyzer == nullptr || !mxIsStruct(analyzer)) mexErrMsgTxt(kNotAnalyzer);
  if (mxGetNumberOfElements(analyzer) != 1) mexErrMsgTxt(kNotSingleAnalyzer);
  if (!has_text(mxGetField_700(analyzer, 0, "type"), analyzer_structure::kType)) mexErrMsgTxt(kNotAnalyzer);

  const mxArray* center_frequencies = mxGetField_700(analyzer, 0, "center_frequencies_hz");
  if (center_frequencies == nullptr || !is_real_double_row(center_frequencies))
    mexErrMsgTxt(kBadCenterFrequencies);
  const uint32_t bands = static_cast<uint32_t>(mxGetN(center_frequencies));

  if (bands == 0) {
    plhs[0] = mxCreateDoubleMatrix_700(0, static_cast<int>(samples), mxCOMPLEX);
    if (nlhs == 2) plhs[1] = mxDuplicateArray(analyzer);
    return;
  }

  const mxArray* filters = mxGetField_700(analyzer, 0, "filters");
  if (filters == nullptr || !mxIsStruct(filters) || mxGetNumberOfElements(filters) != bands)
    mexErrMsgTxt(kBadFilters);
  const mxArray* first_gamma_order = mxGetField_700(filters, 0, "gamma_order");
  if (!is_real_numeric_scalar(first_gamma_order)) mexErrMsgTxt(kBadFilters);
  const uint32_t order = order_from(mxGetScalar(first_gamma_order));

  // A first state row without `order` columns fails the filter checks anyway; refusing it before
  // the scratch set is taken keeps a huge order (-1 gives 4294967295) from asking for gigabytes,
  // and a state count whose bytes do not fit in size_t from wrapping the sizes.
  const size_t state_count = size_t{bands} * order;
  if (!is_state_row(mxGetField_700(filters, 0, "state"), order) ||
      state_count > SIZE_MAX / sizeof(double))
    mexErrMsgTxt(kBadFilterSpecification);

  double** scratch = take_scratch(bands, state_count);
  for (uint32_t k = 0; k < bands; ++k)
    if (!gather_filter(filters, k, order, scratch)) refuse(scratch, kBadFilterSpecification);
  // Without a stage there is nothing to filter a sample with.
  if (order == 0 && samples != 0) refuse(scratch, kBadFilterSpecification);

  mxArray* out =
      mxCreateDoubleMatrix_700(static_cast<int>(bands), static_cast<int>(samples), mxCOMPLEX);
  double* out_im = mxGetPi(out);
  double* out_re = mxGetPr(out);
  if (!analyze(bands, order, samples, scratch[kCoefRe], scratch[kCoefIm], scratch[kNorm],
               scratch[kStateRe], scratch[kStateIm], mxGetPr(signal), out_re, out_im))
    refuse(scratch, kTablesOutOfMemory);
  plhs[0] = out;
  if (nlhs < 2) return;

  mxArray* updated = mxDuplicateArray(analyzer);
  mxArray* updated_filters = mxGetField_700(updated, 0, "filters");
  for (uint32_t k = 0; k < bands; ++k) {
    mxArray* state = mxCreateDoubleMatrix_700(1, static_cast<int>(order), mxCOMPLEX);
    const double* band_re = scratch[kStateRe] + size_t{k} * order;
    const double* band_im = scratch[kStateIm] + size_t{k} * order;
    double* state_re = mxGetPr(state);
    double* state_im = mxGetPi(state);
    for (uint32_t s = 0; s < order; ++s) {
      state_re[s] = band_re[s];
      state_im[s] = band_im[s];
    }
    mxDestroyArray(mxGetField_700(updated_filters, static_cast<int>(k), "state"));
    mxSetField_700(updated_filters, static_cast<int>(k), "state", state);
  }
  plhs[1] = updated;
}
