// A sound input read block by block as one channel of doubles: a file libsndfile reads, standard
// input, a sound held in memory, or the built-in test signal. Nothing is sized from the file's
// header: a read holds at most 2^16 of its interleaved samples at a time, whatever its channel
// count and length.
#ifndef SOUND_SOUND_H
#define SOUND_SOUND_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// What is wrong with one input; the text names the input.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The channel choice that keeps every channel apart (read_each), next to 0 for the mean of all
// channels and k >= 1 for channel k alone.
constexpr int kEveryChannel = -1;

// The name of the standard input on the command line.
constexpr const char* kStandardInput = "-";
// An input's name in messages: "standard input" for kStandardInput, else the name as given.
std::string shown_name(const std::string& given);

class Sound {
 public:
  // Opens a sound file, or standard input for kStandardInput (copied to a temporary file first,
  // which is gone once opened). channel 0 takes the mean of all channels (their sum in channel
  // order, from the first, divided by the count), channel k >= 1 takes that channel alone, and
  // kEveryChannel keeps them apart for read_each. Throws
  // InputError for a file that cannot be read, is empty, is not a sound libsndfile knows, holds no
  // frames, has no usable sampling rate or channel k, or whose header promises more data than the
  // file holds.
  static Sound open(const std::string& path, int channel);
  // Opens the sound file whose content is bytes, named name in messages, with every check and
  // message of open: for the same bytes, a file named name gives the same sound or InputError.
  static Sound open_memory(const std::string& name, std::string bytes, int channel);
  // The 1.5 s test signal at 32000 Hz: tone bursts of 100 ms at 250, 500, 1000, 2000 and 4000 Hz,
  // each followed by 50 ms of silence, then a 750 ms sweep from 100 Hz to 8 kHz.
  static Sound test_signal();

  const std::string& name() const { return name_; }  // as given on the command line
  double fsample() const { return fsample_; }
  int channels() const { return channels_; }
  uint64_t frames() const { return frames_; }  // what the (checked) header says
  // Whether frames() is the length: false for a stream whose header gives no length, which is
  // read to its end.
  bool length_known() const { return true; }
  uint64_t frames_read() const { return read_; }
  // The channels read() or read_each() gives: 1, or channels() for kEveryChannel.
  int outputs() const { return channel_ == kEveryChannel ? channels_ : 1; }

  // Reads up to count frames into out[count]; returns how many, 0 once all frames are read.
  // Throws InputError for a sample that is NaN or infinite (naming its time), a read error, or
  // data that end before the frame count.
  size_t read(double* out, size_t count);
  // The same for every channel of a sound opened with kEveryChannel: channel c's frame n at
  // out[c * count + n], out holding count * channels() values.
  size_t read_each(double* out, size_t count);
  // Passes over up to count frames without reading them; returns how many were passed.
  uint64_t skip(uint64_t count);

 private:
  Sound() = default;
  // Reads up to count frames, each channel's frame n at out[c * stride + n] of the channels it
  // gives (all of them, their mean, or the one chosen).
  size_t read_into(double* out, size_t count, size_t stride);
  // The content libsndfile's virtual I/O reads, and where it reads.
  struct Memory {
    std::string bytes;
    sf_count_t at = 0;
  };
  static const SF_VIRTUAL_IO kMemoryIo;  // over a Memory
  // Checks the file libsndfile opened as sound.name_, whose first bytes are head; then sound
  // holds it.
  static void check_opened(Sound& sound, SNDFILE* file, const SF_INFO& info, int channel,
                           const std::string& head);
  struct Closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  std::string name_;
  std::unique_ptr<Memory> memory_;  // before file_, which reads from it until closed
  std::unique_ptr<SNDFILE, Closer> file_;
  std::vector<double> frames_buffer_, test_;  // interleaved frames of one read; the test signal
  double fsample_ = 0;
  int channels_ = 1, channel_ = 0;
  uint64_t frames_ = 0, read_ = 0;
};

#endif
