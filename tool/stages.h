// The chain's stages as a job saves and draws them, and the sinks that take them block by block:
// the results file and the picture (sinks.cpp). A new output is a new Sink; a new stage is a row
// of kStages and one more output of the chain.
#ifndef TOOL_STAGES_H
#define TOOL_STAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"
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
};
inline constexpr StageKind kStages[] = {
    {"envelope", &Settings::save_envelope, "Filterbank envelope |output|",
     StageKind::Scale::kDecibels, 1},
    {"rectified", &Settings::save_rectified, "After rectlow (linear)", StageKind::Scale::kFromZero,
     1},
    {"adapted", &Settings::save_adapted, "After adapt (model units)", StageKind::Scale::kRange,
     100},
};
constexpr size_t kStageCount = std::size(kStages);

// What every sink of a job knows of it once the input is open and the chain designed.
struct JobShape {
  std::string name;  // the input as messages show it
  double fsample;
  size_t bands;
  size_t channels;    // chains run: 1, or every channel of the input apart
  bool length_known;  // false for a stream whose length shows only at its end
  uint64_t samples;   // of the segment processed, when length_known
  uint64_t first;     // the input's frame where the segment starts
  const model::Analyzer* analyzer;
  // The groups of bands the chain runs in threads of their own: group g holds the bands
  // [group_first[g], group_first[g + 1]); the last entry is bands.
  std::vector<size_t> group_first;
  size_t groups() const { return group_first.size() - 1; }
};

// The next `count` samples of every stage: stage s holds channels pages of bands x count values,
// channel c's band k at sample n at stages[s][(c * count + n) * bands + k].
struct Block {
  size_t count;
  std::array<const double*, kStageCount> stages;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Each block comes first to add_bands for every group of bands of JobShape, the groups side by
  // side in threads of their own, each call touching only its group's part of the sink, with the
  // group's bands alone (Block's layout with the group's band count), then to add with every
  // band, so a sink does its work per group where it can and the rest once per block.
  virtual void add_bands(const Block& /*group_block*/, size_t /*group*/) {}
  // Whether add needs the block's values; where no sink does, they are not laid out among all
  // the bands and add's block holds its count alone.
  virtual bool needs_whole_blocks() const { return true; }
  virtual void add(const Block& block) = 0;
  // Every block added: the output complete under its temporary name.
  virtual void finish() = 0;
  // Under its final name; a sink not committed leaves nothing.
  virtual void commit() = 0;
};

// The results file of job.results, its small variables written: throws InputError where a stage
// is too large for the format chosen, std::runtime_error where it cannot be written.
std::unique_ptr<Sink> results_sink(const Job& job, const Settings& settings, const JobShape& shape,
                                   const Sound& sound);
// The picture of job.picture: throws std::runtime_error where it cannot be written.
std::unique_ptr<Sink> picture_sink(const Job& job, const Settings& settings, const JobShape& shape);

#endif
