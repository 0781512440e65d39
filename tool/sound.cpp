/*
 * Gives the samples of an input, one value per frame, from a sound file, a pipe or a built-in test
 * signal. Opening first makes sure of a regular file, copying anything else to a temporary one,
 * then lets libsndfile parse it and refuses headers that are cut short or unusable. The test
 * signal is computed in full beforehand and kept in memory. Both kinds are then read in order
 * through the same call, which advances a shared position up to the frame count fixed at the start
 * and picks or averages the channels.
 */
#include "sound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "format.h"

namespace {

// Half of this is 16000 Hz, well above the 8000 Hz where the sweep ends.
constexpr double kTestRate = 32000;

// Copies everything from `from` into a new temporary file, already unlinked, and returns its
// descriptor at offset 0: a pipe cannot be measured or sought, a file can.
int spool(int from, const std::string& name) {
  // An unset TMPDIR and an empty one both fall back to /tmp.
  const char* folder = std::getenv("TMPDIR");
  std::string path =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/morva-input-XXXXXX";
  // mkstemp replaces the six X's in place, so the path must be a writable string.
  const int fd = mkstemp(path.data());
  if (fd < 0) throw InputError("cannot copy " + name + " to a temporary file: " + strerror(errno));
  // The name goes at once, but the data stay until the descriptor is closed. No later exit, normal
  // or not, has a file to clean up.
  unlink(path.c_str());
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno before the message is built.
      const int error = errno;
      close(fd);
      throw InputError("cannot read " + name + ": " + strerror(error));
    }
    // write may take fewer bytes than offered, so the rest is offered again from done on. An
    // interrupted call is repeated.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(fd, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        close(fd);
        throw InputError("cannot copy " + name + " to a temporary file: " + strerror(error));
      }
      done += put;
    }
  }
  // The offset stands at the end after writing, and the next reader has to begin at the first
  // byte.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Bytes per sample of the encodings whose data have a fixed size; 0 for the others.
int bytes_per_sample(int format) {
  // The mask leaves only the encoding, without the container and byte order bits.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      // Compressed encodings land here. For them a byte count cannot be turned into frames.
      return 0;
  }
}

// libsndfile reads a file whose chunks claim more bytes than it holds as if it were complete, with
// the frames it finds, and says so only in its log, as "<chunk> : <claimed> (should be <actual>)".
// Returns the reason such a file is refused, or "" when no chunk claims more than is there.
std::string overclaim(SNDFILE* file, const SF_INFO& info, const std::string& name) {
  std::vector<char> log(1 << 16);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size()));
  std::istringstream lines(log.data());
  std::string line, chunk;
  uint64_t claimed = 0, actual = 0, promised = 0;
  bool short_file = false;
  while (std::getline(lines, line)) {
    unsigned long long a = 0, b = 0;
    char label[64];
    // A frame count stated by the header itself is the best measure of what was promised, so it is
    // kept apart from the byte counts.
    if (std::sscanf(line.c_str(), " Frame count read from 'COMM' chunk (%llu)", &a) == 1 ||
        std::sscanf(line.c_str(), " frames : %llu", &a) == 1) {
      promised = a;
      continue;
    }
    // A line such as "data : 4000 (should be 1000)" gives a = 4000 and b = 1000. Lines of another
    // form are passed over, and so are chunks that claim no more than is there.
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos ||
        std::sscanf(line.c_str() + colon, " : %llu (should be %llu)", &a, &b) != 2 || a <= b)
      continue;
    std::snprintf(label, sizeof label, "%s", line.substr(0, colon).c_str());
    std::string this_chunk = label;
    // The log indents its chunk names, and the comparisons below need them bare.
    this_chunk.erase(0, this_chunk.find_first_not_of(' '));
    this_chunk.erase(this_chunk.find_last_not_of(' ') + 1);
    // The data chunk says the most; the container's own size comes first in the log.
    if (!short_file || this_chunk == "data" || this_chunk == "SSND" || this_chunk == "Data Size") {
      chunk = this_chunk;
      claimed = a;
      actual = b;
    }
    short_file = true;
  }
  if (!short_file) return "";
  const int sample_bytes = bytes_per_sample(info.format);
  // With no stated count, the claimed bytes are turned into frames: 4000 bytes of 16-bit stereo
  // are 4 bytes a frame, so 1000 frames.
  if (promised == 0 && sample_bytes > 0 && info.channels > 0) {
    const uint64_t frame_bytes = uint64_t(sample_bytes) * uint64_t(info.channels);
    if (chunk == "data" || chunk == "Data Size") promised = claimed / frame_bytes;
    // An SSND chunk begins with 8 bytes of offset and block size, which are not samples. The test
    // on claimed keeps the unsigned subtraction from wrapping.
    if (chunk == "SSND" && claimed >= 8) promised = (claimed - 8) / frame_bytes;
  }
  // Frames are named only when more were promised than libsndfile found. Otherwise the message
  // falls back to the chunk's bytes, as for encodings of no fixed size.
  if (promised > uint64_t(info.frames))
    return format("%s is cut short: its header promises %" PRIu64
                  " frames, the file holds %" PRId64,
                  name.c_str(), promised, int64_t(info.frames));
  return format("%s is cut short: its header gives %s as %" PRIu64
                " bytes, the file holds %" PRIu64,
                name.c_str(), chunk.c_str(), claimed, actual);
}

