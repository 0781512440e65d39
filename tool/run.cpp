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
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "format.h"
#include "model.h"
#include "modulation.h"
#include "sound.h"
#include "stages.h"
#include "threaded.h"

namespace {

using Fault = model::DesignError::Fault;

// The chain's buffers stay near this size whatever the band and channel count: blocks are cut
// down to it.
constexpr size_t kBlockBytes = size_t{16} << 20;
constexpr size_t kThreadedBlock = 32768;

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

// One chain per channel run, with the modulation stage's forms that are saved, over groups of
// bands in threads, and their outputs: each group's a piece at a time in its own layout, and, where
// asked for, a block's among all bands as Block has them.
class Chains {
 public:
  // Blocks of at most `block` samples, each group going through them `piece` samples at a time,
  // so that its outputs stay in its core's cache; throws std::system_error where a thread cannot
  // start.
  Chains(const model::Analyzer& analyzer, const Settings& settings, size_t channels, size_t block,
         size_t piece, size_t threads)
      : analyzer_(analyzer),
        channels_(channels),
        block_(block),
        piece_(piece),
        team_(model::band_groups(analyzer.bands(), threads).size()) {
    const double fs = analyzer.design().fsample;
    for (const model::BandGroup& at : model::band_groups(analyzer.bands(), threads)) {
      Group group{at.first, at.bands, {}, {}, {}, {}};
      std::vector<double> centres(
          analyzer.center_frequencies_hz().begin() + ptrdiff_t(at.first),
          analyzer.center_frequencies_hz().begin() + ptrdiff_t(at.first + at.bands));
      for (size_t c = 0; c < channels; ++c) {
        group.chains.push_back(model::band_chain(analyzer, at.first, at.bands));
        if (settings.save_modulation) group.lowpasses.emplace_back(fs, at.bands);
        if (settings.save_modulation_bank) group.banks.emplace_back(fs, centres);
      }
      groups_.push_back(std::move(group));
    }
    for (Group& group : groups_)
      for (size_t s = 0; s < kStageCount; ++s)
        group.outputs[s].resize(channels * rows(group, s) * piece);
  }
  // From now on process lays out the values of every block among all bands (one group's layout
  // already is, for a block of one piece).
  void lay_out_every_band() {
    if (groups_.size() > 1 || piece_ < block_)
      for (size_t s = 0; s < kStageCount; ++s)
        whole_[s].resize(channels_ * rows(groups_[0], s) * block_ / groups_[0].bands * bands());
  }
  size_t bands() const { return analyzer_.bands(); }
  size_t threads() const { return groups_.size(); }
  const model::ModulationFilterbank* modulation_bank() const {
    return groups_[0].banks.empty() ? nullptr : &groups_[0].banks[0];
  }
  std::vector<size_t> group_first() const {
    std::vector<size_t> first;
    for (const Group& group : groups_) first.push_back(group.first);
    first.push_back(bands());
    return first;
  }

  // signal holds count samples of each channel, channel c's at signal + c * stride. Each group
  // runs on a thread of its own and hands its outputs of each piece to part(group, the piece's
  // block, the piece's first sample in the block); returns the block of all bands, its stage
  // values only where asked for (with one group, only for a block of one piece).
  Block process(const double* signal, size_t stride, size_t count,
                const std::function<void(size_t, const Block&, size_t)>& part) {
    team_.run([&](size_t g) {
      Group& group = groups_[g];
      for (size_t first = 0; first < count; first += piece_) {
        const size_t samples = std::min(piece_, count - first);
        for (size_t c = 0; c < channels_; ++c) {
          std::array<double*, kStageCount> out;
          for (size_t s = 0; s < kStageCount; ++s)
            out[s] = group.outputs[s].data() + c * samples * rows(group, s);
          group.chains[c].process(signal + c * stride + first, samples, out[0], out[1], out[2]);
          if (!group.lowpasses.empty())
            group.lowpasses[c].process(out[2], out[kModulation], samples);
          if (!group.banks.empty()) group.banks[c].process(out[2], out[kModulationBank], samples);
        }
        const Block piece = block_of(group.outputs, samples, signal + first, stride);
        part(g, piece, first);
        if (!whole_[0].empty()) lay_out(piece, group, first, count);
      }
    });
    if (whole_[0].empty()) return block_of(groups_[0].outputs, count, signal, stride);
    return block_of(whole_, count, signal, stride);
  }

