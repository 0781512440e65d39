// The chain's stages as a job saves and draws them, and the sinks that take them block by block:
// the results file, the picture and the resynthesis (sinks.cpp). A new output is a new Sink; a new
// stage is a row of kStages and one more output of the chain (run.cpp). The modulation stage's two
// forms run on the adapted stage only when saved, and are not drawn.
#ifndef TOOL_STAGES_H
#define TOOL_STAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"
#include "modulation.h"
#include "run.h"
#include "sound.h"

struct StageKind {
  const char* name;       // its variable in the results file, and for --stages
  bool Settings::*saved;  // whether the results file holds it
  const char* title;      // its panel in the picture
  // The panel's colour scale: in dB over the range below its loudest, linear from 0 (or its
  // lowest, if below) to its highest, or from its lowest to its highest.
  enum class Scale { kDecibels, kFromZero, kRange } scale;
  // About its value for a steady input of 1: the top of the scale for a silent input, from 0.
  double full_scale;
  bool drawn;       // a panel of the picture
  bool per_filter;  // a value per band and modulation filter, band k's filter m at row
                    // k + m * bands; else a value per band
};
inline constexpr StageKind kStages[] = {
    {"envelope", &Settings::save_envelope, "Filterbank envelope |output|",
     StageKind::Scale::kDecibels, 1, true, false},
    {"rectified", &Settings::save_rectified, "After rectlow (linear)", StageKind::Scale::kFromZero,
     1, true, false},
    {"adapted", &Settings::save_adapted, "After adapt (model units)", StageKind::Scale::kRange, 100,
     true, false},
    {"modulation", &Settings::save_modulation, "Modulation lowpass (model units)",
     StageKind::Scale::kRange, 100, false, false},
    {"modulation_bank", &Settings::save_modulation_bank, "Modulation filterbank (model units)",
     StageKind::Scale::kRange, 100, false, true},
};
constexpr size_t kStageCount = std::size(kStages);
constexpr size_t kChainStages = 3;  // the first rows: the chain's own outputs, always computed

// What every sink of a job knows of it once the input is open and the chain designed.
struct JobShape {
  std::string name;  // the input as messages show it
  double fsample;
  size_t bands;
  size_t channels;    // chains run: 1, or every channel of the input apart
  bool length_known;  // false for a stream whose length shows only at its end
  uint64_t samples;   // of the segment processed, when length_known
  uint64_t first;     // the input's frame where the segment starts
  // The analyzer is there while the sinks are made; the modulation filterbank as long as they are.
  const model::Analyzer* analyzer;
  const model::ModulationFilterbank* modulation_bank;  // its design; null unless saved
  // The groups of bands the chain runs in threads of their own: group g holds the bands
  // [group_first[g], group_first[g + 1]); the last entry is bands. The modulation filterbank,
  // whose rows interleave every band, runs in one group.
  std::vector<size_t> group_first;
  size_t groups() const { return group_first.size() - 1; }
  size_t group_bands(size_t g) const { return group_first[g + 1] - group_first[g]; }
  // The values of stage s per sample of a channel, of every band and of group g's bands.
  size_t rows(size_t s) const {
    return kStages[s].per_filter ? bands * modulation_bank->filters() : bands;
  }
  size_t group_rows(size_t s, size_t g) const { return groups() == 1 ? rows(s) : group_bands(g); }
};

// The next `count` samples of every stage computed (null for a stage not saved past the chain's):
// stage s holds channels pages of rows x count values, rows = JobShape::rows(s), channel c's row
// r at sample n at stages[s][(c * count + n) * rows + r].
// The chain's input of the block too: channel c's count samples at signal + c * stride.
struct Block {
  size_t count;
  std::array<const double*, kStageCount> stages;
  const double* signal;
  size_t stride;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Each block comes first to add_bands for every group of bands of JobShape, piece after piece
  // in order, the groups side by side in threads of their own, each call touching only its
  // group's part of the sink, with the group's rows alone (Block's layout with
  // JobShape::group_rows); then to add with every band, so a sink does its work per group where
  // it can and the rest once per block.
  virtual void add_bands(const Block& /*group_block*/, size_t /*group*/) {}
  // Whether add needs the block's stage values; where no sink does, they are not laid out among
  // all the bands and add's block holds its count and signal alone.
  virtual bool needs_whole_blocks() const { return true; }
  virtual void add(const Block& block) = 0;
  // Every block added: the output complete under its temporary name.
  virtual void finish() = 0;
  // Flushed to the disk and under its final name; a sink not committed leaves nothing. Only
  // this waits for the disk, and it may run on another thread than the others.
  virtual void commit() = 0;
};

// The results file of job.results, its small variables written: throws InputError where a stage
// is too large for the format chosen, std::runtime_error where it cannot be written.
std::unique_ptr<Sink> results_sink(const Job& job, const Settings& settings, const JobShape& shape,
                                   const Sound& sound);
// The picture of job.picture: throws std::runtime_error where it cannot be written.
std::unique_ptr<Sink> picture_sink(const Job& job, const Settings& settings, const JobShape& shape);
// The resynthesis of job.resynthesis: each channel's input through a model::Analyzer of the job's
// design and a model::Synthesizer of settings.resynthesis_delay, a WAV of doubles with a channel
// per channel run. Throws InputError where the design has no synthesizer, std::runtime_error
// where it cannot be written.
std::unique_ptr<Sink> resynthesis_sink(const Job& job, const Settings& settings,
                                       const JobShape& shape);

#endif
