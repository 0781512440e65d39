// The pipeline's parts: sound file input, the synthetic signal, the picture and its PNG, and the
// stages run block by block against the plug-ins called directly.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio.h"
#include "picture.h"
#include "stages.h"

namespace {

// The process id keeps test processes running at the same time from using each other's files.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "pipeline_test_" + std::to_string(getpid()) + "_" + name;
}

// Writes a 16-bit PCM WAV file of interleaved frames.
void write_wav(const std::string& path, int channels, int rate, const std::vector<short>& frames) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // Counts are in frames, not single samples: six shorts in two channels are three frames.
  ASSERT_EQ(sf_writef_short(file, frames.data(), frames.size() / channels),
            sf_count_t(frames.size() / channels));
  // The file has to be closed before it is read back, so that its header and data are complete.
  sf_close(file);
}

// 16-bit samples read as value / 32768; several channels are averaged frame by frame.
TEST(ReadAudio, MonoAsWrittenAndSeveralChannelsAveraged) {
  struct Case {
    int channels;
    std::vector<short> frames;
    std::vector<double> expected;  // times 32768
  };
  // In the two-channel case (100 + 300) / 2 = 200, (-4 + 0) / 2 = -2 and (-32768 + 32767) / 2 =
  // -0.5, which shows that the mean is not rounded back to a whole sample value.
  const Case cases[] = {
      {1, {0, 100, -3, 32767, -32768}, {0, 100, -3, 32767, -32768}},
      {2, {100, 300, -4, 0, -32768, 32767}, {200, -2, -0.5}},
      {3, {3, 6, 9, -1, -1, -2}, {6, -4.0 / 3}},
  };
  for (const Case& c : cases) {
    const std::string path = temp_path("in.wav");
    write_wav(path, c.channels, 22050, c.frames);
    const Audio audio = read_audio(path);
    // Removed before the checks, because a failing ASSERT leaves the test at once.
    std::remove(path.c_str());
    EXPECT_EQ(audio.fsample, 22050) << c.channels << " channels";
    ASSERT_EQ(audio.samples.size(), c.expected.size()) << c.channels << " channels";
    for (size_t n = 0; n < c.expected.size(); ++n)
      EXPECT_DOUBLE_EQ(audio.samples[n], c.expected[n] / 32768) << c.channels << " channels";
  }
}

TEST(ReadAudio, RefusesWhatIsNotASoundFileNamingThePath) {
  // Two ways to fail: one path does not exist, the other opens but holds plain text with no sound
  // header.
  const std::string missing = temp_path("missing.wav"), text = temp_path("text.wav");
  std::FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("not a sound\n", f);
  std::fclose(f);
  for (const std::string& path : {missing, text}) {
    try {
      read_audio(path);
      ADD_FAILURE() << path << " was read";
    } catch (const std::runtime_error& e) {
      // rfind with position 0 tests for a prefix. The reason after it is libsndfile's wording, so
      // it is left unchecked.
      EXPECT_EQ(std::string(e.what()).rfind("cannot read " + path + ": ", 0), 0u) << e.what();
    }
  }
  std::remove(text.c_str());
}

TEST(TestSignal, LastsOneAndAHalfSecondsWithBurstsAndGaps) {
  // At 16000 Hz the sweep's upper end, 8 kHz, is exactly half the sampling rate.
  for (double rate : {32000.0, 44100.0, 16000.0}) {
    const std::vector<double> x = test_signal(rate);
    ASSERT_EQ(x.size(), size_t(std::lround(1.5 * rate)));
    double peak = 0;
    for (double v : x) peak = std::fmax(peak, std::fabs(v));
    EXPECT_LE(peak, 0.5);
    EXPECT_GT(peak, 0.49);
    // Silence between the first two bursts, sound in the middle of the second and of the sweep.
    EXPECT_EQ(x[size_t(0.125 * rate)], 0.0);
    // Both sums take 10 ms well inside a sound: 0.2 s is 50 ms into the second burst, 1.1 s is 350
    // ms into the sweep. A sine of amplitude 0.5 has a mean magnitude near 0.32, so the bound of
    // 0.2 per sample leaves room; at 16000 Hz it comes to 32 for 160 samples.
    double second = 0, sweep = 0;
    for (size_t n = size_t(0.2 * rate); n < size_t(0.21 * rate); ++n) second += std::fabs(x[n]);
    for (size_t n = size_t(1.1 * rate); n < size_t(1.11 * rate); ++n) sweep += std::fabs(x[n]);
    EXPECT_GT(second, 0.2 * 0.01 * rate);
    EXPECT_GT(sweep, 0.2 * 0.01 * rate);
  }
}

