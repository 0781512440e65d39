// The job's sinks fed blocks of the chain directly: a stream whose length shows only at its end
// gives the results file of the same samples of known length, and a silent input's picture is
// drawn darkest on scales up to what a full-scale input gives.
#include <cairo.h>
#include <gtest/gtest.h>
#include <matio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"
#include "release_font_caches.h"
#include "results.h"
#include "stages.h"

namespace {

// The process number keeps test processes that run at the same time from writing each other's
// files.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "sinks_test_" + std::to_string(getpid()) + "_" + name;
}

// Returns the variable's values in file order without its dimensions. A file that does not open, a
// missing name, another class or no data all give an empty vector, so a caller comparing two files
// must also check that one is not empty.
std::vector<double> variable(const std::string& file, const char* name) {
  std::vector<double> values;
  mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return values;
  if (matvar_t* v = Mat_VarRead(mat, name)) {
    if (v->class_type == MAT_C_DOUBLE && v->data != nullptr) {
      const double* d = static_cast<const double*>(v->data);
      // nbytes covers the whole array, so pages and columns follow one another in one flat vector.
      values.assign(d, d + v->nbytes / sizeof(double));
    }
    Mat_VarFree(v);
  }
  Mat_Close(mat);
  return values;
}

// Runs `signal` through a chain per channel (channel c's signal scaled by c + 1) into the sinks,
// in blocks of uneven lengths.
void feed(const std::vector<double>& signal, size_t channels, const model::Design& design,
          const std::vector<std::unique_ptr<Sink>>& sinks) {
  std::vector<model::Chain> chains;
  // A chain carries its state from block to block, so each channel needs its own.
  for (size_t c = 0; c < channels; ++c) chains.emplace_back(design);
  const size_t bands = chains[0].bands();
  std::vector<double> stages[kStageCount], scaled;
  for (size_t done = 0, i = 0; done < signal.size(); ++i) {
    // Lengths cycle through 128, 256, 384, 512 and 640, and the last block takes what remains. For
    // 10000 samples that is five cycles of 1920, then 128, 256 and 16, so frame ends fall inside
    // blocks as well as near their edges.
    const size_t count = std::min<size_t>(signal.size() - done, 128 * (1 + i % 5));
    for (auto& stage : stages) stage.resize(channels * bands * count);
    for (size_t c = 0; c < channels; ++c) {
      scaled.assign(signal.begin() + long(done), signal.begin() + long(done + count));
      for (double& v : scaled) v *= double(c + 1);
      // A channel's values fill one page of bands * count, the layout the sinks step through with
      // c * block.count * rows.
      const size_t page = c * bands * count;
      chains[c].process(scaled.data(), count, stages[0].data() + page, stages[1].data() + page,
                        stages[2].data() + page);
    }
    // The signal is null with stride 0: the results and picture sinks read only the stages, while
    // a resynthesis sink could not be fed this way.
    const Block block{count, {stages[0].data(), stages[1].data(), stages[2].data()}, nullptr, 0};
    // All bands form the single group 0, so one add_bands completes the block. It must come before
    // add, which writes what has been gathered.
    for (const auto& sink : sinks) sink->add_bands(block, 0), sink->add(block);
    done += count;
  }
  // Every sink finishes before the first one commits, so if one throws while finishing, no output
  // has been put in place.
  for (const auto& sink : sinks) sink->finish();
  for (const auto& sink : sinks) sink->commit();
}

