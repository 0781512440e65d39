// What tests and fuzz targets share about signals, without GoogleTest or the host: random signals,
// random piece lengths to split them into, and comparison of values bit for bit.
#ifndef TESTING_TEST_SIGNALS_H
#define TESTING_TEST_SIGNALS_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace test_support {

// Uniform in [-1, 1), the same values for the same seed on every machine.
inline std::vector<double> random_signal(size_t samples, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> x(samples);
  for (double& v : x) v = value(random);
  return x;
}

// Random piece lengths summing to total, with 0 and 1 among them; multiples of `unit` but for the
// last piece when unit is 128.
inline std::vector<size_t> random_pieces(size_t total, unsigned seed, size_t unit = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> length(0, 700);
  std::vector<size_t> pieces = {0, unit == 1 ? 1 : unit, 0};
  size_t used = pieces[1];
  while (used < total) {
    size_t n = length(random) / unit * unit;
    n = std::min(n, total - used);
    pieces.push_back(n);
    used += n;
  }
  return pieces;
}

inline bool same_bits(const double* a, const double* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
}

inline bool same_bits(double a, double b) { return same_bits(&a, &b, 1); }

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

}  // namespace test_support

#endif
