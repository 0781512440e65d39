// [STAGES, STATE] = Morva_chain(ANALYZER, SIGNAL): the whole model over one block of a real 1 x N
// signal, as the morva tool runs it: the filterbank the analyzer structure describes, each band's
// real part through rectlow and that through adapt, with the plug-ins' defaults, and adapt's output
// through the modulation lowpass. STAGES holds the stages the tool saves and the modulation stage,
// bands x N each; STATE, when asked for, carries every state (the filters' in a copy of the
// analyzer structure, rectlow's, adapt's and the lowpass's beside it) to the next block, so
// blocks give the bits of one run over the whole signal. ANALYZER is a structure from Morva_new
// (rectlow, adapt and the lowpass then start afresh) or a STATE from an earlier call.
#include "gateway.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "analyzer_structure.h"
#include "model.h"
#include "modulation.h"

namespace {

const char kNeedsTwoArguments[] = "Morva_chain: needs 2 input arguments";
const char kOneOrTwoResults[] = "Morva_chain: returns one or two results";
const char kBadSignal[] = "Morva_chain: SIGNAL must be a real double row";
const char kSignalTooLong[] = "Morva_chain: SIGNAL must have at most 2147483647 samples";
const char kBadAnalyzer[] =
    "Morva_chain: ANALYZER must be a single structure made by Morva_new,\n"
    "       or the STATE an earlier call returned";
const char kBadSamplingRate[] = "Morva_chain: the analyzer's fs must be positive and finite";
const char kBadStates[] =
    "Morva_chain: STATE's rectlow_state and modulation_state must be real\n"
    "       1 x bands rows and its adapt_state a real 6 x bands matrix";
const char kBandCannotRun[] =
    "Morva_chain: a band cannot be run: its pole is not finite or below 0.0628\n"
    "       in magnitude, or its normalization factor is not finite and above 0";
const char kOutOfMemory[] = "Morva_chain: out of memory";

// The stages, in the order the tool saves them, then the modulation stage; and the state
// structure's fields.
const char* const kStageNames[] = {"envelope", "rectified", "adapted", "modulation"};
const char* const kStateNames[] = {"analyzer", "rectlow_state", "adapt_state", "modulation_state"};
constexpr int kStages = 4, kStateFields = 4;
constexpr size_t kAdaptValues = kLoops + 1;  // each loop's divisor, then the lowpass

bool is_real_double(const mxArray* a, size_t rows, size_t columns) {
  return is_full_double(a) && !mxIsComplex(a) && mxGetM(a) == rows && mxGetN(a) == columns;
}

// What a call runs on, read from the arguments; nullptr fields where they are missing.
struct Input {
  const mxArray* analyzer = nullptr;
  const mxArray* rectlow_state = nullptr;
  const mxArray* adapt_state = nullptr;
  const mxArray* modulation_state = nullptr;
};

// The filters of the analyzer structure as a bank with their states, or the message refusing it.
const char* read_bank(const mxArray* analyzer, model::Bank* bank, model::ChainStates* states) {
  if (analyzer == nullptr || !mxIsStruct(analyzer) || mxGetNumberOfElements(analyzer) != 1 ||
      !has_text(mxGetField_700(analyzer, 0, "type"), analyzer_structure::kType))
    return kBadAnalyzer;
  const mxArray* center_frequencies = mxGetField_700(analyzer, 0, "center_frequencies_hz");
  const mxArray* filters = mxGetField_700(analyzer, 0, "filters");
  if (center_frequencies == nullptr || !is_full_double(center_frequencies) ||
      mxGetM(center_frequencies) != 1 || filters == nullptr || !mxIsStruct(filters))
    return kBadAnalyzer;
  const size_t bands = mxGetN(center_frequencies);
  if (bands == 0 || bands > INT32_MAX || mxGetNumberOfElements(filters) != bands)
    return kBadAnalyzer;
  const mxArray* first_order = mxGetField_700(filters, 0, "gamma_order");
  if (!is_real_numeric_scalar(first_order)) return kBadAnalyzer;
  const double order = mxGetScalar(first_order);
  if (!(order >= 1 && order <= 40) || order != std::floor(order)) return kBadAnalyzer;
  bank->order = static_cast<uint32_t>(order);

  for (size_t k = 0; k < bands; ++k) {
    const int i = static_cast<int>(k);
    const mxArray* coefficient = mxGetField_700(filters, i, "coefficient");
    const mxArray* state = mxGetField_700(filters, i, "state");
    const mxArray* gamma_order = mxGetField_700(filters, i, "gamma_order");
    const mxArray* norm = mxGetField_700(filters, i, "normalization_factor");
    if (!is_full_double(coefficient) || mxGetNumberOfElements(coefficient) != 1 ||
        !is_full_double(state) || mxGetM(state) != 1 || mxGetN(state) != bank->order ||
        !is_real_numeric_scalar(gamma_order) || mxGetScalar(gamma_order) != order ||
        !is_real_numeric_scalar(norm))
      return kBadAnalyzer;
    const double* coefficient_im = mxGetPi(coefficient);
    bank->coef_re.push_back(mxGetPr(coefficient)[0]);
    bank->coef_im.push_back(coefficient_im != nullptr ? coefficient_im[0] : 0.0);
    bank->norm.push_back(mxGetScalar(norm));
    const double* state_re = mxGetPr(state);
    const double* state_im = mxGetPi(state);
    for (uint32_t s = 0; s < bank->order; ++s) {
      states->filter_re.push_back(state_re[s]);
      states->filter_im.push_back(state_im != nullptr ? state_im[s] : 0.0);
    }
  }
  return nullptr;
}

// rectlow's and adapt's states from the STATE fields, band by band (the lowpass's is read where
// it is used).
const char* read_states(const Input& input, size_t bands, model::ChainStates* states) {
  if (!is_real_double(input.rectlow_state, 1, bands) ||
      !is_real_double(input.adapt_state, kAdaptValues, bands) ||
      !is_real_double(input.modulation_state, 1, bands))
    return kBadStates;
  const double* last = mxGetPr(input.rectlow_state);
  states->rectlow_last.assign(last, last + bands);
  const double* adapt = mxGetPr(input.adapt_state);
  states->adapt.resize(bands);
  for (size_t k = 0; k < bands; ++k) {
    const double* band = adapt + k * kAdaptValues;
    for (int loop = 0; loop < kLoops; ++loop)
      states->adapt[k].loop_state[loop] = static_cast<float>(band[loop]);
    states->adapt[k].lp_state = static_cast<float>(band[kLoops]);
  }
  return nullptr;
}

// A copy of the analyzer structure whose filter states are the chain's.
mxArray* moved_analyzer(const mxArray* analyzer, const model::ChainStates& states, uint32_t order) {
  mxArray* updated = mxDuplicateArray(analyzer);
  mxArray* filters = mxGetField_700(updated, 0, "filters");
  const size_t bands = mxGetNumberOfElements(filters);
  for (size_t k = 0; k < bands; ++k) {
    mxArray* state = mxCreateDoubleMatrix_700(1, static_cast<int>(order), mxCOMPLEX);
    double* re = mxGetPr(state);
    double* im = mxGetPi(state);
    for (uint32_t s = 0; s < order; ++s) {
      re[s] = states.filter_re[k * order + s];
      im[s] = states.filter_im[k * order + s];
    }
    mxDestroyArray(mxGetField_700(filters, static_cast<int>(k), "state"));
    mxSetField_700(filters, static_cast<int>(k), "state", state);
  }
  return updated;
}

mxArray* row_of(const std::vector<double>& values) {
  mxArray* row = mxCreateDoubleMatrix_700(1, static_cast<int>(values.size()), mxREAL);
  std::memcpy(mxGetPr(row), values.data(), values.size() * sizeof(double));
  return row;
}

mxArray* state_structure(const mxArray* analyzer, const model::ChainStates& states, uint32_t order,
                         const model::ModulationLowpass& lowpass) {
  const size_t bands = states.rectlow_last.size();
  mxArray* out =
      mxCreateStructMatrix_700(1, 1, kStateFields, const_cast<const char**>(kStateNames));
  mxSetField_700(out, 0, kStateNames[0], moved_analyzer(analyzer, states, order));
  mxSetField_700(out, 0, kStateNames[1], row_of(states.rectlow_last));
  mxArray* adapt =
      mxCreateDoubleMatrix_700(static_cast<int>(kAdaptValues), static_cast<int>(bands), mxREAL);
  double* values = mxGetPr(adapt);
  for (size_t k = 0; k < bands; ++k) {
    for (int loop = 0; loop < kLoops; ++loop)
      values[k * kAdaptValues + loop] = states.adapt[k].loop_state[loop];
    values[k * kAdaptValues + kLoops] = states.adapt[k].lp_state;
  }
  mxSetField_700(out, 0, kStateNames[2], adapt);
  mxSetField_700(out, 0, kStateNames[3], row_of(lowpass.states()));
  return out;
}

// Runs the chain over the signal into the stages (and the state, when state is not null); returns
// the message refusing the call, or nullptr. Every C++ object is gone when it returns, so the
// caller may raise the error.
const char* run(const Input& input, const mxArray* signal, mxArray** stages, mxArray** state) {
  try {
    model::Bank bank;
    model::ChainStates states;
    if (const char* refusal = read_bank(input.analyzer, &bank, &states)) return refusal;
    const mxArray* fs = mxGetField_700(input.analyzer, 0, "fs");
    if (!is_real_numeric_scalar(fs)) return kBadAnalyzer;
    const double fsample = mxGetScalar(fs);
    if (!(fsample > 0) || !std::isfinite(fsample)) return kBadSamplingRate;
    const size_t bands = bank.coef_re.size();
    model::Chain chain(bank, fsample);
    model::ModulationLowpass lowpass(fsample, bands);
    if (input.rectlow_state != nullptr) {
      if (const char* refusal = read_states(input, bands, &states)) return refusal;
      lowpass.set_states(mxGetPr(input.modulation_state));
    } else {
      const model::ChainStates fresh = chain.states();
      states.rectlow_last = fresh.rectlow_last;
      states.adapt = fresh.adapt;
    }
    chain.set_states(states);

    const int rows = static_cast<int>(bands), columns = static_cast<int>(mxGetN(signal));
    mxArray* out[kStages];
    for (mxArray*& stage : out) stage = mxCreateDoubleMatrix_700(rows, columns, mxREAL);
    chain.process(mxGetPr(signal), mxGetN(signal), mxGetPr(out[0]), mxGetPr(out[1]),
                  mxGetPr(out[2]));
    lowpass.process(mxGetPr(out[2]), mxGetPr(out[3]), mxGetN(signal));
    *stages = mxCreateStructMatrix_700(1, 1, kStages, const_cast<const char**>(kStageNames));
    for (int k = 0; k < kStages; ++k) mxSetField_700(*stages, 0, kStageNames[k], out[k]);
    if (state != nullptr)
      *state = state_structure(input.analyzer, chain.states(), bank.order, lowpass);
  } catch (const model::DesignError&) {
    return kBandCannotRun;
  } catch (const std::invalid_argument&) {
    return kBadAnalyzer;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return nullptr;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2) mexErrMsgTxt(kNeedsTwoArguments);
  if (nlhs > 2) mexErrMsgTxt(kOneOrTwoResults);
  const mxArray* signal = prhs[1];
  if (!is_full_double(signal) || mxIsComplex(signal) || mxGetM(signal) != 1)
    mexErrMsgTxt(kBadSignal);
  if (mxGetN(signal) > static_cast<size_t>(INT32_MAX)) mexErrMsgTxt(kSignalTooLong);

  const mxArray* given = prhs[0];
  if (given == nullptr || !mxIsStruct(given) || mxGetNumberOfElements(given) != 1)
    mexErrMsgTxt(kBadAnalyzer);
  Input input;
  input.analyzer = mxGetField_700(given, 0, kStateNames[0]);
  if (input.analyzer != nullptr) {
    input.rectlow_state = mxGetField_700(given, 0, kStateNames[1]);
    input.adapt_state = mxGetField_700(given, 0, kStateNames[2]);
    input.modulation_state = mxGetField_700(given, 0, kStateNames[3]);
    if (input.rectlow_state == nullptr || input.adapt_state == nullptr ||
        input.modulation_state == nullptr)
      mexErrMsgTxt(kBadStates);
  } else {
    input.analyzer = given;
  }
  if (const char* refusal = run(input, signal, &plhs[0], nlhs == 2 ? &plhs[1] : nullptr))
    mexErrMsgTxt(refusal);
}
