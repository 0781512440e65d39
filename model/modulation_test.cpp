// The modulation stage and the filterbank's responses against first principles: closed forms of
// one-pole filters, the response against the DFT of a long impulse response, the ERB against the
// published formula, modulated tones through the whole model; blocks against one call, refusals,
// and the impulse response against Morva_run through our host runtime.
#include "modulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model.h"
#include "responses.h"
#include "runtime.h"
#include "test_signals.h"

namespace {

using test_support::random_pieces;
using test_support::random_signal;
using test_support::same_bits;

// Serves the expected pole radii and angles, the DFT phases and the ERB closed forms below.
constexpr double kPi = 3.14159265358979323846;
// Stands for a bad rate and a bad band centre in the refusal table. NaN fails any ordered
// comparison, so a check written as x <= 0 alone would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The frequency in (centre, centre + side*fs/2) where |response|^2 falls to half of its value at
// the centre, by bisection.
template <typename Response>
double half_power_hz(Response response, double centre, double side, double fs) {
  // Bisection keeps |response|^2 at or above half at `inside` and takes `outside` to be below it
  // without testing that. If the response stays above half, the result drifts to centre +
  // side*fs/2.
  const double half = 0.5 * std::norm(response(centre));
  double inside = centre, outside = centre + side * fs / 2;
  // The bracket halves on each pass, so 200 passes shrink it until mid rounds to one of its ends,
  // after which further passes change nothing.
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (inside + outside);
    (std::norm(response(mid)) >= half ? inside : outside) = mid;
  }
  return inside;
}

// --- The modulation lowpass ---

TEST(ModulationLowpass, StepResponseRisesWithATimeConstantOf20Ms) {
  for (double fs : {1000.0, 16000.0, 48000.0}) {
    SCOPED_TRACE(fs);
    model::ModulationLowpass lowpass(fs, 2);
    // Compared exactly, so the class has to evaluate this same expression, not merely an
    // equivalent one.
    EXPECT_EQ(lowpass.pole(), std::exp(-1.0 / (0.02 * fs)));
    // Ten time constants: at 16000 Hz this is 3200 samples against a tau of 320.
    const size_t samples = size_t(0.2 * fs);
    std::vector<double> in(2 * samples), out(2 * samples);
    // Bands are interleaved, band k of sample n at k + n*bands. Band 1 gets a step of -3, so the
    // checks also show that the output scales with the input and that the bands do not mix.
    for (size_t n = 0; n < samples; ++n) in[2 * n] = 1, in[2 * n + 1] = -3;
    lowpass.process(in.data(), out.data(), samples);
    // y[n] = 1 - a^(n+1): after one time constant 1 - 1/e, after ten almost 1; monotonic.
    const size_t tau = size_t(0.02 * fs);
    // Index tau - 1, because the exponent is n + 1: at 1000 Hz tau is 20, and out at n = 19 holds
    // 1 - a^20 = 1 - exp(-1).
    EXPECT_NEAR(out[2 * (tau - 1)], 1 - std::exp(-1.0), 1e-12);
    EXPECT_NEAR(out[2 * (tau - 1) + 1], -3 * (1 - std::exp(-1.0)), 3e-12);
    EXPECT_NEAR(out[2 * (samples - 1)], 1 - std::exp(-10.0), 1e-12);
    // A strict comparison holds to the end: after ten time constants the rise per sample at 48000
    // Hz is still about 5e-8, far above rounding.
    for (size_t n = 1; n < samples; ++n) ASSERT_GT(out[2 * n], out[2 * (n - 1)]) << n;
  }
}

// The filter state has to carry over from call to call exactly, so that cutting the signal at
// arbitrary points changes no bit.
TEST(ModulationLowpass, BlocksGiveTheBitsOfOneCallAndMayRunInPlace) {
  const size_t bands = 5, samples = 3000;
  const std::vector<double> in = random_signal(bands * samples, 1);
  model::ModulationLowpass whole(22050, bands), split(22050, bands);
  std::vector<double> expected(in.size()), actual(in);  // actual is filtered in place
  whole.process(in.data(), expected.data(), samples);
  size_t at = 0;
  for (size_t n : random_pieces(samples, 2)) {
    split.process(&actual[at * bands], &actual[at * bands], n);
    at += n;
  }
  EXPECT_TRUE(same_bits(actual, expected));
  // After reset() the same object has to start again as if new; state left from the first pass
  // would alter the first samples. This pass also writes to a separate buffer instead of in place.
  split.reset();
  split.process(in.data(), actual.data(), samples);
  EXPECT_TRUE(same_bits(actual, expected));
}

