// Writes the case files from computations of its own, made from the documented algorithms and not
// from the plug-ins' code, and the texts and refusal tables every host's tests expect, written here
// once: `make_cases DIR` writes DIR/<file>.cases, `make_cases --check DIR` fails when a file there
// differs from what it would write. Inputs come from a fixed-seed generator, so the files are
// reproducible.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"

namespace {

using case_file::Case;
using case_file::Matrix;

struct Complex {
  double re, im;
};

// Four products, each rounded, then one subtraction and one addition.
Complex times(Complex a, Complex b) {
  const double rr = a.re * b.re, ii = a.im * b.im, ir = a.im * b.re, ri = a.re * b.im;
  return {rr - ii, ir + ri};
}

Matrix real_matrix(size_t m, size_t n, std::vector<double> re) {
  Matrix a;
  a.m = m;
  a.n = n;
  a.re = std::move(re);
  return a;
}

Matrix complex_matrix(size_t m, size_t n, std::vector<double> re, std::vector<double> im) {
  Matrix a = real_matrix(m, n, std::move(re));
  a.complex = true;
  a.im = std::move(im);
  return a;
}

// Values in [-scale, scale) from the top 53 bits of a fixed-seed generator.
std::vector<double> random_values(std::mt19937_64& bits, size_t count, double scale) {
  std::vector<double> v(count);
  for (double& x : v) x = (static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2.0 - 1.0) * scale;
  return v;
}

// --- rectlow: threshold rectification, then the 1 kHz one-pole lowpass started at the threshold.
Matrix rectlow_out(const Matrix& in, double fsample, double threshold) {
  const double f = static_cast<float>(fsample);
  const double tau = 0.00015915494309189535;
  const double product = f * tau;
  const double c = std::exp(-1.0 / product);
  const double g = 1.0 - c;
  const double t = static_cast<float>(threshold);
  std::vector<double> out;
  double y = t;
  for (double x : in.re) {
    const double m = t > x ? t : x;
    const double fed_back = y * c, fed_in = m * g;
    y = fed_back + fed_in;
    out.push_back(y);
  }
  return real_matrix(1, out.size(), out);
}

Case rectlow_case(const std::string& name, Matrix in, double fsample,
                  std::optional<double> threshold = std::nullopt) {
  Case c{name, {}, {}};
  const Matrix out = rectlow_out(in, fsample, threshold.value_or(0.0));
  c.values.emplace_back("IN", std::move(in));
  c.values.emplace_back("FSAMPLE", real_matrix(1, 1, {fsample}));
  if (threshold) c.values.emplace_back("THRESHOLD", real_matrix(1, 1, {*threshold}));
  c.values.emplace_back("OUT", out);
  return c;
}

// A case with the worked values a description prints of its first outputs: PRINTED, each
// within PRINTED_WITHIN of the output, for the suites that check a computation against them.
Case with_printed(Case c, std::vector<double> printed, std::vector<double> within) {
  const size_t count = printed.size();
  c.values.emplace_back("PRINTED", real_matrix(1, count, std::move(printed)));
  c.values.emplace_back("PRINTED_WITHIN", real_matrix(1, count, std::move(within)));
  return c;
}

std::vector<Case> rectlow_cases() {
  std::mt19937_64 bits(3101);
  std::vector<double> with_nan = random_values(bits, 12, 2.0);
  with_nan[5] = std::nan("");
  return {
      with_printed(rectlow_case("worked_values", real_matrix(1, 4, {1, 1, 1, -1}), 16000),
                   {0.3247680933, 0.5440618722, 0.6921360287, 0.4673523303},
                   {5e-11, 5e-11, 5e-11, 5e-11}),
      rectlow_case("column_threshold_tenth", real_matrix(9, 1, random_values(bits, 9, 1.0)), 44100,
                   0.1),
      rectlow_case("one_sample", real_matrix(1, 1, {0.75}), 8000),
      rectlow_case("rate_rounded_to_single", real_matrix(1, 300, random_values(bits, 300, 3.0)),
                   100000.1, -0.25),
      rectlow_case("rate_zero", real_matrix(1, 6, {-2, 0.5, -0.5, 3, 0, 1}), 0, -0.25),
      rectlow_case("nan_sample", real_matrix(12, 1, with_nan), 16000),
  };
}

// --- diagfill: T(i, j) = R[j - i] for i <= j, C[i - j] below the diagonal.
Matrix diagfill_t(const Matrix& c, const Matrix& r) {
  const size_t rows = c.m * c.n, cols = r.m * r.n;
  const std::vector<double> c_im = c.complex ? c.im : std::vector<double>(rows, 0.0);
  const std::vector<double> r_im = r.complex ? r.im : std::vector<double>(cols, 0.0);
  Matrix t = real_matrix(rows, cols, std::vector<double>(rows * cols));
  t.complex = c.complex || r.complex;
  if (t.complex) t.im.assign(rows * cols, 0.0);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows; ++i) {
      t.re[i + j * rows] = i <= j ? r.re[j - i] : c.re[i - j];
      if (t.complex) t.im[i + j * rows] = i <= j ? r_im[j - i] : c_im[i - j];
    }
  return t;
}

Case diagfill_case(const std::string& name, Matrix c, Matrix r) {
  Case k{name, {}, {}};
  const Matrix t = diagfill_t(c, r);
  k.values.emplace_back("C", std::move(c));
  k.values.emplace_back("R", std::move(r));
  k.values.emplace_back("T", t);
  return k;
}

