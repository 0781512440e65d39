// pipeline [input.wav] [-o out.png]: runs a sound file, or a synthetic test signal when none is
// given, through the auditory pipeline of plug-ins and draws each stage's output over bands and
// time into one PNG. Prints a summary with the processing time on stdout.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "audio.h"
#include "picture.h"
#include "stages.h"

namespace {

const double kTestRate = 32000;    // Hz, of the synthetic signal
const size_t kBlock = 1024;        // samples per call of the analyzer
const size_t kMaxColumns = 1000;   // picture columns
const double kProgressAfter = 10;  // s of audio: longer inputs report progress
const double kEnvelopeRange = 60;  // dB shown below the loudest envelope

const char kUsage[] = "usage: pipeline [input.wav] [-o out.png]\n";

struct Options {
  std::string input;  // empty: the synthetic signal
  std::string picture = DEFAULT_PICTURE;
};

// Returns false, after saying why, when the command line is not usable.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("%s", kUsage);
      std::exit(0);
    }
    if (arg == "-o") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "pipeline: -o needs a file name\n%s", kUsage);
        return false;
      }
      options.picture = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "pipeline: unknown option %s\n%s", arg.c_str(), kUsage);
      return false;
    } else if (!options.input.empty()) {
      std::fprintf(stderr, "pipeline: only one input file, got %s and %s\n%s",
                   options.input.c_str(), arg.c_str(), kUsage);
      return false;
    } else {
      options.input = arg;
    }
  }
  return true;
}

// Means of each band's samples over columns equal spans of time.
std::vector<double> column_means(const std::vector<double>& values, size_t bands, size_t samples,
                                 size_t columns) {
  std::vector<double> out(bands * columns);
  for (size_t k = 0; k < bands; ++k)
    for (size_t c = 0; c < columns; ++c) {
      const size_t from = c * samples / columns, to = (c + 1) * samples / columns;
      double sum = 0;
      for (size_t n = from; n < to; ++n) sum += values[k * samples + n];
      out[k * columns + c] = sum / double(to - from);
    }
  return out;
}

std::vector<Panel> panels_of(const Stages& s, size_t columns) {
  Panel envelope{"Filterbank envelope |output|, dB re 1",
                 column_means(s.envelope, s.bands, s.samples, columns)};
  for (double& v : envelope.values) v = 20 * std::log10(std::max(v, 1e-30));
  envelope.high =
      10 * std::ceil(*std::max_element(envelope.values.begin(), envelope.values.end()) / 10);
  envelope.low = envelope.high - kEnvelopeRange;

  Panel rectified{"After rectlow (linear)", column_means(s.rectified, s.bands, s.samples, columns)};
  rectified.high = *std::max_element(rectified.values.begin(), rectified.values.end());

  Panel adapted{"After adapt (model units)", column_means(s.adapted, s.bands, s.samples, columns)};
  const auto [low, high] = std::minmax_element(adapted.values.begin(), adapted.values.end());
  adapted.low = *low;
  adapted.high = *high;
  return {envelope, rectified, adapted};
}

// One line on stderr each time another tenth of the work is done.
void report_progress(double done) {
  static int shown = 0;
  const int tenths = int(done * 10 + 1e-9);
  for (; shown < tenths; ++shown) std::fprintf(stderr, "pipeline: %d%%\n", (shown + 1) * 10);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
  try {
    Audio audio;
    if (options.input.empty()) {
      audio.fsample = kTestRate;
      audio.samples = test_signal(kTestRate);
    } else {
      audio = read_audio(options.input);
      if (audio.samples.empty()) throw std::runtime_error(options.input + " holds no samples");
    }
    const double seconds = audio.samples.size() / audio.fsample;
    Plugins plugins(PLUGIN_DIR);

    const auto start = std::chrono::steady_clock::now();
    const Stages stages =
        run_pipeline(plugins, audio.samples.data(), audio.samples.size(), audio.fsample, kBlock,
                     seconds > kProgressAfter ? report_progress : std::function<void(double)>());
    const double processing =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const size_t columns = std::min(kMaxColumns, stages.samples);
    write_png(
        draw_picture(panels_of(stages, columns), stages.center_frequencies_hz, columns, seconds),
        options.picture);

    std::printf("input            %s\n",
                options.input.empty() ? "synthetic: tone bursts at 250 Hz to 4 kHz, then a sweep"
                                      : options.input.c_str());
    std::printf("bands            %zu, %.0f Hz to %.0f Hz\n", stages.bands,
                stages.center_frequencies_hz.front(), stages.center_frequencies_hz.back());
    std::printf("samples          %zu at %.0f Hz\n", stages.samples, audio.fsample);
    std::printf("audio            %.3f s\n", seconds);
    std::printf("processing time  %.3f s (Morva_new, Morva_run in blocks of %zu, rectlow, adapt)\n",
                processing, kBlock);
    std::printf(
        "realtime factor  %.4f (processing time / audio time; %.0fx faster than real time)\n",
        processing / seconds, seconds / processing);
    std::printf("picture          %s\n", options.picture.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipeline: %s\n", e.what());
    return 1;
  }
  return 0;
}
