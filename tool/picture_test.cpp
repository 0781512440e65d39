/*
 * Draws pictures with write_picture into a temporary folder, reads the PNGs back with cairo and
 * compares single pixels with the colours that the values must give. picture_layout tells the
 * tests where in the image to look, so the drawing and the published layout are checked against
 * each other. Further tests cover refused arguments, failed writes and what those leave on disk.
 * The axis test needs no file, since it calls frequency_labels and time_axis directly.
 */
#include "picture.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "release_font_caches.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A scale from -kHuge to kHuge has a span that overflows to infinity if it is taken as high - low.
constexpr double kHuge = std::numeric_limits<double>::max();
// The smallest positive double: half of it rounds to 0, so it tests scales and durations where
// dividing or halving first would lose the value.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

using Rgb = uint32_t;  // 0xRRGGBB
// The colours at places 0, one half and 1 of the scale, and the one for values that are not
// finite. They are compared exactly, so a change to the colour map has to be made here too.
constexpr Rgb kDarkest = 0x0A0A28, kMiddle = 0xC64B55, kBrightest = 0xFFFFDC, kGrey = 0x808080;

// An image as rows of pixels from the top down. at() checks no bounds, so a test asserts the size
// before it looks at pixels.
struct Png {
  size_t width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(size_t x, size_t y) const { return pixels[y * width + x]; }
};

// A file that cannot be read gives a 0 x 0 Png, which then fails the caller's comparison of
// widths.
Png read_png(const std::string& path) {
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
  Png png;
  // Cairo reports a failed load through the status of the surface it returns, not through a null
  // pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return png;
  png.width = size_t(cairo_image_surface_get_width(surface.get()));
  png.height = size_t(cairo_image_surface_get_height(surface.get()));
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Rows may be padded, so row y starts at y * stride bytes and not at y * width * 4.
  const size_t stride = size_t(cairo_image_surface_get_stride(surface.get()));
  // Cairo holds each pixel as a 32-bit word in the machine's own byte order with red, green and
  // blue in the low 24 bits. The mask drops the top byte, which is alpha or unused, so that the
  // result compares with an Rgb.
  for (size_t y = 0; y < png.height; ++y)
    for (size_t x = 0; x < png.width; ++x)
      png.pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) &
                           0xFFFFFF);
  return png;
}

// A folder of the test's own, removed with what the test left in it.
class Picture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and folder_ takes the name
    // as it stands afterwards.
    std::string pattern = ::testing::TempDir() + "picture_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string temp_path(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
};

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The colour of the middle of band k's column c in panel i.
Rgb cell(const Png& png, const PictureLayout& at, size_t i, size_t bands, size_t columns, size_t k,
         size_t c) {
  // Holds only while each band and column has whole pixels of its own, up to 480 bands and 2000
  // columns. With 3 bands in 120 rows a band is 40 rows high: band 2 is sampled at row 20 and band
  // 0 at row 100. The middle keeps the sample away from the edges between cells.
  const size_t width = at.plot_width / columns, height = at.plot_height / bands;
  return png.at(at.plot_left + c * width + width / 2,
                at.first_plot_top + i * at.panel_step + (bands - 1 - k) * height + height / 2);
}

// Each panel's values (bands x columns) with the colour each must be drawn in, band 0 first.
struct PanelCase {
  Panel panel;
  std::vector<Rgb> expected;
};