// --- The modulation filterbank ---

TEST(ModulationFilterbank, DesignIsTheLowpassAndTheResonatorsBelowEachBandsLimit) {
  const double fs = 16000;
  // Limits min(1000, fc/4): 25, 100, 250 and 1000 Hz.
  const model::ModulationFilterbank bank(fs, {100, 400, 1000, 7000});
  // From 10 Hz up each centre is 5/3 of the one before: 10, 16.667, 27.778 and so on. The next
  // after 992.29 would be about 1654, past the 1000 Hz limit.
  const double centres[] = {2.5,    5,      10,     16.667, 27.778, 46.296,
                            77.160, 128.60, 214.33, 357.22, 595.37, 992.29};
  ASSERT_EQ(bank.filters(), std::size(centres));
  for (size_t m = 0; m < bank.filters(); ++m) {
    const model::ModulationFilter& f = bank.design()[m];
    SCOPED_TRACE(f.frequency_hz);
    EXPECT_NEAR(f.frequency_hz, centres[m], 0.005);
    // The lowpass lists its cutoff, the 5 and 10 Hz resonators are 5 Hz wide, and those above are
    // half their centre wide, so 16.667 Hz gives 8.333 Hz.
    EXPECT_EQ(f.bandwidth_hz, m == 0 ? 2.5 : m < 3 ? 5.0 : f.frequency_hz / 2);
    EXPECT_EQ(f.magnitude, m >= 3);
    // The lowpass uses 5.0, twice its cutoff: a pole at angle 0 is symmetric about 0 Hz, so its
    // full width runs from -2.5 to 2.5 Hz.
    const double radius = std::exp(-kPi * (m == 0 ? 5.0 : f.bandwidth_hz) / fs);
    EXPECT_NEAR(std::hypot(f.pole_re, f.pole_im), radius, 1e-15);
    EXPECT_NEAR(std::atan2(f.pole_im, f.pole_re), m == 0 ? 0 : 2 * kPi * f.frequency_hz / fs,
                1e-15);
  }
  // The number of centres up to each band's limit: 25 Hz admits 2.5, 5, 10 and 16.667, so 4, and
  // 100 Hz admits those up to 77.160, so 7.
  EXPECT_EQ(bank.filters_per_band(), (std::vector<size_t>{4, 7, 9, 12}));
  // A band's top filter can be the lowpass alone.
  EXPECT_EQ(model::ModulationFilterbank(fs, {12, 20}).filters_per_band(),
            (std::vector<size_t>{1, 2}));
}

// Each resonator's response: gain 1 at its centre, half power at centre +- bandwidth/2.
TEST(ModulationFilterbank, ResonatorsHaveUnitGainAtTheirCentreAndHalfPowerAtItsBandEdges) {
  for (double fs : {16000.0, 48000.0}) {
    const model::ModulationFilterbank bank(fs, {7000});
    // Starts at 1 because filter 0 is the lowpass, which has no lower band edge to test and is
    // checked after the loop.
    for (size_t m = 1; m < bank.filters(); ++m) {
      const model::ModulationFilter& f = bank.design()[m];
      SCOPED_TRACE(std::to_string(fs) + " Hz, filter at " + std::to_string(f.frequency_hz));
      auto response = [&](double hz) { return model::modulation_response(f, fs, hz); };
      const std::complex<double> centre = response(f.frequency_hz);
      // The complex value is checked, not just its size, so the filter must also leave the phase
      // at its centre unchanged.
      EXPECT_NEAR(centre.real(), 1, 1e-12);
      EXPECT_NEAR(centre.imag(), 0, 1e-12);
      const double low = half_power_hz(response, f.frequency_hz, -1, fs);
      const double high = half_power_hz(response, f.frequency_hz, 1, fs);
      // The tolerance is 1% of half the bandwidth, 0.025 Hz for a 5 Hz wide filter. A pole radius
      // of exp(-pi*bandwidth/fs) gives the half-power width of a sampled filter closely but not
      // exactly.
      EXPECT_NEAR(low, f.frequency_hz - f.bandwidth_hz / 2, 0.01 * f.bandwidth_hz / 2);
      EXPECT_NEAR(high, f.frequency_hz + f.bandwidth_hz / 2, 0.01 * f.bandwidth_hz / 2);
    }
    // The lowpass: unit gain at 0 Hz, half power at its cutoff.
    const model::ModulationFilter& lowpass = bank.design()[0];
    auto response = [&](double hz) { return model::modulation_response(lowpass, fs, hz); };
    EXPECT_NEAR(std::abs(response(0) - 1.0), 0, 1e-12);
    EXPECT_NEAR(half_power_hz(response, 0, 1, fs), 2.5, 0.025);
  }
}

