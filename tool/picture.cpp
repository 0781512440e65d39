/*
 * Renders one or more panels of band by column values as heat maps stacked in a single PNG, each
 * with a frequency axis, a time axis and a colour scale. The overload of write_picture that takes
 * a path opens the file and passes its descriptor to the other, which works out a PictureLayout,
 * draws and streams the PNG. That layout is the shared set of pixel positions that the drawing
 * helpers follow, so they agree without talking to each other. Heat maps go straight into the
 * surface's memory between a cairo flush and a mark-dirty call; text and ticks follow through the
 * cairo context.
 */
#include "picture.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "format.h"
#include "utf8.h"

namespace {

// The band and plot limits feed pixels_for through picture_layout, and the margins and heights add
// up to the picture's size there. The right margin has to hold the gap, the colour bar and the
// scale's labels.
constexpr size_t kMinBandRows = 8, kMinPlotHeight = 120, kMaxPlotHeight = 480;
constexpr size_t kMinPlotWidth = 400, kMaxPlotWidth = 2000;
constexpr size_t kMarginLeft = 80, kMarginRight = 150, kMarginTop = 4, kMarginBottom = 4;
constexpr size_t kHeadingHeight = 30, kTitleHeight = 28, kAxisHeight = 40;
constexpr size_t kMarginEdge = 8, kTickLength = 5, kBarGap = 14, kBarWidth = 16;
// Least distance between the centres of two labels on a vertical and on the time axis.
constexpr size_t kLabelRows = 18, kLabelColumns = 90;
constexpr const char* kFont = "DejaVu Sans";
constexpr double kFontSize = 13, kTitleFontSize = 15, kHeadingFontSize = 17;

struct Colour {
  uint8_t r, g, b;
};
// Stands for non-finite values. The colour scale never passes through this grey, so a gap in the
// data can't be mistaken for a value.
constexpr Colour kMissing{128, 128, 128};

// Dark blue through purple and orange to pale yellow; u in [0, 1].
Colour colour_of(double u) {
  static const Colour stops[] = {{10, 10, 40},   {40, 40, 150},  {160, 40, 130},
                                 {235, 110, 40}, {250, 220, 90}, {255, 255, 220}};
  const int last = sizeof stops / sizeof stops[0] - 1;
  const double at = std::clamp(u, 0.0, 1.0) * last;
  // Held to the last but one stop so that stops[i + 1] exists: u = 1 gives at = 5, i = 4 and f =
  // 1, which is exactly the last stop. In between, u = 0.5 gives at = 2.5, halfway from stop 2 to
  // stop 3, or (198, 75, 85).
  const int i = std::min(last - 1, int(at));
  const double f = at - i;
  auto mix = [f](uint8_t a, uint8_t b) { return uint8_t(std::lround(a + (b - a) * f)); };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
          mix(stops[i].b, stops[i + 1].b)};
}

// Where a finite v lies on the scale, in [0, 1]. A span too wide for a double is taken in halves.
double place(double v, double low, double high) {
  // These two tests also settle low == high: a value is then either at or below low, or above it,
  // and the division by a zero span is never reached.
  if (v <= low) return 0;
  if (v >= high) return 1;
  const double span = high - low;
  const double u =
      std::isfinite(span) ? (v - low) / span : (v * 0.5 - low * 0.5) / (high * 0.5 - low * 0.5);
  return std::clamp(u, 0.0, 1.0);
}

// Pixels for n items: the same whole number each, at least min_each and min_total in all, as far
// as max_total allows; max_total when there are more items than that.
size_t pixels_for(size_t n, size_t min_each, size_t min_total, size_t max_total) {
  // A whole number of pixels per item keeps items equally wide. 100 columns with min_each 1 and
  // min_total 400 get 4 pixels each; 64 bands with min_each 8 and max_total 480 get 480 / 64 = 7
  // each, 448 in all, because the maximum outranks min_each. Above max_total items have to share
  // pixels, which covered works out.
  if (n == 0) return 0;
  if (n > max_total) return max_total;
  const size_t each = std::max(min_each, (min_total + n - 1) / n);
  return n * std::min(each, max_total / n);
}

