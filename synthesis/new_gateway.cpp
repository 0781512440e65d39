// SYNTH = Morva_synth_new(ANALYZER, [DELAY]): the synthesizer structure Morva_synth_run takes,
// for the bank of a Morva_new structure and a desired overall delay in seconds (default 0.004):
// per band an integer delay, a unit phase factor, a real gain (see synthesize.h) and a delay
// line of that many zeros.
#include <cmath>
#include <cstdint>
#include <iterator>

#include "analyzer_structure.h"
#include "gateway.h"
#include "synthesize.h"
#include "tagged_structure.h"

namespace {

const char kUsage[] =
    "Morva_synth_new: needs 1 or 2 input arguments:\n"
    "       SYNTH = Morva_synth_new(ANALYZER, [DELAY])";
const char kOneResult[] = "Morva_synth_new: returns one result";
const char kNotAnalyzer[] =
    "Morva_synth_new: ANALYZER must be a Morva structure\n"
    "       as Morva_new makes it";
const char kNotScalarDelay[] = "Morva_synth_new: DELAY must be a real, full, double scalar";
// The limits here and in the next text are written out, while the checks use kMaxSynthesisDelay
// and kMaxSynthesisBands. Change them together.
const char kBadDelay[] = "Morva_synth_new: DELAY*fs must be from 0 to 1048576 samples";
const char kTooManyBands[] = "Morva_synth_new: the analyzer has more than 2000 bands";
const char kUnstableBand[] = "Morva_synth_new: a band's pole is not inside the unit circle";

// Used when DELAY is not given. At 16000 Hz it makes 64 samples.
const double kDefaultDelay = 0.004;  // s

// The fuzz harness compares these names in this order, so a new or moved field must be changed
// there too. Morva_synth_run reads type and bands.
const char* kSynthFields[] = {"type", "fs", "delay", "delay_samples", "center_frequencies_hz",
                              "bands"};
// Morva_synth_run needs all four, and refuses a band whose state length differs from its delay.
const char* kBandFields[] = {"delay", "phase_factor", "gain", "state"};

// The scalar test comes first because the value is read through element 0. NaN fails the
// comparison with 0, and infinity fails isfinite.
bool positive_finite(const mxArray* a) {
  return is_real_double_scalar(a) && mxGetPr(a)[0] > 0 && std::isfinite(mxGetPr(a)[0]);
}

// The bank of an analyzer structure into coef_re, coef_im and norm [bands]; false for a
// structure Morva_new would not make.
bool read_bank(const mxArray* filters, uint32_t bands, uint32_t* order, double* coef_re,
               double* coef_im, double* norm) {
  for (uint32_t k = 0; k < bands; ++k) {
    const int i = static_cast<int>(k);
    const mxArray* coefficient = mxGetField_700(filters, i, "coefficient");
    const mxArray* factor = mxGetField_700(filters, i, "normalization_factor");
    const mxArray* gamma_order = mxGetField_700(filters, i, "gamma_order");
    // The coefficient may be real or complex, so its class and its count are tested apart. The
    // factor and the order must be real scalars.
    if (!is_full_double(coefficient) || mxGetNumberOfElements(coefficient) != 1 ||
        !positive_finite(factor) || !is_real_double_scalar(gamma_order))
      return false;
    const double g = mxGetPr(gamma_order)[0];
    if (k == 0) {
      // Written as a negated condition so that NaN is refused, and placed before the cast so that
      // the value fits an integer. Band 0 sets the order and later bands must equal it: orders 4,
      // 4, 3 fail at the third band.
      if (!(g >= 1 && g <= 40 && g == std::floor(g))) return false;
      *order = static_cast<uint32_t>(g);
    } else if (g != *order) {
      return false;
    }
    coef_re[k] = mxGetPr(coefficient)[0];
    // A real coefficient has no imaginary array, so the part is taken as 0.
    coef_im[k] = mxGetPi(coefficient) != nullptr ? mxGetPi(coefficient)[0] : 0.0;
    norm[k] = mxGetPr(factor)[0];
  }
  return true;
}

// The flag, not the value of im, decides whether an imaginary array exists, so a complex result
// stays complex when its imaginary part is 0.
mxArray* scalar(double re, double im = 0, bool complex = false) {
  mxArray* a = mxCreateDoubleMatrix_700(1, 1, complex ? mxCOMPLEX : mxREAL);
  mxGetPr(a)[0] = re;
  if (complex) mxGetPi(a)[0] = im;
  return a;
}

}  // namespace

