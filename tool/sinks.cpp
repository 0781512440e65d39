// The job's outputs as sinks of its blocks: the results file and the picture.
#include <sndfile.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <stdexcept>

#include "files.h"
#include "format.h"
#include "means.h"
#include "picture.h"
#include "responses.h"
#include "results.h"
#include "stages.h"
#include "synthesis.h"

namespace {

// Frames are counted in pending of part 0, so a write happens once that part holds 256 frames or
// more. One block may overshoot this.
constexpr uint64_t kFrameBatch = 256;               // frames gathered before they are written
constexpr size_t kPictureColumns = 1000;            // at most, over the whole segment
// 4 << 20 is 4,194,304 values. Divided by bands times channels, it gives the columns a panel may
// have when that is below kPictureColumns.
constexpr size_t kPictureValues = size_t{4} << 20;  // per stage, over every channel
constexpr double kDecibelRange = 60;  // a panel in dB shows this far below its loudest

// The frames of a segment of `samples` at `rate` frames per second (0: every sample), frame j
// starting at sample floor(j * fs / rate); of a segment whose length is not known, as many as the
// samples give (count kGrowing).
struct Frames {
  // The order of these members matters: count is computed from samples and whole_rate, so both
  // must be declared, and thus initialised, before it. The count rounds up, so a last, shorter
  // frame is kept: 10000 samples at 32000 Hz and rate 330 give 104 frames, the last starting at
  // sample 9987 and holding 13 samples.
  uint64_t samples, rate, whole_rate, count;
  Frames(const JobShape& shape, uint64_t rate)
      : samples(shape.length_known ? shape.samples : ResultsFile::kGrowing),
        rate(rate),
        whole_rate(uint64_t(shape.fsample)),
        count(!shape.length_known ? ResultsFile::kGrowing
              : rate == 0         ? samples
                                  : (samples * rate + whole_rate - 1) / whole_rate) {}
  // Frame j ends where frame j + 1 starts, so an index at or past count gives the segment's end
  // and closes the last frame there. At 32000 Hz and rate 330 the starts are 0, 96, 193: lengths
  // differ by a sample but no rounding builds up. With rate 0 this would divide by zero, so
  // callers test the rate first.
  uint64_t start(uint64_t j) const { return j >= count ? samples : j * whole_rate / rate; }
};

// Each band's measures of the design, a row of bands per measure.
void add_band_measures(ResultsFile& f, const model::Analyzer& analyzer, double fsample) {
  // Computed once and read four times, so the rows share one band order and entry i of each
  // belongs to the same band.
  const std::vector<model::BandMeasures> bands = model::band_measures(analyzer, fsample);
  const auto row = [&](double model::BandMeasures::*measure) {
    std::vector<double> values;
    for (const model::BandMeasures& band : bands) values.push_back(band.*measure);
    return values;
  };
  f.add_row("bandwidth_3db_hz", row(&model::BandMeasures::bandwidth_3db_hz));
  f.add_row("erb_hz", row(&model::BandMeasures::erb_hz));
  f.add_row("group_delay_s", row(&model::BandMeasures::group_delay_s));
  f.add_row("envelope_peak_s", row(&model::BandMeasures::envelope_peak_s));
}

// Works in one of two ways, set by the frame rate. At rate 0, add writes whole blocks straight to
// the file. Otherwise add_bands reduces a group's bands to frame means, kept in pending until add
// or finish puts the groups and channels together and writes them. For a block, add must come
// after add_bands of all its groups.
class ResultsSink : public Sink {
 public:
  ResultsSink(const Job& job, const Settings& settings, const JobShape& shape, const Sound& sound)
      : shape_(shape), frames_(shape, settings.frame_rate) {
    // Chosen before the file is made, so a stage too large for the requested format is refused
    // first. It reads shape_ and frames_, which are already initialised here.
    const ResultsFile::Version version = choose_version(settings);
    file_ = std::make_unique<ResultsFile>(job.results, version);
    add_small_variables(job, settings, sound);
    std::vector<ResultsFile::Stage> layout;
    for (size_t s = 0; s < kStageCount; ++s) {
      // Skipped stages take no place in the file, so a stage's index there can be smaller than its
      // row in kStages: with stage 1 left out, stage 2 gets index 1.
      if (!(settings.*kStages[s].saved)) continue;
      const size_t parts = shape.groups() * shape.channels;
      Saved saved{s, layout.size(), shape.rows(s), {}, std::vector<std::vector<double>>(parts)};
      // Parts run group by group, channel by channel within a group, so part / channels is the
      // group: with 2 channels, part 3 is group 1, channel 1. The callback holds its own copy of
      // frames_, so it does not depend on this object's address.
      if (frames_.rate != 0)
        for (size_t part = 0; part < parts; ++part)
          saved.means.emplace_back(shape.group_rows(s, part / shape.channels), frames_.count,
                                   [f = frames_](uint64_t j) { return f.start(j); });
      layout.push_back({kStages[s].name, saved.rows, frames_.count, pages()});
      saved_.push_back(std::move(saved));
    }
    file_->begin_stages(layout);
  }

