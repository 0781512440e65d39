// The analyzer filter kernel: results against the defining recursion, block processing, the
// filter paths, and the table cache.
#include "analyze.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter.h"
#include "tables.h"
#include "test_signals.h"

namespace {

using test_support::random_signal;
using test_support::same_bits;

using Complex = std::complex<long double>;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Four tables and the source copy, and the table stream where the AVX-512 form runs.
const int kAllocationsPerBuild = cpu_has_avx512() ? 6 : 5;

// The arguments of one filterbank for analyze().
struct Bank {
  uint32_t bands = 0;
  uint32_t order = 0;
  std::vector<double> coef_re, coef_im, norm, state_re, state_im;
};

struct Output {
  std::vector<double> re, im;
};

// Poles of radius 0.6 .. 0.995 at any angle, factors 0.01 .. 2, states -1 .. 1 (or 0).
Bank random_bank(uint32_t bands, uint32_t order, unsigned seed, bool zero_states = false) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> radius(0.6, 0.995), angle(-3.14, 3.14), gain(0.01, 2.0),
      state(-1.0, 1.0);
  Bank b;
  b.bands = bands;
  b.order = order;
  for (uint32_t k = 0; k < bands; ++k) {
    const double r = radius(rng), a = angle(rng);
    b.coef_re.push_back(r * std::cos(a));
    b.coef_im.push_back(r * std::sin(a));
    b.norm.push_back(gain(rng));
  }
  for (size_t i = 0; i < size_t{bands} * order; ++i) {
    b.state_re.push_back(zero_states ? 0.0 : state(rng));
    b.state_im.push_back(zero_states ? 0.0 : state(rng));
  }
  return b;
}

Output run(Bank& b, const std::vector<double>& x) {
  Output o{std::vector<double>(size_t{b.bands} * x.size()),
           std::vector<double>(size_t{b.bands} * x.size())};
  EXPECT_TRUE(analyze(b.bands, b.order, uint32_t(x.size()), b.coef_re.data(), b.coef_im.data(),
                      b.norm.data(), b.state_re.data(), b.state_im.data(), x.data(), o.re.data(),
                      o.im.data()));
  return o;
}

// Bits equal, or both NaN (a NaN's payload may come from either operand of an addition).
::testing::AssertionResult same_bits_or_both_nan(const std::vector<double>& a,
                                                 const std::vector<double>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) {
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult cache_empty() {
  if (precomp_bands == 0 && precomp_real_pow == nullptr && precomp_imag_pow == nullptr &&
      precomp_real_norm == nullptr && precomp_imag_norm == nullptr && precomp_source == nullptr) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "cache holds " << precomp_bands << " bands";
}

// Counts table allocations; the allocation numbered fail_at (from 1) fails.
int allocations = 0;
int fail_at = 0;
void* counting_calloc(size_t count, size_t size) {
  ++allocations;
  return allocations == fail_at ? nullptr : calloc(count, size);
}

class AnalyzeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_tables();
    allocations = 0;
    fail_at = 0;
    set_table_allocator(counting_calloc);
  }
  void TearDown() override {
    release_tables();
    set_table_allocator(nullptr);
  }
};

// The defining recursion, in long double: y(0,n) = g x(n) + c y(0,n-1), y(s,n) = y(s-1,n) +
// c y(s,n-1). Returns the outputs (band k, sample n at k + n*bands) and leaves the exit states.
std::vector<Complex> direct_recursion(const Bank& b, const std::vector<double>& x,
                                      std::vector<Complex>& state) {
  std::vector<Complex> out(size_t{b.bands} * x.size());
  state.assign(size_t{b.bands} * b.order, 0);
  for (uint32_t k = 0; k < b.bands; ++k) {
    const Complex c(b.coef_re[k], b.coef_im[k]);
    Complex* y = &state[size_t{k} * b.order];
    for (uint32_t s = 0; s < b.order; ++s) {
      y[s] = Complex(b.state_re[k * b.order + s], b.state_im[k * b.order + s]);
    }
    for (size_t n = 0; n < x.size(); ++n) {
      Complex input = (long double)b.norm[k] * (long double)x[n];
      for (uint32_t s = 0; s < b.order; ++s) {
        y[s] = input + c * y[s];
        input = y[s];
      }
      out[k + n * b.bands] = y[b.order - 1];
    }
  }
  return out;
}

// Largest |a - ref| over band k's elements (at k + j*stride) relative to their largest |ref|.
double band_error(const std::vector<double>& re, const std::vector<double>& im,
                  const std::vector<Complex>& ref, uint32_t k, size_t stride, size_t count) {
  long double worst = 0, scale = 0;
  for (size_t j = 0; j < count; ++j) {
    const size_t i = k + j * stride;
    worst = std::max(worst, std::abs(Complex(re[i], im[i]) - ref[i]));
    scale = std::max(scale, std::abs(ref[i]));
  }
  return double(worst / scale);
}

