#include "run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "files.h"
#include "format.h"
#include "means.h"
#include "model.h"
#include "picture.h"
#include "results.h"
#include "sound.h"

namespace {

using Fault = model::DesignError::Fault;

constexpr size_t kPictureColumns = 1000;
constexpr double kEnvelopeRangeDb = 60;  // the envelope panel shows this far below its loudest
constexpr uint64_t kFrameBatch = 256;    // frames gathered before they are written
// The chain's buffers stay near this size whatever the band count: blocks are cut down to it.
constexpr size_t kBlockBytes = size_t{16} << 20;
const char* const kStageNames[] = {"envelope", "rectified", "adapted"};

// What a design the filterbank refuses means for this input and these options.
std::string design_failure(const model::DesignError& e, const std::string& name, const Settings& s,
                           double fs) {
  const double band = e.band_hz;
  switch (e.fault) {
    case Fault::kFrequencies:
      // With the default top, a range that is in order fails only for want of rate.
      if (s.f_high == 0 && s.f_low > 0 && s.f_low <= s.f_base) {
        if (s.f_base > 8000)
          return format(
              "%s: --f-base %g Hz lies above the default --f-high of 8000 Hz; set --f-high",
              name.c_str(), s.f_base);
        return format(
            "%s: the band range from --f-low %g Hz with one band at --f-base %g Hz needs "
            "a sampling rate of at least %.0f Hz (its top is 0.45 times the rate); the "
            "input has %.0f Hz",
            name.c_str(), s.f_low, s.f_base, model::lowest_rate_reaching(s.f_base), fs);
      }
      return format(
          "%s: the frequencies must satisfy 0 < --f-low <= --f-base <= --f-high < half "
          "the sampling rate (%g Hz)",
          name.c_str(), fs / 2);
    case Fault::kTooManyBands:
      return name + ": the band range holds more than 100000 bands; lower --bands-per-erb or " +
             "narrow the range";
    case Fault::kNotFinite:
      return format(
          "%s: at %.0f Hz the design of the band at %g Hz overflows; lower the "
          "frequencies",
          name.c_str(), fs, band);
    case Fault::kNoGain:
      return format(
          "%s: at %.0f Hz the band at %g Hz has a normalization factor of 0 (its pole "
          "rounds to 1); raise --bandwidth-factor",
          name.c_str(), fs, band);
    case Fault::kPoleTooSmall:
      return format(
          "%s: at %.0f Hz the band at %g Hz has a pole too close to 0 for the filter "
          "tables; lower --bandwidth-factor",
          name.c_str(), fs, band);
    default:
      return name + ": " + e.what();
  }
}

// One saved stage: every sample straight to the file, or frame means gathered into batches.
struct SavedStage {
  size_t index;  // in the results file
  const double* source;
  std::unique_ptr<SegmentMeans> frames;
  std::vector<double> batch;
  uint64_t batched = 0;
};

}  // namespace

std::string settings_record(const Settings& s) {
  const char* const formats[] = {"auto", "v5", "v7.3"};
  return format(
      "f_low=%.17g f_base=%.17g f_high=%.17g bands_per_erb=%.17g gamma_order=%.17g "
      "bandwidth_factor=%.17g stages=%d%d%d frame_rate=%" PRIu64
      " channel=%d full_scale_spl=%s start=%.17g duration=%s format=%s",
      s.f_low, s.f_base, s.f_high, s.bands_per_erb, s.gamma_order, s.bandwidth_factor,
      s.save_envelope, s.save_rectified, s.save_adapted, s.frame_rate, s.channel,
      s.full_scale_spl ? format("%.17g", *s.full_scale_spl).c_str() : "none", s.start,
      s.duration ? format("%.17g", *s.duration).c_str() : "none", formats[int(s.format)]);
}

