// Frame means over columns arriving in blocks of any sizes: each segment's mean per band is the sum
// of its values in column order, from the first value on, divided by their count.
#include "means.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Case {
  const char* what;
  size_t bands;
  std::vector<uint64_t> starts;  // segment j covers columns [starts[j], starts[j + 1])
  std::vector<double> values;    // band k of column n at k + n * bands
  std::vector<size_t> blocks;    // columns per add call
  std::vector<double> means;     // band k of segment j at k + j * bands
};

TEST(SegmentMeans, EachSegmentIsTheSumInColumnOrderOverItsCount) {
  const double kBig = 1e16;  // 1e16 + 1 rounds back to 1e16
  const Case cases[] = {
      {"segments of unequal lengths", 1, {0, 2, 5}, {1, 2, 3, 4, 5}, {5}, {1.5, 4}},
      {"the same in small blocks", 1, {0, 2, 5}, {1, 2, 3, 4, 5}, {1, 1, 3}, {1.5, 4}},
      {"blocks across segments", 1, {0, 2, 5}, {1, 2, 3, 4, 5}, {3, 2}, {1.5, 4}},
      {"bands apart", 2, {0, 3}, {1, 10, 2, 20, 4, 40}, {2, 1}, {7.0 / 3, 70.0 / 3}},
      {"in column order", 1, {0, 4}, {kBig, 1, -kBig, 1}, {4}, {0.25}},
      {"the first value taken as it is", 1, {0, 1}, {-0.0}, {1}, {-0.0}},
      {"columns past the last segment left out", 1, {0, 1, 2}, {3, 5, 7, 9}, {4}, {3, 5}},
  };
  for (const Case& c : cases) {
    const std::vector<uint64_t>& starts = c.starts;
    SegmentMeans means(c.bands, starts.size() - 1, [&](uint64_t j) { return starts[j]; });
    std::vector<double> got;
    std::vector<uint64_t> order;
    size_t column = 0;
    for (const size_t count : c.blocks) {
      means.add(c.values.data() + column * c.bands, count, [&](uint64_t j, const double* m) {
        order.push_back(j);
        got.insert(got.end(), m, m + c.bands);
      });
      column += count;
    }
    ASSERT_EQ(got.size(), c.means.size()) << c.what;
    EXPECT_EQ(std::memcmp(got.data(), c.means.data(), got.size() * sizeof(double)), 0) << c.what;
    for (size_t j = 0; j < order.size(); ++j) EXPECT_EQ(order[j], j) << c.what;
  }
}

}  // namespace
