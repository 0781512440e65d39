// The tool's outputs under libFuzzer: stages of any size and any values (NaN, infinities,
// subnormals, huge values among them) written as a results file and drawn as a picture, in a
// temporary folder (in /dev/shm where there is one) that is emptied after each input.
//  - The results file, with the tool's small variables, is committed and read back through
//    libmatio: every variable in the order given (in v7.3, HDF5's order of names), each holding
//    exactly the shape and the bits given (a text as ResultsFile::add_text has it); a file
//    abandoned before its commit leaves nothing behind.
//  - The picture is refused with std::invalid_argument, leaving no file, exactly when picture.h
//    says; otherwise it is a PNG of the size picture_layout says, whose plot pixels are grey where
//    a value they cover is not finite and only there, darkest where all they cover are at or below
//    the scale's low end, and brightest where all are above it and at or above its high end.
// Anything else, a crash or an exception where none is due, is a finding.
//
// Input bytes, with fuzz/decode.h's values and lengths (a read past the end gives zeros):
//   a choice (bits 0-2: which of envelope, rectified, adapted there are; bit 3: abandon the
//   results file before its commit; bit 4: the analyzer of a fixed design among its variables;
//   bit 5: MAT v7.3; bit 6: stages whose length shows only as they are written),
//   bands and columns (u16 each, bands x columns cut to kMaxValues), per stage a count of values
//   and the values, repeated to fill it column by column; the input's name (a length and bytes),
//   fs and input_frames (values), full_scale_spl (a byte, 0xFF: empty, else a value follows); the
//   writes (pairs of bytes, a stage and a count of columns, until every stage is written; the rest
//   in one piece each once the bytes run out); the picture: its panels (% 4: one per stage,
//   one more than a picture holds, one per stage with the first a value short, none), per panel a
//   title (a length and bytes) and a scale (a byte, odd: a low and a high value follow; even: the
//   values' finite range), the centre frequencies (a byte, odd: a count and values, repeated to
//   fill; even: a first value and a step) and the seconds (a value).
// With FUZZ_DESCRIBE set, each input's sizes and choices are printed.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec.h"
#include "model.h"
#include "picture.h"
#include "results.h"
#include "target.h"
#include "test_signals.h"
#include "utf8.h"

namespace {

using test_support::same_bits;

constexpr size_t kMaxBands = 1000, kMaxColumns = 4200, kMaxValues = size_t{1} << 16;
const char* const kStageNames[] = {"envelope", "rectified", "adapted"};
constexpr uint32_t kDarkest = 0x0A0A28, kBrightest = 0xFFFFDC, kGrey = 0x808080;

// The folder the outputs go to, made at the first input and removed at exit with cairo's and
// fontconfig's caches, so that a leak checker sees only real leaks.
class Folder {
 public:
  Folder() {
    struct stat st;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                             : tmp != nullptr && *tmp != '\0'                  ? tmp
                                                                               : "/tmp";
    path_ = base + "/outputs_fuzz-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) {
      std::perror("outputs_fuzz: mkdtemp");
      std::abort();
    }
  }
  Folder(const Folder&) = delete;
  ~Folder() {
    std::filesystem::remove_all(path_);
    cairo_debug_reset_static_data();
    FcFini();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& folder() {
  static const Folder folder;
  return folder.path();
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "FAULT: %s\n", what.c_str());
  std::abort();
}

std::string text_from(fuzz::Bytes& in) {
  std::string text;
  for (size_t length = fuzz::decode_length(in); length > 0; --length)
    text += static_cast<char>(in.byte());
  return text;
}

std::vector<double> values_from(fuzz::Bytes& in, size_t count) {
  std::vector<double> values;
  for (size_t n = std::min(fuzz::decode_length(in), count); n > 0; --n)
    values.push_back(fuzz::decode_value(in));
  if (values.empty()) return std::vector<double>(count, 0.0);
  for (size_t i = values.size(); i < count; ++i) values.push_back(values[i % values.size()]);
  return values;
}

struct Stage {
  const char* name;
  std::vector<double> values;  // bands x columns, band k of column n at k + n * bands
};

// A variable of the results file as it must read back.
struct Variable {
  std::string name;
  size_t rows, columns;
  std::vector<double> values;  // column-major
  bool text;
  std::string chars;
};

Variable numbers(const std::string& name, size_t rows, size_t columns, std::vector<double> values) {
  return {name, rows, columns, std::move(values), false, ""};
}

// Given as chars, read back as valid_utf8(chars) followed by NULs alone.
Variable text(const std::string& name, const std::string& chars) {
  return {name, 1, valid_utf8(chars).size(), {}, true, chars};
}

struct Input {
  size_t bands = 0, columns = 0;
  bool abandon = false, analyzer = false, mat73 = false, growing = false;
  std::vector<Stage> stages;
  std::vector<Variable> small;  // the results file's small variables, the analyzer apart
  std::vector<std::pair<size_t, uint64_t>> writes;
  std::vector<Panel> panels;
  std::vector<double> centers;
  double seconds = 0;

