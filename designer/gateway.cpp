// ANALYZER = Morva_new(FSAMPLE, F_LOW, F_BASE, F_HIGH, [BANDS_PER_ERB], [GAMMA_ORDER],
// [BANDWIDTH_FACTOR]): builds the analyzer structure that Morva_run takes, a bank of complex
// gammatone filters one ERB-number step of 1/BANDS_PER_ERB apart, one of them at F_BASE, all in
// [F_LOW, F_HIGH], every filter state zero. Defaults: 1 band per ERB, order 4, bandwidth factor 1.
// A design with a band Morva_run cannot run (see band_fault) is refused, not returned.
#include "gateway.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include "analyzer_structure.h"
#include "design.h"

namespace {

const char kUsage[] =
    "Morva_new: needs 4 to 7 input arguments:\n"
    "       ANALYZER = Morva_new(FSAMPLE, F_LOW, F_BASE, F_HIGH,\n"
    "                  [BANDS_PER_ERB], [GAMMA_ORDER], [BANDWIDTH_FACTOR])";
const char kOneResult[] = "Morva_new: returns one result";
// Indexed by argument position, so the order must match that of prhs and of the value array in
// mexFunction.
const char* const kNotScalar[] = {
    "Morva_new: FSAMPLE must be a real, full, double scalar",
    "Morva_new: F_LOW must be a real, full, double scalar",
    "Morva_new: F_BASE must be a real, full, double scalar",
    "Morva_new: F_HIGH must be a real, full, double scalar",
    "Morva_new: BANDS_PER_ERB must be a real, full, double scalar",
    "Morva_new: GAMMA_ORDER must be a real, full, double scalar",
    "Morva_new: BANDWIDTH_FACTOR must be a real, full, double scalar",
};
const char kBadSamplingRate[] = "Morva_new: FSAMPLE must be positive and finite";
const char kBadFrequencies[] =
    "Morva_new: the frequencies must satisfy\n"
    "       0 < F_LOW <= F_BASE <= F_HIGH < FSAMPLE/2";
const char kBadDensity[] = "Morva_new: BANDS_PER_ERB must be greater than 0 and at most 1000";
const char kBadOrder[] = "Morva_new: GAMMA_ORDER must be a whole number from 1 to 40";
const char kBadBandwidthFactor[] = "Morva_new: BANDWIDTH_FACTOR must be positive and finite";
const char kTooManyBands[] =
    "Morva_new: the range holds more than 100000 bands;\n"
    "       lower BANDS_PER_ERB or narrow [F_LOW, F_HIGH]";

// A design Morva_run could not run, named by the argument to change. Indexed by BandFault.
const char kNotFinite[] =
    "Morva_new: F_HIGH is too large: 2*pi*F_HIGH overflows,\n"
    "       so a band's coefficient is not finite";
const char kNoGain[] =
    "Morva_new: BANDWIDTH_FACTOR is too small for FSAMPLE and GAMMA_ORDER:\n"
    "       a band's normalization factor is 0";
const char kPoleTooSmall[] =
    "Morva_new: BANDWIDTH_FACTOR is too large for FSAMPLE:\n"
    "       a band's pole is below 0.0628 in magnitude";
// The order must follow the enumerators of BandFault. The null entry stands for kNone, which is
// tested for before the lookup.
const char* const kBandFaults[] = {nullptr, kNotFinite, kNoGain, kPoleTooSmall};

// Indexed by ArgumentFault.
const char* const kArgumentFaults[] = {nullptr,     kBadSamplingRate, kBadFrequencies,
                                       kBadDensity, kBadOrder,        kBadBandwidthFactor};

// Makes a new 1x1 array on each call. The structure it is stored in takes it over, so one result
// must not be put into two fields.
mxArray* real_scalar(double value) {
  mxArray* a = mxCreateDoubleMatrix_700(1, 1, mxREAL);
  mxGetPr(a)[0] = value;
  return a;
}

mxArray* complex_scalar(double re, double im) {
  mxArray* a = mxCreateDoubleMatrix_700(1, 1, mxCOMPLEX);
  mxGetPr(a)[0] = re;
  mxGetPi(a)[0] = im;
  return a;
}

}  // namespace

