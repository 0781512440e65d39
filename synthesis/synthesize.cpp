#include "synthesize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Steps of the gain design's grid from one centre to the next.
constexpr uint32_t kGridSteps = 2;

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

  // The grid: every centre and kGridSteps - 1 points evenly between neighbouring centres, point
  // kGridSteps * j band j's centre. contributions[i * bands + k]: band k's at point i.
  const size_t points = size_t(kGridSteps) * (bands - 1) + 1;
  std::vector<double> grid(points);
  std::vector<Complex> contributions(points * bands);
  for (size_t i = 0; i < points; ++i) {
    const size_t j = i / kGridSteps, step = i % kGridSteps;
    grid[i] = step == 0
                  ? theta[j]
                  : theta[j] + (theta[j + 1] - theta[j]) * (double(step) / double(kGridSteps));
    for (uint32_t k = 0; k < bands; ++k)
      contributions[i * bands + k] = contribution({coef_re[k], coef_im[k]}, norm[k], order,
                                                  delays[k], {phase_re[k], phase_im[k]}, grid[i]);
  }

  std::fill(gains, gains + bands, 1.0);
  std::vector<Complex> response(points);
  std::vector<double> at_point(points), level(bands);
  int round = 0;
  for (;; ++round) {
    for (size_t i = 0; i < points; ++i) {
      Complex sum = {0.0, 0.0};
      for (uint32_t k = 0; k < bands; ++k) {
        const Complex term = contributions[i * bands + k];
        sum = {sum.re + gains[k] * term.re, sum.im + gains[k] * term.im};
      }
      response[i] = sum;
      at_point[i] = magnitude(sum);
    }
    // Band j's level: the geometric middle of the smallest and largest magnitude on its stretch,
    // from halfway to one neighbour to halfway to the other.
    double worst = 0;
    for (uint32_t j = 0; j < bands; ++j) {
      const size_t centre = size_t(kGridSteps) * j, half = kGridSteps / 2;
      const size_t from = j == 0 ? 0 : centre - half, to = std::min(centre + half, points - 1);
      const auto [low, high] = std::minmax_element(&at_point[from], &at_point[to] + 1);
      level[j] = std::sqrt(*low * *high);
      worst = std::max(worst, std::fabs(level[j] - 1.0));
    }
    *deviation = worst;
    if (worst <= kGainTolerance || round == kMaxGainRounds) break;
    // A bank whose response vanishes or overflows somewhere keeps the last finite gains.
    for (uint32_t j = 0; j < bands; ++j) level[j] = gains[j] / level[j];
    if (!std::all_of(level.begin(), level.end(), [](double g) { return std::isfinite(g); })) break;
    std::copy(level.begin(), level.end(), gains);
  }
  // One scale for all gains, which leaves the ripple as it is: the least-squares fit of the
  // response to the pure delay e^(-i w delay) over the grid, each point weighted by the width it
  // stands for (white noise between the lowest and highest centre is then best reproduced).
  double along = 0, power = 0;
  for (size_t i = 0; i < points; ++i) {
    const double width = grid[std::min(i + 1, points - 1)] - grid[i == 0 ? 0 : i - 1];
    along += width * times(response[i], turn(grid[i] * double(delay))).re;
    power += width * (response[i].re * response[i].re + response[i].im * response[i].im);
  }
  const double scale = along / power;
  if (scale > 0 && std::isfinite(scale))
    for (uint32_t k = 0; k < bands; ++k) gains[k] *= scale;
  return round;
}

namespace {

// Two samples' sums side by side (a vector of the compiler's, each lane rounded by itself as
// a double is).
typedef double Pair __attribute__((vector_size(16)));

constexpr size_t kLanes = 8;  // samples summed at once, in four pairs of sums

// Where band k's samples n - delay to n - delay + kLanes - 1 are: the history holds those before
// the block's first (row span + m for m < 0), the block the rest.
struct Source {
  const double* re;
  const double* im;
  size_t stride;
};

}  // namespace

void synthesize(uint32_t bands, const uint32_t* delays, const double* gains, const double* phase_re,
                const double* phase_im, uint32_t span, const double* history_re,
                const double* history_im, const double* block_re, const double* block_im,
                size_t samples, double* out) {
  std::vector<double> wr(bands), wi(bands);
  for (uint32_t k = 0; k < bands; ++k) {
    wr[k] = gains[k] * phase_re[k];
    wi[k] = gains[k] * phase_im[k];
  }
  const size_t b = bands;
  // Band k's sample m (m < 0: from the history) of either part, at row span + m or m.
  const auto at = [&](const double* history, const double* block, size_t k, ptrdiff_t m) {
    return m < 0 ? history[(size_t(span) + m) * b + k] : block[size_t(m) * b + k];
  };
  // Per sample the bands are added in order from 0.0; kLanes samples go at once, each in a
  // lane of its own, so every sample gets the bits of being summed alone.
  double mixed_re[kLanes], mixed_im[kLanes];
  size_t n = 0;
  for (; n + kLanes <= samples; n += kLanes) {
    Pair s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (uint32_t k = 0; k < bands; ++k) {
      const size_t delay = delays[k];
      Source from;
      if (n >= delay) {
        from = {block_re + (n - delay) * b + k, block_im + (n - delay) * b + k, b};
      } else if (n + kLanes <= delay) {
        const size_t row = span + n - delay;
        from = {history_re + row * b + k, history_im + row * b + k, b};
      } else {  // the lanes straddle the block's start
        for (size_t j = 0; j < kLanes; ++j) {
          const ptrdiff_t m = ptrdiff_t(n + j) - ptrdiff_t(delay);
          mixed_re[j] = at(history_re, block_re, k, m);
          mixed_im[j] = at(history_im, block_im, k, m);
        }
        from = {mixed_re, mixed_im, 1};
      }
      const double* r = from.re;
      const double* i = from.im;
      const size_t t = from.stride;
      const Pair w_re = {wr[k], wr[k]}, w_im = {wi[k], wi[k]};
      s0 += w_re * Pair{r[0], r[t]} - w_im * Pair{i[0], i[t]};
      s1 += w_re * Pair{r[2 * t], r[3 * t]} - w_im * Pair{i[2 * t], i[3 * t]};
      s2 += w_re * Pair{r[4 * t], r[5 * t]} - w_im * Pair{i[4 * t], i[5 * t]};
      s3 += w_re * Pair{r[6 * t], r[7 * t]} - w_im * Pair{i[6 * t], i[7 * t]};
    }
    const Pair sums[4] = {s0, s1, s2, s3};
    for (size_t p = 0; p < 4; ++p) {
      out[n + 2 * p] = sums[p][0];
      out[n + 2 * p + 1] = sums[p][1];
    }
  }
  for (; n < samples; ++n) {
    double sum = 0.0;
    for (uint32_t k = 0; k < bands; ++k) {
      const ptrdiff_t m = ptrdiff_t(n) - ptrdiff_t(delays[k]);
      sum += wr[k] * at(history_re, block_re, k, m) - wi[k] * at(history_im, block_im, k, m);
    }
    out[n] = sum;
  }
}

void advance_history(uint32_t bands, uint32_t span, double* history, const double* block,
                     size_t samples) {
  const size_t kept = span > samples ? span - samples : 0, taken = span - kept;
  std::copy(history + taken * bands, history + size_t(span) * bands, history);
  std::copy(block + (samples - taken) * bands, block + samples * bands, history + kept * bands);
}
