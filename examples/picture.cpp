/*
 * Draws the panels into an RGB buffer in memory and writes that buffer as a PNG through libpng.
 * Everything drawn ends in one clipped pixel setter, reached through rectangle fills that also
 * make up the text, ticks and colour bar. Values are scaled to 0..1 and turned into colours by the
 * same gradient the bar shows. A running top position moves down through title, plot and time axis
 * of each panel, and its steps have to add up to the height computed beforehand.
 */
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "font.h"

namespace {

// Text is drawn at twice the glyph size, one blank glyph column between characters.
constexpr int kTextScale = 2;
// 12 pixels from one character to the next, and 14 pixels of height.
constexpr int kCharAdvance = (kGlyphWidth + 1) * kTextScale;
constexpr int kTextHeight = kGlyphHeight * kTextScale;

// The left margin fits a tick, a gap of 4 and a label of six characters (70 pixels). The right one
// holds the gap, the bar and its labels.
constexpr size_t kMarginLeft = 90, kMarginRight = 150, kMarginTop = 10, kMarginBottom = 10;
constexpr size_t kTitleHeight = 28, kAxisHeight = 40;
constexpr size_t kBarGap = 16, kBarWidth = 16, kTickLength = 5;

struct Colour {
  uint8_t r, g, b;
};
const Colour kBlack{0, 0, 0}, kGrey{128, 128, 128};

// Pixels outside the image are dropped, so callers may let a label run over the edge. The signs
// are tested before the casts, which would turn a negative into a huge number.
void set_pixel(Image& image, long x, long y, Colour c) {
  if (x < 0 || y < 0 || size_t(x) >= image.width || size_t(y) >= image.height) return;
  uint8_t* p = &image.rgb[(size_t(y) * image.width + size_t(x)) * 3];
  p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

void fill(Image& image, long x, long y, long w, long h, Colour c) {
  for (long j = y; j < y + h; ++j)
    for (long i = x; i < x + w; ++i) set_pixel(image, i, j, c);
}

// The last character has no gap after it: two characters take 2 * 12 - 2 = 22 pixels.
long text_width(const std::string& text) { return long(text.size()) * kCharAdvance - kTextScale; }

void draw_text(Image& image, long x, long y, const std::string& text) {
  for (char c : text) {
    const char* const* rows = glyph_rows(c);
    for (int j = 0; j < kGlyphHeight; ++j)
      for (int i = 0; i < kGlyphWidth; ++i)
        if (rows[j][i] == '#')
          fill(image, x + i * kTextScale, y + j * kTextScale, kTextScale, kTextScale, kBlack);
    x += kCharAdvance;
  }
}

// Dark blue through purple and orange to pale yellow; u in [0, 1].
Colour colour_of(double u) {
  static const Colour stops[] = {{10, 10, 40},   {40, 40, 150},  {160, 40, 130},
                                 {235, 110, 40}, {250, 220, 90}, {255, 255, 220}};
  const int last = sizeof stops / sizeof stops[0] - 1;
  const double at = std::clamp(u, 0.0, 1.0) * last;
  // Limited to the last pair of stops, so u = 1 gives i = 4 and f = 1 and does not read past the
  // table. For u = 0.5, at is 2.5 and the colour lies halfway between stops 2 and 3: 198, 75, 85.
  const int i = std::min(last - 1, int(at));
  const double f = at - i;
  auto mix = [f](uint8_t a, uint8_t b) { return uint8_t(std::lround(a + (b - a) * f)); };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
          mix(stops[i].b, stops[i + 1].b)};
}

Colour value_colour(double v, double low, double high) {
  // NaN has to be caught first: it would pass through the clamp, and converting it to int is
  // undefined.
  if (std::isnan(v)) return kGrey;
  // A scale with no extent would divide by zero, so its values get the darkest colour.
  return colour_of(high > low ? (v - low) / (high - low) : 0.0);
}

std::string format(const char* pattern, double v) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, v);
  return text;
}

// A tick spacing from 1, 2, 5 times a power of ten that gives at most max_ticks intervals.
double tick_step(double span, size_t max_ticks) {
  // Starts from the power of ten at or below span / max_ticks. For 1.5 s and 11 ticks that is 0.1;
  // factor 1 gives 15 intervals, too many, and factor 2 gives 7.5, so the step is 0.2. span has to
  // be positive for the logarithm.
  double step = std::pow(10.0, std::floor(std::log10(span / max_ticks)));
  for (double factor : {1.0, 2.0, 5.0, 10.0})
    if (span / (step * factor) <= max_ticks) return step * factor;
  return step * 10;
}