// What process() filters is the response above: the impulse response's real part transforms to
// (H(w) + conj(H(-w))) / 2, and a magnitude output is gain * |pole|^n.
TEST(ModulationFilterbank, FilteringAnImpulseGivesTheDesignsResponse) {
  const double fs = 4000;
  model::ModulationFilterbank bank(fs, {1900});
  // Ten seconds at 4000 Hz. The slowest poles decay as exp(-pi*5*t), which is about exp(-157) at
  // the end, so cutting the response off there does not disturb the DFT.
  const size_t filters = bank.filters(), samples = 40000;
  std::vector<double> in(samples, 0.0), out(filters * samples);
  in[0] = 1;
  bank.process(in.data(), out.data(), samples);
  for (size_t m = 0; m < filters; ++m) {
    const model::ModulationFilter& f = bank.design()[m];
    SCOPED_TRACE(f.frequency_hz);
    if (f.magnitude) {
      const double radius = std::hypot(f.pole_re, f.pole_im);
      for (size_t n = 0; n < 200; ++n)
        ASSERT_NEAR(out[m + n * filters], f.gain * std::pow(radius, double(n)), 1e-13 * f.gain)
            << n;
      // A magnitude output is not linear in the input, so its DFT could not be compared with a
      // frequency response.
      continue;
    }
    for (double hz : {0.0, 1.0, 2.5, 5.0, 10.0, 40.0}) {
      std::complex<double> dft = 0;
      for (size_t n = 0; n < samples; ++n)
        dft += out[m + n * filters] * std::polar(1.0, -2 * kPi * hz * double(n) / fs);
      const std::complex<double> expected = (model::modulation_response(f, fs, hz) +
                                             std::conj(model::modulation_response(f, fs, -hz))) /
                                            2.0;
      EXPECT_NEAR(std::abs(dft - expected), 0, 1e-9) << hz;
    }
  }
}

TEST(ModulationFilterbank, BlocksGiveTheBitsOfOneCallAndMissingFiltersAreNaN) {
  const std::vector<double> centres = {150, 600, 2500, 6000};
  const size_t bands = centres.size(), samples = 2500;
  const std::vector<double> in = random_signal(bands * samples, 3);
  model::ModulationFilterbank whole(16000, centres), split(16000, centres);
  // One sample's output is a plane of bands times filters, with band k of filter m at k + m*bands.
  // Here that is 4 * 12 = 48 values.
  const size_t plane = bands * whole.filters();
  std::vector<double> expected(plane * samples), actual(plane * samples);
  whole.process(in.data(), expected.data(), samples);
  size_t at = 0;
  for (size_t n : random_pieces(samples, 4)) {
    split.process(&in[at * bands], &actual[at * plane], n);
    at += n;
  }
  // The outputs hold NaN where a band has no filter, and NaN is unequal to itself, so an ordinary
  // == on the values would fail even for identical results.
  EXPECT_TRUE(same_bits(actual, expected));
  split.reset();
  split.process(in.data(), actual.data(), samples);
  EXPECT_TRUE(same_bits(actual, expected));
  // One sample, number 17, stands for the whole signal. The first band's limit is 150/4 = 37.5 Hz,
  // which admits five filters, so NaN is expected from m = 5 on.
  for (size_t k = 0; k < bands; ++k)
    for (size_t m = 0; m < whole.filters(); ++m)
      EXPECT_EQ(std::isnan(expected[k + m * bands + 17 * plane]), m >= whole.filters_per_band()[k])
          << k << ", " << m;
}