TEST_F(Picture, DrawsEachValueInItsColourWithTheHighestBandOnTop) {
  // Values are listed band by band from the lowest, while the picture has the highest on top, so a
  // picture drawn upside down fails the first case. That case's title also holds a byte that is
  // not UTF-8, which must not stop the drawing. In the second, 1e300 is so small beside kHuge that
  // it shares the middle colour with 0.
  const std::vector<PanelCase> cases = {
      {{"ascending \xff", {0, 0, 0, 1, 1, 1, 2, 2, 2}, 0, 2},
       {kDarkest, kDarkest, kDarkest, kMiddle, kMiddle, kMiddle, kBrightest, kBrightest,
        kBrightest}},
      // A span wider than a double holds, and values that are not finite.
      {{"extremes \xef\xbf\xbe",
        {-kHuge, -kInf, kNaN, 0, 1e300, 0, kHuge, kInf, -kNaN},
        -kHuge,
        kHuge},
       {kDarkest, kGrey, kGrey, kMiddle, kMiddle, kMiddle, kBrightest, kGrey, kGrey}},
      // A flat scale: above it brightest, the rest darkest.
      {{"flat", {4, 5, 6, -kHuge, 5, kHuge, 5, kNaN, 5.000001}, 5, 5},
       {kDarkest, kDarkest, kBrightest, kDarkest, kDarkest, kBrightest, kDarkest, kGrey,
        kBrightest}},
      // A scale one subnormal wide.
      {{"tiny", {0, kTiny, -1, kTiny, 0, 1, kNaN, kTiny, 0}, 0, kTiny},
       {kDarkest, kBrightest, kDarkest, kBrightest, kDarkest, kBrightest, kGrey, kBrightest,
        kDarkest}},
  };
  const size_t bands = 3, columns = 3;
  std::vector<Panel> panels;
  for (const PanelCase& c : cases) panels.push_back(c.panel);
  const std::string path = temp_path("cells.png");
  // All the cases go into one picture, so the position of each panel is tested along with its
  // colours.
  write_picture(panels, {100, 1000, 10000}, columns, 1.5, path);

  const Png png = read_png(path);
  const PictureLayout at = picture_layout(panels.size(), bands, columns);
  // These are assertions because cell() below would read outside the pixels of a smaller image.
  ASSERT_EQ(png.width, at.width);
  ASSERT_EQ(png.height, at.height);
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t k = 0; k < bands; ++k)
      for (size_t c = 0; c < columns; ++c)
        EXPECT_EQ(cell(png, at, i, bands, columns, k, c), cases[i].expected[k * columns + c])
            << "panel " << i << ", band " << k << ", column " << c;
}

TEST_F(Picture, StaysBoundedForAnyNumberOfBandsAndColumns) {
  struct Case {
    size_t bands, columns, plot_width, plot_height;
    double seconds;
  };
  // Expected sizes follow from whole pixels per value. 30 bands get 8 rows each, 240 in all; 61
  // bands at 8 would need 488, over 480, so they get 7 and make 427. 399 columns at one pixel fall
  // short of 400, so they get 2 and make 798. The durations run from the smallest positive double
  // to 1e7 seconds, so the time axis is drawn at extremes too.
  const Case cases[] = {{1, 1, 400, 120, kTiny},      {3, 5, 400, 120, 1e7},
                        {30, 1000, 1000, 240, 1.5},   {61, 399, 798, 427, 2},
                        {480, 2000, 2000, 480, 2},    {100000, 1, 400, 480, 2},
                        {1, 100000, 2000, 120, 3600}, {700, 3000, 2000, 480, 2}};
  for (const Case& c : cases) {
    // Frequencies must ascend, so each band lies 1 Hz above the one before it.
    std::vector<double> centers(c.bands);
    for (size_t k = 0; k < c.bands; ++k) centers[k] = 50.0 + double(k);
    std::vector<double> values(c.bands * c.columns, 0.5);
    const std::string path = temp_path("bounded.png");
    write_picture({{"bounded", values}}, centers, c.columns, c.seconds, path);
    const Png png = read_png(path);
    const PictureLayout at = picture_layout(1, c.bands, c.columns);
    EXPECT_EQ(at.plot_width, c.plot_width) << c.bands << " x " << c.columns;
    EXPECT_EQ(at.plot_height, c.plot_height) << c.bands << " x " << c.columns;
    EXPECT_EQ(png.width, at.width) << c.bands << " x " << c.columns;
    EXPECT_EQ(png.height, at.height) << c.bands << " x " << c.columns;
  }
}