// The items [first, end) that pixel p of `pixels` covers, of n items laid over them.
struct Span {
  size_t first, end;
};
// Needs n > 0 and p < pixels. With 5000 items on 2000 pixels, pixel 0 covers items 0 and 1, and
// pixel 1 covers items 2 to 4, so no item is skipped or counted twice.
Span covered(size_t p, size_t pixels, size_t n) {
  // floor(p * n / pixels) without forming p * n.
  auto edge = [&](size_t q) { return q * (n / pixels) + q * (n % pixels) / pixels; };
  const size_t first = edge(p);
  // With fewer items than pixels both edges can fall on the same item; the max keeps the span at
  // one item, so that callers never average over nothing. For 5 items on 20 pixels, pixel 2 has
  // both edges at 0 and gets [0, 1).
  return {first, std::max(first + 1, edge(p + 1))};
}

// The steps 1, 2 or 5 times a power of ten in [low, high], at most about max_intervals of them;
// low < high with a finite span.
struct Ticks {
  std::vector<double> values;
  double step;
};
// The unit is the power of ten at or below the ideal step, and the smallest of 1, 2 or 5 units
// that keeps within max_intervals wins. For 0 to 100 with 6 intervals the ideal is 16.7 and the
// unit 10: steps of 10 give 10 intervals, too many, while steps of 20 give 5.
Ticks nice_ticks(double low, double high, size_t max_intervals) {
  const double span = high - low,
               unit = std::pow(10.0, std::floor(std::log10(span / max_intervals)));
  // A span of a few subnormals: its ends only.
  if (!(unit > 0)) return {{low, high}, span};
  // Ten units is the step left standing when even 5 units give too many intervals, as with an
  // ideal step of 60, where 50 is too small and 100 is taken.
  Ticks ticks{{}, unit * 10};
  for (double factor : {1.0, 2.0, 5.0})
    if (span / (unit * factor) <= max_intervals) {
      ticks.step = unit * factor;
      break;
    }
  // Ticks are counted in whole multiples of the step, not by adding the step up, so rounding
  // errors don't build up. The size limit in the loop also ends it where k is so large that adding
  // 1 no longer changes it.
  const double first = std::ceil(low / ticks.step), last = std::floor(high / ticks.step);
  // Adding 0 turns a -0 into 0.
  for (double k = first; k <= last && ticks.values.size() <= max_intervals + 1; ++k)
    ticks.values.push_back(k * ticks.step + 0.0);
  return ticks;
}

// A tick's label with as many digits as its step needs.
std::string tick_label(double v, double step, double magnitude) {
  // A step of 0.5 gives one decimal and a step of 20 none. The 1e-9 keeps a logarithm that lands a
  // hair above a whole number from adding a needless digit.
  if (magnitude < 1e6 && step >= 1e-3)
    return format("%.*f", std::max(0, int(std::ceil(-std::log10(step) - 1e-9))), v);
  // The exponent form needs as many digits as lie between the leading digit of the largest value
  // and that of the step: magnitude 2e6 with step 5e5 gives 6 - 5 = 1, so 1.5e+06 stays distinct
  // from 1e+06.
  const int digits = int(std::floor(std::log10(magnitude)) - std::floor(std::log10(step)));
  return format("%.*e", std::clamp(digits, 0, 16), v);
}

std::string frequency_label(double hz) {
  return std::fabs(hz) < 1e6 ? format("%.*f", 0, hz) : format("%.*g", 3, hz);
}