// Checks everything first, then designs, then builds the structure. mexErrMsgTxt does not return,
// so a later step can rely on the checks before it, and their order decides which message a call
// with several faults gets.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1 || nrhs > 2) mexErrMsgTxt(kUsage);
  if (nlhs > 1) mexErrMsgTxt(kOneResult);

  const mxArray* analyzer = prhs[0];
  if (!is_tagged_structure(analyzer, analyzer_structure::kType)) mexErrMsgTxt(kNotAnalyzer);
  const mxArray* fs = mxGetField_700(analyzer, 0, "fs");
  const mxArray* filters = mxGetField_700(analyzer, 0, "filters");
  if (!positive_finite(fs) || filters == nullptr || !mxIsStruct(filters) ||
      mxGetNumberOfElements(filters) == 0)
    mexErrMsgTxt(kNotAnalyzer);
  const double fsample = mxGetPr(fs)[0];

  double delay = kDefaultDelay;
  if (nrhs == 2) {
    if (!is_real_double_scalar(prhs[1])) mexErrMsgTxt(kNotScalarDelay);
    delay = mxGetPr(prhs[1])[0];
  }

  // Comes before the cast and the allocations, so both work with a bounded count.
  if (mxGetNumberOfElements(filters) > kMaxSynthesisBands) mexErrMsgTxt(kTooManyBands);
  const uint32_t bands = static_cast<uint32_t>(mxGetNumberOfElements(filters));
  // The host frees these when the call ends or fails.
  double* coef_re = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  double* coef_im = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  double* norm = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  uint32_t order = 0;
  if (!read_bank(filters, bands, &order, coef_re, coef_im, norm)) mexErrMsgTxt(kNotAnalyzer);
  // The delay becomes a whole number of samples: 0.00403 s at 16000 Hz is 64.48 and gives 64.
  const double samples = std::round(delay * fsample);
  // The negated form also refuses NaN, and the test must precede the cast to uint32_t below.
  if (!(samples >= 0 && samples <= kMaxSynthesisDelay)) mexErrMsgTxt(kBadDelay);
  // The design runs on poles that passed this check, so it must stay ahead of synthesis_design.
  if (synthesis_fault(bands, coef_re, coef_im) != SynthesisFault::kNone)
    mexErrMsgTxt(kUnstableBand);

  uint32_t* delays = static_cast<uint32_t*>(mxMalloc(bands * sizeof(uint32_t)));
  double* phase_re = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  double* phase_im = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  double* gains = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  // synthesis_design needs somewhere to write this, but the value is not put in the structure.
  double deviation = 0;
  synthesis_design(bands, order, coef_re, coef_im, norm, static_cast<uint32_t>(samples), delays,
                   phase_re, phase_im, gains, &deviation);

  mxArray* synth =
      mxCreateStructMatrix_700(1, 1, static_cast<int>(std::size(kSynthFields)), kSynthFields);
  mxSetField_700(synth, 0, "type", mxCreateString("Morva_synth"));
  mxSetField_700(synth, 0, "fs", scalar(fsample));
  // Keeps the seconds as asked for, while delay_samples holds the rounded count, so the two need
  // not agree exactly.
  mxSetField_700(synth, 0, "delay", scalar(delay));
  mxSetField_700(synth, 0, "delay_samples", scalar(samples));
  // Copied for the caller's information and not checked. It is duplicated because the analyzer
  // still belongs to the caller, and a missing field becomes a 0 x 0 matrix so that the layout
  // stays the same.
  const mxArray* fc = mxGetField_700(analyzer, 0, "center_frequencies_hz");
  mxSetField_700(synth, 0, "center_frequencies_hz",
                 fc != nullptr ? mxDuplicateArray(fc) : mxCreateDoubleMatrix_700(0, 0, mxREAL));
  mxArray* per_band = mxCreateStructMatrix_700(
      1, static_cast<int>(bands), static_cast<int>(std::size(kBandFields)), kBandFields);
  for (uint32_t k = 0; k < bands; ++k) {
    const int i = static_cast<int>(k);
    mxSetField_700(per_band, i, "delay", scalar(delays[k]));
    mxSetField_700(per_band, i, "phase_factor", scalar(phase_re[k], phase_im[k], true));
    mxSetField_700(per_band, i, "gain", scalar(gains[k]));
    // New matrices are filled with zeros, so the first block starts from silence. A delay of 0
    // gives a 1 x 0 line.
    mxSetField_700(per_band, i, "state",
                   mxCreateDoubleMatrix_700(1, static_cast<int>(delays[k]), mxCOMPLEX));
  }
  // The parent structure takes over the band array, which must not be freed or attached elsewhere
  // afterwards.
  mxSetField_700(synth, 0, "bands", per_band);
  plhs[0] = synth;
}
