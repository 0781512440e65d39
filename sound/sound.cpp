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

constexpr double kTestRate = 32000;
// The bytes of a file's start that cut_short looks at: a NIST header's usual size.
constexpr size_t kHeadBytes = 1024;
// The most interleaved samples one read from libsndfile takes.
constexpr size_t kReadSamples = size_t{1} << 16;

// What open and open_memory both say.
InputError empty_file(const std::string& name) { return InputError(name + ": the file is empty"); }
InputError not_a_sound(const std::string& name) {
  return InputError(name + ": not a sound libsndfile reads: " + sf_strerror(nullptr));
}

// Copies everything from `from` into a new temporary file, already unlinked, and returns its
// descriptor at offset 0: a pipe cannot be measured or sought, a file can.
int spool(int from, const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  std::string path =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/morva-input-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw InputError(name + ": cannot copy it to a temporary file: " + strerror(errno));
  unlink(path.c_str());
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      throw InputError(name + ": " + strerror(error));
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(fd, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        close(fd);
        throw InputError(name + ": cannot copy it to a temporary file: " + strerror(error));
      }
      done += put;
    }
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Bytes per sample of the encodings whose data have a fixed size; 0 for the others.
int bytes_per_sample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8:
      return 1;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_DPCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// The number after `label :` in line, where line has that label (after any spaces) or, with
// anywhere set, holds it; -1 for none.
long long number_after(const std::string& line, const char* label, bool anywhere = false) {
  const size_t at = anywhere ? line.find(label) : line.find_first_not_of(' ');
  if (at == std::string::npos || line.compare(at, std::strlen(label), label) != 0) return -1;
  const std::string pattern = std::string(label) + " : %lld";
  long long v = -1;
  return std::sscanf(line.c_str() + at, pattern.c_str(), &v) == 1 && v >= 0 ? v : -1;
}