std::string input_identity(const std::string& path) {
  struct stat st;
  if (path == kStandardInput || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return format("bytes=%lld modified=%lld.%09ld", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

double calibration_gain(double full_scale_spl) {
  return std::pow(10.0, (full_scale_spl - 100.0) / 20.0);
}

Outcome run_job(const Job& job, const Settings& settings, Progress* progress,
                const std::atomic<bool>& stop) {
  const auto started = std::chrono::steady_clock::now();
  // A stream stopped while it waits for data says so as an InputError; it is an interruption.
  const auto interrupted_or = [&](auto read) {
    try {
      return read();
    } catch (const InputError&) {
      if (stop.load()) throw Interrupted();
      throw;
    }
  };
  Sound sound = job.test_signal ? Sound::test_signal() : interrupted_or([&] {
    return Sound::open(job.input, settings.channel, {settings.raw, &stop});
  });
  const std::string name = shown_name(sound.name());
  // Until the results and the picture are sized at the end, a stream must say its length.
  if (!sound.length_known())
    throw InputError(
        name +
        ": does not say how long it is; this morva saves streams whose header gives their length");
  const double fs = sound.fsample();
  const uint64_t samples = sound.frames();
  if (progress) progress->total.store(samples);

  const model::Design design{fs,
                             settings.f_low,
                             settings.f_base,
                             settings.f_high != 0 ? settings.f_high : model::default_f_high(fs),
                             settings.bands_per_erb,
                             settings.gamma_order,
                             settings.bandwidth_factor};
  std::unique_ptr<model::Chain> chain;
  try {
    chain = std::make_unique<model::Chain>(design);
  } catch (const model::DesignError& e) {
    throw InputError(design_failure(e, name, settings, fs));
  }
  const size_t bands = chain->bands();

  const uint64_t rate = settings.frame_rate;
  if (rate > fs)
    throw InputError(format("%s: --frame-rate %" PRIu64 " is above its sampling rate of %.0f Hz",
                            name.c_str(), rate, fs));
  const uint64_t whole_rate = uint64_t(fs);
  // Frame j starts at sample floor(j * fs / rate).
  const uint64_t frames = rate == 0 ? samples : (samples * rate + whole_rate - 1) / whole_rate;
  const auto frame_start = [=](uint64_t j) {
    return j >= frames ? samples : j * whole_rate / rate;
  };

  const bool saved[] = {settings.save_envelope, settings.save_rectified, settings.save_adapted};
  std::unique_ptr<ResultsFile> results;
  std::vector<SavedStage> stages;
  std::vector<double> envelope, rectified, adapted;
  const double* sources[3];
  size_t block =
      std::max<size_t>(128, std::min(settings.block, kBlockBytes / (bands * 24)) / 128 * 128);
  envelope.resize(bands * block);
  rectified.resize(bands * block);
  adapted.resize(bands * block);
  sources[0] = envelope.data(), sources[1] = rectified.data(), sources[2] = adapted.data();

  if (!job.results.empty()) {
    for (size_t i = 0; i < 3; ++i)
      if (saved[i] && !fits_in_a_variable(bands, frames))
        throw InputError(format(
            "%s: the %s stage would be %zu x %" PRIu64
            " doubles (%.1f GB), more than one "
            "MAT-file variable holds (4 GB); save means over frames with --frame-rate, or fewer "
            "stages with --stages",
            name.c_str(), kStageNames[i], bands, frames, double(bands) * double(frames) * 8 / 1e9));
    results = std::make_unique<ResultsFile>(job.results);
    const model::Analyzer& analyzer = chain->analyzer();
    results->add_scalar("fs", fs);
    results->add_row("center_frequencies_hz", analyzer.center_frequencies_hz());
    results->add_analyzer("analyzer", analyzer);
    results->add_scalar("f_low_hz", design.f_low);
    results->add_scalar("f_base_hz", design.f_base);
    results->add_scalar("f_high_hz", design.f_high);
    results->add_scalar("bands_per_erb", design.bands_per_erb);
    results->add_scalar("gamma_order", design.gamma_order);
    results->add_scalar("bandwidth_factor", design.bandwidth_factor);
    results->add_text("input", job.given_name());
    results->add_scalar("input_frames", double(samples));
    results->add_scalar("input_channels", sound.channels());
    results->add_scalar("channel", settings.channel);
    results->add_scalar("frame_rate", rate == 0 ? fs : double(rate));
    if (settings.full_scale_spl) {
      results->add_scalar("full_scale_spl", *settings.full_scale_spl);
      results->add_scalar("input_gain", calibration_gain(*settings.full_scale_spl));
    } else {
      results->add_empty("full_scale_spl");
      results->add_scalar("input_gain", 1);
    }
    results->add_text("morva_version", MORVA_VERSION);
    results->add_text("command_line", settings.command_line);
    results->add_text("settings", settings_record(settings));
    results->add_text("input_identity", job.test_signal ? "" : input_identity(job.input));
    std::vector<ResultsFile::Stage> shapes;
    for (size_t i = 0; i < 3; ++i) {
      if (!saved[i]) continue;
      SavedStage stage{shapes.size(), sources[i], nullptr, {}, 0};
      if (rate != 0) {
        stage.frames = std::make_unique<SegmentMeans>(bands, frames, frame_start);
        stage.batch.resize(bands * kFrameBatch);
      }
      stages.push_back(std::move(stage));
      shapes.push_back({kStageNames[i], bands, frames});
    }
    results->begin_stages(shapes);
  }

  std::unique_ptr<TemporaryFile> picture_file;
  std::vector<Panel> panels;
  std::vector<std::unique_ptr<SegmentMeans>> columns_of;
  // Many bands get fewer columns, which bounds the panels' memory.
  const uint64_t columns = std::min<uint64_t>(
      {kPictureColumns, samples, std::max<uint64_t>(1, (uint64_t{4} << 20) / bands)});
  if (!job.picture.empty()) {
    picture_file = std::make_unique<TemporaryFile>(job.picture);
    panels = {{"Filterbank envelope |output|, dB re 1", {}, 0, 1},
              {"After rectlow (linear)", {}, 0, 1},
              {"After adapt (model units)", {}, 0, 1}};
    for (size_t i = 0; i < 3; ++i) {
      panels[i].values.resize(bands * columns);
      columns_of.push_back(std::make_unique<SegmentMeans>(
          bands, columns, [=](uint64_t c) { return c * samples / columns; }));
    }
  }

  const bool calibrated = settings.full_scale_spl.has_value();
  const double gain = calibrated ? calibration_gain(*settings.full_scale_spl) : 1.0;
  std::vector<double> signal(block);
  for (uint64_t done = 0; done < samples;) {
    if (stop.load(std::memory_order_relaxed)) throw Interrupted();
    const size_t count = interrupted_or([&] { return sound.read(signal.data(), block); });
    if (calibrated)
      for (size_t n = 0; n < count; ++n) signal[n] = signal[n] * gain;
    chain->process(signal.data(), count, envelope.data(), rectified.data(), adapted.data());
    for (size_t i = 0; i < 3; ++i) {
      const size_t bad = model::first_not_finite(sources[i], count * bands);
      if (bad != count * bands)
        throw InputError(name + ": " + model::overflow_reason(i, double(done + bad / bands) / fs));
    }
    for (SavedStage& stage : stages) {
      if (!stage.frames) {
        results->write_columns(stage.index, stage.source, count);
        continue;
      }
      stage.frames->add(stage.source, count, [&](uint64_t, const double* means) {
        std::copy(means, means + bands, stage.batch.begin() + ptrdiff_t(stage.batched * bands));
        if (++stage.batched == kFrameBatch) {
          results->write_columns(stage.index, stage.batch.data(), stage.batched);
          stage.batched = 0;
        }
      });
    }
    for (size_t i = 0; i < columns_of.size(); ++i)
      columns_of[i]->add(sources[i], count, [&](uint64_t c, const double* means) {
        for (size_t k = 0; k < bands; ++k) panels[i].values[k * columns + c] = means[k];
      });
    done += count;
    if (progress) progress->done.store(done, std::memory_order_relaxed);
  }
  for (SavedStage& stage : stages)
    if (stage.batched > 0) results->write_columns(stage.index, stage.batch.data(), stage.batched);

  if (picture_file) {
    // The envelope in dB, shown over the range below its loudest point; silence sits below it.
    for (double& v : panels[0].values) v = 20 * std::log10(std::max(v, 1e-300));
    for (Panel& p : panels) {
      const auto [low, high] = std::minmax_element(p.values.begin(), p.values.end());
      p.low = *low;
      p.high = *high;
    }
    panels[0].low = panels[0].high - kEnvelopeRangeDb;
    panels[1].low = std::min(0.0, panels[1].low);
    write_picture(panels, chain->analyzer().center_frequencies_hz(), columns, double(samples) / fs,
                  picture_file->temporary());
  }
  // Both under their names only once both are written, so that a failed picture leaves no results.
  if (results) results->commit();
  if (picture_file) picture_file->commit();
  const double processing =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {bands, samples, fs, double(samples) / fs, processing};
}