  std::string describe() const {
    std::string text =
        std::to_string(bands) + " bands x " + std::to_string(columns) + " columns, stages:";
    for (const Stage& s : stages) text += std::string(" ") + s.name;
    text += abandon ? ", abandoned" : "";
    text += analyzer ? ", with the analyzer" : "";
    text += mat73 ? ", v7.3" : ", v5";
    text += growing ? ", growing" : "";
    text += ", " + std::to_string(writes.size()) + " writes, " + std::to_string(panels.size()) +
            " panels, seconds " + std::to_string(seconds) + "\n";
    return text;
  }
};

Input decode(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  Input input;
  const uint8_t choice = in.byte();
  input.abandon = (choice & 8) != 0;
  input.analyzer = (choice & 16) != 0;
  input.mat73 = (choice & 32) != 0;
  input.growing = (choice & 64) != 0;
  input.bands = in.u16() % (kMaxBands + 1);
  input.columns = in.u16() % (kMaxColumns + 1);
  if (input.bands > 0) input.columns = std::min(input.columns, kMaxValues / input.bands);
  const size_t count = input.bands * input.columns;
  for (int i = 0; i < 3; ++i)
    if ((choice >> i) & 1) input.stages.push_back({kStageNames[i], values_from(in, count)});

  const std::string name = text_from(in);
  const double fs = fuzz::decode_value(in), frames = fuzz::decode_value(in);
  const uint8_t calibration = in.byte();
  const double full_scale = calibration == 0xFF ? 0 : fuzz::decode_value(in);

  std::vector<uint64_t> left(input.stages.size(), input.columns);
  for (;;) {
    const auto open = std::find_if(left.begin(), left.end(), [](uint64_t n) { return n > 0; });
    if (open == left.end()) break;
    if (in.exhausted()) {
      input.writes.push_back({size_t(open - left.begin()), *open});
      *open = 0;
      continue;
    }
    const size_t stage = in.byte() % left.size();
    const uint64_t columns = std::min<uint64_t>(in.byte(), left[stage]);
    input.writes.push_back({stage, columns});
    left[stage] -= columns;
  }

  const int panels = in.byte() % 4;
  if (panels != 3)
    for (size_t i = 0; i < (panels == 1 ? kMaxPanels + 1 : input.stages.size()); ++i) {
      Panel panel{text_from(in), std::vector<double>(count), 0, 1};
      if (!input.stages.empty()) {
        const Stage& stage = input.stages[i % input.stages.size()];
        for (size_t k = 0; k < input.bands; ++k)
          for (size_t n = 0; n < input.columns; ++n)
            panel.values[k * input.columns + n] = stage.values[k + n * input.bands];
      }
      if (in.byte() % 2 == 1) {
        panel.low = fuzz::decode_value(in);
        panel.high = fuzz::decode_value(in);
      } else {
        double low = INFINITY, high = -INFINITY;
        for (double v : panel.values)
          if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
        if (low <= high) panel.low = low, panel.high = high;
      }
      if (panels == 2 && i == 0 && !panel.values.empty()) panel.values.pop_back();
      input.panels.push_back(std::move(panel));
    }
  if (in.byte() % 2 == 1) {
    input.centers = values_from(in, input.bands);
  } else {
    const double first = fuzz::decode_value(in), step = fuzz::decode_value(in);
    for (size_t k = 0; k < input.bands; ++k) input.centers.push_back(first + double(k) * step);
  }
  input.seconds = fuzz::decode_value(in);

  // The tool's, the centre frequencies those of the picture.
  input.small = {numbers("fs", 1, 1, {fs}),
                 numbers("center_frequencies_hz", 1, input.bands, input.centers),
                 text("input", name), numbers("input_frames", 1, 1, {frames}),
                 calibration == 0xFF ? numbers("full_scale_spl", 0, 0, {})
                                     : numbers("full_scale_spl", 1, 1, {full_scale})};
  return input;
}

const model::Analyzer& fixed_analyzer() {
  static const model::Analyzer analyzer(model::Design{16000, 100, 1000, 6000});
  return analyzer;
}

void check_variable(mat_t* mat, const Variable& expected, bool mat73) {
  std::unique_ptr<matvar_t, void (*)(matvar_t*)> v(Mat_VarRead(mat, expected.name.c_str()),
                                                   Mat_VarFree);
  const std::string what = "the results file's " + expected.name + ": ";
  if (!v) fault(what + "not there");
  if (expected.text && mat73) {
    // UTF-16 code units.
    const std::u16string units = utf16(valid_utf8(expected.chars));
    if (v->class_type != MAT_C_CHAR || v->rank != 2 || v->dims[0] != 1 ||
        v->dims[1] != units.size() || v->nbytes != units.size() * sizeof(char16_t) ||
        (!units.empty() && std::memcmp(v->data, units.data(), v->nbytes) != 0))
      fault(what + "not the text given");
    return;
  }
  if (v->rank != 2 || v->dims[0] != expected.rows || v->dims[1] != expected.columns)
    fault(what + "of another shape");
  if (expected.text) {
    const std::string text = valid_utf8(expected.chars);
    const char* chars = static_cast<const char*>(v->data);
    if (v->class_type != MAT_C_CHAR || v->nbytes < text.size() ||
        (!text.empty() && std::memcmp(chars, text.data(), text.size()) != 0))
      fault(what + "not the text given");
    if (std::any_of(chars + text.size(), chars + v->nbytes, [](char c) { return c != 0; }))
      fault(what + "more than the text given");
    return;
  }
  if (v->class_type != MAT_C_DOUBLE || v->isComplex || v->nbytes != expected.values.size() * 8 ||
      !same_bits(static_cast<const double*>(v->data), expected.values.data(),
                 expected.values.size()))
    fault(what + "not the values given");
}

void write_results(const Input& input) {
  const std::string path = folder() + "/results.mat";
  {
    ResultsFile file(path, input.mat73 ? ResultsFile::Version::kV73 : ResultsFile::Version::kV5);
    for (const Variable& v : input.small) {
      if (v.text) {
        file.add_text(v.name, v.chars);
      } else if (v.rows == 0) {
        file.add_empty(v.name);
      } else if (v.columns == 1) {
        file.add_scalar(v.name, v.values[0]);
      } else {
        file.add_row(v.name, v.values);
      }
    }
    if (input.analyzer) file.add_analyzer("analyzer", fixed_analyzer());
    std::vector<ResultsFile::Stage> shapes;
    for (const Stage& s : input.stages)
      shapes.push_back(
          {s.name, input.bands, input.growing ? ResultsFile::kGrowing : input.columns});
    file.begin_stages(shapes);
    std::vector<uint64_t> written(input.stages.size(), 0);
    for (const auto& [stage, columns] : input.writes) {
      file.write_columns(stage, input.stages[stage].values.data() + written[stage] * input.bands,
                         columns);
      written[stage] += columns;
    }
    if (!input.abandon) file.commit();
  }
  if (input.abandon) {
    if (!std::filesystem::is_empty(folder())) fault("an abandoned results file left something");
    return;
  }
  std::unique_ptr<mat_t, int (*)(mat_t*)> mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY), Mat_Close);
  if (!mat) fault("libmatio cannot open the results file");
  std::vector<std::string> names;
  while (matvar_t* info = Mat_VarReadNextInfo(mat.get())) {
    names.push_back(info->name != nullptr ? info->name : "");
    Mat_VarFree(info);
  }
  std::vector<std::string> expected;
  for (const Variable& v : input.small) expected.push_back(v.name);
  if (input.analyzer) expected.push_back("analyzer");
  for (const Stage& s : input.stages) expected.push_back(s.name);
  if (input.mat73) {
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
  }
  if (names != expected) fault("the results file's variables are not those given, in order");
  for (const Variable& v : input.small) check_variable(mat.get(), v, input.mat73);
  for (const Stage& s : input.stages)
    check_variable(mat.get(), numbers(s.name, input.bands, input.columns, s.values), input.mat73);
  if (input.analyzer) {
    std::unique_ptr<matvar_t, void (*)(matvar_t*)> s(Mat_VarRead(mat.get(), "analyzer"),
                                                     Mat_VarFree);
    matvar_t* filters = s ? Mat_VarGetStructFieldByName(s.get(), "filters", 0) : nullptr;
    if (!s || s->class_type != MAT_C_STRUCT || !filters ||
        filters->dims[1] != fixed_analyzer().bands())
      fault("the results file's analyzer is not the one given");
  }
  mat.reset();
  std::remove(path.c_str());
}