std::vector<Case> diagfill_cases() {
  std::mt19937_64 bits(4101);
  const std::vector<double> c_re = random_values(bits, 5, 10.0),
                            c_im = random_values(bits, 5, 10.0);
  const std::vector<double> r_re = random_values(bits, 3, 10.0),
                            r_im = random_values(bits, 3, 10.0);
  return {
      diagfill_case("first_of_c_unread", real_matrix(1, 3, {9, 2, 3}),
                    real_matrix(1, 3, {1, 5, 6})),
      diagfill_case("tall", real_matrix(1, 4, {1, 2, 3, 4}), real_matrix(1, 2, {1, 7})),
      diagfill_case("wide", real_matrix(2, 1, {5, 2}), real_matrix(1, 4, {1, 7, 8, 9})),
      diagfill_case("matrix_in_storage_order", real_matrix(2, 2, {1, 2, 3, 4}),
                    real_matrix(1, 3, {-1, 0.5, 0.25})),
      diagfill_case("scalar_r", real_matrix(3, 1, {4, 5, 6}), real_matrix(1, 1, {-7})),
      diagfill_case("empty_c", real_matrix(0, 0, {}), real_matrix(1, 3, {1, 2, 3})),
      diagfill_case("real_c_complex_r", real_matrix(1, 2, {1, 2}),
                    complex_matrix(1, 2, {1, 3}, {1, 0})),
      diagfill_case("both_complex", complex_matrix(5, 1, c_re, c_im),
                    complex_matrix(1, 3, r_re, r_im)),
  };
}

// --- Morva_run: each band a cascade of `order` one-pole stages sharing the pole c, input scaled
// by g. The states are kept divided by c^(f+1) at block position f = n mod 128, so every stage is a
// running sum; the powers of c and g / c^(p+1) come from 128-row tables built by repeated products.
struct Band {
  Complex c;
  double g;
  std::vector<Complex> state;  // plain stage states, stage 0 first
};

void filter_block(Band& band, const double* x, size_t samples, std::vector<Complex>& out) {
  Complex power[128], norm[128];
  for (int p = 0; p < 128; ++p) {
    power[p] = p == 0 ? band.c : times(power[p - 1], band.c);
    const double m = power[p].re * power[p].re + power[p].im * power[p].im;
    norm[p] = {(power[p].re / m) * band.g, ((-power[p].im) / m) * band.g};
  }
  std::vector<Complex>& u = band.state;
  for (size_t n = 0; n < samples; ++n) {
    const size_t f = n % 128;
    const bool rebase = n > 0 && f == 0;
    for (size_t s = 0; s < u.size(); ++s) {
      if (rebase) u[s] = times(u[s], power[127]);
      if (s == 0) {
        const double in_re = x[n] * norm[f].re, in_im = x[n] * norm[f].im;
        u[0] = {in_re + u[0].re, in_im + u[0].im};
      } else {
        u[s] = {u[s].re + u[s - 1].re, u[s].im + u[s - 1].im};
      }
    }
    out.push_back(times(u.back(), power[f]));
  }
  if (samples > 0)
    for (Complex& v : u) v = times(v, power[(samples - 1) % 128]);
}

// COEF and NORM: one value per band; STATE: row k holds band k's stages; BLOCKS: the lengths of
// consecutive calls over SIGNAL, each continuing from the states the one before returned; OUT and
// FINAL: the bands x samples output and the states after the last block.
Case morva_case(const std::string& name, Matrix coef, std::vector<double> norm, Matrix state,
                std::vector<double> signal, std::vector<double> blocks) {
  const size_t bands = norm.size(), order = state.n, samples = signal.size();
  std::vector<Band> bank(bands);
  for (size_t k = 0; k < bands; ++k) {
    bank[k].c = {coef.re[k], coef.complex ? coef.im[k] : 0.0};
    bank[k].g = norm[k];
    for (size_t s = 0; s < order; ++s)
      bank[k].state.push_back(
          {state.re[k + s * bands], state.complex ? state.im[k + s * bands] : 0});
  }
  Matrix out = complex_matrix(bands, samples, std::vector<double>(bands * samples),
                              std::vector<double>(bands * samples));
  size_t start = 0;
  for (double length : blocks) {
    const size_t block = static_cast<size_t>(length);
    for (size_t k = 0; k < bands; ++k) {
      std::vector<Complex> band_out;
      filter_block(bank[k], signal.data() + start, block, band_out);
      for (size_t t = 0; t < block; ++t) {
        out.re[k + (start + t) * bands] = band_out[t].re;
        out.im[k + (start + t) * bands] = band_out[t].im;
      }
    }
    start += block;
  }
  Matrix final_state = complex_matrix(bands, order, std::vector<double>(bands * order),
                                      std::vector<double>(bands * order));
  for (size_t k = 0; k < bands; ++k)
    for (size_t s = 0; s < order; ++s) {
      final_state.re[k + s * bands] = bank[k].state[s].re;
      final_state.im[k + s * bands] = bank[k].state[s].im;
    }
  Case c{name, {}, {}};
  c.values.emplace_back("COEF", std::move(coef));
  c.values.emplace_back("NORM", real_matrix(1, bands, norm));
  c.values.emplace_back("STATE", std::move(state));
  c.values.emplace_back("SIGNAL", real_matrix(1, samples, signal));
  c.values.emplace_back("BLOCKS", real_matrix(1, blocks.size(), blocks));
  c.values.emplace_back("OUT", std::move(out));
  c.values.emplace_back("FINAL", std::move(final_state));
  return c;
}

