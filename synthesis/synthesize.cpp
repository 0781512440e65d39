#include "synthesize.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Complex {
  double re, im;
};

Complex times(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Complex conj(Complex a) { return {a.re, -a.im}; }
double magnitude(Complex a) { return std::sqrt(a.re * a.re + a.im * a.im); }
// a / |a|, its parts first scaled by the larger of them, so that a's square neither overflows nor
// underflows; false for an a of no direction (zero, not finite).
bool unit(Complex a, Complex* out) {
  const double m = std::max(std::fabs(a.re), std::fabs(a.im));
  if (!(m > 0) || !std::isfinite(m)) return false;
  const Complex scaled = {a.re / m, a.im / m};
  const double n = magnitude(scaled);
  *out = {scaled.re / n, scaled.im / n};
  return true;
}
Complex turn(double angle) { return {std::cos(angle), std::sin(angle)}; }

// A band's response g / (1 - c e^(-iw))^order at w, the power as a running product.
Complex band_response(Complex c, double g, uint32_t order, double w) {
  const Complex q = times(c, turn(-w));
  const Complex base = {1.0 - q.re, -q.im};
  Complex power = base;
  for (uint32_t s = 1; s < order; ++s) power = times(power, base);
  const double d = power.re * power.re + power.im * power.im;
  return {g * power.re / d, -(g * power.im) / d};
}

// What band k adds to the whole response at w: the real part of gain * phase * the delayed band
// is half of phase * H(w) plus the conjugate of phase * H(-w), times e^(-i w delay), per unit gain.
Complex contribution(Complex c, double g, uint32_t order, uint32_t delay, Complex phase, double w) {
  const Complex up = times(phase, band_response(c, g, order, w));
  const Complex down = conj(times(phase, band_response(c, g, order, -w)));
  const Complex sum = {0.5 * (up.re + down.re), 0.5 * (up.im + down.im)};
  return times(sum, turn(-w * double(delay)));
}

uint32_t envelope_peak(double lambda, uint32_t order) {
  const double x = (double(order) * lambda - 1.0) / (1.0 - lambda);
  // A peak past the largest delay is never moved, whatever its exact place.
  return x <= 0 ? 0 : uint32_t(std::min(std::ceil(x), 2 * kMaxSynthesisDelay));
}

}  // namespace

SynthesisFault synthesis_fault(uint32_t bands, const double* coef_re, const double* coef_im) {
  if (bands > kMaxSynthesisBands) return SynthesisFault::kTooManyBands;
  for (uint32_t k = 0; k < bands; ++k)
    if (!(coef_re[k] * coef_re[k] + coef_im[k] * coef_im[k] < 1.0))
      return SynthesisFault::kUnstableBand;
  return SynthesisFault::kNone;
}

int synthesis_design(uint32_t bands, uint32_t order, const double* coef_re, const double* coef_im,
                     const double* norm, uint32_t delay, uint32_t* delays, double* phase_re,
                     double* phase_im, double* gains, double* deviation) {
  std::vector<double> theta(bands);
  std::vector<uint32_t> peak(bands);
  for (uint32_t k = 0; k < bands; ++k) {
    theta[k] = std::atan2(coef_im[k], coef_re[k]);
    peak[k] = envelope_peak(std::sqrt(coef_re[k] * coef_re[k] + coef_im[k] * coef_im[k]), order);
    delays[k] = peak[k] < delay ? delay - peak[k] : 0;
    const Complex phase = turn(-(double(peak[k]) * theta[k]));
    phase_re[k] = phase.re;
    phase_im[k] = phase.im;
  }
  for (uint32_t k = bands - 1; k-- > 0;) {
    if (peak[k] <= delay) continue;
    const double w = 0.5 * (theta[k] + theta[k + 1]);
    const Complex above = contribution({coef_re[k + 1], coef_im[k + 1]}, norm[k + 1], order,
                                       delays[k + 1], {phase_re[k + 1], phase_im[k + 1]}, w);
    const Complex own = contribution({coef_re[k], coef_im[k]}, norm[k], order, 0, {1.0, 0.0}, w);
    // A response too large or too small to have a direction keeps the band's own phase.
    Complex to_above, to_own;
    if (!unit(above, &to_above) || !unit(own, &to_own)) continue;
    const Complex phase = times(to_above, conj(to_own));
    phase_re[k] = phase.re;
    phase_im[k] = phase.im;
  }

  // contributions[j * bands + k]: band k's at band j's centre.
  std::vector<Complex> contributions(size_t(bands) * bands);
  for (uint32_t j = 0; j < bands; ++j)
    for (uint32_t k = 0; k < bands; ++k)
      contributions[size_t(j) * bands + k] =
          contribution({coef_re[k], coef_im[k]}, norm[k], order, delays[k],
                       {phase_re[k], phase_im[k]}, theta[j]);

  std::fill(gains, gains + bands, 1.0);
  std::vector<double> at_centre(bands);
  int round = 0;
  for (;; ++round) {
    double worst = 0;
    for (uint32_t j = 0; j < bands; ++j) {
      Complex sum = {0.0, 0.0};
      for (uint32_t k = 0; k < bands; ++k) {
        const Complex term = contributions[size_t(j) * bands + k];
        sum = {sum.re + gains[k] * term.re, sum.im + gains[k] * term.im};
      }
      at_centre[j] = magnitude(sum);
      worst = std::max(worst, std::fabs(at_centre[j] - 1.0));
    }
    *deviation = worst;
    if (worst <= kGainTolerance || round == kMaxGainRounds) break;
    // A bank whose response vanishes or overflows somewhere keeps the last finite gains.
    for (uint32_t j = 0; j < bands; ++j) at_centre[j] = gains[j] / at_centre[j];
    if (!std::all_of(at_centre.begin(), at_centre.end(), [](double g) { return std::isfinite(g); }))
      break;
    std::copy(at_centre.begin(), at_centre.end(), gains);
  }
  return round;
}