// libsndfile reads a file whose header promises more than the file holds as if it were complete,
// with the frames it finds (or, for some formats, makes up the rest), and says so only in its log:
// a chunk as "<chunk> : <claimed> (should be <actual>)", and otherwise each format in its own
// words, or not at all (a NIST header's sample count, which head, the file's first bytes, holds).
// Returns the reason such a file is refused, or "" when nothing promises more than is there.
std::string cut_short(SNDFILE* file, const SF_INFO& info, const std::string& name,
                      const std::string& head) {
  std::vector<char> log(1 << 16);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size()));
  const int type = info.format & SF_FORMAT_TYPEMASK;
  const uint64_t frame_bytes = uint64_t(bytes_per_sample(info.format)) * uint64_t(info.channels);
  const uint64_t frames = uint64_t(info.frames);
  // The frames the header promises (0: it does not say), and those the data hold where that is
  // fewer than libsndfile gives.
  uint64_t promised = 0, held = frames;
  uint64_t voc_bytes = 0, sds_blocks = 0;
  std::string chunk;
  uint64_t claimed = 0, actual = 0;
  bool voc_cut = false;
  std::istringstream lines(log.data());
  for (std::string line; std::getline(lines, line);) {
    unsigned long long a = 0, b = 0;
    long long v = -1;
    if (std::sscanf(line.c_str(), "*** Frame count read from 'COMM' chunk (%llu)", &a) == 1 ||
        std::sscanf(line.c_str(), " frames : %llu", &a) == 1)
      promised = a;
    switch (type) {
      case SF_FORMAT_AVR:
      case SF_FORMAT_MPC2K:
      case SF_FORMAT_RF64:  // its ds64 chunk's
        if ((v = number_after(line, "Frames")) >= 0) promised = uint64_t(v);
        break;
      case SF_FORMAT_SDS:  // blocks of 127 bytes after 21; libsndfile makes up a cut one's rest
        if ((v = number_after(line, "Length")) >= 21) sds_blocks = uint64_t(v - 21) / 127;
        if ((v = number_after(line, "Samples/Block")) >= 0)
          held = std::min(held, sds_blocks * uint64_t(v));
        break;
      case SF_FORMAT_MAT4:
      case SF_FORMAT_MAT5:  // the last matrix is the samples, a column per frame
        if ((v = number_after(line, "Cols", true)) >= 0) promised = uint64_t(v);
        break;
      case SF_FORMAT_WVE:
        if (std::sscanf(line.c_str(), "Data length %llu should be", &a) == 1) promised = a;
        break;
      case SF_FORMAT_CAF:  // the data chunk's bytes, 4 of them an edit count; -1 says nothing
        if ((v = number_after(line, "data")) >= 4 && frame_bytes > 0)
          promised = uint64_t(v - 4) / frame_bytes;
        break;
      case SF_FORMAT_XI:  // bytes; libsndfile itself writes 0
        if ((v = number_after(line, "size")) > 0 && frame_bytes > 0)
          promised = uint64_t(v) / frame_bytes;
        break;
      case SF_FORMAT_VOC:  // blocks of samples, each after a header of its own
        if ((v = number_after(line, "Extended II")) >= 12) voc_bytes += uint64_t(v - 12);
        if ((v = number_after(line, "Sound Data")) >= 2) voc_bytes += uint64_t(v - 2);
        voc_cut = voc_cut || line == "Seems to be a truncated file.";
        break;
      default:
        break;
    }
    // A chunk's size (its marker of four characters, or AU's data size), not a field's.
    const size_t label = line.find_first_not_of(' '), colon = line.find(" : ");
    if (label == std::string::npos || colon == std::string::npos || colon < label ||
        !(colon - label == 4 || line.compare(label, 9, "Data Size") == 0) ||
        std::sscanf(line.c_str() + colon, " : %llu (should be %llu)", &a, &b) != 2 || a <= b)
      continue;
    std::string this_chunk = line.substr(label, colon - label);
    this_chunk.erase(this_chunk.find_last_not_of(' ') + 1);
    // The data chunk says the most; the container's own size comes first in the log.
    if (chunk.empty() || this_chunk == "data" || this_chunk == "SSND" ||
        this_chunk == "Data Size") {
      chunk = this_chunk;
      claimed = a;
      actual = b;
    }
  }
  if (voc_cut && frame_bytes > 0) promised = voc_bytes / frame_bytes;
  if (type == SF_FORMAT_NIST && head.compare(0, 8, "NIST_1A\n") == 0) {
    const size_t at = head.substr(0, head.find("end_head")).find("sample_count -i ");
    unsigned long long count = 0;
    if (at != std::string::npos &&
        std::sscanf(head.c_str() + at, "sample_count -i %llu", &count) == 1)
      promised = count;
  }
  if (!chunk.empty() && promised == 0 && frame_bytes > 0) {
    if (chunk == "data" || chunk == "Data Size") promised = claimed / frame_bytes;
    if (chunk == "SSND" && claimed >= 8) promised = (claimed - 8) / frame_bytes;
  }
  if (held < frames) promised = std::max(promised, frames);
  if (promised > held)
    return format("%s: cut short: its header promises %" PRIu64 " frames, the file holds %" PRIu64,
                  name.c_str(), promised, held);
  if (chunk.empty()) return "";
  return format("%s: cut short: its header gives %s as %" PRIu64 " bytes, the file holds %" PRIu64,
                name.c_str(), chunk.c_str(), claimed, actual);
}

// Raised-cosine gain at time t of a segment lasting length seconds, over 10 ms at each end.
double ramp_gain(double t, double length) {
  const double ramp = 0.010, pi = std::acos(-1.0);
  const double edge = std::fmin(t, length - t);
  return edge >= ramp ? 1 : 0.5 - 0.5 * std::cos(pi * edge / ramp);
}

}  // namespace

std::string shown_name(const std::string& given) {
  return given == kStandardInput ? "standard input" : given;
}