TEST_F(AnalyzeTest, ImpulseResponseIsFactorTimesBinomialTimesPower) {
  // Five bands, so that four go through the vector path and one through the scalar path.
  const double poles[][2] = {{0.9, 0.3}, {-0.7, 0.6}, {0.99, 0.05}, {0.8, -0.5}, {0.75, 0.0}};
  const double factors[] = {0.5, 2.0, 1e-3, 1.0, 1.6};
  const uint32_t samples = 700;  // five rebases
  for (uint32_t order : {1u, 2u, 4u, 9u}) {
    SCOPED_TRACE(order);
    Bank b = random_bank(5, order, 1, true);
    for (uint32_t k = 0; k < 5; ++k) {
      b.coef_re[k] = poles[k][0];
      b.coef_im[k] = poles[k][1];
      b.norm[k] = factors[k];
    }
    std::vector<double> x(samples, 0.0);
    x[0] = 1.0;
    const Output o = run(b, x);
    double worst = 0;  // relative error in units of (n + 1) * eps; about 0.5 is seen
    for (uint32_t k = 0; k < 5; ++k) {
      const Complex c(poles[k][0], poles[k][1]);
      Complex power = 1;         // c^n
      long double binomial = 1;  // (n + order - 1 choose order - 1)
      for (uint32_t n = 0; n < samples; ++n) {
        if (n > 0) {
          power *= c;
          binomial = binomial * (n + order - 1) / n;
        }
        const Complex expected = (long double)factors[k] * binomial * power;
        const size_t i = k + size_t{n} * 5;
        const long double error =
            std::abs(Complex(o.re[i], o.im[i]) - expected) / std::abs(expected);
        worst = std::max(worst, double(error / ((n + 1.0L) * kEps)));
      }
    }
    EXPECT_LE(worst, 1.0);
  }
}

TEST_F(AnalyzeTest, MatchesDirectRecursionAndExitStateIsLastOutput) {
  for (uint32_t order : {1u, 2u, 4u, 9u}) {
    for (uint32_t samples : {1u, 127u, 128u, 129u, 300u, 1000u}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << ", samples " << samples);
      Bank b = random_bank(5, order, order * 7 + samples);
      const std::vector<double> x = random_signal(samples, samples);
      std::vector<Complex> exit_state;
      const std::vector<Complex> expected = direct_recursion(b, x, exit_state);
      const Output o = run(b, x);
      for (uint32_t k = 0; k < b.bands; ++k) {
        EXPECT_LE(band_error(o.re, o.im, expected, k, b.bands, samples), 2e-14) << "band " << k;
        EXPECT_LE(band_error(b.state_re, b.state_im, exit_state, k * order, 1, order), 2e-14)
            << "band " << k;
        const size_t last_stage = size_t{k} * order + order - 1;
        const size_t last_output = k + size_t{samples - 1} * b.bands;
        EXPECT_EQ(std::memcmp(&b.state_re[last_stage], &o.re[last_output], sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&b.state_im[last_stage], &o.im[last_output], sizeof(double)), 0);
      }
    }
  }
}

// Runs the signal through consecutive calls of the given lengths, continuing the states.
Output run_in_pieces(Bank& b, const std::vector<double>& x, const std::vector<size_t>& lengths) {
  Output whole;
  size_t first = 0;
  for (size_t length : lengths) {
    const std::vector<double> piece(x.begin() + first, x.begin() + first + length);
    const Output o = run(b, piece);
    whole.re.insert(whole.re.end(), o.re.begin(), o.re.end());
    whole.im.insert(whole.im.end(), o.im.begin(), o.im.end());
    first += length;
  }
  return whole;
}

TEST_F(AnalyzeTest, SplitsAtMultiplesOf128GiveTheSameBitsAsOneCall) {
  const std::vector<double> x = random_signal(1000, 3);
  for (uint32_t order : {1u, 4u, 11u}) {
    SCOPED_TRACE(order);
    const Bank start = random_bank(6, order, 4);
    Bank whole = start;
    const Output expected = run(whole, x);
    Bank pieces = start;
    const Output o = run_in_pieces(pieces, x, {128, 0, 256, 384, 232});
    EXPECT_TRUE(same_bits(o.re, expected.re));
    EXPECT_TRUE(same_bits(o.im, expected.im));
    EXPECT_TRUE(same_bits(pieces.state_re, whole.state_re));
    EXPECT_TRUE(same_bits(pieces.state_im, whole.state_im));
  }
}

TEST_F(AnalyzeTest, OtherSplitsAgreeWithOneCallWithinRounding) {
  const std::vector<double> x = random_signal(1000, 5);
  const Bank start = random_bank(6, 4, 6);
  Bank whole = start;
  const Output expected = run(whole, x);
  Bank pieces = start;
  const Output o = run_in_pieces(pieces, x, {1, 100, 333, 129, 437});
  for (size_t i = 0; i < o.re.size(); ++i) {
    const double scale = std::abs(std::complex<double>(expected.re[i], expected.im[i])) + 1.0;
    EXPECT_NEAR(o.re[i], expected.re[i], 1e-12 * scale) << i;
    EXPECT_NEAR(o.im[i], expected.im[i], 1e-12 * scale) << i;
  }
}

// The four tables of a bank, from build_power_tables.
struct Tables {
  std::vector<double> pow_re, pow_im, norm_re, norm_im;
  explicit Tables(const Bank& b)
      : pow_re(size_t{b.bands} * kTableRows),
        pow_im(pow_re.size()),
        norm_re(pow_re.size()),
        norm_im(pow_re.size()) {
    build_power_tables(b.bands, b.coef_re.data(), b.coef_im.data(), b.norm.data(), pow_re.data(),
                       pow_im.data(), norm_re.data(), norm_im.data());
  }
  PowerTables view() const {
    return {pow_re.data(), pow_im.data(), norm_re.data(), norm_im.data()};
  }
};