  // The frame means of group's bands, channel by channel.
  void add_bands(const Block& block, size_t group) override {
    // Without frames nothing is averaged. The values are taken in add, from the whole block.
    if (frames_.rate == 0) return;
    for (Saved& saved : saved_) {
      // The block's stage pointers start at this group's own bands here, so the step from one
      // channel to the next is count times the group's rows, not the stage's full rows.
      const size_t rows = shape_.group_rows(saved.kind, group);
      for (size_t c = 0; c < shape_.channels; ++c) {
        // A call touches only the means and pending entries of its own group, so calls for
        // different groups share no changing state.
        const size_t part = group * shape_.channels + c;
        std::vector<double>& pending = saved.pending[part];
        saved.means[part].add(block.stages[saved.kind] + c * block.count * rows, block.count,
                              [&](uint64_t, const double* means) {
                                // Runs for a frame once its last sample has come. A frame that
                                // spans blocks stays inside means until then, so a short block may
                                // add nothing to pending.
                                pending.insert(pending.end(), means, means + rows);
                              });
      }
    }
  }
  // True exactly when add reads block.stages itself. With frames, the values have already passed
  // through add_bands.
  bool needs_whole_blocks() const override { return frames_.rate == 0; }

  void add(const Block& block) override {
    samples_ += block.count;
    for (Saved& saved : saved_) {
      // Part 0 stands for all parts: they take the same samples and the same frame starts, so
      // after a block's groups are done they hold equally many frames. Called before some group's
      // add_bands, write_pending would find parts of unequal length.
      if (frames_.rate == 0)
        file_->write_columns(saved.index, block.stages[saved.kind], block.count);
      else if (saved.pending[0].size() >= kFrameBatch * shape_.group_rows(saved.kind, 0))
        write_pending(saved);
    }
  }

  void finish() override {
    for (Saved& saved : saved_) {
      for (size_t part = 0; part < saved.means.size(); ++part) {
        const size_t rows = shape_.group_rows(saved.kind, part / shape_.channels);
        // Closes the frame still open at the end, which may be shorter than the others, and
        // gathers it with the rest before the final write.
        saved.means[part].finish([&](uint64_t, const double* means) {
          saved.pending[part].insert(saved.pending[part].end(), means, means + rows);
        });
      }
      // Writes what is left, even fewer than kFrameBatch frames. At rate 0 pending is empty and
      // this does nothing.
      write_pending(saved);
    }
    // A stream's length is known only now. For a segment of known length the constructor has
    // already written this variable, so it must not be added twice.
    if (!shape_.length_known) file_->add_scalar("segment_frames", double(samples_));
    file_->complete();
  }
  void commit() override { file_->commit(); }

 private:
  // Each saved stage: its row in kStages, its place in the file, its values per sample, and with
  // frames its means and the frames they gave that are not yet written, per group of bands and
  // channel (group g's channel c at g * channels + c).
  struct Saved {
    // kind selects the data in a block and the row counts in the shape, index selects the stage in
    // the file. The two differ as soon as an earlier stage is not saved.
    size_t kind, index, rows;
    // Empty at rate 0, which is what makes finish skip its loop over parts.
    std::vector<SegmentMeans> means;
    std::vector<std::vector<double>> pending;
  };

  uint64_t pages() const { return shape_.channels; }

