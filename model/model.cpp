#include "model.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "analyze.h"
#include "cpu.h"
#include "design.h"
#include "format.h"

namespace model {

namespace {

using Fault = DesignError::Fault;

// Analyzer blocks past this many samples are split here: a multiple of 128, so the pieces give
// the bits of the whole, and within the kernel's 32-bit count.
constexpr size_t kMaxBlock = size_t{1} << 31;
// The chain filters pieces of about this many values per band plane, a multiple of 128 samples
// per band (2048 up to 32 bands), which bounds its scratch whatever the caller passes.
constexpr size_t kChainPieceValues = 2048 * 32;
// The chain's rows are laid out from pieces of about this many values per output, a multiple of
// 128 samples per band: small enough to stay in the caches while they are read band by band.
constexpr size_t kRowPieceValues = 16384;
// Chain::process_rows lays a call's three stages out with streaming stores above this many bytes:
// its rows are copied from cached pieces, not filtered into, so they pass the caches only once
// they outgrow a shared cache (the filterbank's own threshold, for the outputs it writes, is
// lower).
constexpr size_t kChainRowsStreamingBytes = size_t{8} << 20;

std::string band_message(double fc, const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "the band at %.6g Hz %s", fc, what);
  return text;
}

void check_arguments(const Design& d) {
  switch (argument_fault(d.fsample, d.f_low, d.f_base, d.f_high, d.bands_per_erb, d.gamma_order,
                         d.bandwidth_factor)) {
    case ArgumentFault::kNone:
      return;
    case ArgumentFault::kSamplingRate:
      throw DesignError(Fault::kSamplingRate, "fsample must be positive and finite");
    case ArgumentFault::kFrequencies:
      throw DesignError(Fault::kFrequencies,
                        "the frequencies must satisfy 0 < f_low <= f_base <= f_high < fsample/2");
    case ArgumentFault::kBandsPerErb:
      throw DesignError(Fault::kBandsPerErb,
                        "bands_per_erb must be greater than 0 and at most 1000");
    case ArgumentFault::kGammaOrder:
      throw DesignError(Fault::kGammaOrder, "gamma_order must be a whole number from 1 to 40");
    case ArgumentFault::kBandwidthFactor:
      throw DesignError(Fault::kBandwidthFactor, "bandwidth_factor must be positive and finite");
  }
}

void check_band(double fc, double coef_re, double coef_im, double norm) {
  switch (band_fault(coef_re, coef_im, norm)) {
    case BandFault::kNone:
      return;
    case BandFault::kNotFinite:
      throw DesignError(Fault::kNotFinite,
                        band_message(fc,
                                     "has a coefficient or normalization factor that is not "
                                     "finite; lower fsample and the frequencies"),
                        fc);
    case BandFault::kNoGain:
      throw DesignError(Fault::kNoGain,
                        band_message(fc,
                                     "has a normalization factor of 0 (its pole rounds to 1); "
                                     "lower fsample or raise bandwidth_factor"),
                        fc);
    case BandFault::kPoleTooSmall:
      throw DesignError(Fault::kPoleTooSmall,
                        band_message(fc,
                                     "has a pole too close to 0 for the filter tables "
                                     "(|c| below 0.0628); lower bandwidth_factor or raise "
                                     "fsample"),
                        fc);
  }
}

// A given bank's bands are named by their index; the design's advice does not apply to them.
void check_bank_band(size_t k, double coef_re, double coef_im, double norm) {
  const char* what = nullptr;
  Fault fault = Fault::kNotFinite;
  switch (band_fault(coef_re, coef_im, norm)) {
    case BandFault::kNone:
      return;
    case BandFault::kNotFinite:
      what = "has a coefficient or normalization factor that is not finite";
      break;
    case BandFault::kNoGain:
      fault = Fault::kNoGain;
      what = "has a normalization factor that is not above 0";
      break;
    case BandFault::kPoleTooSmall:
      fault = Fault::kPoleTooSmall;
      what = "has a pole too close to 0 for the filter tables (|c| below 0.0628)";
      break;
  }
  char text[128];
  std::snprintf(text, sizeof text, "band %zu %s", k, what);
  throw DesignError(fault, text);
}

// `count` samples of `bands` signals side by side, band k's sample n at k + n*bands, into rows
// `row_stride` apart. Streaming, pairs of them go out with non-temporal stores, which need no read
// of the line first; consecutive ones fill whole lines. The caller fences.
void lay_out_rows(const double* planes, size_t bands, size_t count, double* rows, size_t row_stride,
                  bool streaming) {
  for (size_t k = 0; k < bands; ++k) {
    const double* band = planes + k;
    double* row = rows + k * row_stride;
    size_t n = 0;
    if (streaming) {
      if (count > 0 && reinterpret_cast<uintptr_t>(row) % 16 != 0) {
        row[0] = band[0];
        n = 1;
      }
      for (; n + 2 <= count; n += 2)
        _mm_stream_pd(row + n, _mm_set_pd(band[(n + 1) * bands], band[n * bands]));
    }
    for (; n < count; ++n) row[n] = band[n * bands];
  }
}

// The lowest whole sampling rate whose default_f_high reaches f_hz.
double lowest_rate_reaching(double f_hz) {
  double rate = std::ceil(f_hz / 0.45);
  while (default_f_high(rate) < f_hz) ++rate;
  return rate;
}

}  // namespace