TEST(Sinks, AStreamOfUnknownLengthGivesTheResultsOfItsSamples) {
  // Supplies the sampling rate and the input's description only. The samples fed are the sine
  // below.
  const Sound sound = Sound::test_signal();
  const double fs = sound.fsample();
  std::vector<double> signal(10000);
  for (size_t n = 0; n < signal.size(); ++n) signal[n] = 0.2 * std::sin(0.07 * double(n));
  const model::Design design{fs, 100, 1000, 4000};
  const model::Analyzer analyzer(design);
  // Rate 0 saves every sample and takes the direct path. Rate 330 does not divide 32000, so frames
  // have 96 or 97 samples; 10000 samples make 104 of them, fewer than one batch, so they are
  // written in finish.
  const struct {
    uint64_t frame_rate;
    Settings::Format format;
    int channel;
  } cases[] = {
      {0, Settings::Format::kV5, 0},
      {330, Settings::Format::kV5, 0},
      {0, Settings::Format::kV73, 0},
      {330, Settings::Format::kV73, 0},
      {330, Settings::Format::kAuto, kEveryChannel},
      {0, Settings::Format::kV73, kEveryChannel},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.frame_rate = c.frame_rate;
    settings.format = c.format;
    settings.channel = c.channel;
    // The second channel is the first one doubled, so swapped or mixed pages would show as
    // different values.
    const size_t channels = c.channel == kEveryChannel ? 2 : 1;
    std::string files[2];
    // The flag is also the index: files[1] is the segment of known length, files[0] the stream.
    for (const bool known : {true, false}) {
      files[known] = temp_path(known ? "known.mat" : "stream.mat");
      const Job job{"", true, files[known], "", ""};
      // The sample count is passed in both cases, but with known false the sink must not use it
      // and has to count for itself.
      const JobShape shape{"stream",      fs, analyzer.bands(), channels, known,
                           signal.size(), 0,  &analyzer,        nullptr,  {0, analyzer.bands()}};
      std::vector<std::unique_ptr<Sink>> sinks;
      sinks.push_back(results_sink(job, settings, shape, sound));
      feed(signal, channels, design, sinks);
    }
    for (const char* stage : {"envelope", "rectified", "adapted"}) {
      const std::vector<double> known = variable(files[1], stage);
      // Two variables that could not be read would compare equal, so this check gives the next one
      // its meaning.
      EXPECT_FALSE(known.empty());
      // Exact equality, with no tolerance: both runs do the same arithmetic on the same blocks,
      // and knowing the length must not change a bit of it.
      EXPECT_EQ(variable(files[0], stage), known) << stage << " at " << c.frame_rate;
    }
    // For the stream this value comes from finish, counted over the blocks.
    EXPECT_EQ(variable(files[0], "segment_frames"), std::vector<double>{double(signal.size())});
    // A stream's results are version 5 unless version 7.3 is asked for.
    mat_t* mat = Mat_Open(files[0].c_str(), MAT_ACC_RDONLY);
    // An assertion and not an expectation, since the handle is used right after.
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(Mat_GetVersion(mat), c.format == Settings::Format::kV73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    Mat_Close(mat);
    EXPECT_TRUE(variable(files[0], "input_frames").empty());
    for (const std::string& f : files) unlink(f.c_str());
  }
}

// Feeds zeros with the length known and unknown, then reads the PNG back and counts pixels. The
// stages may still move a little from their starting state, and that must not be stretched into a
// visible pattern.
TEST(Sinks, ASilentPictureIsDarkestOnAFullScaleScale) {
  const double fs = 16000;
  const model::Design design{fs, 100, 1000, 4000};
  const model::Analyzer analyzer(design);
  const std::string path = temp_path("silent.png");
  for (const bool known : {true, false}) {
    const JobShape shape{"silent.wav", fs, analyzer.bands(), 1,       known,
                         5000,         0,  &analyzer,        nullptr, {0, analyzer.bands()}};
    std::vector<std::unique_ptr<Sink>> sinks;
    // Default settings carry no calibration, so the dB panels are relative to 1.
    sinks.push_back(picture_sink({"silent.wav", false, "", path, ""}, Settings{}, shape));
    feed(std::vector<double>(5000, 0.0), 1, design, sinks);

    // The deleter frees the surface also when an assertion leaves the test early.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> png(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    // 1000 columns of 5 samples; unknown, columns of 1 merged pairwise at 1000 up to spans of 8.
    const size_t columns = known ? 1000 : 625;
    // The expected layout follows from the column count, so a wrong number of columns already
    // fails on the picture's size.
    const PictureLayout at = picture_layout(kChainStages, analyzer.bands(), columns);
    EXPECT_EQ(size_t(cairo_image_surface_get_width(png.get())), at.width);
    EXPECT_EQ(size_t(cairo_image_surface_get_height(png.get())), at.height);
    const unsigned char* data = cairo_image_surface_get_data(png.get());
    // Rows are stride bytes apart, which may be more than 4 bytes times the width.
    const size_t stride = size_t(cairo_image_surface_get_stride(png.get()));
    // Every panel: adapt's tiny transients from its start do not make a scale of their own.
    for (size_t panel = 0; panel < kChainStages; ++panel) {
      const size_t top = at.first_plot_top + panel * at.panel_step;
      size_t darkest = 0;
      for (size_t row = 0; row < at.plot_height; ++row)
        for (size_t x = 0; x < at.plot_width; ++x) {
          uint32_t pixel;
          // Copied rather than read through a cast pointer, which keeps clear of alignment and
          // aliasing rules.
          std::memcpy(&pixel, data + (top + row) * stride + (at.plot_left + x) * 4, 4);
          // The mask drops the top byte, which holds no colour. The comparison adds 1 for a match
          // and 0 otherwise.
          darkest += (pixel & 0xFFFFFF) == 0x0A0A28;
        }
      // Equal only if the whole plot area has this colour, so a single lighter pixel fails the
      // panel.
      EXPECT_EQ(darkest, at.plot_height * at.plot_width) << panel << ", known length: " << known;
    }
    unlink(path.c_str());
  }
}

}  // namespace