  // An explicit v7.3 is taken as it is. Otherwise v5 is used when the largest stage fits; if it
  // does not, the automatic format moves to v7.3 and an explicit v5 is refused with the size and
  // the ways out.
  ResultsFile::Version choose_version(const Settings& settings) const {
    using Format = Settings::Format;
    if (settings.format == Format::kV73) return ResultsFile::Version::kV73;
    // A stream's stages are checked against the limit as they grow.
    if (!shape_.length_known) return ResultsFile::Version::kV5;
    // The stages saved share their frame count and pages, so the one with the most rows decides
    // for all.
    size_t rows = 0;  // of the largest stage saved
    for (size_t s = 0; s < kStageCount; ++s)
      if (settings.*kStages[s].saved) rows = std::max(rows, shape_.rows(s));
    if (fits_in_a_variable(rows, frames_.count, pages())) return ResultsFile::Version::kV5;
    if (settings.format == Format::kAuto) return ResultsFile::Version::kV73;
    // Eight bytes a double, in units of 10^9 bytes: 100 rows by 10,000,000 frames on one page are
    // 8.0 GB. The product is taken in doubles, so it cannot overflow an integer.
    const double gb = double(rows) * double(frames_.count) * double(pages()) * 8 / 1e9;
    throw InputError(
        format("%s: a stage would be %zu x %" PRIu64 "%s doubles (%.1f GB), more than a MAT v5 "
               "variable holds (4 GB); write MAT v7.3 (--format v7.3), save means over frames with "
               "--frame-rate, or a shorter segment with --duration",
               shape_.name.c_str(), rows, frames_.count,
               pages() > 1 ? format(" x %" PRIu64, pages()).c_str() : "", gb));
  }

  // Called before begin_stages, so these variables are added ahead of the large stage arrays. What
  // a stream does not know yet is left empty here or added in finish.
  void add_small_variables(const Job& job, const Settings& settings, const Sound& sound) {
    const model::Analyzer& analyzer = *shape_.analyzer;
    const model::Design& design = analyzer.design();
    ResultsFile& f = *file_;
    f.add_scalar("fs", shape_.fsample);
    f.add_row("center_frequencies_hz", analyzer.center_frequencies_hz());
    f.add_analyzer("analyzer", analyzer);
    f.add_scalar("f_low_hz", design.f_low);
    f.add_scalar("f_base_hz", design.f_base);
    f.add_scalar("f_high_hz", design.f_high);
    f.add_scalar("bands_per_erb", design.bands_per_erb);
    f.add_scalar("gamma_order", design.gamma_order);
    f.add_scalar("bandwidth_factor", design.bandwidth_factor);
    add_band_measures(f, analyzer, shape_.fsample);
    if (shape_.modulation_bank) {
      std::vector<double> centres, counts;
      for (const model::ModulationFilter& m : shape_.modulation_bank->design())
        centres.push_back(m.frequency_hz);
      for (size_t n : shape_.modulation_bank->filters_per_band()) counts.push_back(double(n));
      f.add_row("modulation_frequencies_hz", centres);
      f.add_row("modulation_filters_per_band", counts);
    }
    f.add_text("input", job.given_name());
    // A stream has no frame count to give at this point, so the variable is present but empty
    // rather than holding a wrong number.
    if (shape_.length_known)
      f.add_scalar("input_frames", double(sound.frames()));
    else
      f.add_empty("input_frames");
    f.add_scalar("input_channels", sound.channels());
    if (settings.channel == kEveryChannel) {
      // Channels are numbered from 1 in the file, as on the command line: two channels give the
      // row 1, 2.
      std::vector<double> each(shape_.channels);
      for (size_t c = 0; c < each.size(); ++c) each[c] = double(c + 1);
      f.add_row("channel", each);
    } else {
      f.add_scalar("channel", settings.channel);
    }
    f.add_scalar("segment_start", double(shape_.first));
    if (shape_.length_known) f.add_scalar("segment_frames", double(shape_.samples));
    // With no frames a column is one sample, so the rate of the columns is the sampling rate
    // itself.
    f.add_scalar("frame_rate", frames_.rate == 0 ? shape_.fsample : double(frames_.rate));
    // The level and the gain go together: without a calibration the level is empty and the gain 1,
    // so a reader can apply input_gain in both cases.
    if (settings.full_scale_spl) {
      f.add_scalar("full_scale_spl", *settings.full_scale_spl);
      f.add_scalar("input_gain", calibration_gain(*settings.full_scale_spl));
    } else {
      f.add_empty("full_scale_spl");
      f.add_scalar("input_gain", 1);
    }
    f.add_text("morva_version", MORVA_VERSION);
    f.add_text("command_line", settings.command_line);
    f.add_text("settings", settings_record(settings));
    f.add_text("input_identity", job.test_signal ? "" : input_identity(job.input));
  }