// Raised-cosine gain at time t of a segment lasting length seconds, over 10 ms at each end.
double ramp_gain(double t, double length) {
  const double ramp = 0.010, pi = std::acos(-1.0);
  // The distance to the nearer end makes one formula serve for both rise and fall: 0 at the edge,
  // 0.5 at 5 ms, and 1 from 10 ms inward.
  const double edge = std::fmin(t, length - t);
  return edge >= ramp ? 1 : 0.5 - 0.5 * std::cos(pi * edge / ramp);
}

}  // namespace

Sound Sound::open(const std::string& path, int channel) {
  Sound sound;
  sound.name_ = path;
  const bool standard_input = path == kStandardInput;
  const std::string name = standard_input ? "standard input" : path;
  if (path.empty()) throw InputError("an empty file name is not an input");

  int fd;
  if (standard_input) {
    fd = spool(STDIN_FILENO, name);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot read " + name + ": " + strerror(errno));
    struct stat st;
    fstat(fd, &st);
    // A directory can be opened for reading, so it has to be caught here to get a clear message.
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      throw InputError(name + " is a directory");
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe or a device: copied, as standard input is
      // spool leaves its source open, so the original descriptor is closed here on both paths. fd
      // is replaced only when the copy succeeded.
      const int from = fd;
      try {
        fd = spool(from, name);
      } catch (...) {
        close(from);
        throw;
      }
      close(from);
    }
  }
  struct stat st;
  fstat(fd, &st);
  // Checked after any copying, so it covers an empty pipe as well as an empty file.
  if (st.st_size == 0) {
    close(fd);
    throw InputError(name + " is empty");
  }

  // Zeroed because libsndfile wants the format field to be 0 when opening for reading.
  SF_INFO info{};
  // The final 1 hands the descriptor to libsndfile, which closes it together with the sound.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, 1);
  if (file == nullptr) {
    close(fd);  // libsndfile closes it only once it has opened the file
    throw InputError("cannot read " + name + ": " + sf_strerror(nullptr));
  }
  // From here the sound owns the handle, so the throws below need no close of their own.
  sound.file_.reset(file);
  // Comes before the checks on info.frames, which holds only the frames found and would look valid
  // for a file that is cut short.
  const std::string short_file = overclaim(file, info, name);
  if (!short_file.empty()) throw InputError(short_file);
  if (info.frames <= 0) throw InputError(name + " holds no samples");
  if (info.frames == SF_COUNT_MAX) throw InputError(name + " does not say how long it is");
  if (info.samplerate <= 0)
    throw InputError(
        format("%s has no usable sampling rate (%d Hz)", name.c_str(), info.samplerate));
  // Channels are counted from 1. A channel of 0 or below passes this test and makes read average
  // all channels.
  if (channel > info.channels)
    throw InputError(format("%s has %d channel%s; --channel %d does not exist", name.c_str(),
                            info.channels, info.channels == 1 ? "" : "s", channel));
  sound.fsample_ = info.samplerate;
  sound.channels_ = info.channels;
  sound.channel_ = channel;
  sound.frames_ = uint64_t(info.frames);
  return sound;
}