// A table stream of the bank with only the rows a call of `samples` samples reads filled, the
// others NaN.
class Stream {
 public:
  Stream(const Bank& b, const Tables& t, uint32_t samples)
      : data_(
            static_cast<double*>(aligned_alloc(64, table_stream_size(b.bands) * sizeof(double)))) {
    std::fill(data_, data_ + table_stream_size(b.bands), kNaN);
    fill_table_stream(b.bands, std::min(samples, kTableRows), t.view(), data_);
  }
  Stream(const Stream&) = delete;
  ~Stream() { free(data_); }
  const double* data() const { return data_; }

 private:
  double* data_;
};

// Where a test has a path write its outputs: the planes, or complex rows `gap` elements longer
// than the samples, the first starting `lead` doubles past a 64-byte line (odd leads put the
// pairs across 16-byte boundaries). With sample counts that are multiples of 4, the rows start
// at every even place in a line, all at the same place (gaps that are multiples of 4), or at
// different odd or even places.
struct Layout {
  bool rows;
  size_t gap, lead;
};
constexpr Layout kPlanes{false, 0, 0};
const Layout kLayouts[] = {kPlanes,      {true, 0, 0}, {true, 0, 2}, {true, 4, 4},
                           {true, 8, 6}, {true, 1, 3}, {true, 2, 2}};
// Memory that starts on a 64-byte line.
template <typename T>
struct LineAligned {
  using value_type = T;
  LineAligned() = default;
  template <typename U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(size_t n) {
    void* p = aligned_alloc(64, (n * sizeof(T) + 63) / 64 * 64);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { free(p); }
  friend bool operator==(const LineAligned&, const LineAligned&) { return true; }
  friend bool operator!=(const LineAligned&, const LineAligned&) { return false; }
};

// What a test writes where the kernel must not.
constexpr double kUnwritten = -123.25;
bool unwritten(double v) { return std::memcmp(&v, &kUnwritten, sizeof v) == 0; }

// Complex rows `stride` elements apart, the last ending after its samples, as planes: band k's
// sample n at k + n*bands.
Output rows_as_planes(const double* rows, uint32_t bands, size_t samples, size_t stride) {
  Output o{std::vector<double>(bands * samples), std::vector<double>(bands * samples)};
  for (size_t k = 0; k < bands; ++k) {
    for (size_t n = 0; n < samples; ++n) {
      o.re[k + n * bands] = rows[2 * (k * stride + n)];
      o.im[k + n * bands] = rows[2 * (k * stride + n) + 1];
    }
  }
  return o;
}

// The elements between those rows still unwritten.
bool gaps_unwritten(const double* rows, uint32_t bands, size_t samples, size_t stride) {
  for (size_t k = 0; k + 1 < bands; ++k) {
    for (size_t n = samples; n < stride; ++n) {
      if (!unwritten(rows[2 * (k * stride + n)]) || !unwritten(rows[2 * (k * stride + n) + 1]))
        return false;
    }
  }
  return true;
}

// Complex rows as a test lays them out, every double marked before a call.
class Rows {
 public:
  Rows(const Layout& layout, uint32_t bands, size_t samples)
      : lead_(layout.lead),
        stride_(samples + layout.gap),
        samples_(samples),
        bands_(bands),
        buffer_(layout.lead + 2 * bands * stride_ + 8) {
    std::fill(buffer_.begin(), buffer_.end(), kUnwritten);
  }
  Outputs outputs() { return row_outputs(rows(), stride_); }
  Output planes() const { return rows_as_planes(rows(), bands_, samples_, stride_); }
  bool untouched_outside() const {
    const size_t end = lead_ + (bands_ == 0 ? 0 : 2 * ((bands_ - 1) * stride_ + samples_));
    return std::all_of(buffer_.begin(), buffer_.begin() + lead_, unwritten) &&
           gaps_unwritten(rows(), bands_, samples_, stride_) &&
           std::all_of(buffer_.begin() + end, buffer_.end(), unwritten);
  }

