// Kernel tests on plain arrays: the listed matrices, degenerate sizes, col[0] never read, nothing
// written outside out, and a sweep against the element-wise rule.
#include "diagfill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kGuard = -555.0;

// Runs the kernel on an out array framed by guard elements, checks that the frame is intact and
// returns the inside.
std::vector<double> fill(const std::vector<double>& col, const std::vector<double>& row) {
  const int32_t rows = static_cast<int32_t>(col.size()), cols = static_cast<int32_t>(row.size());
  const size_t count = col.size() * row.size(), frame = 8;
  std::vector<double> buffer(count + 2 * frame, kGuard);
  diagfill(col.data(), row.data(), rows, cols, buffer.data() + frame);
  for (size_t i = 0; i < frame; ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "written before out";
    EXPECT_EQ(buffer[frame + count + i], kGuard) << "written after out";
  }
  return std::vector<double>(buffer.begin() + frame, buffer.begin() + frame + count);
}

TEST(DiagfillKernel, ListedMatrices) {
  struct Case {
    std::vector<double> col, row, expected;  // expected column-major
  };
  const Case cases[] = {
      // [1 5 6; 2 1 5; 3 2 1]: the 9 is nowhere.
      {{9, 2, 3}, {1, 5, 6}, {1, 2, 3, 5, 1, 2, 6, 5, 1}},
      // 4x2 [1 7; 2 1; 3 2; 4 3]
      {{1, 2, 3, 4}, {1, 7}, {1, 2, 3, 4, 7, 1, 2, 3}},
      // 2x4 [1 7 8 9; 2 1 7 8]
      {{5, 2}, {1, 7, 8, 9}, {1, 2, 7, 1, 8, 7, 9, 8}},
      // A scalar col gives row as a 1 x cols row.
      {{4}, {1, 2, 3}, {1, 2, 3}},
      // A scalar row gives that scalar, then col from its second element on.
      {{4, 5, 6}, {1}, {1, 5, 6}},
      {{4}, {1}, {1}},
      // col [1 3; 2 4] taken in storage order.
      {{1, 2, 3, 4}, {1, 9, 8}, {1, 2, 3, 4, 9, 1, 2, 3, 8, 9, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.col, c.row), c.expected);
}

TEST(DiagfillKernel, FirstElementOfColIsNeverRead) {
  // A signalling NaN in col[0] would show up bit for bit if it were copied anywhere.
  const double marker = std::numeric_limits<double>::signaling_NaN();
  const std::vector<double> out = fill({marker, 2, 3, 4}, {1, 5, 6, 7, 8});
  for (double v : out) EXPECT_FALSE(std::isnan(v));
}

TEST(DiagfillKernel, EmptyOrNegativeCountsWriteNothing) {
  const double col[] = {1, 2}, row[] = {3, 4};
  struct Case {
    int32_t rows, cols;
  };
  for (const Case& c : {Case{0, 2}, Case{2, 0}, Case{0, 0}, Case{-1, 2}, Case{2, -3}}) {
    double out[4] = {kGuard, kGuard, kGuard, kGuard};
    diagfill(col, row, c.rows, c.cols, out);
    for (double v : out) EXPECT_EQ(v, kGuard) << c.rows << "x" << c.cols;
  }
}

TEST(DiagfillKernel, SweepMatchesElementRuleBitForBit) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  const int32_t sizes[] = {1, 2, 3, 5, 8, 17, 64, 129};
  for (int32_t rows : sizes) {
    for (int32_t cols : sizes) {
      std::vector<double> col(rows), row(cols);
      for (double& v : col) v = value(random);
      for (double& v : row) v = value(random);
      const std::vector<double> out = fill(col, row);
      for (int32_t j = 0; j < cols; ++j) {
        for (int32_t i = 0; i < rows; ++i) {
          const double expected = i <= j ? row[j - i] : col[i - j];
          const double got = out[i + static_cast<size_t>(j) * rows];
          ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
              << rows << "x" << cols << " at (" << i << ", " << j << ")";
        }
      }
    }
  }
}

}  // namespace