// A tone at 4 kHz whose amplitude is modulated at fm, through the whole model: the band at the
// carrier's output, its mean removed after the onset, peaks in the resonator nearest fm. Each
// output's amplitude is compared: sqrt(2 * mean(Re y ^ 2)) or sqrt(mean(|y| ^ 2)).
TEST(ModulationFilterbank, ModulatedTonesPeakInTheFiltersOfTheirModulation) {
  const double fs = 16000;
  const size_t samples = size_t(2.5 * fs), settled = size_t(0.5 * fs);
  // One rate for each kind of output: 4 Hz falls to a filter that gives the real part, 32 Hz to
  // one that gives the magnitude.
  for (double fm : {4.0, 32.0}) {
    SCOPED_TRACE(fm);
    std::vector<double> tone(samples);
    for (size_t n = 0; n < samples; ++n) {
      const double t = double(n) / fs;
      tone[n] = 0.01 * (1 + 0.5 * std::sin(2 * kPi * fm * t)) * std::sin(2 * kPi * 4000 * t);
    }
    model::Chain chain(model::Design{fs, 100, 4000, 7000});
    const size_t bands = chain.bands();
    std::vector<double> envelope(bands * samples), rectified(bands * samples),
        adapted(bands * samples);
    chain.process(tone.data(), samples, envelope.data(), rectified.data(), adapted.data());
    // The search matches the centre exactly and has no end test. It relies on the design, whose
    // third value is 4000, having a band at precisely 4000 Hz.
    size_t band = 0;
    while (chain.analyzer().center_frequencies_hz()[band] != 4000) ++band;
    std::vector<double> x(samples - settled);
    double mean = 0;
    // The 5 Hz resonator is 5 Hz wide and still passes about a fifth of its peak power at 0 Hz, so
    // a constant level left in the signal could outweigh the modulation.
    for (size_t n = settled; n < samples; ++n) mean += adapted[band + n * bands];
    mean /= double(x.size());
    for (size_t n = settled; n < samples; ++n) x[n - settled] = adapted[band + n * bands] - mean;

    // A bank for the carrier's band alone, so x is its whole input and filter m of sample n lies
    // at m + n*filters.
    model::ModulationFilterbank bank(fs, {4000});
    const size_t filters = bank.filters();
    std::vector<double> out(filters * x.size());
    bank.process(x.data(), out.data(), x.size());
    // Both searches begin at 1, leaving out the lowpass, which has no centre to compare with fm.
    size_t best = 1, nearest = 1;
    std::vector<double> amplitude(filters);
    for (size_t m = 1; m < filters; ++m) {
      double power = 0;
      // Averages over the last second only. By then the filters' own onset has decayed to about
      // exp(-15.7), and both modulation rates complete whole cycles in that time.
      for (size_t n = x.size() / 2; n < x.size(); ++n)
        power += out[m + n * filters] * out[m + n * filters];
      power /= double(x.size() - x.size() / 2);
      // A rotating output's real part has a mean square of half its squared amplitude, hence the
      // factor 2; a magnitude is the amplitude already.
      amplitude[m] = std::sqrt(bank.design()[m].magnitude ? power : 2 * power);
      if (amplitude[m] > amplitude[best]) best = m;
      // Nearness is by ratio, as the centres are spaced by ratio. For 32 Hz, 27.778 is a factor of
      // 1.15 away and 46.296 a factor of 1.45.
      if (std::abs(std::log(bank.design()[m].frequency_hz / fm)) <
          std::abs(std::log(bank.design()[nearest].frequency_hz / fm)))
        nearest = m;
    }
    EXPECT_EQ(best, nearest);
    // Pins the expected filter itself, so the test cannot pass with both searches wrong in the
    // same way. Index 4 is the 27.778 Hz resonator.
    EXPECT_EQ(bank.design()[best].frequency_hz, fm == 4 ? 5.0 : bank.design()[4].frequency_hz);
  }
}