 private:
  const double* rows() const { return buffer_.data() + lead_; }
  double* rows() { return buffer_.data() + lead_; }
  size_t lead_, stride_, samples_;
  uint32_t bands_;
  std::vector<double, LineAligned<double>> buffer_;
};

// The bank through filter_scalar, and through one vector path into the layout, from the same
// states; the path's outputs as planes.
struct PathResults {
  Output scalar, vector;
  Bank scalar_state, vector_state;
  bool untouched_outside = true;
};

PathResults run_paths(const VectorPath& path, const Bank& b, const std::vector<double>& x,
                      bool with_stream = false, const Layout& layout = kPlanes) {
  const Tables tables(b);
  const Stream stream(b, tables, uint32_t(x.size()));
  const size_t size = size_t{b.bands} * x.size();
  PathResults r{{std::vector<double>(size), std::vector<double>(size)},
                {std::vector<double>(size), std::vector<double>(size)},
                b,
                b};
  filter_scalar(b.bands, 0, b.order, uint32_t(x.size()), tables.view(),
                r.scalar_state.state_re.data(), r.scalar_state.state_im.data(), x.data(),
                plane_outputs(b.bands, r.scalar.re.data(), r.scalar.im.data()));
  PowerTables view = tables.view();
  if (with_stream) view.stream = stream.data();
  Rows rows(layout, b.bands, x.size());
  path.filter(b.bands, b.order, uint32_t(x.size()), view, r.vector_state.state_re.data(),
              r.vector_state.state_im.data(), x.data(),
              layout.rows ? rows.outputs()
                          : plane_outputs(b.bands, r.vector.re.data(), r.vector.im.data()));
  if (layout.rows) {
    r.vector = rows.planes();
    r.untouched_outside = rows.untouched_outside();
  }
  return r;
}

// A layout's name in a trace.
std::string layout_name(const Layout& l) {
  return l.rows ? "rows, gap " + std::to_string(l.gap) + ", lead " + std::to_string(l.lead)
                : "planes";
}

// Every vector path, each skipped where the processor cannot run it.
class VectorPathTest : public ::testing::TestWithParam<const VectorPath*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs_here()) GTEST_SKIP() << GetParam()->name << " does not run here";
  }
  const VectorPath& path() const { return *GetParam(); }
};

TEST_P(VectorPathTest, GivesTheScalarPathsBits) {
  // Lane and chunk edges of both vector widths among the band counts; the tables as they stand
  // and as a stream; the outputs as planes and as rows, with the rows' ends at every place in a
  // line among the sample counts.
  for (uint32_t bands :
       {1u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 16u, 30u, 32u, 33u, 67u, 128u, 129u, 131u}) {
    for (uint32_t order : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 40u}) {
      for (uint32_t samples : {0u, 1u, 2u, 3u, 127u, 128u, 129u, 300u, 1000u}) {
        for (bool with_stream : {false, true}) {
          for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(::testing::Message()
                         << "bands " << bands << ", order " << order << ", samples " << samples
                         << ", stream " << with_stream << ", " << layout_name(layout));
            const Bank b = random_bank(bands, order, bands * 1000 + order * 10 + samples);
            const PathResults r =
                run_paths(path(), b, random_signal(samples, samples + 1), with_stream, layout);
            ASSERT_TRUE(same_bits(r.vector.re, r.scalar.re));
            ASSERT_TRUE(same_bits(r.vector.im, r.scalar.im));
            ASSERT_TRUE(same_bits(r.vector_state.state_re, r.scalar_state.state_re));
            ASSERT_TRUE(same_bits(r.vector_state.state_im, r.scalar_state.state_im));
            ASSERT_TRUE(r.untouched_outside);
          }
        }
      }
    }
  }
}

TEST_P(VectorPathTest, NonFiniteValuesSpreadAsInTheScalarPathAndStayInTheirBand) {
  for (uint32_t order : {3u, 10u}) {
    SCOPED_TRACE(order);
    Bank b = random_bank(9, order, 8);
    b.state_re[1 * order] = kNaN;  // band 1: a NaN state
    b.coef_im[2] = kInf;           // band 2: an infinite pole
    b.norm[6] = kNaN;              // band 6: a NaN factor
    b.coef_re[8] = 0.0;            // band 8 (past a multiple of the lanes): a zero pole, 0/0
    b.coef_im[8] = 0.0;
    std::vector<double> x = random_signal(300, 9);
    x[200] = kInf;  // every band from sample 200 on
    for (const Layout& layout : {kLayouts[0], kLayouts[2], kLayouts[5]}) {
      SCOPED_TRACE(layout_name(layout));
      const PathResults r = run_paths(path(), b, x, false, layout);
      EXPECT_TRUE(same_bits_or_both_nan(r.vector.re, r.scalar.re));
      EXPECT_TRUE(same_bits_or_both_nan(r.vector.im, r.scalar.im));
      EXPECT_TRUE(same_bits_or_both_nan(r.vector_state.state_re, r.scalar_state.state_re));
      EXPECT_TRUE(same_bits_or_both_nan(r.vector_state.state_im, r.scalar_state.state_im));
      for (uint32_t k : {0u, 3u, 4u, 5u, 7u}) {
        for (uint32_t n = 0; n < 200; ++n) {
          ASSERT_TRUE(std::isfinite(r.vector.re[k + n * 9])) << "band " << k << " sample " << n;
        }
      }
      for (uint32_t k : {1u, 2u, 6u, 8u}) {
        EXPECT_TRUE(std::isnan(r.vector.re[k + 199 * 9])) << "band " << k;
      }
    }
  }
}