// Throws std::invalid_argument before anything is drawn. The drawing code relies on these rules:
// ascending centres keep frequency_row from dividing by zero, and the size test keeps draw_plot's
// indexing within the values. The values themselves may be non-finite, and low may equal high.
void check_arguments(const std::vector<Panel>& panels, const std::vector<double>& centers,
                     size_t columns, double seconds) {
  auto fail = [](const std::string& why) { throw std::invalid_argument("picture: " + why); };
  if (panels.empty() || panels.size() > kMaxPanels)
    fail("needs 1 to " + std::to_string(kMaxPanels) + " panels");
  const size_t bands = centers.size();
  if (bands == 0 || columns == 0) fail("needs at least one band and one column");
  // Written as a negated less-than, so equal neighbours are refused as well as descending ones.
  for (size_t k = 0; k < bands; ++k)
    if (!std::isfinite(centers[k]) || (k > 0 && !(centers[k - 1] < centers[k])))
      fail("centre frequencies must be finite and ascending");
  if (!std::isfinite(seconds) || !(seconds > 0)) fail("seconds must be finite and positive");
  for (const Panel& panel : panels) {
    // The division comes first because bands * columns could wrap around and match a wrong size by
    // chance. It relies on bands being non-zero, tested above.
    if (columns > SIZE_MAX / bands || panel.values.size() != bands * columns)
      fail("panel \"" + panel.title + "\" has " + std::to_string(panel.values.size()) +
           " values, not bands x columns");
    if (!std::isfinite(panel.low) || !std::isfinite(panel.high) || panel.low > panel.high)
      fail("panel \"" + panel.title + "\" has a scale that is not finite low <= high");
  }
}

// Writes straight into the surface's pixels, which the caller has flushed.
class Pixels {
 public:
  // Holds a borrowed pointer, so the surface must outlive this object. The stride comes from cairo
  // because a row may be padded beyond 4 bytes per pixel.
  explicit Pixels(cairo_surface_t* surface)
      : data_(cairo_image_surface_get_data(surface)),
        stride_(size_t(cairo_image_surface_get_stride(surface))) {}
  // CAIRO_FORMAT_RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23,
  // hence a whole word is copied rather than single bytes. There is no bounds check: x and y must
  // lie within the surface.
  void set(size_t x, size_t y, Colour c) {
    const uint32_t rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    std::memcpy(data_ + y * stride_ + x * 4, &rgb, 4);
  }

 private:
  unsigned char* data_;
  size_t stride_;
};

// Each pixel shows the mean of the values it covers. They are placed on the scale before
// averaging, so an outlier counts as no more than the end of the scale: on a scale of 0 to 10,
// values 5 and 1000 average (0.5 + 1) / 2 = 0.75.
void draw_plot(Pixels& pixels, const PictureLayout& at, size_t top, const Panel& panel,
               size_t bands, size_t columns) {
  for (size_t row = 0; row < at.plot_height; ++row) {
    // Rows run downwards while bands run upwards in frequency, so the row is flipped to put the
    // lowest band at the bottom.
    const Span band = covered(at.plot_height - 1 - row, at.plot_height, bands);
    for (size_t x = 0; x < at.plot_width; ++x) {
      const Span column = covered(x, at.plot_width, columns);
      double sum = 0;
      bool finite = true;
      // One non-finite value ends both loops and turns the whole pixel grey, instead of being left
      // out of the mean.
      for (size_t k = band.first; k < band.end && finite; ++k)
        for (size_t c = column.first; c < column.end && finite; ++c) {
          const double v = panel.values[k * columns + c];
          finite = std::isfinite(v);
          if (finite) sum += place(v, panel.low, panel.high);
        }
      const double count = double((band.end - band.first) * (column.end - column.first));
      pixels.set(at.plot_left + x, top + row, finite ? colour_of(sum / count) : kMissing);
    }
  }
}

// Brightest on top.
void draw_bar(Pixels& pixels, const PictureLayout& at, size_t top) {
  const size_t left = at.plot_left + at.plot_width + kBarGap;
  for (size_t row = 0; row < at.plot_height; ++row) {
    // The divisor can't be zero, since picture_layout makes a plot at least kMinPlotHeight rows
    // high. Using height - 1 puts the exact ends of the scale on the first and last rows.
    const Colour c = colour_of(1.0 - double(row) / double(at.plot_height - 1));
    for (size_t x = left; x < left + kBarWidth; ++x) pixels.set(x, top + row, c);
  }
}

