// Means over consecutive segments of a stream of columns `bands` values high (band k of column n at
// k + n * bands), as the tool saves frames (SegmentMeans) and draws picture columns
// (MergingMeans). SegmentMeans' segment j covers columns [start(j), start(j + 1)); its mean for a
// band is the sum of that band's values in column order, from the first on, divided by their
// count.
#ifndef TOOL_MEANS_H
#define TOOL_MEANS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// sums[k] += values[k + c * bands] for every column c < columns in order, for each k < bands
// (means.cpp).
void add_columns(double* sums, const double* values, size_t bands, size_t columns);

class SegmentMeans {
 public:
  // start(0) is 0 and start rises strictly up to start(segments), the last column's index + 1;
  // for a stream of unknown length, segments may be more than it holds, and finish ends it.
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
      const double* first = values + n * bands_;
      if (in_segment_ == 0) {  // copied, not added to 0, so that -0 stays
        std::copy(first, first + bands_, sums_.data());
        add_columns(sums_.data(), first + bands_, bands_, take - 1);
      } else {
        add_columns(sums_.data(), first, bands_, take);
      }
      in_segment_ += take;
      column_ += take;
      n += take;
      if (column_ == end_) complete(done);
    }
  }
  // The stream's end: the segment in progress, if it holds a column, is the last and complete.
  template <class Done>
  void finish(Done&& done) {
    if (in_segment_ > 0) complete(done);
  }

 private:
  template <class Done>
  void complete(Done& done) {
    for (size_t k = 0; k < bands_; ++k) sums_[k] = sums_[k] / double(in_segment_);
    done(segment_, sums_.data());
    in_segment_ = 0;
    if (++segment_ < segments_) end_ = start_(segment_ + 1);
  }

  size_t bands_;
  uint64_t segments_;
  std::function<uint64_t(uint64_t)> start_;
  std::vector<double> sums_;
  uint64_t segment_ = 0, column_ = 0, in_segment_ = 0, end_;
};

// Means of at most `limit` segments of equal span over a stream of columns whose length need not be
// known: the span starts at first_span and doubles, neighbours merged pairwise, whenever one more
// segment would pass the limit; the last segment may cover fewer columns. A mean is the segment's
// sum over its columns divided by their count (sums merged as they come, not in column order).
class MergingMeans {
 public:
  // limit even and 2 or more, first_span 1 or more.
  MergingMeans(size_t bands, size_t limit, uint64_t first_span)
      : bands_(bands), limit_(limit), span_(first_span) {}

  void add(const double* values, size_t count) {
    for (size_t n = 0; n < count;) {
      if (counts_.empty() || counts_.back() == span_) {
        if (counts_.size() == limit_) merge();
        counts_.push_back(0);
        sums_.resize(sums_.size() + bands_, 0.0);
      }
      // The columns that belong to the last segment, band by band in order.
      const size_t take = size_t(std::min<uint64_t>(count - n, span_ - counts_.back()));
      add_columns(sums_.data() + sums_.size() - bands_, values + n * bands_, bands_, take);
      counts_.back() += take;
      n += take;
    }
  }

  size_t segments() const { return counts_.size(); }
  // Band k's mean of segment j at [k * segments() + j].
  std::vector<double> means() const {
    const size_t segments = counts_.size();
    std::vector<double> means(bands_ * segments);
    for (size_t j = 0; j < segments; ++j)
      for (size_t k = 0; k < bands_; ++k)
        means[k * segments + j] = sums_[j * bands_ + k] / double(counts_[j]);
    return means;
  }

 private:
  void merge() {
    for (size_t j = 0; j < limit_ / 2; ++j) {
      for (size_t k = 0; k < bands_; ++k)
        sums_[j * bands_ + k] = sums_[2 * j * bands_ + k] + sums_[(2 * j + 1) * bands_ + k];
      counts_[j] = counts_[2 * j] + counts_[2 * j + 1];
    }
    counts_.resize(limit_ / 2);
    sums_.resize(limit_ / 2 * bands_);
    span_ *= 2;
  }

  size_t bands_, limit_;
  uint64_t span_;
  std::vector<double> sums_;  // segment j's band k at j * bands + k
  std::vector<uint64_t> counts_;
};

#endif