// `count` doubles in a mapping of their own between two inaccessible pages, either flush against
// the page after them or `offset` doubles past the page before; the rest of the mapping holds a
// marker, so that a touch past either end faults or shows.
class GuardedArray {
 public:
  static constexpr size_t kAtEnd = SIZE_MAX;
  GuardedArray(size_t count, size_t offset) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t inner = (count + kSlack) * sizeof(double) / page * page + page;
    mapped_ =
        mmap(nullptr, inner + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapped_, MAP_FAILED);
    size_ = inner + 2 * page;
    mprotect(mapped_, page, PROT_NONE);
    mprotect(static_cast<char*>(mapped_) + page + inner, page, PROT_NONE);
    begin_ = reinterpret_cast<double*>(static_cast<char*>(mapped_) + page);
    end_ = begin_ + inner / sizeof(double);
    std::fill(begin_, end_, kMarker);
    data_ = offset == kAtEnd ? end_ - count : begin_ + offset;
  }
  GuardedArray(const GuardedArray&) = delete;
  ~GuardedArray() { munmap(mapped_, size_); }
  double* data() { return data_; }
  void fill(const std::vector<double>& values) { std::copy(values.begin(), values.end(), data_); }
  std::vector<double> values(size_t count) const { return {data_, data_ + count}; }
  bool untouched_outside(size_t count) const {
    return std::all_of(begin_, data_, unwritten) && std::all_of(data_ + count, end_, unwritten);
  }

 private:
  static constexpr size_t kSlack = 16;
  static constexpr double kMarker = kUnwritten;
  void* mapped_;
  size_t size_;
  double *begin_, *end_, *data_;
};

TEST_P(VectorPathTest, AnyAlignmentAndNothingTouchedOutsideTheArrays) {
  for (uint32_t bands : {1u, 7u, 8u, 9u, 30u, 33u}) {
    for (uint32_t order : {1u, 4u, 9u}) {
      for (uint32_t samples : {1u, 8u, 9u, 128u, 130u}) {
        for (size_t offset : {GuardedArray::kAtEnd, size_t{0}, size_t{1}, size_t{2}, size_t{3},
                              size_t{5}, size_t{6}, size_t{7}}) {
          SCOPED_TRACE(::testing::Message() << "bands " << bands << ", order " << order
                                            << ", samples " << samples << ", offset " << offset);
          const Bank b = random_bank(bands, order, bands + order + samples);
          const std::vector<double> x = random_signal(samples, samples);
          const PathResults expected = run_paths(path(), b, x);
          const Tables t(b);
          const size_t table_size = size_t{bands} * kTableRows, states = size_t{bands} * order,
                       outputs = size_t{bands} * samples;
          GuardedArray pow_re(table_size, offset), pow_im(table_size, offset),
              norm_re(table_size, offset), norm_im(table_size, offset), state_re(states, offset),
              state_im(states, offset), signal(samples, offset), out_re(outputs, offset),
              out_im(outputs, offset);
          pow_re.fill(t.pow_re), pow_im.fill(t.pow_im);
          norm_re.fill(t.norm_re), norm_im.fill(t.norm_im);
          state_re.fill(b.state_re), state_im.fill(b.state_im), signal.fill(x);
          path().filter(bands, order, samples,
                        {pow_re.data(), pow_im.data(), norm_re.data(), norm_im.data()},
                        state_re.data(), state_im.data(), signal.data(),
                        plane_outputs(bands, out_re.data(), out_im.data()));
          EXPECT_TRUE(same_bits(out_re.values(outputs), expected.scalar.re));
          EXPECT_TRUE(same_bits(out_im.values(outputs), expected.scalar.im));
          EXPECT_TRUE(same_bits(state_re.values(states), expected.scalar_state.state_re));
          EXPECT_TRUE(same_bits(state_im.values(states), expected.scalar_state.state_im));
          for (const GuardedArray* a : {&state_re, &state_im, &out_re, &out_im}) {
            EXPECT_TRUE(a->untouched_outside(a == &out_re || a == &out_im ? outputs : states));
          }
          // Rows, back to back and apart (at the same place in a line among them), the last
          // ending at the array's end.
          for (const size_t gap : {size_t{0}, size_t{2}, size_t{3}}) {
            SCOPED_TRACE(::testing::Message() << "rows, gap " << gap);
            const size_t stride = samples + gap, count = 2 * ((bands - 1) * stride + samples);
            GuardedArray rows(count, offset);
            state_re.fill(b.state_re), state_im.fill(b.state_im);
            path().filter(bands, order, samples,
                          {pow_re.data(), pow_im.data(), norm_re.data(), norm_im.data()},
                          state_re.data(), state_im.data(), signal.data(),
                          row_outputs(rows.data(), stride));
            const Output o = rows_as_planes(rows.data(), bands, samples, stride);
            EXPECT_TRUE(same_bits(o.re, expected.scalar.re));
            EXPECT_TRUE(same_bits(o.im, expected.scalar.im));
            EXPECT_TRUE(same_bits(state_re.values(states), expected.scalar_state.state_re));
            EXPECT_TRUE(same_bits(state_im.values(states), expected.scalar_state.state_im));
            EXPECT_TRUE(gaps_unwritten(rows.data(), bands, samples, stride));
            EXPECT_TRUE(rows.untouched_outside(count));
          }
        }
      }
    }
  }
}

