// Loads the built plug-ins through the host runtime and calls each as a host script would.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "runtime.h"

namespace {

void print_matrix(const char* name, const mxArray* a) {
  std::printf("%s (%zux%zu%s) =\n", name, mxGetM(a), mxGetN(a), mxIsComplex(a) ? ", complex" : "");
  for (size_t i = 0; i < mxGetM(a); ++i) {
    for (size_t j = 0; j < mxGetN(a); ++j) {
      // Arrays are stored by column: in a 2x2 matrix, row 0 of column 1 is element 2.
      const size_t k = i + j * mxGetM(a);
      if (mxIsComplex(a))
        std::printf("  %10.6f%+10.6fi", mxGetPr(a)[k], mxGetPi(a)[k]);
      else
        std::printf("  %12.10f", mxGetPr(a)[k]);
    }
    std::printf("\n");
  }
}

std::string plugin(const char* name) { return std::string(PLUGIN_DIR) + "/" + name + ".mexa64"; }

// A bank of fourth-order gammatone bands at 500 Hz and 1 kHz for a 16 kHz signal.
host::Array analyzer() {
  // Each band's coefficient is a complex number of length radius, turned by the band's phase step
  // per sample: 2 * pi * 500 / 16000 = pi / 16 for the first band and pi / 8 for the second.
  const double fs = 16000, centers[] = {500, 1000}, radius = 0.95, pi = std::acos(-1.0);
  auto a = host::structure(1, 1, {"type", "center_frequencies_hz", "filters"});
  host::set_field(a.get(), 0, "type", host::text("Morva"));
  host::set_field(a.get(), 0, "center_frequencies_hz", host::row({centers[0], centers[1]}));
  auto filters = host::structure(1, 2, {});
  for (size_t k = 0; k < 2; ++k) {
    const double phase = 2 * pi * centers[k] / fs;
    host::set_field(filters.get(), k, "type", host::text("gammatone1"));
    host::set_field(
        filters.get(), k, "coefficient",
        host::complex_matrix(1, 1, {radius * std::cos(phase)}, {radius * std::sin(phase)}));
    // Four state values, to match the gamma_order of 4 set next.
    host::set_field(filters.get(), k, "state", host::real_matrix(1, 4));
    host::set_field(filters.get(), k, "gamma_order", host::scalar(4));
    // A one-pole filter with its pole at radius r peaks at gain 1 / (1 - r), so four in a row are
    // offset by (1 - r)^4. Here the factor is 2 * 0.05^4 = 1.25e-5.
    host::set_field(filters.get(), k, "normalization_factor",
                    host::scalar(2 * std::pow(1 - radius, 4)));
  }
  // filters is given away by this move, so its bands have to be filled in before.
  host::set_field(a.get(), 0, "filters", std::move(filters));
  return a;
}

void run_analyzer() {
  host::Plugin morva(plugin("Morva_run"));
  std::vector<double> impulse(300, 0.0);
  impulse[0] = 1;
  auto bank = analyzer();
  auto whole = host::row(impulse);
  // The whole impulse in one call is the reference for the blockwise run below.
  host::Results one = morva.call(1, {bank.get(), whole.get()});
  std::printf("Morva_run(analyzer, impulse of 300 samples): band outputs at samples 0..3\n");
  const mxArray* out = one.values[0].get();
  // The output has one row per band and one column per sample, so band k at sample n is element k
  // + 2 * n.
  for (size_t k = 0; k < 2; ++k) {
    for (size_t n = 0; n < 4; ++n)
      std::printf("  %+.6e%+.6ei", mxGetPr(out)[k + 2 * n], mxGetPi(out)[k + 2 * n]);
    std::printf("\n");
  }
  // The same signal in blocks of 128, 128 and 44 samples, the states carried in the structure.
  auto first = host::row({impulse.begin(), impulse.begin() + 128});
  auto rest = host::row({impulse.begin() + 128, impulse.begin() + 256});
  auto last = host::row({impulse.begin() + 256, impulse.end()});
  // Two results are asked for because the second is the structure with the updated states. Each
  // later call takes the one before it as its analyzer; passing bank again would restart the
  // filters from their initial state. a and b have to stay alive while their structures are in
  // use.
  host::Results a = morva.call(2, {bank.get(), first.get()});
  host::Results b = morva.call(2, {a.values[1].get(), rest.get()});
  host::Results c = morva.call(2, {b.values[1].get(), last.get()});
  // The last block begins at sample 256, which is 2 * 256 doubles into the whole output, and spans
  // 44 samples of 2 bands at 8 bytes each, 704 bytes. Comparing bytes also tells 0 from -0.
  const bool same =
      std::memcmp(mxGetPr(c.values[0].get()), mxGetPr(out) + 2 * 256, 2 * 44 * 8) == 0 &&
      std::memcmp(mxGetPi(c.values[0].get()), mxGetPi(out) + 2 * 256, 2 * 44 * 8) == 0;
  std::printf("in blocks of 128, 128 and 44 samples the last block is %s\n",
              same ? "bit for bit the same" : "DIFFERENT");
}

}  // namespace

int main() {
  try {
    host::Plugin rectlow(plugin("rectlow"));
    auto in = host::row({1, 1, 1, -1});
    auto fs = host::scalar(16000);
    std::printf("rectlow([1 1 1 -1], 16000)\n");
    // The temporary results live until the end of this statement, long enough for print_matrix to
    // read from them.
    print_matrix("OUT", rectlow.call(1, {in.get(), fs.get()}).values[0].get());
    std::printf("rectlow(x, 16000) asking for no result prints its usage:\n%s\n",
                rectlow.call(0, {in.get(), fs.get()}).printed.c_str());

    host::Plugin diagfill(plugin("diagfill"));
    auto c = host::row({1, 2});
    // R is [1+1i 3], so the expected T is [1+1i 3; 2 1+1i]: complex, although C is real.
    auto r = host::complex_matrix(1, 2, {1, 3}, {1, 0});
    std::printf("diagfill([1 2], [1+1i 3])\n");
    print_matrix("T", diagfill.call(1, {c.get(), r.get()}).values[0].get());
    // Caught here so that the intended failure is printed and the demo goes on to the analyzer;
    // other exceptions end it with status 1.
    try {
      diagfill.call(1, {c.get()});
    } catch (const host::Error& e) {
      std::printf("diagfill([1 2]) fails: %s\n", e.what());
    }
    run_analyzer();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