TEST_F(Picture, APixelCoveringSeveralValuesShowsTheirMeanPlaceOrGrey) {
  // Two bands and two columns to a pixel: bands alternate between the scale's ends, so each pixel
  // averages to its middle, except where one of its values is not finite.
  const size_t bands = 960, columns = 4000;
  // With 960 bands in 480 rows and 4000 columns in 2000, a pixel covers 2 x 2 values. The values
  // -1 and 3 lie outside the scale of 0 to 2 and clamp to places 0 and 1, whose mean is one half.
  std::vector<double> values(bands * columns);
  for (size_t k = 0; k < bands; ++k)
    for (size_t c = 0; c < columns; ++c) values[k * columns + c] = k % 2 == 0 ? -1 : 3;
  // One infinite value must turn its own pixel grey and leave the neighbours alone: band 501 / 2
  // is row 250 and column 1001 / 2 is column 500.
  values[501 * columns + 1001] = kInf;
  std::vector<double> centers(bands);
  for (size_t k = 0; k < bands; ++k) centers[k] = 100.0 * double(k + 1);
  const std::string path = temp_path("mean.png");
  write_picture({{"mean", values, 0, 2}}, centers, columns, 60, path);

  const Png png = read_png(path);
  const PictureLayout at = picture_layout(1, bands, columns);
  ASSERT_EQ(png.width, at.width);
  const size_t top = at.first_plot_top, left = at.plot_left;
  // Bands 500 and 501 are pixel row 250 from the bottom; columns 1000 and 1001 pixel column 500.
  const size_t row = top + at.plot_height - 1 - 250;
  EXPECT_EQ(png.at(left + 500, row), kGrey);
  // The four neighbours of the grey pixel show that it did not spread, and two opposite corners
  // that the averaging reaches the plot's edges.
  for (auto [x, y] : {std::pair{left + 499, row},
                      {left + 501, row},
                      {left + 500, row - 1},
                      {left + 500, row + 1},
                      {left, top},
                      {left + at.plot_width - 1, top + at.plot_height - 1}})
    EXPECT_EQ(png.at(x, y), kMiddle) << x << ", " << y;
}

TEST_F(Picture, RefusesArgumentsItCannotDraw) {
  struct Case {
    const char* what;
    // Changes a valid set of arguments through the references, so that what the case names is the
    // reason for the refusal. The cases without a band or a column clear the values as well, so
    // that the sizes still match.
    std::function<void(std::vector<Panel>&, std::vector<double>&, size_t&, double&)> spoil;
  };
  using P = std::vector<Panel>&;
  using F = std::vector<double>&;
  const Case cases[] = {
      {"no panel", [](P p, F, size_t&, double&) { p.clear(); }},
      {"too many panels", [](P p, F, size_t&, double&) { p.resize(kMaxPanels + 1, p[0]); }},
      {"no band", [](P p, F f, size_t&, double&) { f.clear(), p[0].values.clear(); }},
      {"no column", [](P p, F, size_t& c, double&) { c = 0, p[0].values.clear(); }},
      {"a value short", [](P p, F, size_t&, double&) { p[0].values.pop_back(); }},
      {"a value over", [](P p, F, size_t&, double&) { p[0].values.push_back(0); }},
      // bands x columns wraps round to 0, the count of values.
      {"bands x columns too large",
       [](P p, F, size_t& c, double&) { c = SIZE_MAX / 2 + 1, p[0].values.clear(); }},
      {"low NaN", [](P p, F, size_t&, double&) { p[0].low = kNaN; }},
      {"high infinite", [](P p, F, size_t&, double&) { p[0].high = kInf; }},
      {"low above high", [](P p, F, size_t&, double&) { p[0].low = 2, p[0].high = 1; }},
      {"frequency NaN", [](P, F f, size_t&, double&) { f[0] = kNaN; }},
      {"frequencies descending",
       [](P, F f, size_t&, double&) {
         f = {200, 100};
       }},
      {"frequencies equal",
       [](P, F f, size_t&, double&) {
         f = {100, 100};
       }},
      {"no time", [](P, F, size_t&, double& s) { s = 0; }},
      {"time NaN", [](P, F, size_t&, double& s) { s = kNaN; }},
      {"time infinite", [](P, F, size_t&, double& s) { s = kInf; }},
  };
  const std::string path = temp_path("refused.png");
  for (const Case& c : cases) {
    // Valid as it stands: 2 bands x 3 columns make 6 values, on the default scale of 0 to 1.
    std::vector<Panel> panels = {{"refused", {1, 2, 3, 4, 5, 6}}};
    std::vector<double> centers = {100, 200};
    size_t columns = 3;
    double seconds = 1;
    c.spoil(panels, centers, columns, seconds);
    // The cases share one path, so a file left by one would make the check below fail for the
    // next.
    std::remove(path.c_str());
    EXPECT_THROW(write_picture(panels, centers, columns, seconds, path), std::invalid_argument)
        << c.what;
    EXPECT_FALSE(exists(path)) << c.what;
  }
}