// Planes whose rows do not fill lines of their own, which long calls put together in registers
// line by line: every remainder of the bands by 8 (so every period of the rows' places in a line),
// the real and imaginary planes at every place in a line, at the same place and apart, with and
// without the tables' stream; spans cut short and blocks of 128 crossed among the sample counts.
TEST_P(VectorPathTest, PlanesAtEveryPlaceInALine) {
  for (uint32_t bands : {9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 20u, 30u, 31u, 64u, 127u}) {
    for (uint32_t order : {1u, 4u, 8u, 9u}) {
      for (uint32_t samples : {1u, 2u, 3u, 4u, 5u, 7u, 129u, 262u}) {
        const Bank b = random_bank(bands, order, bands * 100 + order + samples);
        const std::vector<double> x = random_signal(samples, samples + 7);
        const Tables tables(b);
        const Stream stream(b, tables, samples);
        Bank scalar = b;
        const size_t size = size_t{bands} * samples;
        Output expected{std::vector<double>(size), std::vector<double>(size)};
        filter_scalar(bands, 0, order, samples, tables.view(), scalar.state_re.data(),
                      scalar.state_im.data(), x.data(),
                      plane_outputs(bands, expected.re.data(), expected.im.data()));
        for (size_t re_lead = 0; re_lead < 8; ++re_lead) {
          for (size_t im_lead : {re_lead, (re_lead + 3) % 8}) {
            for (bool with_stream : {false, true}) {
              SCOPED_TRACE(::testing::Message() << "bands " << bands << ", order " << order
                                                << ", samples " << samples << ", leads " << re_lead
                                                << " " << im_lead << ", stream " << with_stream);
              std::vector<double, LineAligned<double>> re(size + 16, kUnwritten),
                  im(size + 16, kUnwritten);
              PowerTables view = tables.view();
              if (with_stream) view.stream = stream.data();
              Bank v = b;
              path().filter(bands, order, samples, view, v.state_re.data(), v.state_im.data(),
                            x.data(),
                            plane_outputs(bands, re.data() + re_lead, im.data() + im_lead));
              ASSERT_TRUE(same_bits(re.data() + re_lead, expected.re.data(), size));
              ASSERT_TRUE(same_bits(im.data() + im_lead, expected.im.data(), size));
              ASSERT_TRUE(same_bits(v.state_re, scalar.state_re));
              ASSERT_TRUE(same_bits(v.state_im, scalar.state_im));
              for (const auto& [plane, lead] : {std::pair{&re, re_lead}, std::pair{&im, im_lead}}) {
                ASSERT_TRUE(std::all_of(plane->begin(), plane->begin() + lead, unwritten));
                ASSERT_TRUE(std::all_of(plane->begin() + lead + size, plane->end(), unwritten));
              }
            }
          }
        }
      }
    }
  }
}

std::vector<const VectorPath*> every_vector_path() {
  std::vector<const VectorPath*> paths;
  for (const VectorPath& path : kVectorPaths) paths.push_back(&path);
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorPathTest, ::testing::ValuesIn(every_vector_path()),
                         [](const ::testing::TestParamInfo<const VectorPath*>& info) {
                           return std::string(info.param->name);
                         });

// The flags of the first processor in /proc/cpuinfo.
std::set<std::string> cpu_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
  }
  return {};
}

TEST(VectorPaths, EveryPathThisProcessorCanRunIsDetectedSoItsSweepRuns) {
  const std::set<std::string> flags = cpu_flags();
  ASSERT_FALSE(flags.empty()) << "no flags in /proc/cpuinfo";
  for (const VectorPath& path : kVectorPaths) {
    std::istringstream needed(path.cpu_flags);
    bool runnable = true;
    for (std::string flag; needed >> flag;) runnable = runnable && flags.count(flag) != 0;
    EXPECT_EQ(path.runs_here(), runnable) << path.name << " needs " << path.cpu_flags;
  }
}

TEST(VectorPaths, StreamingStoresForOutputsOfAMiBOrMore) {
  if (!cpu_has_avx512()) GTEST_SKIP() << "no AVX-512 on this machine";
  struct Case {
    uint32_t bands, samples;
    bool streams;
  };
  // 32 x 2048 complex outputs make a MiB.
  const Case cases[] = {{30, 1024, false},       {32, 2047, false},  {32, 2048, true},
                        {128, 4096, true},       {32, 480000, true}, {1, 0xFFFFFFFFu, true},
                        {0x10000, 0x10000, true}};  // 2^32 band-samples
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bands << " bands, " << c.samples << " samples");
    EXPECT_STREQ(vector_path_for(c.bands, c.samples)->name,
                 c.streams ? "avx512_streaming" : "avx512");
  }
}