std::vector<Case> morva_cases() {
  std::mt19937_64 bits(5101);
  const double r[] = {0.95, 0.9, 0.97}, theta[] = {0.3, 1.1, 0.0};
  std::vector<double> coef_re, coef_im;
  for (int k = 0; k < 3; ++k) {
    coef_re.push_back(r[k] * std::cos(theta[k]));
    coef_im.push_back(r[k] * std::sin(theta[k]));
  }
  const Matrix coef = complex_matrix(1, 3, coef_re, coef_im);
  const std::vector<double> norm = {0.125, 0.0625, 0.03};
  // Separate statements: the order in which arguments of one call are evaluated is unspecified.
  const std::vector<double> state_re = random_values(bits, 12, 0.01);
  const std::vector<double> state_im = random_values(bits, 12, 0.01);
  const Matrix state = complex_matrix(3, 4, state_re, state_im);
  const std::vector<double> signal = random_values(bits, 300, 1.0);
  const std::vector<double> short_signal = random_values(bits, 20, 1.0);
  const std::vector<double> empty_re = random_values(bits, 6, 1.0);
  const std::vector<double> empty_im = random_values(bits, 6, 1.0);
  std::vector<double> impulse(129, 0.0);
  impulse[0] = 1.0;
  return {
      morva_case("three_bands_one_call", coef, norm, state, signal, {300}),
      morva_case("three_bands_whole_blocks", coef, norm, state, signal, {128, 172}),
      morva_case("three_bands_uneven_blocks", coef, norm, state, signal, {100, 1, 199}),
      morva_case("impulse_order_one", complex_matrix(1, 1, {0.6}, {-0.7}), {2.0},
                 complex_matrix(1, 1, {0}, {0}), impulse, {129}),
      morva_case("real_pole_real_states", real_matrix(1, 1, {0.9}), {0.5},
                 real_matrix(1, 2, {0.25, -0.125}), short_signal, {20}),
      morva_case("empty_signal", complex_matrix(1, 2, {0.5, 0.8}, {0.5, -0.1}), {1.0, 0.5},
                 complex_matrix(2, 3, empty_re, empty_im), {}, {0}),
  };
}

// --- adapt: five divisive loops in single precision, every operation rounded by itself, then the
// offset, the scale and the optional one-pole lowpass. Coefficients partly in double precision.
constexpr float kAdaptFloor = 1e-5f;

// exp(-1 / p) taken in double precision and kept in single.
float single_decay(float p) { return static_cast<float>(std::exp(-1.0 / static_cast<double>(p))); }

Matrix adapt_out(const Matrix& in, double fsample, std::optional<double> cutoff,
                 const std::vector<double>& taus_ms) {
  const float fs = static_cast<float>(fsample);
  const float lp_cutoff = cutoff ? static_cast<float>(*cutoff) : 7.957747f;
  const bool lowpass = lp_cutoff != 0.0f;
  const float default_taus[5] = {0.005f, 0.05f, 0.129f, 0.253f, 0.5f};
  float decay[5], weight[5], minimum[5], state[5];
  float offset = kAdaptFloor;
  double below = kAdaptFloor;
  for (int k = 0; k < 5; ++k) {
    const float tau = taus_ms.empty() ? default_taus[k] : static_cast<float>(taus_ms[k] / 1000.0);
    const float product = fs * tau;
    decay[k] = single_decay(product);
    weight[k] = 1.0f - decay[k];
    minimum[k] = static_cast<float>(std::sqrt(below));
    below = minimum[k];
    offset = std::sqrt(offset);
    state[k] = minimum[k];
  }
  const float scale = static_cast<float>(100.0 / (1.0 - static_cast<double>(offset)));
  float lp_decay = 0.0f, lp_weight = 0.0f, lp_state = 0.0f;
  if (lowpass) {
    const float tau =
        static_cast<float>(0.5 / (static_cast<double>(lp_cutoff) * 3.141592653589793));
    const float product = tau * fs;
    lp_decay = single_decay(product);
    lp_weight = 1.0f - lp_decay;
  }
  std::vector<double> out;
  for (const double sample : in.re) {
    float x = static_cast<float>(sample);
    if (!(x > kAdaptFloor)) x = kAdaptFloor;
    for (int k = 0; k < 5; ++k) {
      const float q = x / state[k];
      const float kept = state[k] * decay[k], taken = q * weight[k];
      const float s = kept + taken;
      state[k] = minimum[k] > s ? minimum[k] : s;
      x = q;
    }
    const float shifted = x - offset;
    float y = shifted * scale;
    if (lowpass) {
      const float fresh = y * lp_weight, held = lp_decay * lp_state;
      y = fresh + held;
      lp_state = y;
    }
    out.push_back(y);
  }
  return real_matrix(1, out.size(), out);
}