void fill_rectangle(cairo_t* cr, double x, double y, double width, double height) {
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

enum class Align { left, centre, right };

// Text with its digits' middle at y.
void draw_text(cairo_t* cr, double x, double y, const std::string& text, Align align) {
  cairo_text_extents_t digit, extents;
  cairo_text_extents(cr, "0", &digit);
  cairo_text_extents(cr, text.c_str(), &extents);
  const double shift = align == Align::left     ? 0
                       : align == Align::centre ? extents.x_advance / 2
                                                : extents.x_advance;
  cairo_move_to(cr, x - shift, y - digit.y_bearing / 2);
  cairo_show_text(cr, text.c_str());
}

// The row of the plot where frequency hz lies, hz within the bands' range: between the rows of
// the two bands around it, in proportion to its distance from each.
double frequency_row(size_t plot_height, const std::vector<double>& centers, double hz) {
  double band = 0;
  if (centers.size() > 1) {
    const size_t above =
        size_t(std::upper_bound(centers.begin(), centers.end(), hz) - centers.begin());
    // Keeps both k - 1 and k valid at the ends: for the highest centre upper_bound returns the
    // end, and k falls back to the last band.
    const size_t k = std::min(std::max<size_t>(above, 1), centers.size() - 1);
    band = double(k - 1) + (hz - centers[k - 1]) / (centers[k] - centers[k - 1]);
  }
  const double row = double(plot_height) * (1 - (band + 0.5) / double(centers.size()));
  return std::clamp(row, 0.0, double(plot_height - 1));
}

// Time as the axis shows it: seconds for up to two minutes, then m:ss, then h:mm:ss.
enum class Clock { kSeconds, kMinutes, kHours };

// Rounds to whole seconds first, then splits: 125 becomes 2:05 and 3725 becomes 1:02:05. time_axis
// uses it for kMinutes and kHours, and labels kSeconds with tick_label.
std::string clock_label(double t, Clock clock) {
  const long long whole = std::llround(t);
  if (clock == Clock::kMinutes) return format("%lld:%02lld", whole / 60, whole % 60);
  return format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

// Ticks every few whole seconds, minutes or hours, at most max_intervals of them.
Ticks clock_ticks(double seconds, size_t max_intervals) {
  static const double steps[] = {10,   15,   30,   60,    120,   300,   600,  900,
                                 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  // Zero means no step chosen yet. The steps ascend, so the first that fits is the finest: 600
  // seconds in at most 6 intervals takes 120.
  double step = 0;
  for (double candidate : steps)
    if (step == 0 && seconds / candidate <= double(max_intervals)) step = candidate;
  // Past that, whole days, as many as it takes.
  if (step == 0) step = std::ceil(seconds / double(max_intervals) / 86400) * 86400;
  Ticks ticks{{}, step};
  for (double k = 0; k * step <= seconds; ++k) ticks.values.push_back(k * step);
  return ticks;
}

void draw_frequency_axis(cairo_t* cr, const PictureLayout& at, size_t top,
                         const std::vector<double>& centers) {
  for (const AxisLabel& label : frequency_labels(centers, at.plot_height)) {
    fill_rectangle(cr, double(at.plot_left - kTickLength), double(top + label.at), kTickLength, 1);
    // The half pixel centres the label on its tick, which is one pixel thick.
    draw_text(cr, double(at.plot_left - kTickLength - 4), double(top + label.at) + 0.5, label.text,
              Align::right);
  }
}

// Here top is the row just below the plot, not the plot's own top as in draw_frequency_axis and
// draw_scale.
void draw_time_axis(cairo_t* cr, const PictureLayout& at, size_t top, double seconds) {
  const TimeAxis axis = time_axis(seconds, at.plot_width);
  for (const AxisLabel& label : axis.labels) {
    const double x = double(at.plot_left + label.at);
    fill_rectangle(cr, x, double(top), 1, kTickLength);
    draw_text(cr, x + 0.5, double(top + kTickLength + 10), label.text, Align::centre);
  }
  draw_text(cr, double(at.width - kMarginEdge), double(top + kTickLength + 10), axis.unit,
            Align::right);
}

void draw_scale(cairo_t* cr, const PictureLayout& at, size_t top, const Panel& panel) {
  const double x = double(at.plot_left + at.plot_width + kBarGap + kBarWidth);
  const double bottom = double(top + at.plot_height - 1);
  auto mark = [&](double y, const std::string& label) {
    fill_rectangle(cr, x, y, 4, 1);
    draw_text(cr, x + 7, y + 0.5, label, Align::left);
  };
  // nice_ticks needs low < high and a finite span. Without them just the two ends are marked, both
  // with the same number when low equals high.
  if (!(panel.low < panel.high) || !std::isfinite(panel.high - panel.low)) {
    mark(double(top), format("%.*g", 4, panel.high));
    mark(bottom, format("%.*g", 4, panel.low));
    return;
  }
  const Ticks ticks =
      nice_ticks(panel.low, panel.high, std::max<size_t>(1, at.plot_height / (2 * kLabelRows)));
  const double magnitude = std::max(std::fabs(panel.low), std::fabs(panel.high));
  for (double v : ticks.values)
    mark(std::round(bottom - place(v, panel.low, panel.high) * (at.plot_height - 1)),
         tick_label(v, ticks.step, magnitude));
}

// Carries the errno value out of the cairo callback, whose status code can't express it.
struct Sink {
  int fd;
  int error;
};

// write may take fewer bytes than offered, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. A return of 0 sets no errno and would loop for ever if
// retried, so it is reported as EIO.
cairo_status_t write_to(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  while (length > 0) {
    const ssize_t put = write(sink->fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      sink->error = put == 0 ? EIO : errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += put;
    length -= unsigned(put);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Writes the surface as a PNG to fd; on failure says why, naming the picture as path.
void write_png(cairo_surface_t* surface, int fd, const std::string& path) {
  Sink sink{fd, 0};
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface, write_to, &sink);
  if (written == CAIRO_STATUS_SUCCESS && sink.error == 0) return;
  throw std::runtime_error(
      path + ": cannot write: " +
      (sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(written)));
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

}  // namespace

// Needs at least one centre, in ascending order. The highest band is always labelled; below it
// come octaves of 1000 Hz, such as 62.5, 125, 250, 500, 1k and 2k, where they fall within the
// bands.
std::vector<AxisLabel> frequency_labels(const std::vector<double>& centers, size_t plot_height) {
  const double top = frequency_row(plot_height, centers, centers.back());
  std::vector<AxisLabel> labels{{size_t(top), frequency_label(centers.back())}};
  double last = INFINITY;  // the row of the last octave labelled, below the top
  for (int octave = -10; octave <= 10; ++octave) {
    const double hz = std::ldexp(1000.0, octave);
    if (hz < centers.front() || hz >= centers.back()) continue;
    const double row = frequency_row(plot_height, centers, hz);
    // Octaves come in ascending order, so rows move up the plot and each is compared with the last
    // one kept. An octave too close to that one or to the top label is dropped; the infinite start
    // lets the first through.
    if (row - top < kLabelRows || last - row < kLabelRows) continue;
    labels.push_back({size_t(row), hz >= 1000 ? format("%gk", hz / 1000) : format("%g", hz)});
    last = row;
  }
  return labels;
}

// The width limits the number of ticks: 400 pixels allow 400 / 90 = 4 intervals. For 100 seconds
// that gives a step of 50 and ticks at 0, 50 and 100.
TimeAxis time_axis(double seconds, size_t plot_width) {
  const size_t intervals = std::max<size_t>(1, plot_width / kLabelColumns);
  const Clock clock = seconds < 120    ? Clock::kSeconds
                      : seconds < 3600 ? Clock::kMinutes
                                       : Clock::kHours;
  const Ticks ticks = clock == Clock::kSeconds ? nice_ticks(0, seconds, intervals)
                                               : clock_ticks(seconds, intervals);
  TimeAxis axis{{},
                clock == Clock::kSeconds   ? "time (s)"
                : clock == Clock::kMinutes ? "time (m:ss)"
                                           : "time (h:mm:ss)"};
  for (double t : ticks.values)
    axis.labels.push_back(
        {std::min(plot_width - 1, size_t(t / seconds * double(plot_width))),
         clock == Clock::kSeconds ? tick_label(t, ticks.step, seconds) : clock_label(t, clock)});
  return axis;
}

// For one panel of 64 bands the plot is 448 rows high and starts at row 4 + 30 + 28 = 62; the
// panel step is 28 + 448 + 40 = 516 and the picture is 4 + 30 + 516 + 4 = 554 high. Room for the
// heading is kept even when it is empty.
PictureLayout picture_layout(size_t panels, size_t bands, size_t columns) {
  PictureLayout at;
  at.plot_left = kMarginLeft;
  at.plot_width = pixels_for(columns, 1, kMinPlotWidth, kMaxPlotWidth);
  at.plot_height = pixels_for(bands, kMinBandRows, kMinPlotHeight, kMaxPlotHeight);
  at.first_plot_top = kMarginTop + kHeadingHeight + kTitleHeight;
  at.panel_step = kTitleHeight + at.plot_height + kAxisHeight;
  at.width = kMarginLeft + at.plot_width + kMarginRight;
  at.height = kMarginTop + kHeadingHeight + panels * at.panel_step + kMarginBottom;
  return at;
}

// Leaves fd open for the caller in every case; path is used just to name the picture in errors.
// The PNG is written after all drawing has succeeded, so a drawing error leaves fd untouched.
void write_picture(const std::string& heading, const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns, double seconds,
                   int fd, const std::string& path) {
  check_arguments(panels, center_frequencies_hz, columns, seconds);
  const size_t bands = center_frequencies_hz.size();
  const PictureLayout at = picture_layout(panels.size(), bands, columns);

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(at.width), int(at.height)));
  // Declared after the surface so that it is destroyed before it.
  std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  // A failure to create the surface shows up in the context's status too. It has to be caught
  // here, before Pixels takes the surface's data pointer.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(path + ": cannot write: " + cairo_status_to_string(cairo_status(cr)));
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // Finishes the white background before the pixels are written directly. The mark-dirty call
  // after the loop tells cairo that its memory has changed, so the text is drawn over the new
  // contents.
  cairo_surface_flush(surface.get());
  Pixels pixels(surface.get());
  for (size_t i = 0; i < panels.size(); ++i) {
    const size_t top = at.first_plot_top + i * at.panel_step;
    draw_plot(pixels, at, top, panels[i], bands, columns);
    draw_bar(pixels, at, top);
  }
  cairo_surface_mark_dirty(surface.get());

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kHeadingFontSize);
  draw_text(cr, double(at.plot_left), double(kMarginTop) + kHeadingHeight / 2.0,
            valid_utf8(heading), Align::left);
  for (size_t i = 0; i < panels.size(); ++i) {
    const size_t top = at.first_plot_top + i * at.panel_step;
    cairo_set_font_size(cr, kTitleFontSize);
    // Cairo refuses text that is not UTF-8, and a title may come from a file name.
    draw_text(cr, double(at.plot_left), double(top) - kTitleHeight / 2.0,
              valid_utf8(panels[i].title), Align::left);
    cairo_set_font_size(cr, kFontSize);
    draw_text(cr, double(at.plot_left - kTickLength - 4), double(top) - kTitleHeight / 2.0, "Hz",
              Align::right);
    draw_frequency_axis(cr, at, top, center_frequencies_hz);
    draw_scale(cr, at, top, panels[i]);
    draw_time_axis(cr, at, top + at.plot_height, seconds);
  }
  // A cairo context keeps its first error and ignores later drawing, so one test here covers all
  // the text and tick calls above.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(path + ": cannot write: " + cairo_status_to_string(cairo_status(cr)));
  write_png(surface.get(), fd, path);
}

void write_picture(const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns, double seconds,
                   const std::string& path) {
  // Checked before open, because O_TRUNC would already have emptied an existing file by the time
  // the other overload refused the arguments.
  check_arguments(panels, center_frequencies_hz, columns, seconds);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(path + ": cannot write: " + std::strerror(errno));
  struct stat status;
  // Decides whether a failed picture may be removed: a half-written regular file is unlinked, but
  // a device or pipe given as path must stay.
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  try {
    write_picture("", panels, center_frequencies_hz, columns, seconds, fd, path);
  } catch (...) {
    close(fd);
    if (regular) unlink(path.c_str());
    throw;
  }
  // Some file systems report a failed write only on close, so this counts as a failed picture too.
  // errno is saved first because unlink may overwrite it.
  if (close(fd) != 0) {
    const int error = errno;
    if (regular) unlink(path.c_str());
    throw std::runtime_error(path + ": cannot write: " + std::strerror(error));
  }
}
