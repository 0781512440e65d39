// The pipeline's picture: panels of bands x time stacked top to bottom, each with its title, band
// centre frequencies in Hz on the vertical axis (highest band on top), a time axis in seconds and
// a colour bar with its scale; written as an 8-bit RGB PNG.
#ifndef EXAMPLES_PICTURE_H
#define EXAMPLES_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Image {
  size_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows top down, 3 bytes per pixel
};

struct Panel {
  std::string title;
  std::vector<double>
      values;  // bands x columns, band k's columns at [k * columns, (k + 1) * columns)
  double low = 0, high = 1;  // colour scale: low and below darkest, high and above brightest
};

// Each band is kBandHeight pixel rows high and each column one pixel wide.
constexpr size_t kBandHeight = 8;
size_t picture_width(size_t columns);
size_t picture_height(size_t panels, size_t bands);

// center_frequencies_hz holds bands values; seconds is the time the columns span. NaN values are
// drawn grey. The image is picture_width(columns) x picture_height(panels.size(), bands).
Image draw_picture(const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns,
                   double seconds);

// Throws std::runtime_error naming the path and the reason when it cannot write.
void write_png(const Image& image, const std::string& path);

#endif
