/*
 * Sums an analyzer's complex bands back into one real signal, a fixed delay late. The public
 * constructors reduce an analyzer or a bank to poles, factors, order and rate; the private one
 * checks these and has synthesis_design choose each band's delay, phase factor and gain. process()
 * then forms its output from the block and the last span_ samples kept from earlier calls, so
 * blocks must come in signal order, with reset() before an unrelated signal.
 */
#include "synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "synthesize.h"

namespace model {

Synthesizer::Synthesizer(const Analyzer& analyzer, double delay)
    : Synthesizer(analyzer.coef_re(), analyzer.coef_im(), analyzer.normalization_factors(),
                  analyzer.order(), analyzer.design().fsample, delay) {}

Synthesizer::Synthesizer(const Bank& bank, double fsample, double delay)
    : Synthesizer(bank.coef_re, bank.coef_im, bank.norm, bank.order, fsample, delay) {}

Synthesizer::Synthesizer(const std::vector<double>& coef_re, const std::vector<double>& coef_im,
                         const std::vector<double>& norm, uint32_t order, double fsample,
                         double delay) {
  // Negated so that a NaN rate is refused too; the delay in samples below depends on a usable
  // rate.
  if (!(fsample > 0) || !std::isfinite(fsample))
    throw std::invalid_argument(
        "a synthesizer needs the sampling rate: an analyzer from given filters has none, so "
        "make it from the bank and fsample");
  // 0.004 s at 16000 Hz gives 64 samples. A NaN delay stays NaN and fails both comparisons, and
  // -0.001 s gives -16. The range check has to precede the cast to uint32_t, which is undefined
  // for such values.
  const double samples = std::round(delay * fsample);
  if (!(samples >= 0 && samples <= kMaxSynthesisDelay)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "delay must be finite and from 0 to %.0f samples (%.6g s at %.6g Hz)",
                  kMaxSynthesisDelay, kMaxSynthesisDelay / fsample, fsample);
    throw std::invalid_argument(text);
  }
  if (order == 0 || coef_re.empty() || coef_im.size() != coef_re.size() ||
      norm.size() != coef_re.size())
    throw std::invalid_argument(
        "a bank needs at least one band and one stage, and one pole and factor per band");
  for (double g : norm)
    if (!(g > 0) || !std::isfinite(g))
      throw std::invalid_argument("a band's normalization factor is not positive and finite");
  // Saturates because a bare cast would wrap: 2^32 + 1 bands would become 1 and pass for a small
  // bank.
  const uint32_t bands = static_cast<uint32_t>(std::min<size_t>(coef_re.size(), UINT32_MAX));
  switch (synthesis_fault(bands, coef_re.data(), coef_im.data())) {
    case SynthesisFault::kNone:
      break;
    case SynthesisFault::kTooManyBands:
      throw std::invalid_argument("a synthesizer takes at most 2000 bands");
    case SynthesisFault::kUnstableBand:
      throw std::invalid_argument(
          "a band's pole is not inside the unit circle, so its response has no peak to delay");
  }
  delay_ = static_cast<uint32_t>(samples);
  delays_.resize(bands);
  phase_re_.resize(bands);
  phase_im_.resize(bands);
  gains_.resize(bands);
  rounds_ = synthesis_design(bands, order, coef_re.data(), coef_im.data(), norm.data(), delay_,
                             delays_.data(), phase_re_.data(), phase_im_.data(), gains_.data(),
                             &deviation_);
  // There is at least one band by now, so the maximum exists. reset() sizes the histories from
  // span_ and must follow.
  span_ = *std::max_element(delays_.begin(), delays_.end());
  reset();
}

void Synthesizer::process(const double* re, const double* im, size_t samples, double* out) {
  const uint32_t bands = static_cast<uint32_t>(this->bands());
  synthesize(bands, delays_.data(), gains_.data(), phase_re_.data(), phase_im_.data(), span_,
             history_re_.data(), history_im_.data(), re, im, samples, out);
  // Only after the sum, which still needs the samples from before this block.
  advance_history(bands, span_, history_re_.data(), re, samples);
  advance_history(bands, span_, history_im_.data(), im, samples);
}

void Synthesizer::process_rows(const std::complex<double>* rows, size_t row_stride, size_t samples,
                               double* out) {
  // In pieces laid out as process() takes them.
  const size_t bands = this->bands();
  // Work space stays bounded for long signals: 5000 samples go through as 2048, 2048 and 904. With
  // no samples the loop never runs.
  std::vector<double> re(bands * std::min(kPiece, samples)), im(re.size());
  for (size_t first = 0; first < samples; first += kPiece) {
    const size_t count = std::min(kPiece, samples - first);
    for (size_t k = 0; k < bands; ++k) {
      const std::complex<double>* row = rows + k * row_stride + first;
      for (size_t n = 0; n < count; ++n) {
        re[n * bands + k] = row[n].real();
        im[n * bands + k] = row[n].imag();
      }
    }
    process(re.data(), im.data(), count, out + first);
  }
}

void Synthesizer::reset() {
  history_re_.assign(size_t(span_) * bands(), 0.0);
  history_im_.assign(history_re_.size(), 0.0);
}

}  // namespace model
