// The model's stages as a streaming library, on the plug-ins' kernels and without the host: the
// gammatone filterbank (Morva_new's design, Morva_run's filtering), rectlow and adapt, each keeping
// its state from one call to the next, and the chain of all three. An object owns everything it
// uses (no process-wide state), so objects in different threads never interfere; one object is not
// to be used from two threads at once.
//
// Bits: Analyzer::process on a sequence of blocks gives exactly what Morva_run gives on the same
// blocks with the structure carried; Rectifier and Adaptation give, for a signal passed in pieces
// of any lengths, the bits of one rectlow or adapt call over the whole signal.
#ifndef MODEL_MODEL_H
#define MODEL_MODEL_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapt.h"
#include "analyze.h"
#include "rectlow.h"

namespace model {

// Morva_new's arguments, with its defaults.
struct Design {
  double fsample = 0;  // Hz
  double f_low = 0, f_base = 0, f_high = 0;
  double bands_per_erb = 1;
  double gamma_order = 4;
  double bandwidth_factor = 1;
};

// The top of the band range when the caller gives none: kDefaultTopHz, or 0.45 * fsample when
// that is lower, so that the top band stays clear of half the rate.
constexpr double kDefaultTopHz = 8000;
double default_f_high(double fsample);

// A design Morva_new refuses, or whose bands Morva_run's tables cannot run; what() says why,
// naming the parameters as Design does.
class DesignError : public std::invalid_argument {
 public:
  enum class Fault {
    kSamplingRate,
    kFrequencies,
    kBandsPerErb,
    kGammaOrder,
    kBandwidthFactor,
    kTooManyBands,
    kNotFinite,           // a band's coefficient or factor overflows
    kNoGain,              // a band's factor is 0: its pole rounds to 1
    kPoleTooSmall,        // a band's pole is too close to 0 for the tables
    kRateTooLow,          // the default top lies below f_base for want of rate (rate_hz would do)
    kBaseAboveDefaultTop  // f_base lies above kDefaultTopHz, which the default top never passes
  };
  DesignError(Fault fault, const std::string& what, double band_hz = 0, double rate_hz = 0)
      : std::invalid_argument(what), fault(fault), band_hz(band_hz), rate_hz(rate_hz) {}
  Fault fault;
  double band_hz;  // the centre frequency of the band at fault, for kNotFinite to kPoleTooSmall
  double rate_hz;  // for kRateTooLow: the lowest sampling rate whose default top reaches f_base
};

// design with its f_high filled in where it is 0: default_f_high(fsample). Throws DesignError
// kRateTooLow or kBaseAboveDefaultTop where a range that is in order fails only for the default
// top; every other fault is the Analyzer's to find. Callers word the message as they name things.
Design with_default_top(Design design);

// Filters given band by band, as Morva_run takes them from a structure: band k's pole
// coef_re[k] + i*coef_im[k] and input factor norm[k], each band a cascade of `order` stages.
struct Bank {
  uint32_t order = 0;
  std::vector<double> coef_re, coef_im, norm;
};

// The filterbank. States are plain, band k's stage s at k * order + s, zero at the start.
class Analyzer {
 public:
  explicit Analyzer(const Design& design);  // throws DesignError
  // A bank as given, with an all-zero design() and no center frequencies. Throws DesignError for
  // a band that Morva_run's tables cannot run (the faults of a designed band, the band named by
  // its index in what() and band_hz 0), std::invalid_argument for order 0, sizes that differ, or
  // more than 2^32 - 1 bands.
  explicit Analyzer(const Bank& bank);

  const Design& design() const { return design_; }
  size_t bands() const { return coef_re_.size(); }
  uint32_t order() const { return order_; }
  const std::vector<double>& center_frequencies_hz() const { return center_frequencies_hz_; }
  const std::vector<double>& coef_re() const { return coef_re_; }
  const std::vector<double>& coef_im() const { return coef_im_; }
  const std::vector<double>& normalization_factors() const { return norm_; }
  const std::vector<double>& state_re() const { return state_re_; }
  const std::vector<double>& state_im() const { return state_im_; }

  // Filters signal[samples] into out_re and out_im [bands * samples], band k's sample n at
  // k + n * bands, carrying the states. A block past 2^31 samples runs as blocks of 2^31.
  void process(const double* signal, size_t samples, double* out_re, double* out_im);
  // The same into complex rows, as numpy lays out a complex array of shape (bands, row_stride) or
  // its first columns: band k's sample n at rows[k * row_stride + n], row_stride >= samples; the
  // elements past each row's samples are not touched. The same bits as process().
  void process_rows(const double* signal, size_t samples, std::complex<double>* rows,
                    size_t row_stride);
  void reset();  // states back to zero
  // Sets every state from re and im [bands * order], laid out as state_re() and state_im().
  void set_states(const double* re, const double* im);

 private:
  void build_tables();

