// The means over segments of a stream of columns, fed in pieces of any lengths: SegmentMeans'
// frames (each band's sum in column order divided by the count, the last completed by finish for
// a stream) and MergingMeans' picture columns.
#include "means.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "test_signals.h"

namespace {

// Two bands: band 0 of column n is value(n), band 1 twice it (which rounds alike).
std::vector<double> columns(const std::vector<double>& band0) {
  std::vector<double> values;
  for (double v : band0) values.push_back(v), values.push_back(2 * v);
  return values;
}

const std::vector<std::vector<size_t>> kPieces = {
    {8}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 5, 1}, {0, 3, 0, 5}};

TEST(SegmentMeans, EachSegmentsSumInColumnOrderOverItsCount) {
  const struct {
    std::vector<double> band0;
    std::vector<uint64_t> starts;  // start(j); the last is the end
    bool stream;                   // segments past the end, the last completed by finish
    std::vector<double> means;     // of band 0
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 3, 4, 8}, false, {1, 3, 5.5}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 8}, false, {3.5}},
      // In column order: 1e16 + 1 rounds to 1e16, so the sum is 0, not 1.
      {{1e16, 1, -1e16, 4, 4, 4, 4, 4}, {0, 3, 8}, false, {0, 4}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 3, 6, 9, 12}, true, {1, 4, 6.5}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 4, 8, 12}, true, {1.5, 5.5}},
  };
  for (const auto& c : cases)
    for (const auto& pieces : kPieces) {
      const std::vector<uint64_t> starts = c.starts;
      const uint64_t segments = c.stream ? UINT64_MAX : starts.size() - 1;
      SegmentMeans means(2, segments, [&](uint64_t j) {
        return j < starts.size() ? starts[j] : starts.back() + 4 * (j - starts.size() + 1);
      });
      const std::vector<double> values = columns(c.band0);
      std::vector<double> got0, got1;
      std::vector<uint64_t> order;
      const auto done = [&](uint64_t j, const double* m) {
        order.push_back(j), got0.push_back(m[0]), got1.push_back(m[1]);
      };
      size_t at = 0;
      for (size_t piece : pieces) {
        means.add(values.data() + 2 * at, piece, done);
        at += piece;
      }
      means.finish(done);
      EXPECT_EQ(got0, c.means);
      std::vector<double> twofold;
      for (double m : c.means) twofold.push_back(2 * m);
      EXPECT_EQ(got1, twofold);
      for (size_t j = 0; j < order.size(); ++j) EXPECT_EQ(order[j], j);
    }
}

TEST(MergingMeans, EqualSpansMergedPairwisePastTheLimit) {
  const std::vector<double> band0 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    size_t limit;
    uint64_t first_span;
    std::vector<double> means;  // of band 0
  } cases[] = {
      {4, 1, {1.5, 5.5, 8.5}},  // spans 1, then 2, then 4 with the last two columns left
      {4, 3, {1, 4, 7, 9}},     // a known length's span: no merging
      {20, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {2, 1, {3.5, 8.5}},
  };
  for (const auto& c : cases)
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{10}, {3, 3, 3, 1}, {1, 9}}) {
      MergingMeans means(2, c.limit, c.first_span);
      const std::vector<double> values = columns(band0);
      size_t at = 0;
      for (size_t piece : pieces) {
        means.add(values.data() + 2 * at, piece);
        at += piece;
      }
      ASSERT_EQ(means.segments(), c.means.size());
      std::vector<double> expected = c.means;
      for (double m : c.means) expected.push_back(2 * m);  // band 1's row after band 0's
      EXPECT_EQ(means.means(), expected) << c.limit << " " << c.first_span;
    }
}

// Hand-made segments, blocks and values, the means exact to the bit (-0 included).
struct Case {
  const char* what;
  size_t bands;
  std::vector<uint64_t> starts;  // segment j covers columns [starts[j], starts[j + 1])
  std::vector<double> values;    // band k of column n at k + n * bands
  std::vector<size_t> blocks;    // columns per add call
  std::vector<double> means;     // band k of segment j at k + j * bands
};

TEST(SegmentMeans, HandMadeCasesToTheBit) {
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

// Every band count up to two passes of bands summed side by side, with each count of bands left
// over: both means equal each band's plain sum in column order, to the bit, over values of mixed
// magnitude fed in uneven pieces.
TEST(Means, EveryBandCountSumsEachBandInColumnOrder) {
  static constexpr uint64_t kColumns = 300, kSpan = 7;
  for (size_t bands = 1; bands <= 72; ++bands) {
    const std::vector<double> values =
        test_support::random_signal(bands * kColumns, unsigned(bands));
    std::vector<double> frames, plain;
    SegmentMeans segments(bands, (kColumns + kSpan - 1) / kSpan,
                          [](uint64_t j) { return std::min<uint64_t>(j * kSpan, kColumns); });
    MergingMeans columns(bands, 2, kColumns);  // one column of every value
    size_t at = 0;
    for (size_t count : test_support::random_pieces(kColumns, unsigned(bands))) {
      segments.add(values.data() + at * bands, count,
                   [&](uint64_t, const double* m) { frames.insert(frames.end(), m, m + bands); });
      columns.add(values.data() + at * bands, count);
      at += count;
    }
    std::vector<double> whole(bands, 0.0);
    for (size_t j = 0; j * kSpan < kColumns; ++j) {
      const size_t first = j * kSpan, end = std::min(first + kSpan, kColumns);
      for (size_t k = 0; k < bands; ++k) {
        double sum = values[first * bands + k];
        for (size_t n = first + 1; n < end; ++n) sum += values[n * bands + k];
        plain.push_back(sum / double(end - first));
      }
    }
    for (size_t n = 0; n < kColumns; ++n)
      for (size_t k = 0; k < bands; ++k) whole[k] += values[n * bands + k];
    for (double& v : whole) v /= double(kColumns);
    EXPECT_TRUE(test_support::same_bits(frames, plain)) << bands << " bands";
    EXPECT_TRUE(test_support::same_bits(columns.means(), whole)) << bands << " bands";
  }
}

}  // namespace
