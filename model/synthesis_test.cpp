// The synthesizer: the quality of analysis then synthesis (the overall impulse response's peak,
// its ripple between the lowest and highest centre, band-limited noise against the input
// delayed), blocks against one call, and its refusals.
#include "synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "model.h"
#include "synthesize.h"

namespace {

const double kPi = 3.141592653589793;

// Analysis then synthesis of a signal, in one call each.
std::vector<double> round_trip(const model::Design& design, double delay,
                               const std::vector<double>& signal) {
  model::Analyzer analyzer(design);
  model::Synthesizer synthesizer(analyzer, delay);
  const size_t bands = analyzer.bands(), samples = signal.size();
  std::vector<double> re(bands * samples), im(bands * samples), out(samples);
  analyzer.process(signal.data(), samples, re.data(), im.data());
  synthesizer.process(re.data(), im.data(), samples, out.data());
  return out;
}

std::vector<double> impulse_response(const model::Design& design, double delay) {
  std::vector<double> impulse(8192, 0.0);
  impulse[0] = 1;
  return round_trip(design, delay, impulse);
}

// Peak to peak of 20 log10 |response| on 2000 frequencies from f_from to f_to, by a direct
// transform of the impulse response.
double ripple_db(const std::vector<double>& response, double fs, double f_from, double f_to) {
  double lowest = INFINITY, highest = -INFINITY;
  for (int i = 0; i <= 2000; ++i) {
    const double w = 2 * kPi * (f_from + (f_to - f_from) * i / 2000) / fs;
    std::complex<double> sum = 0;
    for (size_t n = 0; n < response.size(); ++n)
      sum += response[n] * std::polar(1.0, -w * double(n));
    const double db = 20 * std::log10(std::abs(sum));
    lowest = std::min(lowest, db);
    highest = std::max(highest, db);
  }
  return highest - lowest;
}

// White noise through a windowed-sinc bandpass (Blackman, 2001 taps) from f_from to f_to.
std::vector<double> band_limited_noise(size_t samples, double fs, double f_from, double f_to) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  const int half = 1000;
  std::vector<double> taps(2 * half + 1);
  for (int i = -half; i <= half; ++i) {
    const auto lowpass = [&](double f) {
      return i == 0 ? 2 * f / fs : std::sin(2 * kPi * f / fs * i) / (kPi * i);
    };
    const double x = kPi * (i + half) / half;
    taps[i + half] =
        (lowpass(f_to) - lowpass(f_from)) * (0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x));
  }
  std::vector<double> white(samples + taps.size()), out(samples);
  for (double& v : white) v = normal(random);
  for (size_t n = 0; n < samples; ++n) {
    double sum = 0;
    for (size_t t = 0; t < taps.size(); ++t) sum += taps[t] * white[n + t];
    out[n] = sum;
  }
  return out;
}

// Signal to error in dB of the round trip of x against x delayed by delay samples, over all
// but the first 0.1 s.
double signal_to_error_db(const std::vector<double>& x, const std::vector<double>& y, size_t delay,
                          size_t settle) {
  double signal = 0, error = 0;
  for (size_t n = settle; n < y.size(); ++n) {
    signal += x[n - delay] * x[n - delay];
    error += (y[n] - x[n - delay]) * (y[n] - x[n - delay]);
  }
  return 10 * std::log10(signal / error);
}

// A design and delay with what its round trip measured (ripple from the lowest to the highest
// centre frequency, band-limited noise's signal to error): the tests hold each within a margin.
struct Quality {
  model::Design design;
  double delay;
  double ripple_db, signal_to_error_db;
};

const model::Design kDefault{16000, 100, 1000, 7000};
const Quality kQualities[] = {
    {kDefault, 0.004, 0.97, 6.80},
    {kDefault, 0.008, 1.00, 11.88},
    {kDefault, 0.002, 0.96, 3.52},
    {{16000, 100, 1000, 7000, 2}, 0.004, 0.40, 7.11},
    {{16000, 100, 1000, 7000, 2}, 0.008, 0.41, 12.58},
    {{16000, 100, 1000, 7000, 4}, 0.004, 0.48, 7.22},
    {{44100, 100, 1000, 8000}, 0.004, 0.96, 7.51},
    {{16000, 100, 1000, 7000, 1, 4, 1.5}, 0.004, 0.59, 10.23},
    // Designs with gaps between their bands: dips between the centres.
    {{16000, 100, 1000, 7000, 0.5}, 0.004, 6.10, 5.65},
    {{16000, 100, 1000, 7000, 1, 4, 0.5}, 0.004, 6.26, 3.08},
};