// Five tone bursts of 100 ms, each followed by 50 ms of silence, fill the first 0.75 s. A sweep
// from 100 to 8000 Hz fills the other 0.75 s, 48000 samples in all.
Sound Sound::test_signal() {
  Sound sound;
  sound.name_ = "test-signal";
  sound.fsample_ = kTestRate;
  const double pi = std::acos(-1.0), amplitude = 0.5, burst = 0.100, gap = 0.050, sweep = 0.750;
  const double tones[] = {250, 500, 1000, 2000, 4000};
  const double sweep_start = 5 * (burst + gap), sweep_low = 100, sweep_high = 8000;
  sound.test_.assign(size_t(std::lround(1.5 * kTestRate)), 0.0);
  for (size_t n = 0; n < sound.test_.size(); ++n) {
    const double t = double(n) / kTestRate;
    if (t < sweep_start) {
      // At t = 0.32 s, t / 0.15 is 2.13, so tone 2 (1000 Hz) sounds, 0.02 s into its burst. The
      // cap at 4 keeps the index in the table should rounding reach 5 just before the sweep.
      const int tone = std::min(4, static_cast<int>(t / (burst + gap)));
      const double in_burst = t - tone * (burst + gap);
      // Samples in the gap keep the 0 they were assigned.
      if (in_burst < burst)
        sound.test_[n] =
            amplitude * ramp_gain(in_burst, burst) * std::sin(2 * pi * tones[tone] * t);
    } else {
      // Exponential sweep: the phase is the integral of f(s) = low * (high/low)^(s/sweep).
      const double s = t - sweep_start, rate = std::log(sweep_high / sweep_low) / sweep;
      // The -1 makes the phase start at 0. Halfway, at 0.375 s, the frequency is 100 * sqrt(80),
      // about 894 Hz.
      const double phase = 2 * pi * sweep_low * (std::exp(rate * s) - 1) / rate;
      sound.test_[n] = amplitude * ramp_gain(s, sweep) * std::sin(phase);
    }
  }
  sound.frames_ = sound.test_.size();
  return sound;
}

// Returns how many values were written to out: fewer than count only at the end of the input, and
// 0 once it is used up. Failures throw, so a short return is never an error.
size_t Sound::read(double* out, size_t count) {
  const size_t wanted = size_t(std::min<uint64_t>(count, frames_ - read_));
  if (wanted == 0) return 0;
  // No file means the test signal, which has one channel and needs no checks.
  if (!file_) {
    std::copy_n(test_.begin() + ptrdiff_t(read_), wanted, out);
    read_ += wanted;
    return wanted;
  }
  const std::string name = name_ == kStandardInput ? "standard input" : name_;
  const size_t channels = size_t(channels_);
  frames_buffer_.resize(wanted * channels);
  const sf_count_t got = sf_readf_double(file_.get(), frames_buffer_.data(), sf_count_t(wanted));
  // wanted never goes past the frames the header gave, so a short read here is a fault in the
  // input and not its end. The decoder's own error is reported when there is one.
  if (got < 0 || size_t(got) < wanted) {
    // A negative result counts as no frames, so the total stays the position actually reached.
    const uint64_t total = read_ + uint64_t(std::max<sf_count_t>(got, 0));
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
      throw InputError(format("cannot read %s after %" PRIu64 " of %" PRIu64 " frames: %s",
                              name.c_str(), total, frames_, sf_strerror(file_.get())));
    throw InputError(format("%s is cut short: read %" PRIu64 " of %" PRIu64 " frames", name.c_str(),
                            total, frames_));
  }
  // All channels are checked, also those not selected, and before out is touched. With 2 channels,
  // i = 7 is frame 3 of this call, channel 2.
  for (size_t i = 0; i < wanted * channels; ++i) {
    const double v = frames_buffer_[i];
    if (!std::isfinite(v)) {
      const uint64_t frame = read_ + i / channels;
      throw InputError(format("%s has %s sample at %.6f s (frame %" PRIu64 ", channel %zu)",
                              name.c_str(), std::isnan(v) ? "a NaN" : "an infinite",
                              double(frame) / fsample_, frame, i % channels + 1));
    }
  }
  for (size_t n = 0; n < wanted; ++n) {
    const double* frame = &frames_buffer_[n * channels];
    if (channel_ > 0) {
      out[n] = frame[channel_ - 1];
    } else {
      // From the first channel on, so one channel passes as it is, -0 included.
      double sum = frame[0];
      for (size_t c = 1; c < channels; ++c) sum += frame[c];
      out[n] = sum / double(channels);
    }
  }
  // Moved only after the frames have passed the checks, since the messages above count from the
  // position at the start of the call.
  read_ += wanted;
  return wanted;
}