// Whether write_picture must draw these, as picture.h has it.
bool drawable(const Input& input) {
  if (input.panels.empty() || input.panels.size() > kMaxPanels || input.bands == 0 ||
      input.columns == 0)
    return false;
  for (size_t k = 0; k < input.centers.size(); ++k)
    if (!std::isfinite(input.centers[k]) || (k > 0 && !(input.centers[k - 1] < input.centers[k])))
      return false;
  if (!std::isfinite(input.seconds) || !(input.seconds > 0)) return false;
  for (const Panel& p : input.panels)
    if (p.values.size() != input.bands * input.columns || !std::isfinite(p.low) ||
        !std::isfinite(p.high) || p.low > p.high)
      return false;
  return true;
}

// The items [first, end) that pixel p of `pixels` shows, of n laid over them in equal shares.
std::pair<size_t, size_t> shown(size_t p, size_t pixels, size_t n) {
  const size_t first = p * n / pixels;
  return {first, std::max(first + 1, (p + 1) * n / pixels)};
}

void check_picture(const Input& input, const std::string& path) {
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> png(
      cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
  if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) fault("the picture is not a PNG");
  const PictureLayout at = picture_layout(input.panels.size(), input.bands, input.columns);
  if (size_t(cairo_image_surface_get_width(png.get())) != at.width ||
      size_t(cairo_image_surface_get_height(png.get())) != at.height)
    fault("the picture is not of the size picture_layout says");
  const unsigned char* data = cairo_image_surface_get_data(png.get());
  const size_t stride = size_t(cairo_image_surface_get_stride(png.get()));
  for (size_t i = 0; i < input.panels.size(); ++i) {
    const Panel& panel = input.panels[i];
    for (size_t row = 0; row < at.plot_height; ++row) {
      const auto bands = shown(at.plot_height - 1 - row, at.plot_height, input.bands);
      for (size_t x = 0; x < at.plot_width; ++x) {
        const auto columns = shown(x, at.plot_width, input.columns);
        bool finite = true, all_low = true, all_high = true;
        for (size_t k = bands.first; k < bands.second; ++k)
          for (size_t c = columns.first; c < columns.second; ++c) {
            const double v = panel.values[k * input.columns + c];
            finite = finite && std::isfinite(v);
            all_low = all_low && v <= panel.low;
            all_high = all_high && v > panel.low && v >= panel.high;
          }
        uint32_t pixel;
        std::memcpy(
            &pixel,
            data + (at.first_plot_top + i * at.panel_step + row) * stride + (at.plot_left + x) * 4,
            4);
        pixel &= 0xFFFFFF;
        const char* wrong =
            (pixel == kGrey) != !finite
                ? (finite ? "grey for finite values" : "not grey for a value not finite")
            : finite && all_low && pixel != kDarkest    ? "not darkest at the low end"
            : finite && all_high && pixel != kBrightest ? "not brightest at the high end"
                                                        : nullptr;
        if (wrong != nullptr)
          fault("panel " + std::to_string(i) + ", plot row " + std::to_string(row) + ", column " +
                std::to_string(x) + ": " + wrong);
      }
    }
  }
}