TEST(ModulationStage, RefusesBadParametersWithClearMessages) {
  const std::string fsample = "fsample must be positive and finite";
  const std::string centres = "band centres must be positive, ascending and below fsample/2";
  struct Case {
    double fs;
    std::vector<double> centres;
    std::string message;
  };
  // The edge cases show strict bounds: two equal centres are not ascending, and 8000 at a rate of
  // 16000 equals fsample/2 and is refused.
  const Case cases[] = {
      {0, {100}, fsample},
      {-1, {100}, fsample},
      {kNaN, {100}, fsample},
      {kInf, {100}, fsample},
      {16000, {}, "the filterbank needs at least one band"},
      {16000, {0, 100}, centres},
      {16000, {200, 100}, centres},
      {16000, {100, 100}, centres},
      {16000, {100, 8000}, centres},
      {16000, {kNaN}, centres},
      {16000, {-5}, centres},
  };
  for (const Case& c : cases) {
    try {
      model::ModulationFilterbank(c.fs, c.centres);
      // Reached when the constructor returns normally, which for these parameters is a failure.
      ADD_FAILURE() << "accepted " << c.fs;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // The lowpass takes a rate and a number of bands but no centres, so only the bad-rate cases
    // apply to it.
    if (c.message != fsample) continue;
    try {
      model::ModulationLowpass(c.fs, 3);
      ADD_FAILURE() << "accepted " << c.fs;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), fsample);
    }
  }
}

// --- The gammatone filterbank's responses ---

const model::Design kDesigns[] = {
    {16000, 100, 1000, 7000},
    {16000, 100, 1000, 7000, 1, 1},
    {16000, 100, 1000, 7000, 1, 8, 1.5},
    {48000, 80, 1000, 20000, 2, 4, 1},
    {16000, 100, 1000, 7000, 1, 40, 1},
};

// A unit cosine is two complex exponentials of size 1/2. A gain of 2 on the positive one gives a
// real part of amplitude 1, as long as the response at the negative frequency is negligible.
TEST(Responses, GainAtEachCentreIsTwoSoTheRealPartHasUnitGain) {
  for (const model::Design& d : kDesigns) {
    const model::Analyzer analyzer(d);
    const auto& fc = analyzer.center_frequencies_hz();
    // One row per band and one column per frequency. With the centres as the frequencies, the
    // diagonal holds each band's response at its own centre.
    std::vector<std::complex<double>> h(analyzer.bands() * fc.size());
    model::frequency_response(analyzer, d.fsample, fc.data(), fc.size(), h.data());
    for (size_t k = 0; k < analyzer.bands(); ++k)
      EXPECT_NEAR(std::abs(h[k * fc.size() + k] - 2.0), 0, 1e-12) << d.gamma_order << ", " << fc[k];
  }
}

// The response at DFT bins of a 16384-sample impulse response, whose tail lies below rounding.
TEST(Responses, FrequencyResponseIsTheDftOfTheImpulseResponse) {
  for (const model::Design& d : {kDesigns[0], kDesigns[2]}) {
    const model::Analyzer analyzer(d);
    const size_t length = 16384, bands = analyzer.bands();
    const std::vector<std::complex<double>> h = model::impulse_response(analyzer, length);
    std::vector<double> bins;
    // Takes every 397th bin below half the rate, 21 in all, each at an exact DFT frequency so that
    // the sum below needs no interpolation.
    for (size_t j = 0; j < length / 2; j += 397) bins.push_back(double(j) * d.fsample / length);
    std::vector<std::complex<double>> response(bands * bins.size());
    model::frequency_response(analyzer, d.fsample, bins.data(), bins.size(), response.data());
    double worst = 0;
    for (size_t k = 0; k < bands; ++k)
      for (size_t j = 0; j < bins.size(); ++j) {
        // Recovers the integer bin from its frequency; rounding absorbs any error from the trip
        // through Hz.
        const size_t bin = size_t(std::lround(bins[j] * length / d.fsample));
        std::complex<double> dft = 0;
        // The product bin*n is reduced modulo the length before it becomes an angle. That stays
        // within one turn, so the phase keeps its precision for large n.
        for (size_t n = 0; n < length; ++n)
          dft +=
              h[k * length + n] * std::polar(1.0, -2 * kPi * double((bin * n) % length) / length);
        worst = std::max(worst, std::abs(dft - response[k * bins.size() + j]));
      }
    EXPECT_LT(worst, 1e-9) << d.gamma_order;
  }
}

