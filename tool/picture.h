// The results picture: a heading, then panels stacked top to bottom, each bands by time with the
// highest band on top, band centre frequencies on the vertical axis (the octaves of 1 kHz and the
// top band), time below (in seconds, m:ss past two minutes, h:mm:ss past an hour), and a colour
// bar with its scale beside it; drawn with cairo and written as a PNG.
#ifndef TOOL_PICTURE_H
#define TOOL_PICTURE_H

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kMaxPanels = 48;

struct Panel {
  std::string title;  // UTF-8; bytes that are not are shown as U+FFFD
  // bands x columns, band k's columns at [k * columns, (k + 1) * columns); a value that is not
  // finite is drawn grey and never reaches the colour scale.
  std::vector<double> values;
  // Colour scale, finite and low <= high: low and below darkest, high and above brightest; with
  // low == high, values above it are brightest and the rest darkest.
  double low = 0, high = 1;
};

// The image's size and where each panel's plot lies in it, in pixels, for sizes write_picture
// accepts. Each band gets the same whole number of pixel rows, 8 or more and enough for a plot of
// 120 rows, as far as a plot of at most 480 rows allows; past 480 bands the plot is 480 rows and
// each row covers an equal share of the bands (to within one). Columns likewise: one or more
// pixels each for a plot at least 400 wide, and past 2000 columns a plot 2000 wide. A pixel that
// covers several values shows the mean of their places on the colour scale (each clamped to it),
// and grey if any of them is not finite.
struct PictureLayout {
  size_t width, height;
  size_t plot_left, plot_width, plot_height;
  // Panel i's plot starts at row first_plot_top + i * panel_step.
  size_t first_plot_top, panel_step;
};
PictureLayout picture_layout(size_t panels, size_t bands, size_t columns);

// A label on an axis: its pixel row (from the plot's top) or column (from its left), and its text.
struct AxisLabel {
  size_t at;
  std::string text;
};
// The frequency axis of a plot plot_height rows high: the top band with its own frequency, then
// the octaves of 1 kHz within the bands' range ("125", "250", "500", "1k", "2k" ...), each at
// its place between the bands around it, those too close to a label above left out.
std::vector<AxisLabel> frequency_labels(const std::vector<double>& center_frequencies_hz,
                                        size_t plot_height);
// The time axis of a plot plot_width columns wide spanning [0, seconds]: labels of round times
// and the axis's unit, "time (s)" below two minutes, "time (m:ss)" below an hour, else
// "time (h:mm:ss)".
struct TimeAxis {
  std::vector<AxisLabel> labels;
  std::string unit;
};
TimeAxis time_axis(double seconds, size_t plot_width);

// center_frequencies_hz holds one finite value per band, ascending; the columns span [0, seconds],
// seconds finite and positive. The PNG goes to fd, named path in messages. Throws
// std::invalid_argument for no panel or more than kMaxPanels, no band
// or no column, panels whose sizes do not match bands x columns, a scale that is not finite or
// whose low is above its high, and frequencies or seconds out of their ranges; throws
// std::runtime_error "PATH: cannot write: reason" when the picture cannot be written. Safe to call
// from several threads at once. Cairo and fontconfig keep the font for the life of the process: a
// leak checker reports it at exit unless cairo_debug_reset_static_data() and FcFini() are called
// after the last picture.
void write_picture(const std::string& heading, const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns, double seconds,
                   int fd, const std::string& path);
// The same with no heading into the file path, created or truncated (a regular file left half
// written is removed).
void write_picture(const std::vector<Panel>& panels,
                   const std::vector<double>& center_frequencies_hz, size_t columns, double seconds,
                   const std::string& path);

#endif