  Design design_;
  uint32_t order_;
  std::vector<double> center_frequencies_hz_, coef_re_, coef_im_, norm_, state_re_, state_im_;
  PowerTables tables() const;

  std::vector<double> tables_;  // the four power tables, one after another
  // The same interleaved as the kernel reads them fastest, 64-byte aligned.
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], Free> stream_;
};

// rectlow(IN, FSAMPLE, THRESHOLD) in pieces; fsample and threshold are rounded to single precision
// as the plug-in rounds them.
class Rectifier {
 public:
  explicit Rectifier(double fsample, double threshold = 0.0);
  void process(const double* signal, double* out, size_t samples);
  void reset();  // as at the start of a signal
  // The state carried to the next call, the lowpass's last output, so a rectifier can resume
  // elsewhere: one made with the same arguments and given this state continues with the same bits.
  double state() const { return last_; }
  void set_state(double last) { last_ = last; }

 private:
  RectlowCoefficients coefficients_;
  double last_;
};

// adapt(IN, FSAMPLE, LP_CUTOFF, TAU1, ..., TAU5) in pieces, with the plug-in's conversions: the
// rate and cutoff rounded to single, each tau in ms divided by 1000.0 and then rounded; a cutoff
// that rounds to 0 switches the output lowpass off.
class Adaptation {
 public:
  static constexpr double kDefaultLpCutoff = kDefaultCutoff;  // Hz, 7.957747 in single
  static constexpr double kDefaultTausMs[kLoops] = {5, 50, 129, 253, 500};

  explicit Adaptation(double fsample, double lp_cutoff = kDefaultLpCutoff,
                      const double (&taus_ms)[kLoops] = kDefaultTausMs);
  void process(const double* signal, double* out, size_t samples);
  void reset();
  // The state carried to the next call, as Rectifier's: each loop's divisor and the lowpass.
  const NrglState& state() const { return state_; }
  void set_state(const NrglState& state) { state_ = state; }

 private:
  AdaptCoefficients coefficients_{};
  NrglState fresh_, state_;
  int lowpass_on_;
};

// What a chain carries from one call to the next, band by band.
struct ChainStates {
  std::vector<double> filter_re, filter_im;  // [bands * order], laid out as Analyzer::state_re()
  std::vector<double> rectlow_last;          // [bands]: rectlow's last output
  std::vector<NrglState> adapt;              // [bands]: adapt's loops and lowpass
};

// The chain the morva tool runs: the filterbank, then each band's real part through rectlow
// (threshold 0) and that through adapt (its defaults), all carried from call to call. The stages
// are the plug-ins' bits for the whole signal: Morva_run on blocks of multiples of 128 samples
// (calls of other lengths agree with one call only up to rounding),
// rectlow(real(OUT(k,:)), fs) and adapt(..., fs) per band.
class Chain {
 public:
  explicit Chain(const Design& design);  // throws DesignError
  // A bank as given (see Analyzer(const Bank&), which says what it throws), with rectlow and adapt
  // at the sampling rate fsample.
  Chain(const Bank& bank, double fsample);

  // Everything carried from call to call, so a chain can resume elsewhere: one made with the same
  // design and given these states continues with the same bits.
  ChainStates states() const;
  // Every state at once; throws std::invalid_argument for vectors of other sizes than states()'s.
  void set_states(const ChainStates& states);

  const Analyzer& analyzer() const { return analyzer_; }
  size_t bands() const { return analyzer_.bands(); }
  // Each output [bands * samples], band k's sample n at k + n * bands: the envelope
  // sqrt(re*re + im*im) of the filterbank output, the rectified real part, and its adaptation.
  void process(const double* signal, size_t samples, double* envelope, double* rectified,
               double* adapted);
  // The same into rows, as numpy lays out arrays of shape (bands, row_stride) or their first
  // columns: band k's sample n at k * row_stride + n of each output, row_stride >= samples; the
  // elements past each row's samples are not touched.
  void process_rows(const double* signal, size_t samples, double* envelope, double* rectified,
                    double* adapted, size_t row_stride);
  void reset();

 private:
  Chain(Analyzer analyzer, double fsample);

  Analyzer analyzer_;
  RectlowCoefficients rectlow_;
  std::vector<double> rectlow_last_;
  AdaptCoefficients adapt_{};
  NrglState adapt_fresh_;
  std::vector<NrglState> adapt_states_;
  size_t piece_;                 // samples filtered at a time
  std::vector<double> re_, im_;  // the filterbank's output, one piece at a time
  std::vector<double> stages_;   // process_rows' three outputs of a piece, before they are rows
};

// The first of values[count] that is not finite, or count: where a stage of the chain overflows.
size_t first_not_finite(const double* values, size_t count);
// Why an input is refused whose chain stage `stage` (0 the envelope, 1 rectified, 2 adapted) is
// not finite at `seconds`: it is too large for the model.
std::string overflow_reason(size_t stage, double seconds);

}  // namespace model

#endif
