// The synthesizer: an Analyzer's bands summed back into one real signal, the input again after
// a chosen delay, with a nearly flat response between the lowest and highest centre frequency.
// out(n) = sum over bands k of real(gain_k * phase_k * band_k(n - delay_k)); synthesize.h says
// how the delays, phase factors and gains are chosen. process() on blocks of any lengths gives
// the bits of one call over the whole signal (each band's delay line carried). An object owns
// all it uses; one object is not to be used from two threads at once.
#ifndef MODEL_SYNTHESIS_H
#define MODEL_SYNTHESIS_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model.h"

namespace model {

class Synthesizer {
 public:
  static constexpr double kDefaultDelay = 0.004;  // s

  // For a designed analyzer, whose fsample gives the delay in samples: delay * fsample rounded
  // to the nearest whole sample. Throws std::invalid_argument for an analyzer from a given Bank
  // (no sampling rate), a bank of no bands or of mismatched sizes or a factor not positive and
  // finite, a delay that is not finite or outside 0 to 2^20 samples, more than 2000 bands, or a
  // band whose pole is not inside the unit circle (then no peak to move).
  explicit Synthesizer(const Analyzer& analyzer, double delay = kDefaultDelay);
  // For a given bank at a sampling rate.
  Synthesizer(const Bank& bank, double fsample, double delay = kDefaultDelay);

  size_t bands() const { return delays_.size(); }
  uint32_t delay_samples() const { return delay_; }
  const std::vector<uint32_t>& delays() const { return delays_; }  // per band, samples
  const std::vector<double>& phase_re() const { return phase_re_; }
  const std::vector<double>& phase_im() const { return phase_im_; }
  const std::vector<double>& gains() const { return gains_; }
  int gain_rounds() const { return rounds_; }             // rounds the gain iteration took
  double centre_deviation() const { return deviation_; }  // max |band level - 1| left

  // Sums bands [bands * samples], band k's sample n at k + n * bands as Analyzer::process lays
  // them out, into out[samples].
  void process(const double* re, const double* im, size_t samples, double* out);
  // The same from complex rows, band k's sample n at rows[k * row_stride + n], as numpy lays out
  // a (bands, row_stride) array or its first columns. The same bits as process().
  void process_rows(const std::complex<double>* rows, size_t row_stride, size_t samples,
                    double* out);
  void reset();  // delay lines back to zero

 private:
  Synthesizer(const std::vector<double>& coef_re, const std::vector<double>& coef_im,
              const std::vector<double>& norm, uint32_t order, double fsample, double delay);

  static constexpr size_t kPiece = 2048;  // samples of rows laid out for process() at a time

  uint32_t delay_ = 0, span_ = 0;  // the desired delay and the largest band delay
  std::vector<uint32_t> delays_;
  std::vector<double> phase_re_, phase_im_, gains_;
  // The bands' last span_ samples, band k's sample -span_ + r at r * bands + k.
  std::vector<double> history_re_, history_im_;
  int rounds_ = 0;
  double deviation_ = 0;
};

}  // namespace model

#endif