double default_f_high(double fsample) { return std::min(kDefaultTopHz, 0.45 * fsample); }

Design with_default_top(Design design) {
  if (design.f_high != 0) return design;
  design.f_high = default_f_high(design.fsample);
  const bool in_order = design.fsample > 0 && std::isfinite(design.fsample) && design.f_low > 0 &&
                        design.f_low <= design.f_base;
  if (!in_order || design.f_base <= design.f_high) return design;
  if (design.f_base > kDefaultTopHz)
    throw DesignError(Fault::kBaseAboveDefaultTop,
                      format("f_base %.6g Hz lies above the default f_high of %g Hz; pass f_high",
                             design.f_base, kDefaultTopHz));
  const double rate = lowest_rate_reaching(design.f_base);
  throw DesignError(Fault::kRateTooLow,
                    format("fsample %.6g Hz is too low for the default f_high (0.45 * fsample) to "
                           "reach f_base %.6g Hz: it needs at least %.0f Hz; or pass f_high",
                           design.fsample, design.f_base, rate),
                    0, rate);
}

Analyzer::Analyzer(const Design& design) : design_(design) {
  check_arguments(design);
  order_ = static_cast<uint32_t>(design.gamma_order);
  const BandRange range =
      band_range(design.f_low, design.f_base, design.f_high, design.bands_per_erb);
  if (too_many_bands(range))
    throw DesignError(Fault::kTooManyBands,
                      "the range holds more than 100000 bands; lower bands_per_erb or narrow "
                      "[f_low, f_high]");
  const size_t bands = range.below + 1 + range.above;
  center_frequencies_hz_.resize(bands);
  center_frequencies(design.f_base, design.bands_per_erb, range, center_frequencies_hz_.data());
  coef_re_.resize(bands);
  coef_im_.resize(bands);
  norm_.resize(bands);
  for (size_t k = 0; k < bands; ++k) {
    band_design(design.fsample, center_frequencies_hz_[k], order_, design.bandwidth_factor,
                &coef_re_[k], &coef_im_[k], &norm_[k]);
    check_band(center_frequencies_hz_[k], coef_re_[k], coef_im_[k], norm_[k]);
  }
  build_tables();
}

Analyzer::Analyzer(const Bank& bank)
    : order_(bank.order), coef_re_(bank.coef_re), coef_im_(bank.coef_im), norm_(bank.norm) {
  if (order_ == 0) throw std::invalid_argument("a bank needs at least one stage per band");
  if (coef_im_.size() != bands() || norm_.size() != bands())
    throw std::invalid_argument("a bank needs one coefficient and one factor per band");
  if (bands() > UINT32_MAX) throw std::invalid_argument("a bank holds at most 2^32 - 1 bands");
  for (size_t k = 0; k < bands(); ++k) check_bank_band(k, coef_re_[k], coef_im_[k], norm_[k]);
  build_tables();
}

void Analyzer::build_tables() {
  state_re_.assign(bands() * order_, 0.0);
  state_im_.assign(bands() * order_, 0.0);
  const size_t table = bands() * kTableRows;
  tables_.resize(4 * table);
  build_power_tables(static_cast<uint32_t>(bands()), coef_re_.data(), coef_im_.data(), norm_.data(),
                     &tables_[0], &tables_[table], &tables_[2 * table], &tables_[3 * table]);
  // Without the memory for the stream the kernel reads the tables themselves.
  if (!table_stream_read()) return;
  const size_t stream_bytes = table_stream_size(static_cast<uint32_t>(bands())) * sizeof(double);
  stream_.reset(static_cast<double*>(std::aligned_alloc(64, (stream_bytes + 63) / 64 * 64)));
  if (stream_) build_table_stream(static_cast<uint32_t>(bands()), tables(), stream_.get());
}