void draw_picture(const Input& input) {
  const std::string path = folder() + "/picture.png";
  const bool due = drawable(input);
  try {
    write_picture(input.panels, input.centers, input.columns, input.seconds, path);
  } catch (const std::invalid_argument& e) {
    if (due) fault(std::string("a picture that can be drawn refused: ") + e.what());
    if (!std::filesystem::is_empty(folder())) fault("a refused picture left a file");
    return;
  }
  if (!due) fault("a picture drawn that picture.h says is refused");
  check_picture(input, path);
  std::remove(path.c_str());
}

}  // namespace

// A smaller quarantine of freed memory than AddressSanitizer's 256 MB: pictures are large.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = decode(data, size);
  if (std::getenv("FUZZ_DESCRIBE") != nullptr) std::fprintf(stderr, "%s", input.describe().c_str());
  try {
    write_results(input);
    draw_picture(input);
  } catch (const std::exception& e) {
    fault(std::string("an exception where none is due: ") + e.what());
  }
  return 0;
}

namespace {

// A seed's choices, in the order the bytes hold them.
struct SeedInput {
  std::string name;
  bool drawn;  // whether its picture must be drawn, or refused
  uint8_t choice = 7;
  uint16_t bands = 30, columns = 50;
  std::vector<std::vector<double>> stages = {{0.5, 1, 2}, {0, 0.25}, {-3, 0, 40, 100}};  // in turn
  std::string input = "tone.wav";
  double fs = 16000, frames = 24000;
  bool calibrated = false;
  std::vector<std::pair<uint8_t, uint8_t>> writes = {};  // then the rest, in pieces
  uint8_t panels = 0;
  std::vector<double> scale = {};           // low and high for every panel; none: the values' range
  std::vector<double> centers = {100, 50};  // a first value and a step
  bool raw_centers = false;
  double seconds = 1.5;