TEST(Quality, ImpulseResponsePeaksAtTheDelayWithTheMeasuredRippleAndSignalToError) {
  for (const Quality& q : kQualities) {
    model::Analyzer analyzer(q.design);
    const model::Synthesizer synthesizer(analyzer, q.delay);
    const double fs = q.design.fsample;
    const std::vector<double>& fc = analyzer.center_frequencies_hz();
    SCOPED_TRACE(testing::Message()
                 << "bands per ERB " << q.design.bands_per_erb << ", bandwidth factor "
                 << q.design.bandwidth_factor << ", fs " << fs << ", delay " << q.delay);
    const std::vector<double> h = impulse_response(q.design, q.delay);
    const auto peak = std::max_element(
        h.begin(), h.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(synthesizer.delay_samples(), std::round(q.delay * fs));
    EXPECT_NEAR(double(peak - h.begin()), synthesizer.delay_samples(), 1);
    EXPECT_NEAR(ripple_db(h, fs, fc.front(), fc.back()), q.ripple_db, 0.02);
    const std::vector<double> x = band_limited_noise(size_t(fs), fs, fc.front(), fc.back());
    const std::vector<double> y = round_trip(q.design, q.delay, x);
    EXPECT_NEAR(signal_to_error_db(x, y, synthesizer.delay_samples(), size_t(fs / 10)),
                q.signal_to_error_db, 0.3);
  }
}

TEST(Quality, DefaultDesignsLevelsAreBalancedWithinOneDbAndTwoBandsPerErbRippleLess) {
  model::Analyzer one(kDefault), two(model::Design{16000, 100, 1000, 7000, 2});
  const model::Synthesizer s1(one), s2(two);
  EXPECT_LE(s1.centre_deviation(), 1e-9);
  EXPECT_LT(s1.gain_rounds(), 1000);
  // Denser banks converge slowly; the iteration stops after 1000 rounds close to balanced.
  EXPECT_LE(s2.centre_deviation(), 1e-2);
  // Over the default's range, which the denser bank's covers.
  const double low = one.center_frequencies_hz().front(), high = one.center_frequencies_hz().back();
  const double r1 = ripple_db(impulse_response(kDefault, 0.004), 16000, low, high);
  const double r2 = ripple_db(impulse_response(two.design(), 0.004), 16000, low, high);
  EXPECT_LE(r1, 1.0);
  EXPECT_LT(r2, r1 / 2);
}

// Bands whose envelope peaks before the delay are moved onto it, later ones left as they are.
TEST(Design, DelaysMoveEachEnvelopePeakToTheDelay) {
  model::Analyzer analyzer(kDefault);
  const model::Synthesizer synthesizer(analyzer, 0.004);
  std::vector<double> impulse(4096, 0.0), re(analyzer.bands() * 4096), im(re.size());
  impulse[0] = 1;
  analyzer.process(impulse.data(), impulse.size(), re.data(), im.data());
  size_t delayed = 0;
  for (size_t k = 0; k < analyzer.bands(); ++k) {
    size_t peak = 0;
    for (size_t n = 0; n < 4096; ++n)
      if (std::hypot(re[k + n * analyzer.bands()], im[k + n * analyzer.bands()]) >
          std::hypot(re[k + peak * analyzer.bands()], im[k + peak * analyzer.bands()]))
        peak = n;
    const uint32_t d = synthesizer.delays()[k];
    EXPECT_EQ(d, peak < 64 ? 64 - peak : 0) << "band " << k;
    // The phase factor puts the real part of a moved band's peak at its envelope.
    if (d > 0) {
      const size_t at = k + peak * analyzer.bands();
      const double real = synthesizer.phase_re()[k] * re[at] - synthesizer.phase_im()[k] * im[at];
      EXPECT_NEAR(real, std::hypot(re[at], im[at]), 1e-12) << "band " << k;
      ++delayed;
    }
    EXPECT_NEAR(std::hypot(synthesizer.phase_re()[k], synthesizer.phase_im()[k]), 1, 1e-15);
  }
  EXPECT_GT(delayed, 10u);
  EXPECT_LT(delayed, analyzer.bands());
}

// A band whose response is too large to square (a normalization factor of 4e198) still gets a
// phase factor of magnitude 1.
TEST(Design, PhaseFactorsOfUnitMagnitudeForAnyGain) {
  const model::Bank bank{4,
                         {0.89550374875022321, 0.82895489460259664},
                         {0.089850074982145339, 0.35047650807778546},
                         {3.9191066485258704e+198, 0.00020002980232238752}};
  const model::Synthesizer synthesizer(bank, 16000, 0.0);
  for (size_t k = 0; k < 2; ++k)
    EXPECT_NEAR(std::hypot(synthesizer.phase_re()[k], synthesizer.phase_im()[k]), 1, 1e-15) << k;
}

// Random piece lengths summing to total, 0 and 1 among them.
std::vector<size_t> random_pieces(size_t total, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> length(0, 1500);
  std::vector<size_t> pieces = {0, 1, 0};
  size_t used = 1;
  while (used < total) {
    const size_t n = std::min(length(random), total - used);
    pieces.push_back(n);
    used += n;
  }
  return pieces;
}

TEST(Pieces, BlocksOfAnyLengthsGiveTheBitsOfOneCallFromPlanesAndFromRows) {
  model::Analyzer analyzer(model::Design{16000, 100, 1000, 7000, 1, 4, 1});
  const size_t bands = analyzer.bands(), samples = 6000;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> value(-1, 1);
  std::vector<double> x(samples), re(bands * samples), im(bands * samples);
  for (double& v : x) v = value(random);
  analyzer.process(x.data(), samples, re.data(), im.data());
  std::vector<std::complex<double>> rows(bands * samples);
  for (size_t k = 0; k < bands; ++k)
    for (size_t n = 0; n < samples; ++n)
      rows[k * samples + n] = {re[k + n * bands], im[k + n * bands]};

  for (const double delay : {0.0, 0.004, 0.02}) {
    SCOPED_TRACE(delay);
    model::Synthesizer whole(analyzer, delay), planes(analyzer, delay), from_rows(analyzer, delay);
    std::vector<double> expected(samples), split(samples), split_rows(samples);
    whole.process(re.data(), im.data(), samples, expected.data());
    size_t at = 0;
    for (const size_t n : random_pieces(samples, 5)) {
      planes.process(&re[at * bands], &im[at * bands], n, &split[at]);
      from_rows.process_rows(&rows[at], samples, n, &split_rows[at]);
      at += n;
    }
    EXPECT_EQ(std::memcmp(split.data(), expected.data(), samples * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(split_rows.data(), expected.data(), samples * sizeof(double)), 0);
    // Reset starts afresh.
    planes.reset();
    planes.process(re.data(), im.data(), samples, split.data());
    EXPECT_EQ(std::memcmp(split.data(), expected.data(), samples * sizeof(double)), 0);
  }
}

// The kernel sums eight samples at once; each sample must still have the bits of the plain
// order: 0.0, then band after band, (gain * phase_re) * re - (gain * phase_im) * im of its
// delayed sample, from the history before the block's start. Blocks of lengths around the eight,
// delays that make the eight straddle the block's start, none and the largest.
TEST(Pieces, KernelGivesTheBitsOfThePlainBandOrder) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-1, 1);
  for (const uint32_t bands : {1u, 3u, 30u})
    for (const size_t samples : {1, 7, 8, 9, 23, 200}) {
      SCOPED_TRACE(testing::Message() << bands << " bands, " << samples << " samples");
      const uint32_t span = 21;
      std::vector<uint32_t> delays(bands);
      std::vector<double> gains(bands), phase_re(bands), phase_im(bands);
      for (uint32_t k = 0; k < bands; ++k) {
        delays[k] = k == 0 ? span : k == 1 ? 0 : uint32_t(random() % (span + 1));
        gains[k] = value(random);
        phase_re[k] = value(random);
        phase_im[k] = value(random);
      }
      std::vector<double> history_re(span * bands), history_im(span * bands);
      std::vector<double> block_re(samples * bands), block_im(samples * bands);
      for (auto* plane : {&history_re, &history_im, &block_re, &block_im})
        for (double& v : *plane) v = value(random);
      std::vector<double> out(samples), plain(samples);
      synthesize(bands, delays.data(), gains.data(), phase_re.data(), phase_im.data(), span,
                 history_re.data(), history_im.data(), block_re.data(), block_im.data(), samples,
                 out.data());
      for (size_t n = 0; n < samples; ++n) {
        double sum = 0.0;
        for (uint32_t k = 0; k < bands; ++k) {
          const bool held = n < delays[k];
          const size_t at = (held ? span + n - delays[k] : n - delays[k]) * bands + k;
          const double re = held ? history_re[at] : block_re[at];
          const double im = held ? history_im[at] : block_im[at];
          sum += (gains[k] * phase_re[k]) * re - (gains[k] * phase_im[k]) * im;
        }
        plain[n] = sum;
      }
      EXPECT_EQ(std::memcmp(out.data(), plain.data(), samples * sizeof(double)), 0);
    }
}