// The measures against closed forms of the one-pole cascade g / (1 - lambda*e^(-i*delta))^order:
// half power where cos(delta) = (1 + l^2 - (1 - l)^2 * 2^(1/order)) / (2l); group delay
// order*l/(1 - l) samples; |h[n+1] / h[n]| = l*(n + order)/(n + 1), so the peak is the first n
// at or past (l*order - 1) / (1 - l). The ERB against 24.7 * (4.37 f/1000 + 1) * factor: order 1
// gives exactly the design's ERB times fs*tanh(pi*b/fs) / (pi*b) (a = pi); above, the discrete
// circle widens the continuous gammatone's a*b by a relative x^2 * (1/24 + 1/(8*(2*order - 3))) to
// second order in x = 2*pi*b/fs, and the test allows twice that.
TEST(Responses, MeasuresAgreeWithClosedFormsAndThePublishedErb) {
  for (const model::Design& d : kDesigns) {
    const model::Analyzer analyzer(d);
    const std::vector<model::BandMeasures> measures = model::band_measures(analyzer, d.fsample);
    const double order = d.gamma_order, fs = d.fsample;
    double a = kPi;
    // Builds the ratio of a continuous gammatone's ERB to its decay parameter b: pi for order 1,
    // and pi * 1/2 * 3/4 * 5/6 = 0.982 for order 4.
    for (int i = 1; i < int(order); ++i) a *= (2.0 * i - 1) / (2.0 * i);
    for (size_t k = 0; k < analyzer.bands(); ++k) {
      const double fc = analyzer.center_frequencies_hz()[k];
      SCOPED_TRACE(std::to_string(order) + ", " + std::to_string(fc));
      const model::BandMeasures& m = measures[k];
      // The coefficient's size sets the decay and so every measure here except the centre, which
      // comes from its angle.
      const double l = std::hypot(analyzer.coef_re()[k], analyzer.coef_im()[k]);
      EXPECT_NEAR(m.center_hz, fc, 1e-9 * fc);
      const double delta =
          std::acos((1 + l * l - (1 - l) * (1 - l) * std::pow(2.0, 1 / order)) / (2 * l));
      // delta is the one-sided half-power angle in radians per sample, so it is doubled and then
      // turned into Hz by fs/(2*pi).
      EXPECT_NEAR(m.bandwidth_3db_hz, 2 * delta * fs / (2 * kPi), 1e-9 * m.bandwidth_3db_hz);
      EXPECT_NEAR(m.group_delay_s, order * l / (1 - l) / fs, 1e-9 * m.group_delay_s);
      // For l = 0.95 and order 4 this gives (3.8 - 1) / 0.05 = 56. For order 1 the quotient is -1,
      // and the clamp puts the peak at the first sample.
      const double peak = std::max(0.0, std::ceil((l * order - 1) / (1 - l)));
      // One sample of slack, because at an exact integer the two neighbouring samples are equally
      // large and rounding decides which is found first.
      EXPECT_NEAR(m.envelope_peak_s * fs, peak, 1.0);

      const double published = 24.7 * (4.37 * fc / 1000 + 1) * d.bandwidth_factor;
      // The design's ERB, 24.7 + f/9.26449, is the published one to within 2.3e-7.
      const double design_erb = d.bandwidth_factor * (24.7 + fc / 9.26449);
      EXPECT_NEAR(design_erb / published, 1, 2.5e-7);
      const double b = design_erb / a, x = 2 * kPi * b / fs;
      // Order 1 needs its own branch: the widening formula has 2*order - 3 in a denominator, which
      // would be negative there.
      if (order == 1) {
        EXPECT_NEAR(m.erb_hz / published,
                    design_erb / published * std::tanh(kPi * b / fs) / (kPi * b / fs), 1e-9);
      } else {
        const double widening = x * x * (1.0 / 24 + 1.0 / (8 * (2 * order - 3)));
        EXPECT_NEAR(m.erb_hz / published - 1, 0, 2 * widening + 2.5e-7);
        // The widening is positive, so the ERB may fall below the published value only by the
        // small difference between the two ERB formulas.
        EXPECT_GT(m.erb_hz / published - 1, -2.5e-7);
      }
    }
  }
  // A rate of 0 must be refused before it is used as a scale or a divisor.
  EXPECT_THROW(model::band_measures(model::Analyzer(kDesigns[0]), 0), std::invalid_argument);
}