  std::string bytes() const {
    fuzz::Encoder e;
    e.byte(choice).u16(bands).u16(columns);
    // The lists of values in turn, for as many stages as choice has.
    const size_t stage_count = size_t(__builtin_popcount(choice & 7));
    for (size_t i = 0; i < stage_count; ++i) {
      e.length(stages[i % stages.size()].size());
      for (double v : stages[i % stages.size()]) e.value(v);
    }
    e.length(input.size());
    for (char c : input) e.byte(uint8_t(c));
    e.value(fs).value(frames).byte(calibrated ? 0 : 0xFF);
    if (calibrated) e.value(94);
    // The writes given, then the rest of each stage in pieces, so that the picture follows.
    std::vector<size_t> left(stage_count, bands == 0 ? 0 : columns);
    for (const auto& [stage, count] : writes) {
      e.byte(stage).byte(count);
      left[stage] -= count;
    }
    for (size_t i = 0; i < left.size(); ++i)
      for (; left[i] > 0; left[i] -= std::min<size_t>(left[i], 255))
        e.byte(uint8_t(i)).byte(uint8_t(std::min<size_t>(left[i], 255)));
    e.byte(panels);
    const size_t count = panels == 1 ? kMaxPanels + 1 : panels == 3 ? 0 : stage_count;
    for (size_t i = 0; i < count; ++i) {
      const std::string title = "panel " + std::to_string(i);
      e.length(title.size());
      for (char c : title) e.byte(uint8_t(c));
      e.byte(scale.empty() ? 0 : 1);
      if (!scale.empty()) e.value(scale[0]).value(scale[1]);
    }
    e.byte(raw_centers ? 1 : 0);
    if (raw_centers) e.length(centers.size());
    for (double v : centers) e.value(v);
    return e.value(seconds).bytes();
  }
};

}  // namespace

