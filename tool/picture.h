// The results picture: one panel per stage stacked top to bottom, bands by time with the highest
// band on top, band centre frequencies in Hz on the vertical axis, time in seconds below, and a
// colour bar with its scale beside each panel; drawn with cairo and written as a PNG.
#ifndef TOOL_PICTURE_H
#define TOOL_PICTURE_H

#include <cstddef>
#include <string>
#include <vector>

struct Panel {
  std::string title;
  // bands x columns, band k's columns at [k * columns, (k + 1) * columns); a value that is not
  // finite is drawn grey and never reaches the colour scale.
  std::vector<double> values;
  double low = 0, high = 1;  // colour scale: low and below darkest, high and above brightest
};

// center_frequencies_hz holds one value per band, ascending; the columns span [0, seconds]. Throws
// std::runtime_error naming the path and the reason when the picture cannot be written, and
// std::invalid_argument for panels whose sizes do not match bands x columns or a scale that is
// not finite.
void write_picture(const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns,
                   double seconds, const std::string& path);

#endif
