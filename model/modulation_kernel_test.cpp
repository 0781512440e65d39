// The vector forms of the modulation recursion against the scalar form, bit for bit, on every form
// this processor runs: random poles and first bands (filters of both outputs in any order), band
// counts around the lanes' multiples, inputs with zeros of both signs, subnormals and values
// whose squares overflow, split into random block lengths.
#include "modulation_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "test_signals.h"

namespace {

using test_support::random_pieces;
using test_support::random_signal;
using test_support::same_bits;

std::vector<model::ModulationRecursion> random_recursions(size_t filters, size_t bands,
                                                          unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> radius(0.9, 1.0), angle(0.0, 3.14159265358979);
  std::uniform_int_distribution<size_t> first(0, bands - 1);
  std::vector<model::ModulationRecursion> recursions;
  for (size_t m = 0; m < filters; ++m) {
    const double r = radius(random), theta = angle(random);
    // The first and last bands alone among the firsts, and a lowpass.
    const size_t first_band = m == 0 ? 0 : m == 1 ? bands - 1 : first(random);
    recursions.push_back({r * std::cos(theta), m == 0 ? 0.0 : r * std::sin(theta), 1.0 - r,
                          first_band, random() % 2 == 0});
  }
  return recursions;
}

std::vector<double> test_input(size_t values, unsigned seed) {
  std::vector<double> in = random_signal(values, seed);
  const double special[] = {0.0, -0.0, 1e-310, -3e-320, 1e160, -2e160};
  for (size_t i = 0; i < values; i += 97) in[i] = special[i % 6];
  return in;
}

TEST(ModulationKernel, EveryVectorFormGivesTheScalarBits) {
  const size_t filters = 13, samples = 3000;
  size_t runs = 0;
  for (const model::ModulationPath& path : model::kModulationPaths) {
    if (!path.runs_here()) continue;
    for (size_t bands : {4, 5, 7, 8, 9, 12, 15, 16, 30, 33, 64}) {
      if (bands < path.lanes) continue;
      SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(bands) + " bands");
      const auto recursions = random_recursions(filters, bands, unsigned(bands));
      const std::vector<double> in = test_input(bands * samples, unsigned(bands) + 1);
      const size_t plane = bands * filters;
      std::vector<double> expected(plane * samples), actual(plane * samples);
      std::vector<double> expected_re(plane), expected_im(plane), actual_re(plane),
          actual_im(plane);
      model::modulation_scalar(recursions.data(), filters, bands, samples, in.data(),
                               expected.data(), expected_re.data(), expected_im.data());
      size_t at = 0;
      for (size_t n : random_pieces(samples, unsigned(bands) + 2)) {
        path.run(recursions.data(), filters, bands, n, &in[at * bands], &actual[at * plane],
                 actual_re.data(), actual_im.data());
        at += n;
      }
      EXPECT_TRUE(same_bits(actual, expected));
      ++runs;
    }
  }
  if (runs == 0) GTEST_SKIP() << "no vector form runs on this processor";
}

TEST(ModulationKernel, FilterbankRunsTheWidestFormThatFits) {
  for (size_t bands : {1, 3, 4, 7, 8, 30}) {
    model::ModulationKernel widest = model::modulation_scalar;
    for (const model::ModulationPath& path : model::kModulationPaths) {
      if (bands >= path.lanes && path.runs_here()) {
        widest = path.run;
        break;
      }
    }
    EXPECT_EQ(model::modulation_kernel_for(bands), widest) << bands;
  }
}

}  // namespace