// TAUS, when given, holds TAU1 to TAU5 in milliseconds.
Case adapt_case(const std::string& name, Matrix in, double fsample,
                std::optional<double> cutoff = std::nullopt, std::vector<double> taus_ms = {}) {
  Case c{name, {}, {}};
  const Matrix out = adapt_out(in, fsample, cutoff, taus_ms);
  c.values.emplace_back("IN", std::move(in));
  c.values.emplace_back("FSAMPLE", real_matrix(1, 1, {fsample}));
  if (cutoff) c.values.emplace_back("LP_CUTOFF", real_matrix(1, 1, {*cutoff}));
  if (!taus_ms.empty()) c.values.emplace_back("TAUS", real_matrix(1, 5, taus_ms));
  c.values.emplace_back("OUT", out);
  return c;
}

std::vector<Case> adapt_cases() {
  std::mt19937_64 bits(6101);
  std::vector<double> bursts(2000);
  const std::vector<double> noise = random_values(bits, bursts.size(), 1.0);
  for (size_t i = 0; i < bursts.size(); ++i) bursts[i] = (i % 500 < 250 ? 1.0 : 0.01) * noise[i];
  const std::vector<double> column = random_values(bits, 40, 2.0);
  const std::vector<double> mixed = random_values(bits, 60, 5.0);
  const double nan = std::nan("");
  return {
      with_printed(
          adapt_case("defaults_onset", real_matrix(1, 50, std::vector<double>(50, 1.0)), 48000),
          {24043.2754}, {5e-5}),
      with_printed(adapt_case("onset_lowpass_off", real_matrix(1, 3, {1, 1, 1}), 48000, 0.0),
                   {23093790, -229.352}, {0, 5e-4}),
      adapt_case("bursts_defaults", real_matrix(1, bursts.size(), bursts), 48000),
      adapt_case("column_lowpass_off", real_matrix(40, 1, column), 16000, 0.0),
      adapt_case("every_parameter_rounded", real_matrix(1, 60, mixed), 44100.3, 123.4,
                 {0.3, 10, 77.7, 1000, 3}),
      adapt_case("one_sample", real_matrix(1, 1, {2.5}), 8000),
      adapt_case("floor_nan_and_negative",
                 real_matrix(1, 8, {0, -1, nan, 1e-5, 5e-6, 1.00000001e-5, 0.5, nan}), 22050),
      adapt_case("nan_cutoff", real_matrix(1, 4, {1, 0.5, 2, 0}), 16000, nan),
      adapt_case("rate_zero", real_matrix(1, 5, {1, 2, 0.5, 0, 3}), 0, 5.0),
  };
}

// --- modulation: per row of IN, the modulation lowpass y = a*y + (1 - a)*x, a = exp(-1/(0.02*fs));
// or with CENTRES the filterbank: filters at centre 0 (bandwidth 5 Hz), 5 and 10 Hz (5 Hz), then
// every 5/3 of the last (centre/2) up to min(1000, centre of the band/4), each
// y = pole*y + (1 - r)*x with pole r*e^(i*theta), r = exp(-pi*bw/fs), theta = 2*pi*centre/fs;
// Re y up to 10 Hz, |y| above, NaN for a filter the band lacks. Band k's filter m in row k +
// m*bands.
Matrix modulation_lowpass(const Matrix& in, double fs) {
  const double a = std::exp(-1.0 / (0.02 * fs)), g = 1.0 - a;
  Matrix out = real_matrix(in.m, in.n, std::vector<double>(in.m * in.n));
  for (size_t k = 0; k < in.m; ++k) {
    double y = 0;
    for (size_t n = 0; n < in.n; ++n) out.re[k + n * in.m] = y = a * y + g * in.re[k + n * in.m];
  }
  return out;
}

Matrix modulation_bank(const Matrix& in, double fs, const std::vector<double>& centres) {
  const double pi = 3.14159265358979323846;
  struct Filter {
    double centre, bandwidth;
  };
  std::vector<Filter> filters = {{0, 5}};
  const double top = std::fmin(1000.0, centres.back() / 4);
  for (double c = 5; c <= top; c = c < 10 ? 10 : c * 5.0 / 3.0)
    filters.push_back({c, c <= 10 ? 5.0 : c / 2});
  const size_t bands = in.m, rows = bands * filters.size();
  Matrix out = real_matrix(rows, in.n, std::vector<double>(rows * in.n));
  for (size_t m = 0; m < filters.size(); ++m) {
    const double r = std::exp(-pi * filters[m].bandwidth / fs);
    const double theta = 2.0 * pi * filters[m].centre / fs;
    const Complex pole{r * std::cos(theta), r * std::sin(theta)};
    for (size_t k = 0; k < bands; ++k) {
      const bool present = m == 0 || filters[m].centre <= std::fmin(1000.0, centres[k] / 4);
      Complex y{0, 0};
      for (size_t n = 0; n < in.n; ++n) {
        const Complex p = times(pole, y);
        y = {p.re + (1.0 - r) * in.re[k + n * bands], p.im};
        const double v = filters[m].centre > 10 ? std::sqrt(y.re * y.re + y.im * y.im) : y.re;
        out.re[k + m * bands + n * rows] = present ? v : std::nan("");
      }
    }
  }
  return out;
}

std::vector<Case> modulation_cases() {
  std::mt19937_64 bits(6101);
  const std::vector<double> centres = {150, 700, 2500, 6000};
  Case both{"lowpass_and_bank", {}, {}};
  const Matrix in = real_matrix(4, 300, random_values(bits, 1200, 40.0));
  both.values.emplace_back("IN", in);
  both.values.emplace_back("FSAMPLE", real_matrix(1, 1, {16000}));
  both.values.emplace_back("CENTRES", real_matrix(1, 4, centres));
  both.values.emplace_back("LOWPASS", modulation_lowpass(in, 16000));
  both.values.emplace_back("BANK", modulation_bank(in, 16000, centres));
  return {both};
}