PowerTables Analyzer::tables() const {
  const size_t table = bands() * kTableRows;
  return {&tables_[0], &tables_[table], &tables_[2 * table], &tables_[3 * table], stream_.get()};
}

void Analyzer::process(const double* signal, size_t samples, double* out_re, double* out_im) {
  const PowerTables tables = this->tables();
  for (size_t first = 0; first < samples; first += kMaxBlock) {
    const size_t count = std::min(kMaxBlock, samples - first);
    filter_bank(static_cast<uint32_t>(bands()), order_, static_cast<uint32_t>(count), tables,
                state_re_.data(), state_im_.data(), signal + first, out_re + first * bands(),
                out_im + first * bands());
  }
}

void Analyzer::process_rows(const double* signal, size_t samples, std::complex<double>* rows,
                            size_t row_stride) {
  const PowerTables tables = this->tables();
  // A complex array is an array of (re, im) pairs of doubles.
  double* const values = reinterpret_cast<double*>(rows);
  for (size_t first = 0; first < samples; first += kMaxBlock) {
    const size_t count = std::min(kMaxBlock, samples - first);
    filter_bank_rows(static_cast<uint32_t>(bands()), order_, static_cast<uint32_t>(count), tables,
                     state_re_.data(), state_im_.data(), signal + first, values + 2 * first,
                     row_stride);
  }
}

void Analyzer::reset() {
  std::fill(state_re_.begin(), state_re_.end(), 0.0);
  std::fill(state_im_.begin(), state_im_.end(), 0.0);
}

void Analyzer::set_states(const double* re, const double* im) {
  std::copy(re, re + state_re_.size(), state_re_.begin());
  std::copy(im, im + state_im_.size(), state_im_.begin());
}

Rectifier::Rectifier(double fsample, double threshold)
    : coefficients_(RectlowInit(static_cast<float>(fsample), static_cast<float>(threshold))),
      last_(coefficients_.threshold) {}

void Rectifier::process(const double* signal, double* out, size_t samples) {
  last_ = RectlowRun(coefficients_, signal, out, samples, last_);
}

void Rectifier::reset() { last_ = coefficients_.threshold; }

Adaptation::Adaptation(double fsample, double lp_cutoff, const double (&taus_ms)[kLoops]) {
  const float cutoff = static_cast<float>(lp_cutoff);
  float taus[kLoops];
  for (int k = 0; k < kLoops; ++k) taus[k] = static_cast<float>(taus_ms[k] / 1000.0);
  AdaptInit(&coefficients_, &fresh_, taus, static_cast<float>(fsample), cutoff);
  state_ = fresh_;
  lowpass_on_ = cutoff != 0.0f;
}

void Adaptation::process(const double* signal, double* out, size_t samples) {
  constexpr size_t kMaxRun = INT32_MAX;  // the kernel's count is 32-bit
  for (size_t first = 0; first < samples; first += kMaxRun) {
    const size_t count = std::min(kMaxRun, samples - first);
    AdaptRun(coefficients_, &state_, signal + first, out + first, static_cast<int32_t>(count),
             lowpass_on_, 1);
  }
}

void Adaptation::reset() { state_ = fresh_; }

Chain::Chain(const Design& design) : Chain(Analyzer(design), design.fsample) {}

Chain::Chain(const Bank& bank, double fsample) : Chain(Analyzer(bank), fsample) {}

Chain::Chain(Analyzer analyzer, double fsample) : analyzer_(std::move(analyzer)) {
  const float fs = static_cast<float>(fsample);
  rectlow_ = RectlowInit(fs, 0.0f);
  rectlow_last_.assign(bands(), rectlow_.threshold);
  AdaptInit(&adapt_, &adapt_fresh_, kDefaultTaus, fs, kDefaultCutoff);
  adapt_states_.assign(bands(), adapt_fresh_);
  piece_ = std::max<size_t>(128, kChainPieceValues / bands() / 128 * 128);
  re_.resize(bands() * piece_);
  im_.resize(bands() * piece_);
}