// colour points into the image's own buffer, so a run must not outlive its image. The defaults,
// row -1 and a null colour, mean that nothing was found.
struct PixelRun {
  long row = -1;
  size_t end = 0;  // one past its last pixel
  const uint8_t* colour = nullptr;
};

// The first run, from row `from` down, of `length` pixels of one colour other than white.
PixelRun find_run(const Image& image, size_t length, size_t from) {
  const uint8_t white[3] = {255, 255, 255};
  for (size_t y = from; y < image.height; ++y)
    for (size_t x = 0, run = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(y * image.width + x) * 3];
      const bool coloured = std::memcmp(p, white, 3) != 0;
      // White resets the count, a pixel like its left neighbour extends it, and a new colour
      // starts again at 1. Testing run > 0 before looking at p - 3 keeps the first pixel of a row
      // from being compared with the row above.
      run = !coloured ? 0 : run > 0 && std::memcmp(p, p - 3, 3) == 0 ? run + 1 : 1;
      if (run == length) {
        while (x + 1 < image.width && std::memcmp(p + 3, p, 3) == 0) ++x, p += 3;
        // By now x has moved on to the last pixel of this colour, so end is where the whole run
        // stops, even if it is longer than length.
        return {long(y), x + 1, p};
      }
    }
  return {};
}

// The first pixel other than white in row y from column x on.
const uint8_t* next_colour(const Image& image, size_t y, size_t x) {
  // Gives a null pointer when the rest of the row is white, so callers have to test it.
  const uint8_t white[3] = {255, 255, 255};
  for (; x < image.width; ++x)
    if (std::memcmp(&image.rgb[(y * image.width + x) * 3], white, 3) != 0)
      return &image.rgb[(y * image.width + x) * 3];
  return nullptr;
}

TEST(Picture, SizeFromColumnsPanelsAndBandsHighestBandOnTopInTheBarsColours) {
  const size_t columns = 40;
  // With a scale of -1 to 1, the values -1 and 1 land on the two ends of the gradient, the same
  // colours as the bar's bottom and top rows. Band 2 is the loud one and should be drawn first.
  // The title also takes signs from the font.
  Panel top_loud{"Aa|(0.5)-9 %", std::vector<double>(3 * columns, -1.0), -1, 1};
  for (size_t c = 0; c < columns; ++c) top_loud.values[2 * columns + c] = 1;
  const Image image = draw_picture({top_loud, top_loud}, {100, 200, 400}, columns, 0.5);
  EXPECT_EQ(image.width, picture_width(columns));
  EXPECT_EQ(image.height, picture_height(2, 3));
  EXPECT_EQ(picture_width(2 * columns), image.width + columns);
  // One more band adds kBandHeight rows to each of the two panels.
  EXPECT_EQ(picture_height(2, 4), image.height + 2 * kBandHeight);
  ASSERT_EQ(image.rgb.size(), image.width * image.height * 3);

  // The top band's rows in the colour of the bar's top, the two quiet bands' below in the colour
  // of its bottom.
  const PixelRun loud = find_run(image, columns, 0);
  // Stops here if no run was found, since loud.colour would be null in the comparisons below.
  ASSERT_GE(loud.row, 0);
  // Starting 8 rows down, at the next band's first row, the search has to succeed at once; a loud
  // band drawn too high would be found again later or not at all.
  const PixelRun quiet = find_run(image, columns, loud.row + kBandHeight);
  EXPECT_EQ(quiet.row, loud.row + long(kBandHeight));
  ASSERT_NE(quiet.colour, nullptr);
  EXPECT_NE(std::memcmp(loud.colour, quiet.colour, 3), 0);
  // Last pixel row of the three bands. The run has to be there and be gone one row lower, where
  // the time axis has ticks just one pixel wide.
  const long bottom = loud.row + 3 * long(kBandHeight) - 1;
  EXPECT_EQ(find_run(image, columns, bottom).row, bottom);
  EXPECT_NE(find_run(image, columns, bottom + 1).row, bottom + 1);
  // Searching right from the end of the plot, the first pixels that are not white belong to the
  // colour bar; its labels stand further right.
  const uint8_t* bar_top = next_colour(image, loud.row, loud.end);
  const uint8_t* bar_bottom = next_colour(image, bottom, loud.end);
  ASSERT_TRUE(bar_top && bar_bottom);
  EXPECT_EQ(std::memcmp(bar_top, loud.colour, 3), 0);
  EXPECT_EQ(std::memcmp(bar_bottom, quiet.colour, 3), 0);
}