 private:
  static constexpr size_t kModulation = 3, kModulationBank = 4;  // their rows in kStages
  using Stages = std::array<std::vector<double>, kStageCount>;
  struct Group {
    size_t first, bands;
    std::vector<model::Chain> chains;                 // per channel
    std::vector<model::ModulationLowpass> lowpasses;  // per channel, when saved
    std::vector<model::ModulationFilterbank> banks;   // per channel, when saved: one group
    Stages outputs;
  };
  // The values per sample of a channel of stage s in group, 0 where it is not computed.
  static size_t rows(const Group& group, size_t s) {
    if (s == kModulation) return group.lowpasses.empty() ? 0 : group.bands;
    if (s == kModulationBank)
      return group.banks.empty() ? 0 : group.bands * group.banks[0].filters();
    return group.bands;
  }
  static Block block_of(const Stages& stages, size_t count, const double* signal, size_t stride) {
    Block block{count, {}, signal, stride};
    for (size_t s = 0; s < kStageCount; ++s)
      block.stages[s] = stages[s].empty() ? nullptr : stages[s].data();
    return block;
  }
  // The piece of the group's rows in their places among all bands' in a block of count samples,
  // from its sample first on.
  void lay_out(const Block& piece, const Group& group, size_t first, size_t count) {
    for (size_t s = 0; s < kStageCount; ++s) {
      if (whole_[s].empty()) continue;
      const size_t rows = this->rows(group, s), all = rows / group.bands * bands();
      for (size_t c = 0; c < channels_; ++c) {
        const double* from = piece.stages[s] + c * piece.count * rows;
        double* to = whole_[s].data() + (c * count + first) * all + group.first;
        for (size_t n = 0; n < piece.count; ++n, from += rows, to += all)
          std::copy(from, from + rows, to);
      }
    }
  }