// The group delay is the phase's slope: a central difference of the computed response.
TEST(Responses, GroupDelayIsTheSlopeOfThePhase) {
  const model::Analyzer analyzer(kDesigns[0]);
  const double fs = kDesigns[0].fsample;
  const std::vector<model::BandMeasures> measures = model::band_measures(analyzer, fs);
  for (size_t k = 0; k < analyzer.bands(); ++k) {
    const double fc = analyzer.center_frequencies_hz()[k], step = 1e-3;
    const double f[] = {fc - step, fc + step};
    std::vector<std::complex<double>> h(analyzer.bands() * 2);
    model::frequency_response(analyzer, fs, f, 2, h.data());
    // The angle of the ratio is the phase difference itself. Over 0.002 Hz it is tiny, so no
    // unwrapping is needed, which subtracting two separate angles could require.
    const double slope = std::arg(h[2 * k + 1] / h[2 * k]) / (2 * kPi * 2 * step);
    // Negated because a delay makes the phase fall as frequency rises.
    EXPECT_NEAR(-slope, measures[k].group_delay_s, 1e-6 * measures[k].group_delay_s) << fc;
  }
}

TEST(Responses, ImpulseResponseIsMorvaRunOnAUnitImpulse) {
  host::Plugin morva_new(PLUGIN_DIR "/Morva_new.mexa64"), morva_run(PLUGIN_DIR "/Morva_run.mexa64");
  // A design with order 8 and a bandwidth factor of 1.5, so the plugin has to honour both
  // arguments to match.
  const model::Design& d = kDesigns[2];
  const host::Array args[] = {host::scalar(d.fsample),         host::scalar(d.f_low),
                              host::scalar(d.f_base),          host::scalar(d.f_high),
                              host::scalar(d.bands_per_erb),   host::scalar(d.gamma_order),
                              host::scalar(d.bandwidth_factor)};
  // p holds bare pointers taken from args, which has to stay in scope until the call below has
  // returned.
  std::vector<const mxArray*> p;
  for (const host::Array& a : args) p.push_back(a.get());
  const host::Array structure = std::move(morva_new.call(1, p).values.at(0));
  const size_t length = 1000;
  std::vector<double> impulse(length, 0.0);
  impulse[0] = 1;
  const host::Array signal = host::row(impulse);
  const host::Array out =
      std::move(morva_run.call(1, {structure.get(), signal.get()}).values.at(0));
  const model::Analyzer analyzer(d);
  const std::vector<std::complex<double>> h = model::impulse_response(analyzer, length);
  const size_t bands = analyzer.bands();
  // Checked before the raw indexing below, which steps through the plugin's output by this number
  // of rows.
  ASSERT_EQ(mxGetM(out.get()), bands);
  for (size_t k = 0; k < bands; ++k)
    for (size_t n = 0; n < length; ++n) {
      // The layouts differ: h keeps each band's samples together, while the plugin's matrix is
      // column-major with one column per sample. The parts are copied to locals to give memcmp an
      // address.
      const double re = h[k * length + n].real(), im = h[k * length + n].imag();
      ASSERT_EQ(std::memcmp(&re, mxGetPr(out.get()) + k + n * bands, sizeof re), 0)
          << k << ", " << n;
      // Compares bits, not values, so even a zero of the other sign fails. The imaginary part is
      // read from its own array, separate from the real part.
      ASSERT_EQ(std::memcmp(&im, mxGetPi(out.get()) + k + n * bands, sizeof im), 0)
          << k << ", " << n;
    }
}

}  // namespace
