#include "run.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "format.h"
#include "model.h"
#include "modulation.h"
#include "sound.h"
#include "stages.h"

namespace {

using Fault = model::DesignError::Fault;

// The chain's buffers stay near this size whatever the band and channel count: blocks are cut
// down to it.
constexpr size_t kBlockBytes = size_t{16} << 20;

// What a design the filterbank refuses means for this input and these options.
std::string design_failure(const model::DesignError& e, const std::string& name, const Settings& s,
                           double fs) {
  const double band = e.band_hz;
  switch (e.fault) {
    case Fault::kBaseAboveDefaultTop:
      return format("%s: --f-base %g Hz lies above the default --f-high of %g Hz; set --f-high",
                    name.c_str(), s.f_base, model::kDefaultTopHz);
    case Fault::kRateTooLow:
      return format(
          "%s: the band range from --f-low %g Hz with one band at --f-base %g Hz needs "
          "a sampling rate of at least %.0f Hz (its top is 0.45 times the rate); the "
          "input has %.0f Hz",
          name.c_str(), s.f_low, s.f_base, e.rate_hz, fs);
    case Fault::kFrequencies:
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

}  // namespace

model::Design settings_design(const Settings& s, double fs) {
  return model::with_default_top(
      {fs, s.f_low, s.f_base, s.f_high, s.bands_per_erb, s.gamma_order, s.bandwidth_factor});
}

model::Analyzer designed_analyzer(const Settings& settings, const std::string& name, double fs) {
  try {
    return model::Analyzer(settings_design(settings, fs));
  } catch (const model::DesignError& e) {
    throw InputError(design_failure(e, name, settings, fs));
  }
}

std::string settings_record(const Settings& s) {
  const char* const formats[] = {"auto", "v5", "v7.3"};
  return format(
      "f_low=%.17g f_base=%.17g f_high=%.17g bands_per_erb=%.17g gamma_order=%.17g "
      "bandwidth_factor=%.17g stages=%d%d%d%d%d frame_rate=%" PRIu64
      " channel=%d full_scale_spl=%s start=%.17g duration=%s format=%s",
      s.f_low, s.f_base, s.f_high, s.bands_per_erb, s.gamma_order, s.bandwidth_factor,
      s.save_envelope, s.save_rectified, s.save_adapted, s.save_modulation, s.save_modulation_bank,
      s.frame_rate, s.channel,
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

namespace {

// The segment of the input that --start and --duration choose: its first frame and, when the
// input's length is known, its length; else at most `samples`, to the stream's end.
struct Segment {
  uint64_t first, samples;
};

std::string past_the_end(const Settings& settings, const std::string& name, double fs,
                         uint64_t frames) {
  return format("%s: --start %g s lies past its end at %.6f s", name.c_str(), settings.start,
                double(frames) / fs);
}

Segment choose_segment(const Settings& settings, const std::string& name, double fs,
                       const Sound& sound) {
  const uint64_t first = uint64_t(std::llround(settings.start * fs));
  const uint64_t frames = sound.length_known() ? sound.frames() : UINT64_MAX;
  if (settings.start > 0 && first >= frames)
    throw InputError(past_the_end(settings, name, fs, frames));
  uint64_t samples = frames - first;
  if (settings.duration) {
    const double wanted = std::round(*settings.duration * fs);
    if (wanted < 1)
      throw InputError(format("%s: --duration %g s holds no sample at %.0f Hz", name.c_str(),
                              *settings.duration, fs));
    if (wanted < double(samples)) samples = uint64_t(wanted);
  }
  return {first, samples};
}

// One chain per channel run, with the modulation stage's forms that are saved, and their outputs
// of one block, laid out as Block has them.
class Chains {
 public:
  Chains(const model::Design& design, const Settings& settings, size_t channels, size_t block) {
    for (size_t c = 0; c < channels; ++c) {
      chains_.emplace_back(design);
      if (settings.save_modulation) lowpasses_.emplace_back(design.fsample, bands());
      if (settings.save_modulation_bank)
        banks_.emplace_back(design.fsample, analyzer().center_frequencies_hz());
    }
    for (size_t s = 0; s < kStageCount; ++s) outputs_[s].resize(channels * rows(s) * block);
  }
  size_t bands() const { return chains_[0].bands(); }
  const model::Analyzer& analyzer() const { return chains_[0].analyzer(); }
  const model::ModulationFilterbank* modulation_bank() const {
    return banks_.empty() ? nullptr : &banks_[0];
  }
  // The values per sample of a channel of stage s, 0 where it is not computed.
  size_t rows(size_t s) const {
    if (s == kModulation) return lowpasses_.empty() ? 0 : bands();
    if (s == kModulationBank) return banks_.empty() ? 0 : bands() * banks_[0].filters();
    return bands();
  }

  // signal holds count samples of each channel, channel c's at signal + c * stride.
  Block process(const double* signal, size_t stride, size_t count) {
    const size_t page = count * bands();
    for (size_t c = 0; c < chains_.size(); ++c) {
      double* adapted = outputs_[2].data() + c * page;
      chains_[c].process(signal + c * stride, count, outputs_[0].data() + c * page,
                         outputs_[1].data() + c * page, adapted);
      if (!lowpasses_.empty())
        lowpasses_[c].process(adapted, outputs_[kModulation].data() + c * page, count);
      if (!banks_.empty())
        banks_[c].process(
            adapted, outputs_[kModulationBank].data() + c * count * rows(kModulationBank), count);
    }
    Block block{count, {}, signal, stride};
    for (size_t s = 0; s < kStageCount; ++s)
      block.stages[s] = rows(s) == 0 ? nullptr : outputs_[s].data();
    return block;
  }

 private:
  static constexpr size_t kModulation = 3, kModulationBank = 4;  // their rows in kStages
  std::vector<model::Chain> chains_;
  std::vector<model::ModulationLowpass> lowpasses_;  // per channel, when saved
  std::vector<model::ModulationFilterbank> banks_;   // per channel, when saved
  std::array<std::vector<double>, kStageCount> outputs_;
};

// Throws InputError naming the input, the stage and the time where one of block's values is
// not finite: the first stage of the chain with one, at its earliest time over the channels (the
// modulation stage is finite where adapt is).
void check_finite(const Block& block, size_t bands, size_t channels, uint64_t done, double fs,
                  const std::string& name) {
  const size_t page = block.count * bands;
  for (size_t s = 0; s < kChainStages; ++s) {
    size_t first = page;
    for (size_t c = 0; c < channels; ++c)
      first = std::min(first, model::first_not_finite(block.stages[s] + c * page, page));
    if (first != page)
      throw InputError(name + ": " + model::overflow_reason(s, double(done + first / bands) / fs));
  }
}

}  // namespace

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The chains stay while the sinks do, which hold their modulation filterbank's shape. The
// outcome's processing sums the steps' times, not the waits between them.
struct RanJob::State {
  std::unique_ptr<Chains> chains;
  std::vector<std::unique_ptr<Sink>> sinks;
  Outcome outcome;
};

RanJob::RanJob(std::unique_ptr<State> state) : state_(std::move(state)) {}
RanJob::RanJob(RanJob&&) noexcept = default;
RanJob& RanJob::operator=(RanJob&&) noexcept = default;
RanJob::~RanJob() = default;

void RanJob::finish() {
  const auto started = std::chrono::steady_clock::now();
  for (auto& sink : state_->sinks) sink->finish();
  state_->outcome.processing += seconds_since(started);
}

Outcome RanJob::commit() {
  const auto started = std::chrono::steady_clock::now();
  // Each under its name only once all are written.
  for (auto& sink : state_->sinks) sink->commit();
  Outcome outcome = state_->outcome;
  outcome.processing += seconds_since(started);
  state_.reset();
  return outcome;
}

RanJob run_job(const Job& job, const Settings& settings, Progress* progress,
               const std::atomic<bool>& stop) {
  const auto started = std::chrono::steady_clock::now();
  auto ran = std::make_unique<RanJob::State>();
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
  const double fs = sound.fsample();
  const Segment segment = choose_segment(settings, name, fs, sound);
  const bool length_known = sound.length_known();
  if (progress && length_known) progress->total.store(segment.samples);

  const size_t channels = size_t(sound.outputs());
  // The design, or the tool's words for why it cannot be made.
  const model::Analyzer designed = designed_analyzer(settings, name, fs);
  const size_t bands = designed.bands();
  const model::Design& design = designed.design();
  if (settings.frame_rate > fs)
    throw InputError(format("%s: --frame-rate %" PRIu64 " is above its sampling rate of %.0f Hz",
                            name.c_str(), settings.frame_rate, fs));
  // Bytes per sample of a block: each stage's values of each channel, and the signal.
  size_t rows = 1;
  if (settings.save_modulation) rows += bands;
  if (settings.save_modulation_bank)
    rows += bands * model::ModulationFilterbank(fs, designed.center_frequencies_hz()).filters();
  const size_t sample_bytes = channels * (kChainStages * bands + rows) * sizeof(double);
  const size_t block =
      std::max<size_t>(128, std::min(settings.block, kBlockBytes / sample_bytes) / 128 * 128);
  ran->chains = std::make_unique<Chains>(design, settings, channels, block);
  Chains& chains = *ran->chains;
  const JobShape shape{name,
                       fs,
                       bands,
                       channels,
                       length_known,
                       segment.samples,
                       segment.first,
                       &chains.analyzer(),
                       chains.modulation_bank()};

  // The results first: a failed picture then leaves no results under their name.
  std::vector<std::unique_ptr<Sink>>& sinks = ran->sinks;
  if (!job.results.empty()) sinks.push_back(results_sink(job, settings, shape, sound));
  if (!job.picture.empty()) sinks.push_back(picture_sink(job, settings, shape));
  if (!job.resynthesis.empty()) sinks.push_back(resynthesis_sink(job, settings, shape));

  // A stream shows only here whether it reaches the segment.
  const uint64_t passed = interrupted_or([&] { return sound.skip(segment.first); });
  if (passed != segment.first) throw InputError(past_the_end(settings, name, fs, passed));
  const bool calibrated = settings.full_scale_spl.has_value();
  const double gain = calibrated ? calibration_gain(*settings.full_scale_spl) : 1.0;
  std::vector<double> signal(channels * block);
  uint64_t done = 0;
  while (done < segment.samples) {
    if (stop.load(std::memory_order_relaxed)) throw Interrupted();
    const size_t want = size_t(std::min<uint64_t>(block, segment.samples - done));
    const size_t count = interrupted_or([&] {
      return settings.channel == kEveryChannel ? sound.read_each(signal.data(), want)
                                               : sound.read(signal.data(), want);
    });
    if (count == 0) break;
    if (calibrated)
      for (size_t c = 0; c < channels; ++c)
        for (size_t n = 0; n < count; ++n) signal[c * want + n] = signal[c * want + n] * gain;
    const Block out = chains.process(signal.data(), want, count);
    check_finite(out, bands, channels, done, fs, name);
    for (auto& sink : sinks) sink->add(out);
    done += count;
    if (progress) progress->done.store(done, std::memory_order_relaxed);
  }
  if (done == 0)
    throw InputError(settings.start > 0 ? past_the_end(settings, name, fs, segment.first)
                                        : name + ": holds no frames");
  ran->outcome = {bands, done, fs, double(done) / fs, seconds_since(started)};
  return RanJob(std::move(ran));
}
