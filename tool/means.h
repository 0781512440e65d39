// Means over consecutive segments of a stream of columns `bands` values high (band k of column n at
// k + n * bands), as the tool saves frames and draws picture columns. Segment j covers columns
// [start(j), start(j + 1)); its mean for a band is the sum of that band's values in column order,
// from the first on, divided by their count.
#ifndef TOOL_MEANS_H
#define TOOL_MEANS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class SegmentMeans {
 public:
  // start(0) is 0 and start rises strictly up to start(segments), the last column's index + 1.
  SegmentMeans(size_t bands, uint64_t segments, std::function<uint64_t(uint64_t)> start)
      : bands_(bands), segments_(segments), start_(std::move(start)), sums_(bands, 0.0) {
    end_ = segments_ > 0 ? start_(1) : 0;
  }

  // Adds count columns; calls done(j, means) with `bands` means each time segment j is complete.
  template <class Done>
  void add(const double* values, size_t count, Done&& done) {
    for (size_t n = 0; n < count && segment_ < segments_;) {
      // The columns of this block that belong to the current segment, band by band in order.
      const size_t take = size_t(std::min<uint64_t>(count - n, end_ - column_));
      double* __restrict sums = sums_.data();
      const double* __restrict first = values + n * bands_;
      size_t c = 0;
      if (in_segment_ == 0) std::copy(first, first + bands_, sums), c = 1;
      for (; c < take; ++c) {
        const double* __restrict column = first + c * bands_;
        for (size_t k = 0; k < bands_; ++k) sums[k] += column[k];
      }
      in_segment_ += take;
      column_ += take;
      n += take;
      if (column_ == end_) {
        for (size_t k = 0; k < bands_; ++k) sums[k] = sums[k] / double(in_segment_);
        done(segment_, sums);
        in_segment_ = 0;
        if (++segment_ < segments_) end_ = start_(segment_ + 1);
      }
    }
  }

 private:
  size_t bands_;
  uint64_t segments_;
  std::function<uint64_t(uint64_t)> start_;
  std::vector<double> sums_;
  uint64_t segment_ = 0, column_ = 0, in_segment_ = 0, end_;
};

#endif