TEST_F(Picture, SaysWhyItCannotWriteAndLeavesNoHalfFile) {
  const std::vector<Panel> panels = {{"unwritten", {1, 2}}};
  const std::string file = temp_path("a-file.png");
  // This picture must succeed: the second case uses the file as if it were a folder.
  write_picture(panels, {100}, 2, 1, file);
  struct Case {
    std::string path, reason;
  };
  // The first two fail when the file is opened; /dev/full opens and then refuses the data, so the
  // error has to be noticed while writing or closing.
  const Case cases[] = {
      {temp_path("no-such-folder/out.png"), "No such file or directory"},
      {file + "/out.png", "Not a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    try {
      write_picture(panels, {100}, 2, 1, c.path);
      ADD_FAILURE() << c.path << " written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": cannot write: " + c.reason);
    }
  }
  // A device is not a regular file, so the failed write must leave it in place.
  EXPECT_TRUE(exists("/dev/full"));

  // A file cut short by a size limit is removed.
  const std::string cut = temp_path("cut.png");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write fails with an error that write_picture can report.
  const auto handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Just the soft limit is lowered, since a process without privileges could not raise the hard
  // one again.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(write_picture(panels, {100}, 2, 1, cut), std::runtime_error);
  // The limit and the handler belong to the whole process, so both are put back before other tests
  // write files.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, handler);
  EXPECT_FALSE(exists(cut));
}

// Frequencies labelled at the top band and at the octaves of 1 kHz that have room; time in
// seconds, m:ss or h:mm:ss at round steps, for recordings of any length.
TEST(PictureAxes, RoundFrequenciesAndReadableTimes) {
  // Seven bands an octave apart, so 120 rows give about 17 to an octave. 8k lies above the top
  // band and gets no label.
  const std::vector<double> octaves{100, 200, 400, 800, 1600, 3200, 6400};
  const struct {
    std::vector<double> centers;
    size_t rows;
    std::vector<std::string> texts;
  } frequencies[] = {
      {octaves, 480, {"6400", "125", "250", "500", "1k", "2k", "4k"}},
      {octaves, 120, {"6400", "125", "500", "2k"}},  // 17 rows an octave: every other one
      {{1000}, 120, {"1000"}},
      {{30, 40}, 120, {"40", "31.25"}},
  };
  for (const auto& c : frequencies) {
    std::vector<std::string> texts;
    size_t previous = 0;
    for (const AxisLabel& label : frequency_labels(c.centers, c.rows)) {
      texts.push_back(label.text);
      EXPECT_LT(label.at, c.rows);
      // The top band's label comes first although it is the highest, so the comparison starts with
      // the second octave. Rows count from the top, hence a higher frequency has a smaller row.
      if (texts.size() > 2) {
        EXPECT_LT(label.at, previous) << label.text;  // rising upwards
      }
      previous = label.at;
    }
    EXPECT_EQ(texts, c.texts) << c.rows;
  }
  // A label at the very end, such as 10:00 for 600 seconds, must still fall on a column inside the
  // plot. Hours are not turned into days: 3 days and 5 seconds reach 72:00:00.
  const struct {
    double seconds;
    size_t width;
    std::string unit;
    std::vector<std::string> texts;
  } times[] = {
      {1.5, 1000, "time (s)", {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2", "1.4"}},
      {600,
       1000,
       "time (m:ss)",
       {"0:00", "1:00", "2:00", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00", "9:00", "10:00"}},
      {7200,
       1000,
       "time (h:mm:ss)",
       {"0:00:00", "0:15:00", "0:30:00", "0:45:00", "1:00:00", "1:15:00", "1:30:00", "1:45:00",
        "2:00:00"}},
      {3 * 86400 + 5, 400, "time (h:mm:ss)", {"0:00:00", "24:00:00", "48:00:00", "72:00:00"}},
      {1e9, 400, "time (h:mm:ss)", {"0:00:00", "69456:00:00", "138912:00:00", "208368:00:00"}},
  };
  for (const auto& c : times) {
    const TimeAxis axis = time_axis(c.seconds, c.width);
    EXPECT_EQ(axis.unit, c.unit);
    std::vector<std::string> texts;
    for (const AxisLabel& label : axis.labels) {
      texts.push_back(label.text);
      EXPECT_LT(label.at, c.width);
    }
    EXPECT_EQ(texts, c.texts) << c.seconds;
  }
}

}  // namespace