Sound Sound::open(const std::string& path, int channel) {
  Sound sound;
  sound.name_ = path;
  const bool standard_input = path == kStandardInput;
  const std::string name = shown_name(path);
  if (path.empty()) throw InputError("an empty file name is not an input");

  int fd;
  if (standard_input) {
    fd = spool(STDIN_FILENO, name);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(name + ": " + strerror(errno));
    struct stat st;
    fstat(fd, &st);
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      throw InputError(name + ": is a directory");
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe or a device: copied, as standard input is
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
  if (st.st_size == 0) {
    close(fd);
    throw empty_file(name);
  }

  std::string head(kHeadBytes, '\0');
  head.resize(size_t(std::max<ssize_t>(0, pread(fd, head.data(), head.size(), 0))));
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, 1);
  if (file == nullptr) {
    close(fd);  // libsndfile closes it only once it has opened the file
    throw not_a_sound(name);
  }
  check_opened(sound, file, info, channel, head);
  return sound;
}

// The semantics of a file descriptor: seeking past the end is allowed and reads nothing there,
// seeking before the start fails.
const SF_VIRTUAL_IO Sound::kMemoryIo = {
    [](void* memory) { return sf_count_t(static_cast<Memory*>(memory)->bytes.size()); },
    [](sf_count_t offset, int whence, void* memory) -> sf_count_t {
      Memory& m = *static_cast<Memory*>(memory);
      const sf_count_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? m.at
                              : whence == SEEK_END ? sf_count_t(m.bytes.size())
                                                   : -1;
      if (base < 0 || offset < -base || offset > INT64_MAX - base) return -1;
      m.at = base + offset;
      return m.at;
    },
    [](void* out, sf_count_t count, void* memory) -> sf_count_t {
      Memory& m = *static_cast<Memory*>(memory);
      const sf_count_t size = sf_count_t(m.bytes.size());
      if (count <= 0 || m.at >= size) return 0;
      const sf_count_t got = std::min(count, size - m.at);
      std::memcpy(out, m.bytes.data() + m.at, size_t(got));
      m.at += got;
      return got;
    },
    nullptr,
    [](void* memory) { return static_cast<Memory*>(memory)->at; },
};

Sound Sound::open_memory(const std::string& name, std::string bytes, int channel) {
  Sound sound;
  sound.name_ = name;
  if (bytes.empty()) throw empty_file(shown_name(name));
  sound.memory_ = std::make_unique<Memory>(Memory{std::move(bytes), 0});
  SF_VIRTUAL_IO io = kMemoryIo;
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, sound.memory_.get());
  if (file == nullptr) throw not_a_sound(shown_name(name));
  check_opened(sound, file, info, channel, sound.memory_->bytes.substr(0, kHeadBytes));
  return sound;
}

void Sound::check_opened(Sound& sound, SNDFILE* file, const SF_INFO& info, int channel,
                         const std::string& head) {
  sound.file_.reset(file);
  const std::string name = shown_name(sound.name_);
  const std::string short_file = cut_short(file, info, name, head);
  if (!short_file.empty()) throw InputError(short_file);
  if (info.frames <= 0) throw InputError(name + ": holds no samples");
  if (info.frames == SF_COUNT_MAX) throw InputError(name + ": does not say how long it is");
  if (info.samplerate <= 0)
    throw InputError(format("%s: no usable sampling rate (%d Hz)", name.c_str(), info.samplerate));
  if (channel > info.channels)
    throw InputError(format("%s: has %d channel%s; --channel %d does not exist", name.c_str(),
                            info.channels, info.channels == 1 ? "" : "s", channel));
  sound.fsample_ = info.samplerate;
  sound.channels_ = info.channels;
  sound.channel_ = channel;
  sound.frames_ = uint64_t(info.frames);
}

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
      const int tone = std::min(4, static_cast<int>(t / (burst + gap)));
      const double in_burst = t - tone * (burst + gap);
      if (in_burst < burst)
        sound.test_[n] =
            amplitude * ramp_gain(in_burst, burst) * std::sin(2 * pi * tones[tone] * t);
    } else {
      // Exponential sweep: the phase is the integral of f(s) = low * (high/low)^(s/sweep).
      const double s = t - sweep_start, rate = std::log(sweep_high / sweep_low) / sweep;
      const double phase = 2 * pi * sweep_low * (std::exp(rate * s) - 1) / rate;
      sound.test_[n] = amplitude * ramp_gain(s, sweep) * std::sin(phase);
    }
  }
  sound.frames_ = sound.test_.size();
  return sound;
}

