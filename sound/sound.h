// A sound input read block by block as one channel of doubles (or every channel apart): a file
// libsndfile reads, a stream (standard input, a FIFO) read as it arrives, a sound held in memory,
// or the built-in test signal. Nothing is sized from the file's header: a read holds at most 2^16
// of its interleaved samples at a time, whatever its channel count and length, and a stream is
// held in memory only as far as libsndfile may seek back in it (its first 16 MB while its header
// is read, then the last 1 MB).
#ifndef SOUND_SOUND_H
#define SOUND_SOUND_H

#include <sndfile.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// The layout of raw samples, which have no header to say it.
struct RawFormat {
  int rate = 0, channels = 0;
  int encoding = 0;  // libsndfile's subformat with its endian bits, e.g. SF_FORMAT_PCM_16
};
// "RATE,CHANNELS,ENCODING" (ENCODING one of raw_encodings()) as a RawFormat; nullopt for text
// that is not one.
std::optional<RawFormat> parse_raw_format(const std::string& text);
// The encodings parse_raw_format takes, as a list for messages: "s8, u8, s16le, ...".
std::string raw_encodings();

// What opens an input beyond its name and channel.
struct OpenOptions {
  std::optional<RawFormat> raw;             // the input is raw samples of this layout
  const std::atomic<bool>* stop = nullptr;  // once set, a stream's wait for data ends
};

class Sound {
 public:
  // Opens a sound file, or a stream (standard input for kStandardInput, a FIFO, a device), which
  // is read as it arrives. channel 0 takes the mean of all channels (their sum in channel
  // order, from the first, divided by the count), channel k >= 1 takes that channel alone, and
  // kEveryChannel keeps them apart for read_each. Throws InputError for a file that cannot be
  // read, is empty, is not a sound libsndfile knows, holds no frames, has no usable sampling
  // rate or channel k, or (a file, not a stream) whose header promises more data than it holds;
  // for a stream also once options.stop is set ("interrupted"). An MP3 file is decoded through
  // once here: its length is a Xing or Info frame's count, which it must hold, or what it decodes
  // to.
  static Sound open(const std::string& path, int channel, const OpenOptions& options = {});
  // Opens the sound file whose content is bytes, named name in messages, with every check and
  // message of open: for the same bytes, a file named name gives the same sound or InputError.
  static Sound open_memory(const std::string& name, std::string bytes, int channel);
  // The 1.5 s test signal at 32000 Hz: tone bursts of 100 ms at 250, 500, 1000, 2000 and 4000 Hz,
  // each followed by 50 ms of silence, then a 750 ms sweep from 100 Hz to 8 kHz.
  static Sound test_signal();

  const std::string& name() const { return name_; }  // as given on the command line
  double fsample() const { return fsample_; }
  int channels() const { return channels_; }
  uint64_t frames() const { return frames_; }  // what the (checked) header says; 0 if unknown
  // Whether frames() is the length: false for a stream whose header gives no length (raw
  // samples, or a placeholder size as pipe writers write), which is read to its end.
  bool length_known() const { return length_known_; }
  uint64_t frames_read() const { return read_; }
  // The channels read() or read_each() gives: 1, or channels() for kEveryChannel.
  int outputs() const { return channel_ == kEveryChannel ? channels_ : 1; }

  // Reads up to count frames into out[count]; returns how many, 0 once all frames are read (or a
  // stream of unknown length has ended). Throws InputError for a sample that is NaN or infinite
  // (naming its time), a read error, data that end before the frame count, or a stream stopped.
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
  // Whether libsndfile knows the format of a file that begins with head, so that a stream that
  // is no sound is refused after its first bytes.
  static bool recognised(const std::string& head);
  // A stream's bytes as libsndfile's virtual I/O reads them: forward as they arrive, and back
  // only as far as they are still kept.
  struct Stream {
    int fd = -1;  // owned
    const std::atomic<bool>* stop = nullptr;
    std::string kept;  // the bytes from kept_at on, up to all that has arrived
    sf_count_t kept_at = 0, at = 0;
    sf_count_t limit = 0;  // how far reading may go (the header's bound while opening)
    bool opened = false;   // once opened, only a window behind `at` is kept
    bool ended = false, stopped = false, out_of_reach = false;
    int error = 0;  // errno of a failed read
    ~Stream();
    sf_count_t end() const { return kept_at + sf_count_t(kept.size()); }
    // Waits for more bytes (checking stop); false at the stream's end, a stop, an error or limit.
    bool receive();
    void forget_behind();
  };
  static const SF_VIRTUAL_IO kStreamIo;  // over a Stream
  // Opens the stream fd (owned from here on) named name.
  static Sound open_stream(const std::string& path, int fd, int channel,
                           const OpenOptions& options);
  // The InputError for a stream whose reads ended early, if they ended for a reason of its own.
  void check_stream() const;
  // Checks the file libsndfile opened as sound.name_, whose first bytes are head; then sound
  // holds it.
  static void check_opened(Sound& sound, SNDFILE* file, const SF_INFO& info, int channel,
                           const std::string& head);
  struct Closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  std::string name_;
  std::unique_ptr<Memory> memory_;  // before file_, which reads from it until closed
  std::unique_ptr<Stream> stream_;  // the same
  std::unique_ptr<SNDFILE, Closer> file_;
  std::vector<double> frames_buffer_, test_;  // interleaved frames of one read; the test signal
  double fsample_ = 0;
  int channels_ = 1, channel_ = 0;
  uint64_t frames_ = 0, read_ = 0;
  bool length_known_ = true;
};

#endif