// --- What the plug-ins say: usage texts and messages, exactly, each in the case `messages`.
Case messages(std::vector<std::pair<std::string, std::string>> texts) {
  Case c{"messages", {}, {}};
  c.texts = std::move(texts);
  return c;
}

std::string lines(const std::vector<std::string>& text_lines) {
  std::string text;
  for (const std::string& line : text_lines) text += line + "\n";
  return text;
}

Case rectlow_messages() {
  return messages({
      {"USAGE", lines({"", " Usage: OUT = RECTLOW(IN, FSAMPLE, [THRESHOLD])", "",
                       " calculate rectlow model for sample in inputbuffer:",
                       " 1) halfway-rectification", " 2) 1kHz  first order lowpass filter", "",
                       " Only the real values are used for calculation, the imaginary parts are",
                       " discarded.", "", " Parameters:", "   OUT:         output data array",
                       "   IN:          input data array", "   FSAMPLE:     sampling frequency",
                       "   [THRESHOLD:  threshold for halfway-rectification; default = 0.0]", "",
                       " last change: Jul 2003"})},
      {"BAD_INPUT", "RECTLOW requires that IN be a N x 1 real vector."},
  });
}

Case adapt_messages() {
  return messages({
      {"USAGE",
       lines({"",
              " Usage: OUT = ADAPT(IN, FSAMPLE, [LP_CUTOFF],[TAU1],[TAU2],[TAU3],[TAU4],[TAU5])",
              "", " Feedback loops to simulate effects of adaptation.", "",
              " Parameters:", "   OUT:         output data array",
              "   IN:          input data array", "   FSAMPLE:     sampling frequency",
              "   [LP_CUTOFF]: cut-off frequency of output (brain) lowpass filter",
              "                (default = 7.96Hz (-> time constant = 20ms), set = 0 to shortcut "
              "LP-filter)]",
              "   [TAUN]:      time constant for loop N in ms",
              "                (default values = 5, 50, 129, 253, 500) ", "", ""})},
      {"BAD_INPUT", "ADAPT requires that IN be a N x 1 real vector."},
  });
}

Case diagfill_messages() {
  return messages({
      {"MORE_THAN_TWO_ARGUMENTS", "More than 2 input arguments."},
      {"NO_ARGUMENT", "1 or 2 input arguments required."},
      {"ONE_ARGUMENT", "1 input argument: not implemented (yet), use toeplitz."},
      {"TOO_MANY_RESULTS", "Too many output arguments."},
      {"NOT_FULL_DOUBLE", "diagfill: C and R must be full double arrays."},
      {"TOO_LONG", "diagfill: C and R must each have at most 2147483647 elements."},
  });
}

// Both synthesizer plug-ins' texts, in one file.
Case morva_synth_messages() {
  return messages({
      {"NEW_USAGE",
       "Morva_synth_new: needs 1 or 2 input arguments:\n"
       "       SYNTH = Morva_synth_new(ANALYZER, [DELAY])"},
      {"NEW_ONE_RESULT", "Morva_synth_new: returns one result"},
      {"NEW_NOT_ANALYZER",
       "Morva_synth_new: ANALYZER must be a Morva structure\n"
       "       as Morva_new makes it"},
      {"NEW_NOT_SCALAR_DELAY", "Morva_synth_new: DELAY must be a real, full, double scalar"},
      {"NEW_BAD_DELAY", "Morva_synth_new: DELAY*fs must be from 0 to 1048576 samples"},
      {"NEW_TOO_MANY_BANDS", "Morva_synth_new: the analyzer has more than 2000 bands"},
      {"NEW_UNSTABLE_BAND", "Morva_synth_new: a band's pole is not inside the unit circle"},
      {"RUN_NEEDS_TWO_ARGUMENTS", "Morva_synth_run: needs 2 input arguments"},
      {"RUN_ONE_OR_TWO_RESULTS", "Morva_synth_run: returns one or two results"},
      {"RUN_NOT_SYNTH",
       "Morva_synth_run: 1st argument must be a Morva_synth structure\n"
       "       as Morva_synth_new makes it"},
      {"RUN_BAD_BANDS",
       "Morva_synth_run: 2nd argument must be a full double matrix\n"
       "       of one row per band"},
  });
}

Case modulation_messages() {
  return messages({
      {"USAGE",
       "modulation: needs 2 or 3 input arguments:\n"
       "       OUT = modulation(IN, FSAMPLE, [CENTER_FREQUENCIES_HZ])"},
      {"ONE_RESULT", "modulation: returns one result"},
      {"BAD_IN", "modulation: IN must be a real, full, double matrix, a row per band"},
      {"BAD_FSAMPLE", "modulation: FSAMPLE must be a real, full, double scalar"},
      {"BAD_CENTRES",
       "modulation: CENTER_FREQUENCIES_HZ must be a real, full, double vector\n"
       "       with one value per row of IN"},
      {"FSAMPLE_VALUE", "modulation: fsample must be positive and finite"},
      {"NO_BANDS", "modulation: the filterbank needs at least one band"},
      {"CENTRE_VALUES", "modulation: band centres must be positive, ascending and below fsample/2"},
      {"TOO_LONG", "modulation: IN must have at most 2147483647 rows and columns"},
      {"TOO_MANY_ROWS", "modulation: the output would have more than 2147483647 rows"},
  });
}