// The entries as the gateway and the streaming library call them: analyze() over its cache, and
// filter_bank() and filter_bank_rows() over the caller's tables without and with their stream;
// calls long enough to interleave the tables first and to stream the outputs past the caches among
// them.
TEST_F(AnalyzeTest, EntriesGiveTheScalarPathsBits) {
  struct Case {
    uint32_t bands, order, samples;
  };
  for (const Case c :
       {Case{30, 4, 1000}, Case{30, 4, 9000}, Case{64, 4, 9000}, Case{13, 9, 9000}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.bands << " bands, order " << c.order << ", " << c.samples << " samples");
    const Bank start = random_bank(c.bands, c.order, c.bands + c.samples);
    const std::vector<double> x = random_signal(c.samples, c.samples);
    const Tables tables(start);
    Bank scalar = start;
    const size_t size = size_t{c.bands} * c.samples;
    Output expected{std::vector<double>(size), std::vector<double>(size)};
    filter_scalar(c.bands, 0, c.order, c.samples, tables.view(), scalar.state_re.data(),
                  scalar.state_im.data(), x.data(),
                  plane_outputs(c.bands, expected.re.data(), expected.im.data()));
    const auto check = [&](const Output& o, const Bank& b) {
      EXPECT_TRUE(same_bits(o.re, expected.re));
      EXPECT_TRUE(same_bits(o.im, expected.im));
      EXPECT_TRUE(same_bits(b.state_re, scalar.state_re));
      EXPECT_TRUE(same_bits(b.state_im, scalar.state_im));
    };

    Bank analyzed = start;
    const Output from_cache = run(analyzed, x);
    check(from_cache, analyzed);

    std::unique_ptr<double, decltype(&free)> stream(
        static_cast<double*>(aligned_alloc(64, table_stream_size(c.bands) * sizeof(double))), free);
    build_table_stream(c.bands, tables.view(), stream.get());
    for (const double* given :
         {static_cast<const double*>(nullptr), static_cast<const double*>(stream.get())}) {
      SCOPED_TRACE(given != nullptr ? "caller's stream" : "no stream");
      PowerTables view = tables.view();
      view.stream = given;
      Bank banked = start;
      Output from_tables{std::vector<double>(size), std::vector<double>(size)};
      filter_bank(c.bands, c.order, c.samples, view, banked.state_re.data(), banked.state_im.data(),
                  x.data(), from_tables.re.data(), from_tables.im.data());
      check(from_tables, banked);

      // Into the first columns of wider rows, as into part of a numpy array.
      const size_t stride = c.samples + 5;
      std::vector<double> rows(2 * c.bands * stride, kUnwritten);
      Bank rowed = start;
      filter_bank_rows(c.bands, c.order, c.samples, view, rowed.state_re.data(),
                       rowed.state_im.data(), x.data(), rows.data(), stride);
      check(rows_as_planes(rows.data(), c.bands, c.samples, stride), rowed);
      EXPECT_TRUE(gaps_unwritten(rows.data(), c.bands, c.samples, stride));
      EXPECT_TRUE(std::all_of(rows.end() - 10, rows.end(), unwritten));
    }
  }
}

TEST_F(AnalyzeTest, CacheHitUsesTablesAsTheyStandAndMatchesAFreshBuild) {
  const Bank start = random_bank(7, 4, 10);
  const std::vector<double> x = random_signal(300, 11);
  Bank first = start;
  run(first, x);
  ASSERT_EQ(allocations, kAllocationsPerBuild);
  const std::vector<double> built(precomp_real_norm, precomp_real_norm + 7 * 128);

  Bank cached = start;
  const Output from_cache = run(cached, x);
  EXPECT_EQ(allocations, kAllocationsPerBuild) << "a hit allocates nothing";
  EXPECT_TRUE(
      same_bits(std::vector<double>(precomp_real_norm, precomp_real_norm + 7 * 128), built));

  release_tables();
  Bank fresh = start;
  const Output from_fresh_build = run(fresh, x);
  EXPECT_TRUE(same_bits(from_cache.re, from_fresh_build.re));
  EXPECT_TRUE(same_bits(from_cache.im, from_fresh_build.im));
  EXPECT_TRUE(same_bits(cached.state_re, fresh.state_re));
  EXPECT_TRUE(same_bits(cached.state_im, fresh.state_im));
}

struct CacheCase {
  const char* name;
  void (*before_first)(Bank&);
  void (*before_second)(Bank&);  // the second call's arguments, from the first's
  bool rebuilds;
};

void unchanged(Bank&) {}

TEST_F(AnalyzeTest, CacheRebuildsExactlyWhenArgumentsDiffer) {
  const CacheCase cases[] = {
      {"same arguments", unchanged, unchanged, false},
      {"one factor", unchanged, [](Bank& b) { b.norm[3] *= 1.5; }, true},
      {"one pole by one ulp", unchanged,
       [](Bank& b) { b.coef_re[5] = std::nextafter(b.coef_re[5], 2.0); }, true},
      {"band count alone", unchanged,
       [](Bank& b) {
         b.bands = 5;
         b.coef_re.resize(5), b.coef_im.resize(5), b.norm.resize(5);
         b.state_re.resize(5 * b.order), b.state_im.resize(5 * b.order);
       },
       true},
      {"imaginary part +0 to -0", [](Bank& b) { b.coef_im[2] = 0.0; },
       [](Bank& b) { b.coef_im[2] = -0.0; }, false},
      {"NaN pole, every call", [](Bank& b) { b.coef_re[1] = kNaN; }, unchanged, true},
      {"NaN factor, every call", [](Bank& b) { b.norm[4] = kNaN; }, unchanged, true},
      {"zero pole, every call", [](Bank& b) { b.coef_re[0] = b.coef_im[0] = 0.0; }, unchanged,
       true},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    release_tables();
    Bank b = random_bank(6, 3, 12);
    c.before_first(b);
    const std::vector<double> x = random_signal(50, 13);
    run(b, x);
    const int after_first = allocations;
    c.before_second(b);
    run(b, x);
    EXPECT_EQ(allocations - after_first, c.rebuilds ? kAllocationsPerBuild : 0);
    EXPECT_EQ(precomp_bands, b.bands);
    EXPECT_TRUE(same_bits_or_both_nan(
        std::vector<double>(precomp_source + 2 * b.bands, precomp_source + 3 * b.bands), b.norm));
  }
}