void draw_frequency_axis(Image& image, size_t top, const std::vector<double>& centers) {
  const size_t bands = centers.size();
  // Rounded up so that labels do not touch: (14 + 4 + 8 - 1) / 8 = 3, so every third band is
  // labelled, 24 pixels apart for text 14 high.
  const size_t every = (kTextHeight + 4 + kBandHeight - 1) / kBandHeight;
  for (size_t k = 0; k < bands; k += every) {
    const long y = long(top + (bands - 1 - k) * kBandHeight + kBandHeight / 2);
    fill(image, long(kMarginLeft - kTickLength), y, kTickLength, 1, kBlack);
    const std::string label = format("%.0f", centers[k]);
    draw_text(image, long(kMarginLeft - kTickLength - 4) - text_width(label), y - kTextHeight / 2,
              label);
  }
}

void draw_time_axis(Image& image, size_t top, size_t columns, double seconds) {
  const double step = tick_step(seconds, std::max<size_t>(1, columns / 90));
  // Just enough decimals to tell ticks apart: 1 for a step of 0.2, 2 for 0.05, 0 from 1 up. The
  // 1e-9 keeps a rounding error at 0.1 from adding a digit.
  const int decimals = std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
  // Each time is i * step, so errors do not add up, and the small tolerance keeps a tick that
  // falls on the very end.
  for (int i = 0; i * step <= seconds * (1 + 1e-12); ++i) {
    const double t = i * step;
    const long x = long(kMarginLeft) + std::lround(t / seconds * (columns - 1));
    fill(image, x, long(top), 1, kTickLength, kBlack);
    char label[32];
    std::snprintf(label, sizeof label, "%.*f", decimals, t);
    draw_text(image, x - text_width(label) / 2, long(top + kTickLength + 4), label);
  }
  const std::string name = "time (s)";
  draw_text(image, long(kMarginLeft + columns + kMarginRight) - text_width(name) - 4,
            long(top + kTickLength + 4), name);
}

}  // namespace

size_t picture_width(size_t columns) { return kMarginLeft + columns + kMarginRight; }

size_t picture_height(size_t panels, size_t bands) {
  // Has to match the steps top takes in draw_picture. One panel of two bands needs 10 + 28 + 16 +
  // 40 + 10 = 104 rows.
  return kMarginTop + panels * (kTitleHeight + bands * kBandHeight + kAxisHeight) + kMarginBottom;
}

Image draw_picture(const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns,
                   double seconds) {
  const size_t bands = center_frequencies_hz.size(), plot_height = bands * kBandHeight;
  Image image;
  image.width = picture_width(columns);
  image.height = picture_height(panels.size(), bands);
  // Starts all white; the drawing code sets pixels but paints no background.
  image.rgb.assign(image.width * image.height * 3, 255);
  size_t top = kMarginTop;
  for (const Panel& panel : panels) {
    draw_text(image, 8, long(top + 6), "Hz");
    draw_text(image, long(kMarginLeft), long(top + 6), panel.title);
    top += kTitleHeight;
    for (size_t k = 0; k < bands; ++k) {
      // Band 0 lies at the bottom, so the row position counts down from the last band.
      const long y = long(top + (bands - 1 - k) * kBandHeight);
      for (size_t c = 0; c < columns; ++c)
        fill(image, long(kMarginLeft + c), y, 1, kBandHeight,
             value_colour(panel.values[k * columns + c], panel.low, panel.high));
    }
    draw_frequency_axis(image, top, center_frequencies_hz);
    // Colour bar: brightest on top, five labelled values from high down to low.
    const long bar_x = long(kMarginLeft + columns + kBarGap);
    for (size_t j = 0; j < plot_height; ++j)
      fill(image, bar_x, long(top + j), kBarWidth, 1,
           colour_of(1.0 - double(j) / std::max<size_t>(1, plot_height - 1)));
    for (int i = 0; i <= 4; ++i) {
      const long y = long(top) + std::lround(i / 4.0 * (plot_height - 1));
      // Adding 0 turns a -0 into 0.
      draw_text(image, bar_x + long(kBarWidth + 6), y - kTextHeight / 2,
                format("%.3g", panel.high - i / 4.0 * (panel.high - panel.low) + 0.0));
    }
    top += plot_height;
    draw_time_axis(image, top, columns, seconds);
    top += kAxisHeight;
  }
  return image;
}

void write_png(const Image& image, const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width);
  png.height = png_uint_32(image.height);
  png.format = PNG_FORMAT_RGB;
  // The 0 turns off conversion to 8 bits, as the data already is, and the stride is the bytes in
  // one row, which has no padding.
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), png_int_32(image.width * 3),
                               nullptr))
    throw std::runtime_error("cannot write " + path + ": " + png.message);
}
