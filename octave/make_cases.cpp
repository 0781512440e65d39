// Writes the case files from computations of its own, made from the documented algorithms and not
// from the plug-ins' code: `make_cases DIR` writes DIR/<plug-in>.cases, `make_cases --check DIR`
// fails when a file there differs from what it would write. Inputs come from a fixed-seed
// generator, so the files are reproducible.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"

namespace {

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
  Case c{name, {}};
  const Matrix out = rectlow_out(in, fsample, threshold.value_or(0.0));
  c.values.emplace_back("IN", std::move(in));
  c.values.emplace_back("FSAMPLE", real_matrix(1, 1, {fsample}));
  if (threshold) c.values.emplace_back("THRESHOLD", real_matrix(1, 1, {*threshold}));
  c.values.emplace_back("OUT", out);
  return c;
}

std::vector<Case> rectlow_cases() {
  std::mt19937_64 bits(3101);
  std::vector<double> with_nan = random_values(bits, 12, 2.0);
  with_nan[5] = std::nan("");
  return {
      rectlow_case("worked_values", real_matrix(1, 4, {1, 1, 1, -1}), 16000),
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
  Case k{name, {}};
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
  Case c{name, {}};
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
  Case c{name, {}};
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
      adapt_case("defaults_onset", real_matrix(1, 50, std::vector<double>(50, 1.0)), 48000),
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

struct File {
  const char* name;
  std::vector<std::string> header;
  std::vector<Case> cases;
};

std::vector<File> files() {
  const std::string how = "Written by make_cases from its own computation; do not edit by hand.";
  return {
      {"rectlow", {"rectlow: OUT = rectlow(IN, FSAMPLE[, THRESHOLD]).", how}, rectlow_cases()},
      {"diagfill", {"diagfill: T = diagfill(C, R).", how}, diagfill_cases()},
      {"Morva_run",
       {"Morva_run: bands with pole COEF, factor NORM and stage states STATE (row per band), run",
        "over SIGNAL in calls of BLOCKS samples carrying the structure; OUT and FINAL states.",
        how},
       morva_cases()},
      {"adapt",
       {"adapt: OUT = adapt(IN, FSAMPLE[, LP_CUTOFF[, TAU1..TAU5]]), TAUS holding TAU1..TAU5.",
        how},
       adapt_cases()},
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
    const std::string text = format_cases(file.header, file.cases);
    if (check) {
      std::ifstream in(path);
      std::stringstream on_disk;
      on_disk << in.rdbuf();
      if (on_disk.str() != text) {
        std::fprintf(stderr, "%s differs from what make_cases writes\n", path.c_str());
        ++differing;
      }
    } else {
      std::ofstream(path) << text;
    }
  }
  return differing == 0 ? 0 : 1;
}