size_t Sound::read(double* out, size_t count) {
  if (channel_ == kEveryChannel) throw std::logic_error("read on a sound of every channel");
  return read_into(out, count, count);
}

size_t Sound::read_each(double* out, size_t count) {
  if (channel_ != kEveryChannel) throw std::logic_error("read_each on a sound of one channel");
  return read_into(out, count, count);
}

uint64_t Sound::skip(uint64_t count) {
  const uint64_t passed = std::min<uint64_t>(count, frames_ - read_);
  if (passed == 0) return 0;
  if (file_ && sf_seek(file_.get(), sf_count_t(read_ + passed), SEEK_SET) < 0)
    throw InputError(format("%s: cannot seek to frame %" PRIu64 ": %s", shown_name(name_).c_str(),
                            read_ + passed, sf_strerror(file_.get())));
  read_ += passed;
  return passed;
}

size_t Sound::read_into(double* out, size_t count, size_t stride) {
  const size_t wanted = size_t(std::min<uint64_t>(count, frames_ - read_));
  if (wanted == 0) return 0;
  if (!file_) {
    std::copy_n(test_.begin() + ptrdiff_t(read_), wanted, out);
    read_ += wanted;
    return wanted;
  }
  const size_t channels = size_t(channels_);
  // In pieces of at most kReadSamples interleaved samples: a header's channel count and length
  // never size the buffer.
  const size_t piece = std::max<size_t>(1, kReadSamples / channels);
  frames_buffer_.resize(std::min(wanted, piece) * channels);
  for (size_t done = 0; done < wanted;) {
    const size_t ask = std::min(piece, wanted - done);
    const sf_count_t got = sf_readf_double(file_.get(), frames_buffer_.data(), sf_count_t(ask));
    if (got < 0 || size_t(got) < ask) {
      const uint64_t total = read_ + done + uint64_t(std::max<sf_count_t>(got, 0));
      if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw InputError(format("%s: cannot read past %" PRIu64 " of %" PRIu64 " frames: %s",
                                shown_name(name_).c_str(), total, frames_,
                                sf_strerror(file_.get())));
      throw InputError(format("%s: cut short: read %" PRIu64 " of %" PRIu64 " frames",
                              shown_name(name_).c_str(), total, frames_));
    }
    for (size_t i = 0; i < ask * channels; ++i) {
      const double v = frames_buffer_[i];
      if (!std::isfinite(v)) {
        const uint64_t frame = read_ + done + i / channels;
        throw InputError(format("%s: %s sample at %.6f s (frame %" PRIu64 ", channel %zu)",
                                shown_name(name_).c_str(), std::isnan(v) ? "a NaN" : "an infinite",
                                double(frame) / fsample_, frame, i % channels + 1));
      }
    }
    for (size_t n = 0; n < ask; ++n) {
      const double* frame = &frames_buffer_[n * channels];
      if (channel_ == kEveryChannel) {
        for (size_t c = 0; c < channels; ++c) out[c * stride + done + n] = frame[c];
      } else if (channel_ > 0) {
        out[done + n] = frame[channel_ - 1];
      } else {
        // From the first channel on, so one channel passes as it is, -0 included.
        double sum = frame[0];
        for (size_t c = 1; c < channels; ++c) sum += frame[c];
        out[done + n] = sum / double(channels);
      }
    }
    done += ask;
  }
  read_ += wanted;
  return wanted;
}