namespace {

// Loops whose operations give the same bits in any vector width, built twice: for the baseline
// and for AVX2, whose registers hold twice the lanes (the square roots, in particular, take the
// same time per register).
#define MODEL_AVX2 __attribute__((target("avx2")))
#define MODEL_INLINE inline __attribute__((always_inline))

MODEL_INLINE void envelope_of(const double* re, const double* im, double* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}
MODEL_AVX2 void envelope_avx2(const double* re, const double* im, double* out, size_t count) {
  envelope_of(re, im, out, count);
}
void envelope_plain(const double* re, const double* im, double* out, size_t count) {
  envelope_of(re, im, out, count);
}

// Whether any of values[count] is not finite: its exponent bits all ones.
MODEL_INLINE bool any_not_finite(const double* values, size_t count) {
  constexpr uint64_t kExponent = 0x7ff0000000000000, kExponentOne = uint64_t{1} << 52;
  uint64_t any = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    any |= (bits & kExponent) + kExponentOne;
  }
  return (any >> 63) != 0;
}
MODEL_AVX2 bool any_not_finite_avx2(const double* values, size_t count) {
  return any_not_finite(values, count);
}
bool any_not_finite_plain(const double* values, size_t count) {
  return any_not_finite(values, count);
}

const bool kHasAvx2 = cpu_has_avx2();

}  // namespace

void Chain::process(const double* signal, size_t samples, double* envelope, double* rectified,
                    double* adapted) {
  const size_t bands = this->bands();
  for (size_t first = 0; first < samples; first += piece_) {
    const size_t count = std::min(piece_, samples - first);
    const size_t at = first * bands, values = count * bands;
    analyzer_.process(signal + first, count, re_.data(), im_.data());
    (kHasAvx2 ? envelope_avx2 : envelope_plain)(re_.data(), im_.data(), envelope + at, values);
    RectlowRunBands(rectlow_, re_.data(), rectified + at, static_cast<uint32_t>(bands), count,
                    rectlow_last_.data());
    AdaptRunBands(adapt_, adapt_states_.data(), rectified + at, adapted + at,
                  static_cast<uint32_t>(bands), count, 1, 1);
  }
}

void Chain::process_rows(const double* signal, size_t samples, double* envelope, double* rectified,
                         double* adapted, size_t row_stride) {
  const size_t bands = this->bands();
  const size_t piece = std::max<size_t>(128, kRowPieceValues / bands / 128 * 128);
  const size_t size = bands * std::min(piece, samples);
  if (stages_.size() < 3 * size) stages_.resize(3 * size);
  const bool streaming = 3 * sizeof(double) * bands * samples > kChainRowsStreamingBytes;
  double* const rows[3] = {envelope, rectified, adapted};
  for (size_t first = 0; first < samples; first += piece) {
    const size_t count = std::min(piece, samples - first);
    process(signal + first, count, &stages_[0], &stages_[size], &stages_[2 * size]);
    for (int stage = 0; stage < 3; ++stage)
      lay_out_rows(&stages_[stage * size], bands, count, rows[stage] + first, row_stride,
                   streaming);
  }
  if (streaming) _mm_sfence();
}

ChainStates Chain::states() const {
  return {analyzer_.state_re(), analyzer_.state_im(), rectlow_last_, adapt_states_};
}

void Chain::set_states(const ChainStates& states) {
  if (states.filter_re.size() != analyzer_.state_re().size() ||
      states.filter_im.size() != analyzer_.state_im().size() ||
      states.rectlow_last.size() != bands() || states.adapt.size() != bands())
    throw std::invalid_argument("a chain's states need one set per band");
  analyzer_.set_states(states.filter_re.data(), states.filter_im.data());
  rectlow_last_ = states.rectlow_last;
  adapt_states_ = states.adapt;
}

void Chain::reset() {
  analyzer_.reset();
  std::fill(rectlow_last_.begin(), rectlow_last_.end(), rectlow_.threshold);
  std::fill(adapt_states_.begin(), adapt_states_.end(), adapt_fresh_);
}

// The first value of a stage that is not finite, as an index into values[count], or count. The
// common case, all finite, is one pass of integer vector operations over the exponent bits: one
// added below them carries into the top bit only when they are all set.
size_t first_not_finite(const double* values, size_t count) {
  if (!(kHasAvx2 ? any_not_finite_avx2 : any_not_finite_plain)(values, count)) return count;
  size_t i = 0;
  while (std::isfinite(values[i])) ++i;
  return i;
}

std::string overflow_reason(size_t stage, double seconds) {
  if (stage == 2)
    return format(
        "adapt overflows its single precision at %.6f s: the input is too large for the model "
        "(lower its level)",
        seconds);
  return format(
      "the %s overflows double precision at %.6f s: the input is too large for the model (lower "
      "its level)",
      stage == 0 ? "filterbank's output" : "rectlow stage", seconds);
}

}  // namespace model