  // The frames every part holds, laid out as a block's pages: each channel's frames, each frame's
  // rows group after group.
  void write_pending(Saved& saved) {
    // Taken from part 0, so it relies on the parts holding the same number of frames.
    const uint64_t count = saved.pending[0].size() / shape_.group_rows(saved.kind, 0);
    if (count == 0) return;
    // One group and one channel are already in the file's order, frame after frame, so the copy is
    // spared.
    if (saved.pending.size() == 1) {
      file_->write_columns(saved.index, saved.pending[0].data(), count);
    } else {
      std::vector<double> pages;
      pages.reserve(count * saved.rows * shape_.channels);
      // Parts hold a group's frames in a row, while the file wants full columns. With groups of 3
      // and 2 rows, a column takes 3 values from group 0 and then 2 from group 1 at the same
      // frame, before the next frame begins.
      for (size_t c = 0; c < shape_.channels; ++c)
        for (uint64_t j = 0; j < count; ++j)
          for (size_t g = 0; g < shape_.groups(); ++g) {
            const size_t rows = shape_.group_rows(saved.kind, g);
            const double* frame = saved.pending[g * shape_.channels + c].data() + j * rows;
            pages.insert(pages.end(), frame, frame + rows);
          }
      file_->write_columns(saved.index, pages.data(), count);
    }
    // The frames are written, so the next batch starts from none. Leaving them would write them
    // twice.
    for (auto& p : saved.pending) p.clear();
  }

  JobShape shape_;
  Frames frames_;
  std::unique_ptr<ResultsFile> file_;
  std::vector<Saved> saved_;
  // Samples taken so far, counted once per block in add and not per group.
  uint64_t samples_ = 0;
};

// Averages the drawn stages into a bounded number of columns as blocks arrive, so memory does not
// grow with the input's length. Scales, title and drawing wait for finish, because they depend on
// the extremes and on the final length.
class PictureSink : public Sink {
 public:
  PictureSink(const Job& job, const Settings& settings, const JobShape& shape)
      : shape_(shape),
        file_(job.picture),
        centres_(shape.analyzer->center_frequencies_hz()),
        calibrated_(settings.full_scale_spl.has_value()),
        segmented_(settings.start > 0 || settings.duration) {
    for (size_t s = 0; s < kStageCount; ++s)
      if (kStages[s].drawn) drawn_.push_back(s);
    const size_t stages = drawn_.size();
    // Each channel takes one panel per drawn stage, so the channels that fit are kMaxPanels /
    // stages.
    if (shape.channels * stages > kMaxPanels)
      throw InputError(
          format("%s: has %zu channels, and a picture shows at most %zu; give "
                 "--channel K, or leave the picture out",
                 shape.name.c_str(), shape.channels, kMaxPanels / stages));
    // Many bands or channels get fewer columns, which bounds the panels' memory.
    const size_t limit = std::max<size_t>(
        2, std::min(kPictureColumns, kPictureValues / (shape.bands * shape.channels)) / 2 * 2);
    // Samples per column, rounded up so that the segment fits in limit columns: 44,100 samples
    // with a limit of 1000 give 45 per column and 980 columns. A stream starts at 1 sample per
    // column and widens them by merging as it grows.
    const uint64_t first_span =
        shape.length_known ? std::max<uint64_t>(1, (shape.samples + limit - 1) / limit) : 1;
    // This order fixes the index of a panel, channel * stages + stage, which add_bands and finish
    // both compute by hand.
    for (size_t c = 0; c < shape.channels; ++c)
      for (size_t s : drawn_) titles_.push_back(panel_title(c, s));
    // One entry per group and panel, at group * panels + panel. Changing this nesting would break
    // the indexing in add_bands and finish.
    for (size_t g = 0; g < shape.groups(); ++g)
      for (size_t panel = 0; panel < titles_.size(); ++panel)
        means_.emplace_back(shape.group_bands(g), limit, first_span);
  }

  // The column means of group's bands, panel by panel.
  void add_bands(const Block& block, size_t group) override {
    const size_t stages = drawn_.size(), bands = shape_.group_bands(group);
    for (size_t c = 0; c < shape_.channels; ++c)
      for (size_t i = 0; i < stages; ++i)
        means_[(group * shape_.channels + c) * stages + i].add(
            block.stages[drawn_[i]] + c * block.count * bands, block.count);
  }
  bool needs_whole_blocks() const override { return false; }

