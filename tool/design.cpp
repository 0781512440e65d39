/*
 * Formats per-band measures as text and prints one table per sampling rate. print_designs lists
 * the inputs and opens each for its name and rate; print_design then makes an analyzer for that
 * rate and prints what design_table builds from it. Each input is handled on its own, so one
 * failure does not stop the rest.
 */
#include "design.h"

#include <cstdio>
#include <vector>

#include "format.h"
#include "responses.h"
#include "sound.h"

std::string design_table(const model::Analyzer& analyzer, double fsample) {
  std::string table = "band centre_hz bandwidth_3db_hz erb_hz group_delay_ms envelope_peak_ms\n";
  const std::vector<model::BandMeasures> bands = model::band_measures(analyzer, fsample);
  for (size_t k = 0; k < bands.size(); ++k) {
    const model::BandMeasures& b = bands[k];
    // Bands count from 1, and times in seconds are shown in milliseconds: 0.004 prints as 4.0000.
    table += format("%zu %.3f %.3f %.3f %.4f %.4f\n", k + 1, b.center_hz, b.bandwidth_3db_hz,
                    b.erb_hz, b.group_delay_s * 1e3, b.envelope_peak_s * 1e3);
  }
  return table;
}

namespace {

// Headed by the input's name, when there is one.
void print_design(const Settings& settings, const std::string& name, double fsample) {
  const model::Analyzer analyzer = designed_analyzer(
      settings, name.empty() ? format("--design-rate %g", fsample) : name, fsample);
  std::printf("# %s%s%zu bands at %g Hz\n%s", name.c_str(), name.empty() ? "" : ": ",
              analyzer.bands(), fsample, design_table(analyzer, fsample).c_str());
}

}  // namespace

int print_designs(const Options& options) {
  const Settings& settings = options.settings;
  std::vector<std::string> inputs = options.inputs;
  if (options.test_signal) inputs.push_back("");  // the test signal, last
  // Taken before the placeholder is added: in the loop an empty name means the test signal unless
  // this is set.
  const bool rate_given = inputs.empty();
  if (rate_given) inputs.push_back("");
  int status = 0;
  for (const std::string& input : inputs) {
    try {
      if (rate_given) {
        print_design(settings, "", options.design_rate);
        continue;
      }
      const Sound sound = input.empty() ? Sound::test_signal()
                                        : Sound::open(input, settings.channel, {settings.raw});
      print_design(settings, shown_name(sound.name()), sound.fsample());
    } catch (const std::exception& e) {
      // Keeps tables already printed ahead of the message when both streams share a destination.
      std::fflush(stdout);
      std::fprintf(stderr, "morva: %s\n", e.what());
      status = 1;
    }
  }
  return status;
}