TEST(Picture, PngReadsBackPixelForPixel) {
  Panel ramp{"ramp", {}, 0, 99};
  // Both bands run from 0 to 99 over the full scale, so the file holds colours from the whole
  // gradient.
  for (int v = 0; v < 2 * 100; ++v) ramp.values.push_back(v % 100);
  const Image image = draw_picture({ramp}, {500, 1000}, 100, 1.25);
  const std::string path = temp_path("picture.png");
  write_png(image, path);

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
  // Set after the header is read, because that call fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  // A stride of 0 means rows packed without padding, the layout of image.rgb.
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) << png.message;
  std::remove(path.c_str());
  EXPECT_EQ(png.width, image.width);
  EXPECT_EQ(png.height, image.height);
  EXPECT_EQ(pixels, image.rgb);
}

TEST(Picture, UnwritablePathIsReported) {
  // No panels are needed: the image is just its margins, 250 x 20 pixels, and the write has to
  // fail because the folder does not exist.
  const Image image = draw_picture({}, {100}, 10, 1);
  EXPECT_THROW(write_png(image, temp_path("no-such-folder/picture.png")), std::runtime_error);
}

std::vector<double> row_of(const mxArray* a) {
  return std::vector<double>(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
}

// Comparing bytes is stricter than ==: it tells 0 from -0, and it accepts NaNs with equal bits.
bool same_bits(const double* a, const double* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// The stages in blocks of any multiple of 128 samples give the bits of each plug-in called once
// on the whole signal.
TEST(Pipeline, BlocksGiveTheBitsOfThePluginsCalledDirectly) {
  const double rate = 16000;
  std::vector<double> x = test_signal(rate);
  // 2500 is a multiple of neither 1024 nor 128, so those runs end in a short block (68 samples
  // after 19 of 128), while 4096 takes the signal in one. The samples cover the first burst, the
  // gap and the start of the second burst.
  x.resize(2500);
  Plugins plugins(PLUGIN_DIR);

  const host::Array fs = host::scalar(rate), low = host::scalar(100), base = host::scalar(1000),
                    high = host::scalar(0.45 * rate), signal = host::row(x);
  // Moved out of the temporary results, which are destroyed at the end of the statement; the array
  // is needed for the rest of the test.
  const host::Array analyzer =
      std::move(plugins.designer.call(1, {fs.get(), low.get(), base.get(), high.get()}).values[0]);
  const host::Array whole =
      std::move(plugins.analyzer.call(1, {analyzer.get(), signal.get()}).values[0]);
  const size_t bands = mxGetM(whole.get());
  const std::vector<double> centers =
      row_of(mxGetField_700(analyzer.get(), 0, "center_frequencies_hz"));
  ASSERT_EQ(centers.size(), bands);
  ASSERT_GT(bands, 20u);

  for (size_t block : {1024, 128, 4096}) {
    SCOPED_TRACE("block " + std::to_string(block));
    std::vector<double> progress;
    const Stages s = run_pipeline(plugins, x.data(), x.size(), rate, block,
                                  [&](double done) { progress.push_back(done); });
    ASSERT_EQ(s.bands, bands);
    ASSERT_EQ(s.samples, x.size());
    EXPECT_EQ(s.center_frequencies_hz, centers);
    ASSERT_FALSE(progress.empty());
    // Progress must not go back and has to end at exactly 1.0, so that the last report means done.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t k = 0; k < bands; ++k) {
      std::vector<double> re(x.size()), envelope(x.size());
      for (size_t n = 0; n < x.size(); ++n) {
        // The plug-in's output has bands as rows, so one band's samples lie bands elements apart.
        // Stages keeps each band's samples together, starting at k * x.size().
        re[n] = mxGetPr(whole.get())[k + n * bands];
        const double im = mxGetPi(whole.get())[k + n * bands];
        // Written out rather than with std::hypot, which may round differently and so break a
        // comparison of bits.
        envelope[n] = std::sqrt(re[n] * re[n] + im * im);
      }
      const host::Array band = host::row(re);
      // rectlow gets the real part of the band, not its envelope, and adapt then gets what rectlow
      // returned. The stages are checked in that same order.
      const host::Array rectified =
          std::move(plugins.rectlow.call(1, {band.get(), fs.get()}).values[0]);
      const host::Array adapted =
          std::move(plugins.adapt.call(1, {rectified.get(), fs.get()}).values[0]);
      const size_t at = k * x.size();
      EXPECT_TRUE(same_bits(&s.envelope[at], envelope.data(), x.size())) << "band " << k;
      EXPECT_TRUE(same_bits(&s.rectified[at], mxGetPr(rectified.get()), x.size())) << "band " << k;
      EXPECT_TRUE(same_bits(&s.adapted[at], mxGetPr(adapted.get()), x.size())) << "band " << k;
    }
  }
}

}  // namespace