Case morva_run_messages() {
  auto invalid = [](const std::string& what) {
    return "Morva_run: 1st argument must be a Morva\n       structure, and must contain " + what;
  };
  return messages({
      {"NEEDS_TWO_ARGUMENTS", "Morva_run: needs 2 input arguments"},
      {"ONE_OR_TWO_RESULTS", "Morva_run: returns one or two parameters"},
      {"BAD_SIGNAL", "Morva_run: 2nd argument must be a real vector"},
      {"SIGNAL_TOO_LONG", "Morva_run: 2nd argument must have at most 2147483647 samples"},
      {"NOT_ANALYZER", "Morva_run: 1st argument must be a Morva structure"},
      {"NOT_SINGLE_ANALYZER", "Morva_run: 1st argument must be a single Morva structure"},
      {"BAD_CENTER_FREQUENCIES", invalid("a real column vector\n"
                                         "       field named `center_frequencies_hz'.  Use the\n"
                                         "       Morva_new function to construct a valid\n"
                                         "       Morva structure")},
      {"BAD_FILTERS", invalid("a structure field named\n"
                              "       `filters', containing the filter specifications.  Use\n"
                              "       the Morva_new function to construct a valid\n"
                              "       Morva structure")},
      {"BAD_FILTER_SPECIFICATION", invalid("a structure field named\n"
                                           "       `filters', containing valid filter "
                                           "specifications.\n"
                                           "       Use the Morva_new function to construct a\n"
                                           "       valid Morva structure")},
      {"TABLES_OUT_OF_MEMORY", "Morva_run: out of memory for the filter tables"},
  });
}

Case morva_chain_messages() {
  return messages({
      {"NEEDS_TWO_ARGUMENTS", "Morva_chain: needs 2 input arguments"},
      {"ONE_OR_TWO_RESULTS", "Morva_chain: returns one or two results"},
      {"BAD_SIGNAL", "Morva_chain: SIGNAL must be a real double row"},
      {"SIGNAL_TOO_LONG", "Morva_chain: SIGNAL must have at most 2147483647 samples"},
      {"BAD_ANALYZER",
       "Morva_chain: ANALYZER must be a single structure made by Morva_new,\n"
       "       or the STATE an earlier call returned"},
      {"BAD_SAMPLING_RATE", "Morva_chain: the analyzer's fs must be positive and finite"},
      {"BAD_STATES",
       "Morva_chain: STATE's rectlow_state and modulation_state must be real\n"
       "       1 x bands rows and its adapt_state a real 6 x bands matrix"},
      {"BAND_CANNOT_RUN",
       "Morva_chain: a band cannot be run: its pole is not finite or below 0.0628\n"
       "       in magnitude, or its normalization factor is not finite and above 0"},
      {"OUT_OF_MEMORY", "Morva_chain: out of memory"},
  });
}

// Morva_new's arguments in the order of the call form.
const char* const kDesignArguments[] = {"FSAMPLE",       "F_LOW",       "F_BASE",          "F_HIGH",
                                        "BANDS_PER_ERB", "GAMMA_ORDER", "BANDWIDTH_FACTOR"};

Case morva_new_messages() {
  std::vector<std::pair<std::string, std::string>> texts = {
      {"USAGE",
       "Morva_new: needs 4 to 7 input arguments:\n"
       "       ANALYZER = Morva_new(FSAMPLE, F_LOW, F_BASE, F_HIGH,\n"
       "                  [BANDS_PER_ERB], [GAMMA_ORDER], [BANDWIDTH_FACTOR])"},
      {"ONE_RESULT", "Morva_new: returns one result"},
  };
  for (const char* name : kDesignArguments)
    texts.emplace_back(std::string("NOT_SCALAR_") + name,
                       std::string("Morva_new: ") + name + " must be a real, full, double scalar");
  const std::vector<std::pair<std::string, std::string>> values = {
      {"BAD_SAMPLING_RATE", "Morva_new: FSAMPLE must be positive and finite"},
      {"BAD_FREQUENCIES",
       "Morva_new: the frequencies must satisfy\n"
       "       0 < F_LOW <= F_BASE <= F_HIGH < FSAMPLE/2"},
      {"BAD_DENSITY", "Morva_new: BANDS_PER_ERB must be greater than 0 and at most 1000"},
      {"BAD_ORDER", "Morva_new: GAMMA_ORDER must be a whole number from 1 to 40"},
      {"BAD_BANDWIDTH_FACTOR", "Morva_new: BANDWIDTH_FACTOR must be positive and finite"},
      {"TOO_MANY_BANDS",
       "Morva_new: the range holds more than 100000 bands;\n"
       "       lower BANDS_PER_ERB or narrow [F_LOW, F_HIGH]"},
      {"NOT_FINITE",
       "Morva_new: F_HIGH is too large: 2*pi*F_HIGH overflows,\n"
       "       so a band's coefficient is not finite"},
      {"NO_GAIN",
       "Morva_new: BANDWIDTH_FACTOR is too small for FSAMPLE and GAMMA_ORDER:\n"
       "       a band's normalization factor is 0"},
      {"POLE_TOO_SMALL",
       "Morva_new: BANDWIDTH_FACTOR is too large for FSAMPLE:\n"
       "       a band's pole is below 0.0628 in magnitude"},
  };
  texts.insert(texts.end(), values.begin(), values.end());
  return messages(texts);
}

