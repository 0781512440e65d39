// [SIGNAL, SYNTH] = Morva_synth_run(SYNTH, BANDS): sums one block of bands (bands x N, as
// Morva_run returns them) back into a real 1 x N signal, each band delayed through its delay line
// in the structure; SYNTH, when asked for, is a copy whose delay lines have moved to the end of
// the block, so the next block continues them. The structure given is never changed.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gateway.h"
#include "synthesize.h"
#include "tagged_structure.h"

namespace {

const char kNeedsTwoArguments[] = "Morva_synth_run: needs 2 input arguments";
const char kOneOrTwoResults[] = "Morva_synth_run: returns one or two results";
const char kNotSynth[] =
    "Morva_synth_run: 1st argument must be a Morva_synth structure\n"
    "       as Morva_synth_new makes it";
const char kBadBands[] =
    "Morva_synth_run: 2nd argument must be a full double matrix\n"
    "       of one row per band";

// Band k of the structure into the arrays; false for one Morva_synth_new would not make.
bool read_band(const mxArray* per_band, uint32_t k, uint32_t* delay, double* gain, double* phase_re,
               double* phase_im, const mxArray** state) {
  const int i = static_cast<int>(k);
  const mxArray* d = mxGetField_700(per_band, i, "delay");
  const mxArray* phase = mxGetField_700(per_band, i, "phase_factor");
  const mxArray* g = mxGetField_700(per_band, i, "gain");
  *state = mxGetField_700(per_band, i, "state");
  if (!is_real_double_scalar(d) || !is_full_double(phase) || mxGetNumberOfElements(phase) != 1 ||
      !is_real_double_scalar(g) || !is_full_double(*state))
    return false;
  const double samples = mxGetPr(d)[0];
  if (!(samples >= 0 && samples <= kMaxSynthesisDelay && samples == std::floor(samples)))
    return false;
  *delay = static_cast<uint32_t>(samples);
  // A delay line of no samples may be 0 x 0 as well as 1 x 0.
  if (mxGetNumberOfElements(*state) != *delay || (*delay > 0 && mxGetM(*state) != 1)) return false;
  *gain = mxGetPr(g)[0];
  *phase_re = mxGetPr(phase)[0];
  *phase_im = mxGetPi(phase) != nullptr ? mxGetPi(phase)[0] : 0.0;
  return true;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2) mexErrMsgTxt(kNeedsTwoArguments);
  if (nlhs > 2) mexErrMsgTxt(kOneOrTwoResults);

  const mxArray* synth = prhs[0];
  if (!is_tagged_structure(synth, "Morva_synth")) mexErrMsgTxt(kNotSynth);
  const mxArray* per_band = mxGetField_700(synth, 0, "bands");
  if (per_band == nullptr || !mxIsStruct(per_band) || mxGetNumberOfElements(per_band) == 0 ||
      mxGetNumberOfElements(per_band) > kMaxSynthesisBands)
    mexErrMsgTxt(kNotSynth);
  const uint32_t bands = static_cast<uint32_t>(mxGetNumberOfElements(per_band));
  // The host frees these when the call ends or fails.
  uint32_t* delays = static_cast<uint32_t*>(mxMalloc(bands * sizeof(uint32_t)));
  double* gains = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  double* phase_re = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  double* phase_im = static_cast<double*>(mxMalloc(bands * sizeof(double)));
  const mxArray** states = static_cast<const mxArray**>(mxMalloc(bands * sizeof(mxArray*)));
  uint32_t span = 0;
  for (uint32_t k = 0; k < bands; ++k) {
    if (!read_band(per_band, k, &delays[k], &gains[k], &phase_re[k], &phase_im[k], &states[k]))
      mexErrMsgTxt(kNotSynth);
    span = std::max(span, delays[k]);
  }

  const mxArray* input = prhs[1];
  if (!is_full_double(input) || mxGetM(input) != bands) mexErrMsgTxt(kBadBands);
  const size_t samples = mxGetN(input);

  // The span samples before the block, band k's delay line in its last delays[k] of them.
  const size_t held = size_t(span) * bands;
  double* history_re = static_cast<double*>(mxCalloc(held, sizeof(double)));
  double* history_im = static_cast<double*>(mxCalloc(held, sizeof(double)));
  for (uint32_t k = 0; k < bands; ++k) {
    const double* re = mxGetPr(states[k]);
    const double* im = mxGetPi(states[k]);
    const size_t first = span - delays[k];
    for (uint32_t i = 0; i < delays[k]; ++i) {
      history_re[(first + i) * bands + k] = re[i];
      history_im[(first + i) * bands + k] = im != nullptr ? im[i] : 0.0;
    }
  }
  const double* block_re = mxGetPr(input);
  const double* block_im = mxGetPi(input);
  if (block_im == nullptr)  // real bands: imaginary parts 0
    block_im = static_cast<double*>(mxCalloc(samples * bands, sizeof(double)));

  mxArray* signal = mxCreateDoubleMatrix_700(1, static_cast<int>(samples), mxREAL);
  synthesize(bands, delays, gains, phase_re, phase_im, span, history_re, history_im, block_re,
             block_im, samples, mxGetPr(signal));
  plhs[0] = signal;
  if (nlhs < 2) return;

  advance_history(bands, span, history_re, block_re, samples);
  advance_history(bands, span, history_im, block_im, samples);
  mxArray* updated = mxDuplicateArray(synth);
  mxArray* updated_bands = mxGetField_700(updated, 0, "bands");
  for (uint32_t k = 0; k < bands; ++k) {
    mxArray* state = mxCreateDoubleMatrix_700(1, static_cast<int>(delays[k]), mxCOMPLEX);
    const size_t first = span - delays[k];
    for (uint32_t i = 0; i < delays[k]; ++i) {
      mxGetPr(state)[i] = history_re[(first + i) * bands + k];
      mxGetPi(state)[i] = history_im[(first + i) * bands + k];
    }
    mxDestroyArray(mxGetField_700(updated_bands, static_cast<int>(k), "state"));
    mxSetField_700(updated_bands, static_cast<int>(k), "state", state);
  }
  plhs[1] = updated;
}