  // The columns are filled in add_bands. Only the length is counted here, once per block, for the
  // time axis and the heading.
  void add(const Block& block) override { samples_ += block.count; }

  void finish() override {
    // A panel's values are band by band, so its groups' follow one another.
    std::vector<Panel> panels;
    for (size_t panel = 0; panel < titles_.size(); ++panel) {
      std::vector<double> values;
      for (size_t g = 0; g < shape_.groups(); ++g) {
        // Groups split the bands, not the time, so appending their parts in group order rebuilds
        // the panel over all bands.
        const std::vector<double> part = means_[g * titles_.size() + panel].means();
        values.insert(values.end(), part.begin(), part.end());
      }
      panels.push_back({titles_[panel], std::move(values)});
    }
    const size_t stages = drawn_.size();
    // Stays true only while each value of the dB stages is exactly 0. The test comes before the
    // conversion, which turns 0 into a finite -6000 dB.
    bool silent = true;
    for (size_t i = 0; i < stages; ++i) {
      if (kStages[drawn_[i]].scale != StageKind::Scale::kDecibels) continue;
      for (size_t c = 0; c < shape_.channels; ++c)
        for (double& v : panels[c * stages + i].values) {
          silent = silent && v == 0;
          v = decibels(v);
        }
    }
    // Each stage on one scale over every channel, so that channels compare.
    for (size_t i = 0; i < stages; ++i) {
      // Start values that any finite value replaces, so the first channel sets both.
      double low = INFINITY, high = -INFINITY;
      for (size_t c = 0; c < shape_.channels; ++c) {
        const auto& v = panels[c * stages + i].values;
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        low = std::min(low, *lo);
        high = std::max(high, *hi);
      }
      const StageKind& kind = kStages[drawn_[i]];
      // Silence has no loudest point, and its small transients are no scale: the scale then
      // reaches from 0 (or its dB range below) to what a full-scale input gives.
      if (silent) low = 0, high = kind.full_scale;
      // A dB panel ignores its lowest value, which near silence could lie thousands of dB down,
      // and shows a fixed range: a loudest point of 72 dB gives 12 to 72.
      if (kind.scale == StageKind::Scale::kDecibels) {
        if (silent) high = decibels(kind.full_scale);
        low = high - kDecibelRange;
      } else if (kind.scale == StageKind::Scale::kFromZero) {
        // Takes 0 into the scale but still reaches below it when a value is negative.
        low = std::min(0.0, low);
      }
      for (size_t c = 0; c < shape_.channels; ++c) {
        panels[c * stages + i].low = low;
        panels[c * stages + i].high = high;
      }
    }
    // A segment names where it lies in the input; the time axis starts at its first sample.
    std::string heading = shape_.name;
    // The end is computed from the samples that came, not from the duration asked for, so it also
    // holds for a stream.
    if (segmented_)
      heading += format(", %.3f s to %.3f s", double(shape_.first) / shape_.fsample,
                        double(shape_.first + samples_) / shape_.fsample);
    if (silent) heading += " (silent: every sample is 0)";
    // The entries of means_ have the same limit and first span and take the same samples, so the
    // first one's column count holds for all panels.
    write_picture(heading, panels, centres_, means_[0].segments(),
                  double(samples_) / shape_.fsample, file_.fd(), file_.path());
  }
  void commit() override { file_.commit(); }

 private:
  // The unit follows decibels(): SPL with a calibration, relative to 1 without. A single channel
  // needs no prefix, and more than two are numbered from 1.
  std::string panel_title(size_t channel, size_t stage) const {
    std::string title = kStages[stage].title;
    if (kStages[stage].scale == StageKind::Scale::kDecibels)
      title += calibrated_ ? ", dB SPL" : ", dB re 1";
    if (shape_.channels == 1) return title;
    if (shape_.channels == 2) return (channel == 0 ? "Left: " : "Right: ") + title;
    return format("Channel %zu: ", channel + 1) + title;
  }
  // With a calibration, the samples' units put 1 at 100 dB SPL.
  double decibels(double v) const {
    // The floor keeps log10 from returning minus infinity at 0. A value of 0.1 gives -20 dB, or 80
    // dB SPL when calibrated.
    return 20 * std::log10(std::max(v, 1e-300)) + (calibrated_ ? 100 : 0);
  }