TEST(Refusals, WhatCannotBeSynthesized) {
  model::Analyzer designed(kDefault);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const model::Bank bank{4, designed.coef_re(), designed.coef_im(),
                         designed.normalization_factors()};
  model::Bank unstable = bank;
  unstable.coef_re[3] = 1.0;
  model::Bank many{4, std::vector<double>(2001, 0.5), std::vector<double>(2001, 0.0),
                   std::vector<double>(2001, 1.0)};
  model::Bank no_gain = bank;
  no_gain.norm[1] = 0;
  const model::Bank empty{4, {}, {}, {}};
  const struct {
    const char* what;
    void (*make)(const model::Analyzer&, const model::Bank&, const model::Bank&, const model::Bank&,
                 const model::Bank&, double);
  } cases[] = {
      {"a synthesizer needs the sampling rate: an analyzer from given filters has none, so make "
       "it from the bank and fsample",
       [](const model::Analyzer&, const model::Bank& b, const model::Bank&, const model::Bank&,
          const model::Bank&, double) { model::Synthesizer(model::Analyzer(b)); }},
      {"delay must be finite and from 0 to 1048576 samples (65.536 s at 16000 Hz)",
       [](const model::Analyzer& a, const model::Bank&, const model::Bank&, const model::Bank&,
          const model::Bank&, double nan) { model::Synthesizer(a, nan); }},
      {"delay must be finite and from 0 to 1048576 samples (65.536 s at 16000 Hz)",
       [](const model::Analyzer& a, const model::Bank&, const model::Bank&, const model::Bank&,
          const model::Bank&, double) { model::Synthesizer(a, -0.001); }},
      {"delay must be finite and from 0 to 1048576 samples (65.536 s at 16000 Hz)",
       [](const model::Analyzer& a, const model::Bank&, const model::Bank&, const model::Bank&,
          const model::Bank&, double) { model::Synthesizer(a, 65.6); }},
      {"a band's pole is not inside the unit circle, so its response has no peak to delay",
       [](const model::Analyzer&, const model::Bank&, const model::Bank& u, const model::Bank&,
          const model::Bank&, double) { model::Synthesizer(u, 16000); }},
      {"a synthesizer takes at most 2000 bands",
       [](const model::Analyzer&, const model::Bank&, const model::Bank&, const model::Bank& m,
          const model::Bank&, double) { model::Synthesizer(m, 16000); }},
      {"a band's normalization factor is not positive and finite",
       [](const model::Analyzer&, const model::Bank&, const model::Bank&, const model::Bank&,
          const model::Bank& z, double) { model::Synthesizer(z, 16000); }},
  };
  try {
    model::Synthesizer(empty, 16000);
    ADD_FAILURE() << "a bank of no bands not refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "a bank needs at least one band and one stage, and one pole and factor per band");
  }
  for (const auto& c : cases) {
    try {
      c.make(designed, bank, unstable, many, no_gain, nan);
      ADD_FAILURE() << "not refused: " << c.what;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
  // A given bank at its rate is the designed analyzer's synthesizer.
  const model::Synthesizer from_bank(bank, 16000), from_design(designed);
  EXPECT_EQ(from_bank.gains(), from_design.gains());
  EXPECT_EQ(from_bank.delays(), from_design.delays());
}

}  // namespace