  const model::Analyzer& analyzer_;
  size_t channels_, block_, piece_;
  model::Team team_;
  std::vector<Group> groups_;
  Stages whole_;
};

// The sample of a block of `bands` bands where each of the chain's stages first holds a value
// that is not finite in any channel, or count. A stage after one with such a value is not
// looked at, as check_finite names the first. Nor is the rectified stage where the envelope is
// finite: its real part is then below 1.4e154 (its square is finite), and rectlow's lowpass of
// gain 1 stays below that.
using FirstNotFinite = std::array<size_t, kChainStages>;
FirstNotFinite first_not_finite(const Block& block, size_t bands, size_t channels) {
  constexpr size_t kRectified = 1;
  const size_t page = block.count * bands;
  FirstNotFinite found;
  found.fill(block.count);
  for (size_t s = 0; s < kChainStages; ++s) {
    if (s == kRectified) continue;
    size_t first = page;
    for (size_t c = 0; c < channels; ++c)
      first = std::min(first, model::first_not_finite(block.stages[s] + c * page, page));
    found[s] = first / bands;
    if (first != page) break;
  }
  return found;
}

// Throws InputError naming the input, the stage and the time where one of a block's values is not
// finite: the first stage of the chain with one, at its earliest time over the channels and groups
// of bands (the modulation stage is finite where adapt is).
void check_finite(const std::vector<FirstNotFinite>& groups, size_t count, uint64_t done, double fs,
                  const std::string& name) {
  for (size_t s = 0; s < kChainStages; ++s) {
    size_t first = count;
    for (const FirstNotFinite& group : groups) first = std::min(first, group[s]);
    if (first != count)
      throw InputError(name + ": " + model::overflow_reason(s, double(done + first) / fs));
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The chains stay while the sinks do, which hold their modulation filterbank's shape. The
// outcome's processing sums the steps' times, not the waits between them.
struct RanJob::State {
  std::unique_ptr<model::Analyzer> designed;  // the chains' design, which they refer to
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
  ran->designed = std::make_unique<model::Analyzer>(designed_analyzer(settings, name, fs));
  const model::Analyzer& designed = *ran->designed;
  const size_t bands = designed.bands();
  if (settings.frame_rate > fs)
    throw InputError(format("%s: --frame-rate %" PRIu64 " is above its sampling rate of %.0f Hz",
                            name.c_str(), settings.frame_rate, fs));
  // Bytes per sample of a block: each stage's values of each channel, and the signal.
  size_t rows = 1;
  if (settings.save_modulation) rows += bands;
  if (settings.save_modulation_bank)
    rows += bands * model::ModulationFilterbank(fs, designed.center_frequencies_hz()).filters();
  const size_t sample_bytes = channels * (kChainStages * bands + rows) * sizeof(double);
  // The modulation filterbank's rows interleave every band: it runs in one group.
  const size_t threads = settings.save_modulation_bank ? 1 : settings.threads;
  const size_t piece =
      std::max<size_t>(128, std::min(settings.block, kBlockBytes / sample_bytes) / 128 * 128);
  // Threads meet once per block, and meeting costs more than a short block's work on a busy
  // machine: in threads, blocks are whole pieces of at least kThreadedBlock samples.
  const size_t block = threads > 1 ? piece * std::max<size_t>(1, kThreadedBlock / piece) : piece;
  // Threads that cannot start (a limit of processes or of address space) leave the chain on one.
  const auto chains_or_one = [&] {
    try {
      return std::make_unique<Chains>(designed, settings, channels, block, piece, threads);
    } catch (const std::system_error&) {
      return std::make_unique<Chains>(designed, settings, channels, block, piece, 1);
    }
  };
  ran->chains = chains_or_one();
  Chains& chains = *ran->chains;
  const JobShape shape{name,
                       fs,
                       bands,
                       channels,
                       length_known,
                       segment.samples,
                       segment.first,
                       &designed,
                       chains.modulation_bank(),
                       chains.group_first()};

  // The results first: a failed picture then leaves no results under their name.
  std::vector<std::unique_ptr<Sink>>& sinks = ran->sinks;
  if (!job.results.empty()) sinks.push_back(results_sink(job, settings, shape, sound));
  if (!job.picture.empty()) sinks.push_back(picture_sink(job, settings, shape));
  if (!job.resynthesis.empty()) sinks.push_back(resynthesis_sink(job, settings, shape));
  if (std::any_of(sinks.begin(), sinks.end(),
                  [](auto& sink) { return sink->needs_whole_blocks(); }))
    chains.lay_out_every_band();

  // A stream shows only here whether it reaches the segment.
  const uint64_t passed = interrupted_or([&] { return sound.skip(segment.first); });
  if (passed != segment.first) throw InputError(past_the_end(settings, name, fs, passed));
  const bool calibrated = settings.full_scale_spl.has_value();
  const double gain = calibrated ? calibration_gain(*settings.full_scale_spl) : 1.0;
  std::vector<double> signal(channels * block);
  std::vector<FirstNotFinite> not_finite(chains.threads());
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
    std::fill(not_finite.begin(), not_finite.end(), FirstNotFinite{count, count, count});
    const Block out =
        chains.process(signal.data(), want, count, [&](size_t g, const Block& piece, size_t first) {
          const FirstNotFinite found = first_not_finite(piece, shape.group_bands(g), channels);
          for (size_t s = 0; s < kChainStages; ++s)
            if (found[s] != piece.count)
              not_finite[g][s] = std::min(not_finite[g][s], first + found[s]);
          for (auto& sink : sinks) sink->add_bands(piece, g);
        });
    check_finite(not_finite, count, done, fs, name);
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