// Checks everything about the arguments before it builds anything, then fills the analyzer and
// hands it over as the last step. mexErrMsgTxt does not return, so the code after each check can
// rely on that check having passed.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The upper limit also keeps the loop below within the seven entries of value and kNotScalar.
  if (nrhs < 4 || nrhs > 7) mexErrMsgTxt(kUsage);
  // A call with no output requested passes, because the host still accepts a first result then.
  if (nlhs > 1) mexErrMsgTxt(kOneResult);

  // FSAMPLE, F_LOW, F_BASE, F_HIGH, then the optional ones with their defaults.
  double value[7] = {0, 0, 0, 0, 1, 4, 1};
  // Only the arguments given replace defaults. They are positional, so setting GAMMA_ORDER means
  // giving BANDS_PER_ERB too.
  for (int i = 0; i < nrhs; ++i) {
    if (!is_real_double_scalar(prhs[i])) mexErrMsgTxt(kNotScalar[i]);
    value[i] = mxGetPr(prhs[i])[0];
  }
  const double fs = value[0], f_low = value[1], f_base = value[2], f_high = value[3];
  const double bands_per_erb = value[4], gamma_order = value[5], bandwidth_factor = value[6];

  const ArgumentFault fault =
      argument_fault(fs, f_low, f_base, f_high, bands_per_erb, gamma_order, bandwidth_factor);
  if (fault != ArgumentFault::kNone) mexErrMsgTxt(kArgumentFaults[static_cast<int>(fault)]);
  // Exact, because argument_fault has let through only whole numbers from 1 to 40. Converting
  // earlier would be undefined for NaN or a huge value.
  const uint32_t order = static_cast<uint32_t>(gamma_order);

  const BandRange range = band_range(f_low, f_base, f_high, bands_per_erb);
  // Must come before the count is narrowed to int and before any allocation: a dense layout can
  // run to millions of bands, while past this point there are at most 100000.
  if (too_many_bands(range)) mexErrMsgTxt(kTooManyBands);
  const int bands = static_cast<int>(range.below + 1 + range.above);

  using namespace analyzer_structure;
  // The structure gets exactly the fields named in kFields, so the names set further down have to
  // be among them. The cast only fits the host's parameter type.
  mxArray* analyzer = mxCreateStructMatrix_700(1, 1, static_cast<int>(std::size(kFields)),
                                               const_cast<const char**>(kFields));
  mxArray* frequencies = mxCreateDoubleMatrix_700(1, bands, mxREAL);
  double* fc = mxGetPr(frequencies);
  center_frequencies(f_base, bands_per_erb, range, fc);

  // Element k belongs to column k of the frequency row.
  mxArray* filters = mxCreateStructMatrix_700(1, bands, static_cast<int>(std::size(kFilterFields)),
                                              const_cast<const char**>(kFilterFields));
  for (int k = 0; k < bands; ++k) {
    double coef_re, coef_im, norm;
    band_design(fs, fc[k], order, bandwidth_factor, &coef_re, &coef_im, &norm);
    // The host frees what this call built so far.
    const BandFault band = band_fault(coef_re, coef_im, norm);
    // One band that cannot run refuses the whole design. For example, at 16000 Hz and order 4 a
    // bandwidth factor of 50 pushes the pole of a 7000 Hz band far below the bound.
    if (band != BandFault::kNone) mexErrMsgTxt(kBandFaults[static_cast<int>(band)]);
    mxSetField_700(filters, k, "type", mxCreateString(kFilterType));
    mxSetField_700(filters, k, "coefficient", complex_scalar(coef_re, coef_im));
    // The host creates the matrix filled with zeros in both parts, which is the filter's state at
    // rest: one complex value for each of the `order` stages.
    mxSetField_700(filters, k, "state",
                   mxCreateDoubleMatrix_700(1, static_cast<int>(order), mxCOMPLEX));
    mxSetField_700(filters, k, "gamma_order", real_scalar(gamma_order));
    mxSetField_700(filters, k, "normalization_factor", real_scalar(norm));
  }

  mxSetField_700(analyzer, 0, "type", mxCreateString(kType));
  // From here the analyzer owns the frequency row and the filters, so neither may be freed or
  // stored elsewhere.
  mxSetField_700(analyzer, 0, "center_frequencies_hz", frequencies);
  mxSetField_700(analyzer, 0, "filters", filters);
  mxSetField_700(analyzer, 0, "fs", real_scalar(fs));
  mxSetField_700(analyzer, 0, "f_low_hz", real_scalar(f_low));
  mxSetField_700(analyzer, 0, "f_base_hz", real_scalar(f_base));
  mxSetField_700(analyzer, 0, "f_high_hz", real_scalar(f_high));
  // Stores the value used, so a default shows up here just as if the caller had given it. The same
  // holds for the two fields after it.
  mxSetField_700(analyzer, 0, "bands_per_erb", real_scalar(bands_per_erb));
  mxSetField_700(analyzer, 0, "gamma_order", real_scalar(gamma_order));
  mxSetField_700(analyzer, 0, "bandwidth_factor", real_scalar(bandwidth_factor));
  plhs[0] = analyzer;
}
