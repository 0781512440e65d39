// One input through the model's chain into its results file and picture, streaming block by
// block: memory does not grow with the input's length.
#ifndef TOOL_RUN_H
#define TOOL_RUN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "model.h"
#include "sound.h"

// What every input is run with, from the command line.
struct Settings {
  // Morva_new's parameters; an f_high of 0 stands for the default, min(8000, 0.45 * FSAMPLE).
  double f_low = 100, f_base = 1000, f_high = 0;
  double bands_per_erb = 1, gamma_order = 4, bandwidth_factor = 1;
  bool save_envelope = true, save_rectified = true, save_adapted = true;
  bool save_modulation = false, save_modulation_bank = false;  // the modulation stage's forms
  uint64_t frame_rate = 0;                                     // Hz; 0 saves every sample
  size_t block = 1024;  // samples per analyzer call, a multiple of 128
  int channel = 0;  // 0: the mean of all channels; k: channel k alone; kEveryChannel: each apart
  std::optional<double> full_scale_spl;  // dB SPL of a sample of 1; none: samples as they are
  double start = 0;                      // s into each input where its segment starts
  std::optional<double> duration;        // s of the segment; none: to the input's end
  enum class Format { kAuto, kV5, kV73 } format = Format::kAuto;  // kAuto: v5 where it fits
  std::optional<RawFormat> raw;      // every input is raw samples of this layout
  double resynthesis_delay = 0.004;  // s, of the resynthesis behind the input
  std::string command_line;          // as typed, recorded in each results file
  // Threads of one input's chain, over groups of its bands: its results are the same for any.
  size_t threads = 1;
};

struct Job {
  std::string input;  // a path, or "-" for standard input; ignored for the test signal
  bool test_signal = false;
  std::string results;      // the .mat path, or empty
  std::string picture;      // the .png path, or empty
  std::string resynthesis;  // the .wav path, or empty
  // The input as the command line gave it, the test signal as "test-signal".
  std::string given_name() const { return test_signal ? "test-signal" : input; }
};

struct Outcome {
  size_t bands;
  uint64_t samples;
  double fsample, seconds, processing;  // Hz, s of audio, s of work
};

// The design the settings give at sampling rate fs, its default top filled in (throws
// model::DesignError as model::with_default_top does), and its analyzer: designed_analyzer throws
// InputError naming the input (name) and what to change where the filterbank refuses it.
model::Design settings_design(const Settings& settings, double fs);
model::Analyzer designed_analyzer(const Settings& settings, const std::string& name, double fs);

// Thrown when the run is stopped from outside.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// The factor a full-scale level L multiplies the samples by: 10^((L - 100) / 20), since adapt's
// units put an input of 1 at 100 dB SPL (and its floor, 1e-5, at 0 dB SPL).
double calibration_gain(double full_scale_spl);

// What a results file records of the settings that shape its content (design, stages, frame
// rate, calibration, channel choice, segment, format), so --skip-existing can tell a file made
// with other settings.
std::string settings_record(const Settings& settings);
// An input file's size and modification time as a results file records them, so --skip-existing
// can tell a changed input; "" for standard input and what is not a regular file.
std::string input_identity(const std::string& path);

// How far a job has come, set by the job as it runs and read by the progress line.
struct Progress {
  std::atomic<uint64_t> done{0};   // input frames processed
  std::atomic<uint64_t> total{0};  // input frames to process; 0 while not known (a stream)
};

// A job whose every block has run, with its outputs' last work left, which may run on other
// threads than the chain did, so that the chain's thread can go on: finish() writes each output
// whole under its temporary name (the picture drawn, the results' last variables), then commit()
// flushes each to the disk and renames it onto its name, the only step that waits for the disk.
// A job never committed leaves nothing.
class RanJob {
 public:
  struct State;
  explicit RanJob(std::unique_ptr<State> state);
  RanJob(RanJob&&) noexcept;
  RanJob& operator=(RanJob&&) noexcept;
  ~RanJob();
  // Each throws as run_job does; the outcome's processing time is the three steps' own.
  void finish();
  Outcome commit();

 private:
  std::unique_ptr<State> state_;
};

// Runs the job's chain over its input; progress, when given, follows it. Throws InputError
// or std::runtime_error naming the input and what went wrong, or Interrupted once stop is set; on
// any throw nothing is left under the output names.
RanJob run_job(const Job& job, const Settings& settings, Progress* progress,
               const std::atomic<bool>& stop);

#endif