  JobShape shape_;
  TemporaryFile file_;
  std::vector<double> centres_;  // of the bands, Hz
  bool calibrated_, segmented_;
  std::vector<size_t> drawn_;        // the stages drawn, rows of kStages
  std::vector<std::string> titles_;  // of each panel, channel by channel and stage by stage
  std::vector<MergingMeans> means_;  // group by group, each as titles_
  uint64_t samples_ = 0;
};

// Resynthesizes from the block's input signal and not from its stages, with an analyzer and
// synthesizer per channel that are kept from block to block. The WAV is written through the
// temporary file's descriptor as blocks arrive.
class ResynthesisSink : public Sink {
 public:
  ResynthesisSink(const Job& job, const Settings& settings, const JobShape& shape)
      : shape_(shape), file_(job.resynthesis) {
    const model::Design design = settings_design(settings, shape.fsample);
    // An invalid_argument thrown while these are built becomes an InputError that names the input,
    // before a sample is processed.
    try {
      for (size_t c = 0; c < shape.channels; ++c) {
        analyzers_.emplace_back(design);
        synthesizers_.emplace_back(analyzers_.back(), settings.resynthesis_delay);
      }
    } catch (const std::invalid_argument& e) {
      throw InputError(shape.name + ": no resynthesis: " + e.what());
    }
    SF_INFO info{};
    info.samplerate = int(std::lround(shape.fsample));
    info.channels = int(shape.channels);
    // Samples are stored as doubles, so the output is neither rounded to integers nor clipped at
    // full scale.
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    // SF_FALSE leaves the descriptor open when the sound is closed. It belongs to file_, which
    // still needs it for commit.
    sound_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (sound_ == nullptr)
      throw std::runtime_error(file_.path() + ": cannot write: " + sf_strerror(nullptr));
  }
  // Closes the sound only when finish was not reached, as after an exception. Members are
  // destroyed after this body, so file_ still exists while libsndfile writes its last bytes.
  ~ResynthesisSink() override {
    if (sound_ != nullptr) sf_close(sound_);
  }

  bool needs_whole_blocks() const override { return false; }  // its own filterbank's
  void add(const Block& block) override {
    const size_t count = block.count, channels = shape_.channels, page = count * shape_.bands;
    // The buffers are members so that later blocks can reuse their memory. re_ and im_ hold one
    // channel's bands at a time.
    re_.resize(page), im_.resize(page), out_.resize(count), frames_.resize(count * channels);
    for (size_t c = 0; c < channels; ++c) {
      // Channels lie stride samples apart in the signal, which need not equal count. The block
      // must carry its signal for this sink.
      analyzers_[c].process(block.signal + c * block.stride, count, re_.data(), im_.data());
      synthesizers_[c].process(re_.data(), im_.data(), count, out_.data());
      // libsndfile takes frames, with the channels side by side: two channels become L0, R0, L1,
      // R1.
      for (size_t n = 0; n < count; ++n) frames_[n * channels + c] = out_[n];
    }
    if (sf_writef_double(sound_, frames_.data(), sf_count_t(count)) != sf_count_t(count))
      throw std::runtime_error(file_.path() + ": cannot write: " + sf_strerror(sound_));
  }
  void finish() override {
    SNDFILE* sound = sound_;
    // Cleared before closing, so that the destructor does not close the same handle again if the
    // throw below happens.
    sound_ = nullptr;
    if (sf_close(sound) != 0)  // writes the header's lengths
      throw std::runtime_error(file_.path() + ": cannot write: " + sf_strerror(nullptr));
  }
  void commit() override { file_.commit(); }

 private:
  JobShape shape_;
  TemporaryFile file_;
  SNDFILE* sound_ = nullptr;
  std::vector<model::Analyzer> analyzers_;  // per channel
  std::vector<model::Synthesizer> synthesizers_;
  std::vector<double> re_, im_, out_, frames_;  // one block's bands, output, and frames
};

}  // namespace

std::unique_ptr<Sink> resynthesis_sink(const Job& job, const Settings& settings,
                                       const JobShape& shape) {
  return std::make_unique<ResynthesisSink>(job, settings, shape);
}

std::unique_ptr<Sink> results_sink(const Job& job, const Settings& settings, const JobShape& shape,
                                   const Sound& sound) {
  return std::make_unique<ResultsSink>(job, settings, shape, sound);
}

std::unique_ptr<Sink> picture_sink(const Job& job, const Settings& settings,
                                   const JobShape& shape) {
  return std::make_unique<PictureSink>(job, settings, shape);
}