std::vector<fuzz::Seed> fuzz::seeds() {
  const double nan = std::nan(""), inf = INFINITY, huge = 1.7976931348623157e308;
  const double tiny = 4.9406564584124654e-324;
  std::vector<SeedInput> inputs(18);
  inputs[0] = {"like_the_tool", true};
  inputs[0].writes = {{0, 20}, {1, 50}, {2, 7}, {0, 30}, {2, 43}};
  inputs[1] = {"not_finite", true, 1, 4, 6, {{nan, inf, -inf, tiny, -tiny, huge, -huge, 0}}};
  inputs[1].scale = {-1, 1};
  inputs[2] = {"one_band_one_column", true, 7, 1, 1, {{-0.0}, {tiny}, {huge}}};
  inputs[3] = {"bands_share_rows", true, 2, 600, 100, {{1, nan, 2, 3, -1}}};
  inputs[4] = {"columns_share_pixels", true, 4, 8, 4100, {{0, 1, 2, 3, 4, 5, 6, 7, 8, inf}}};
  inputs[5] = {"abandoned", true, 7 | 8};
  inputs[5].writes = {{0, 10}, {1, 50}, {1, 0}};
  inputs[6] = {"too_many_panels", false, 1};
  inputs[6].panels = 1;
  inputs[7] = {"no_stage", false, 16};
  inputs[8] = {"scale_not_finite", false, 1};
  inputs[8].scale = {nan, 1};
  inputs[9] = {"centers_descending", false, 3};
  inputs[9].centers = {1000, -10};
  inputs[10] = {"no_time", false, 1};
  inputs[10].seconds = 0;
  inputs[11] = {"no_band", false, 7, 0, 20};
  inputs[12] = {"name_not_ascii_and_analyzer", true, 1 | 16, 3, 4};
  inputs[12].input = "caf\xe9 \xe2\x82\xac.wav";
  inputs[12].calibrated = true;
  inputs[13] = {"a_value_short", false, 1};
  inputs[13].panels = 2;
  inputs[14] = {"like_the_tool_v73", true, 7 | 32};
  inputs[14].writes = {{0, 20}, {1, 50}, {2, 7}, {0, 30}, {2, 43}};
  inputs[15] = {"growing_v5", true, 7 | 64};
  inputs[15].writes = {{2, 3}, {0, 0}, {1, 49}};
  inputs[16] = {"growing_v73_analyzer_name_past_ffff", true, 3 | 16 | 32 | 64, 5, 9};
  inputs[16].input =
      "a\xf0\x9f\x98\x80"
      "b \xff.wav";
  inputs[17] = {"abandoned_v73_growing", true, 7 | 8 | 32 | 64};
  inputs[17].writes = {{0, 10}, {1, 50}};

  std::vector<Seed> seeds;
  for (const SeedInput& s : inputs) {
    const std::string bytes = s.bytes();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (drawable(decode(data, bytes.size())) != s.drawn) {
      std::fprintf(stderr, "seed %s: its picture is no longer %s\n", s.name.c_str(),
                   s.drawn ? "drawn" : "refused");
      std::abort();
    }
    LLVMFuzzerTestOneInput(data, bytes.size());
    seeds.push_back({s.name, bytes});
  }
  return seeds;
}