TEST_F(AnalyzeTest, FactorsWithTheSameRowZeroKeyRebuild) {
  // A real pole 0.75: g/c rounds alike for these two factors, but later rows differ.
  const double g1 = 1.6000000000000003, g2 = 1.6000000000000005;
  const double m = 0.75 * 0.75;
  ASSERT_NE(g1, g2);
  ASSERT_EQ((0.75 / m) * g1, (0.75 / m) * g2);
  auto bank = [](double g) {
    Bank b = random_bank(1, 2, 14);
    b.coef_re[0] = 0.75;
    b.coef_im[0] = 0.0;
    b.norm[0] = g;
    return b;
  };
  const std::vector<double> x = random_signal(200, 15);
  Bank fresh = bank(g2);
  const Output expected = run(fresh, x);
  release_tables();
  Bank earlier = bank(g1);
  const Output with_g1 = run(earlier, x);
  ASSERT_FALSE(same_bits(with_g1.re, expected.re)) << "the two factors must give other outputs";

  Bank later = bank(g2);
  const int before = allocations;
  const Output o = run(later, x);
  EXPECT_EQ(allocations - before, kAllocationsPerBuild);
  EXPECT_TRUE(same_bits(o.re, expected.re));
  EXPECT_TRUE(same_bits(later.state_re, fresh.state_re));
}

TEST_F(AnalyzeTest, NoSamplesOrNoStagesTouchNothingButTheCache) {
  struct Case {
    uint32_t order, samples;
  };
  for (const Case c : {Case{4, 0}, Case{0, 0}, Case{0, 100}}) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << ", samples " << c.samples);
    Bank other = random_bank(2, 1, 16);
    run(other, random_signal(10, 17));  // a cache for another band count, to be replaced
    Bank b = random_bank(5, c.order, 18);
    const Bank given = b;
    const std::vector<double> x = random_signal(c.samples, 19);
    std::vector<double> out_re(5 * x.size(), 7.0), out_im(5 * x.size(), 7.0);
    EXPECT_TRUE(analyze(5, c.order, c.samples, b.coef_re.data(), b.coef_im.data(), b.norm.data(),
                        b.state_re.data(), b.state_im.data(), x.data(), out_re.data(),
                        out_im.data()));
    EXPECT_EQ(precomp_bands, 5u);
    EXPECT_EQ(precomp_real_pow[0], b.coef_re[0]);
    EXPECT_TRUE(same_bits(b.state_re, given.state_re));
    EXPECT_TRUE(same_bits(b.state_im, given.state_im));
    EXPECT_TRUE(same_bits(out_re, std::vector<double>(5 * x.size(), 7.0)));
    EXPECT_TRUE(same_bits(out_im, std::vector<double>(5 * x.size(), 7.0)));
  }
}

TEST_F(AnalyzeTest, NoBandsReleasesTheCache) {
  Bank b = random_bank(3, 2, 20);
  run(b, random_signal(10, 21));
  ASSERT_EQ(precomp_bands, 3u);
  const double x[4] = {1, 2, 3, 4};
  // Nothing may be read or written: every array pointer is null.
  EXPECT_TRUE(analyze(0, 2, 4, nullptr, nullptr, nullptr, nullptr, nullptr, x, nullptr, nullptr));
  EXPECT_TRUE(cache_empty());
  release_tables();  // on an empty cache: nothing to do
  EXPECT_TRUE(cache_empty());
}

TEST_F(AnalyzeTest, FailedAllocationLeavesCacheEmptyAndArraysUntouched) {
  const std::vector<double> x = random_signal(40, 22);
  for (int failing = 1; failing <= kAllocationsPerBuild; ++failing) {
    SCOPED_TRACE(failing);
    Bank other = random_bank(2, 3, 23);
    run(other, x);  // a built cache, to be released by the band count change
    fail_at = allocations + failing;
    Bank b = random_bank(6, 3, 24);
    const Bank given = b;
    std::vector<double> out_re(6 * x.size(), 7.0), out_im(6 * x.size(), 7.0);
    EXPECT_FALSE(analyze(6, 3, uint32_t(x.size()), b.coef_re.data(), b.coef_im.data(),
                         b.norm.data(), b.state_re.data(), b.state_im.data(), x.data(),
                         out_re.data(), out_im.data()));
    EXPECT_TRUE(cache_empty());
    EXPECT_TRUE(same_bits(b.state_re, given.state_re));
    EXPECT_TRUE(same_bits(b.state_im, given.state_im));
    EXPECT_TRUE(same_bits(out_re, std::vector<double>(6 * x.size(), 7.0)));
    EXPECT_TRUE(same_bits(out_im, std::vector<double>(6 * x.size(), 7.0)));

    const Output o = run(b, x);  // the next call builds again
    EXPECT_EQ(precomp_bands, 6u);
    Bank fresh = given;
    release_tables();
    const Output expected = run(fresh, x);
    EXPECT_TRUE(same_bits(o.re, expected.re));
  }
}

TEST(AnalyzerIndex, DoesNotWrapAt32Bits) {
  const uint32_t big = 0xFFFFFFFFu;
  EXPECT_EQ(out_index(big - 1, big, 2), 0x2FFFFFFFCull);       // bands*samples > 2^32
  EXPECT_EQ(state_index(big - 1, 5, 3), 0x2FFFFFFFFull);       // bands*order > 2^32
  EXPECT_EQ(table_index(127, big - 1, big), 0x7FFFFFFF7Full);  // bands*128 > 2^32
}

}  // namespace