// Designs Morva_new refuses, one case per message label, "refused_<LABEL>", each entry the
// arguments of one call (those left out take their defaults): every host's suites and the
// library's map the label to their own message. Those Morva_run could not run are refused too; the
// lowest band that cannot run decides.
std::vector<Case> refused_designs() {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity(),
               big = std::numeric_limits<double>::max();
  const std::vector<double> valid = {16000, 100, 1000, 4000, 1, 4, 1};
  auto with = [&](size_t i, double v) {
    std::vector<double> values = valid;
    values[i] = v;
    return values;
  };
  const std::vector<
      std::pair<std::string, std::vector<std::pair<std::string, std::vector<double>>>>>
      tables = {
          {"BAD_SAMPLING_RATE",
           {{"fs_zero", with(0, 0)},
            {"fs_negative", with(0, -16000)},
            {"fs_nan", with(0, nan)},
            {"fs_inf", with(0, inf)},
            {"first_failing_check_wins", {nan, nan, 1000, 4000, 0, 0, 0}}}},
          {"BAD_FREQUENCIES",
           {{"f_low_zero", with(1, 0)},
            {"f_low_nan", with(1, nan)},
            {"f_low_above_f_base", with(1, 1001)},
            {"f_base_nan", with(2, nan)},
            {"f_base_above_f_high", with(2, 4001)},
            {"f_high_at_half_fs", with(3, 8000)},
            {"f_high_inf", with(3, inf)},
            {"f_high_nan", with(3, nan)}}},
          {"BAD_DENSITY",
           {{"zero", with(4, 0)},
            {"negative", with(4, -1)},
            {"above_1000", with(4, 1000.5)},
            {"nan", with(4, nan)},
            {"inf", with(4, inf)}}},
          {"BAD_ORDER",
           {{"zero", with(5, 0)},
            {"order_41", with(5, 41)},
            {"fractional", with(5, 4.5)},
            {"nan", with(5, nan)},
            {"inf", with(5, inf)}}},
          {"BAD_BANDWIDTH_FACTOR",
           {{"zero", with(6, 0)},
            {"negative", with(6, -1)},
            {"nan", with(6, nan)},
            {"inf", with(6, inf)}}},
          {"TOO_MANY_BANDS", {{"range_of_a_billion_hz", {1e9, 20, 1000, 4.9e8, 1000, 4, 1}}}},
          {"NOT_FINITE", {{"two_pi_f_overflows", {big, big / 4, big / 4, big / 4}}}},
          {"NO_GAIN",
           {{"fs_realmax_lowest_band_decides", {big, 100, 1000, big / 4}},
            {"fs_1e300_poles_round_to_1", with(0, 1e300)},
            {"factor_1e-300_poles_round_to_1", with(6, 1e-300)},
            {"order_40_factor_1e-8_underflows", {16000, 100, 1000, 4000, 1, 40, 1e-8}}}},
          {"POLE_TOO_SMALL",
           {{"factor_50_at_16_khz", {16000, 100, 1000, 7000, 1, 4, 50}},
            {"factor_1e300", with(6, 1e300)},
            {"fs_far_below_the_narrowest_erb", {1e-300, 1e-302, 1e-302, 1e-302}}}},
      };
  std::vector<Case> cases;
  for (const auto& [label, calls] : tables) {
    Case c{"refused_" + label, {}, {}};
    for (const auto& [name, arguments] : calls)
      c.values.emplace_back(name, real_matrix(1, arguments.size(), arguments));
    cases.push_back(c);
  }
  return cases;
}

// --- Refusal tables: arrays an argument must refuse, one entry each.
Matrix of_kind(const std::string& kind, size_t m, size_t n, std::vector<double> re,
               std::vector<double> im = {}) {
  Matrix a = im.empty() ? real_matrix(m, n, std::move(re))
                        : complex_matrix(m, n, std::move(re), std::move(im));
  a.kind = kind;
  return a;
}

Case table(const std::string& name, std::vector<std::pair<std::string, Matrix>> arrays) {
  Case c{name, std::move(arrays), {}};
  return c;
}