namespace {

// out[n] for n in [0, count): the sum over bands of wr * re - wi * im of band k's value ahead[k]
// values on from the start of row n of re and im (back by its delay's rows).
void sum_rows(uint32_t bands, const double* wr, const double* wi, const ptrdiff_t* ahead,
              const double* re, const double* im, size_t count, double* out) {
  size_t n = 0;
  // Four samples at a time: four sums that do not wait for one another.
  for (; n + 4 <= count; n += 4) {
    const double* row_re = re + n * bands;
    const double* row_im = im + n * bands;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (uint32_t k = 0; k < bands; ++k) {
      const double* r = row_re + ahead[k];
      const double* i = row_im + ahead[k];
      s0 += wr[k] * r[0] - wi[k] * i[0];
      s1 += wr[k] * r[bands] - wi[k] * i[bands];
      s2 += wr[k] * r[2 * bands] - wi[k] * i[2 * bands];
      s3 += wr[k] * r[3 * bands] - wi[k] * i[3 * bands];
    }
    out[n] = s0;
    out[n + 1] = s1;
    out[n + 2] = s2;
    out[n + 3] = s3;
  }
  for (; n < count; ++n) {
    const double* row_re = re + n * bands;
    const double* row_im = im + n * bands;
    double sum = 0.0;
    for (uint32_t k = 0; k < bands; ++k) sum += wr[k] * row_re[ahead[k]] - wi[k] * row_im[ahead[k]];
    out[n] = sum;
  }
}

}  // namespace

void synthesize(uint32_t bands, const uint32_t* delays, const double* gains, const double* phase_re,
                const double* phase_im, uint32_t span, const double* history_re,
                const double* history_im, const double* block_re, const double* block_im,
                size_t samples, double* out) {
  std::vector<double> wr(bands), wi(bands);
  std::vector<ptrdiff_t> ahead(bands);  // band k's sample n - delays[k] from the start of row n
  for (uint32_t k = 0; k < bands; ++k) {
    wr[k] = gains[k] * phase_re[k];
    wi[k] = gains[k] * phase_im[k];
    ahead[k] = ptrdiff_t(k) - ptrdiff_t(delays[k]) * ptrdiff_t(bands);
  }
  // The first samples reach back into the history: they are summed from the history followed by
  // as many rows of the block, the rest from the block alone.
  const size_t reaching_back = std::min<size_t>(span, samples);
  const size_t held = size_t(span) * bands, early = reaching_back * bands;
  // Filled below, so left uninitialized.
  const std::unique_ptr<double[]> window_re(new double[held + early]),
      window_im(new double[held + early]);
  std::copy(history_re, history_re + held, window_re.get());
  std::copy(history_im, history_im + held, window_im.get());
  std::copy(block_re, block_re + early, window_re.get() + held);
  std::copy(block_im, block_im + early, window_im.get() + held);
  sum_rows(bands, wr.data(), wi.data(), ahead.data(), window_re.get() + held,
           window_im.get() + held, reaching_back, out);
  sum_rows(bands, wr.data(), wi.data(), ahead.data(), block_re + early, block_im + early,
           samples - reaching_back, out + reaching_back);
}

void advance_history(uint32_t bands, uint32_t span, double* history, const double* block,
                     size_t samples) {
  const size_t kept = span > samples ? span - samples : 0, taken = span - kept;
  std::copy(history + taken * bands, history + size_t(span) * bands, history);
  std::copy(block + (samples - taken) * bands, block + samples * bands, history + kept * bands);
}