std::vector<Case> refusal_tables() {
  return {
      // A signal vector is a real, full, double row, column or 1 x 1 value.
      table("non_signal_vectors",
            {
                {"single_row", of_kind("single", 1, 3, {1, 2, 3})},
                {"int16_row", of_kind("int16", 1, 3, {1, 2, 3})},
                {"int8_column", of_kind("int8", 3, 1, {1, 2, 3})},
                {"uint64_column", of_kind("uint64", 3, 1, {1, 2, 3})},
                {"logical_row", of_kind("logical", 1, 2, {1, 0})},
                {"char_row", of_kind("char", 1, 3, {'a', 'b', 'c'})},
                {"complex_row", complex_matrix(1, 2, {1, 3}, {2, 0})},
                {"complex_zero_imaginary_parts", complex_matrix(1, 3, {1, 2, 3}, {0, 0, 0})},
                {"sparse_column", of_kind("sparse", 3, 1, {1, 0, 2})},
                {"sparse_row", of_kind("sparse", 1, 3, {1, 0, 2})},
                {"sparse_scalar", of_kind("sparse", 1, 1, {5})},
                {"cell_row", of_kind("cell", 1, 3, {1, 2, 3})},
                {"struct_scalar", of_kind("struct", 1, 1, {1})},
                {"empty_0x0", real_matrix(0, 0, {})},
                {"empty_1x0", real_matrix(1, 0, {})},
                {"empty_0x1", real_matrix(0, 1, {})},
                {"matrix_2x3", real_matrix(2, 3, {1, 2, 3, 4, 5, 6})},
            }),
      // diagfill's C and R: anything but a full double array, real or complex.
      table("not_full_double",
            {
                {"single_row", of_kind("single", 1, 3, {1, 2, 3})},
                {"single_complex", of_kind("single", 1, 2, {1, 2}, {3, 4})},
                {"int8_row", of_kind("int8", 1, 3, {1, 2, 3})},
                {"int16_column", of_kind("int16", 3, 1, {1, 2, 3})},
                {"uint64_scalar", of_kind("uint64", 1, 1, {4})},
                {"logical_row", of_kind("logical", 1, 2, {1, 0})},
                {"char_row", of_kind("char", 1, 4, {'a', 'b', 'c', 'd'})},
                {"sparse_matrix", of_kind("sparse", 2, 2, {1, 0, 0, 2})},
                {"sparse_row", of_kind("sparse", 1, 3, {1, 0, 2})},
                {"sparse_empty", of_kind("sparse", 0, 0, {})},
                {"cell_row", of_kind("cell", 1, 2, {1, 2})},
                {"struct_scalar", of_kind("struct", 1, 1, {1})},
                {"struct_empty", of_kind("struct", 0, 0, {})},
            }),
      // Morva_new's arguments: anything but a real, full, double 1 x 1 value.
      table("not_real_double_scalars",
            {
                {"complex_zero_imaginary_part", complex_matrix(1, 1, {16000}, {0})},
                {"complex", complex_matrix(1, 1, {16000}, {1})},
                {"sparse", of_kind("sparse", 1, 1, {16000})},
                {"single", of_kind("single", 1, 1, {16000})},
                {"int16", of_kind("int16", 1, 1, {4})},
                {"int32", of_kind("int32", 1, 1, {4})},
                {"logical", of_kind("logical", 1, 1, {1})},
                {"row", real_matrix(1, 2, {1, 2})},
                {"empty", real_matrix(0, 0, {})},
                {"char", of_kind("char", 1, 1, {'a'})},
                {"struct", of_kind("struct", 1, 1, {1})},
                {"cell", of_kind("cell", 1, 1, {1})},
            }),
  };
}

struct File {
  const char* name;
  std::vector<std::string> header;
  std::vector<Case> cases;
};

std::vector<Case> with(std::vector<Case> cases, Case more) {
  cases.push_back(std::move(more));
  return cases;
}

std::vector<File> files() {
  const std::string how = "Written by make_cases from its own computation; do not edit by hand.";
  return {
      {"rectlow",
       {"rectlow: OUT = rectlow(IN, FSAMPLE[, THRESHOLD]); its messages.", how},
       with(rectlow_cases(), rectlow_messages())},
      {"diagfill",
       {"diagfill: T = diagfill(C, R); its messages.", how},
       with(diagfill_cases(), diagfill_messages())},
      {"Morva_run",
       {"Morva_run: bands with pole COEF, factor NORM and stage states STATE (row per band), run",
        "over SIGNAL in calls of BLOCKS samples carrying the structure; OUT and FINAL states;",
        "its messages.", how},
       with(morva_cases(), morva_run_messages())},
      {"adapt",
       {"adapt: OUT = adapt(IN, FSAMPLE[, LP_CUTOFF[, TAU1..TAU5]]), TAUS holding TAU1..TAU5;",
        "its messages.", how},
       with(adapt_cases(), adapt_messages())},
      {"Morva_new",
       {"Morva_new: the designs it refuses, refused_LABEL for each message LABEL; its messages.",
        how},
       with(refused_designs(), morva_new_messages())},
      {"Morva_chain", {"Morva_chain: its messages.", how}, {morva_chain_messages()}},
      {"Morva_synth",
       {"Morva_synth_new and Morva_synth_run: their messages.", how},
       {morva_synth_messages()}},
      {"modulation",
       {"modulation: LOWPASS = modulation(IN, FSAMPLE), BANK = modulation(IN, FSAMPLE, CENTRES);",
        "its messages.", how},
       with(modulation_cases(), modulation_messages())},
      {"refusals",
       {"Arrays an argument must refuse, one table a case: signal vectors (rectlow, adapt),",
        "full double arrays (diagfill), real double scalars (Morva_new).", how},
       refusal_tables()},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: make_cases [--check] DIR\n");
    return 2;
  }
  const std::string dir = argv[argc - 1];
  int differing = 0;
  for (const File& file : files()) {
    const std::string path = dir + "/" + file.name + ".cases";
    const std::string text = case_file::format_cases(file.header, file.cases);
    if (check) {
      std::ifstream in(path);
      std::stringstream on_disk;
      on_disk << in.rdbuf();
      if (on_disk.str() != text) {
        std::fprintf(stderr, "%s differs from what make_cases writes\n", path.c_str());
        ++differing;
      }
    } else {
      std::ofstream out(path);
      out << text;
      out.close();
      if (!out) {
        std::fprintf(stderr, "%s: cannot write: %s\n", path.c_str(), std::strerror(errno));
        return 1;
      }
    }
  }
  return differing == 0 ? 0 : 1;
}
