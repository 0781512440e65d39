#include "sound.h"

#include <fcntl.h>
#include <poll.h>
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
// A stream is kept in memory from its start up to this while its header is read (libsndfile
// seeks back in it), and a header not read by then is refused; then the last kWindowBytes are.
constexpr sf_count_t kOpenBytes = sf_count_t{16} << 20, kWindowBytes = sf_count_t{1} << 20;
// How long a stream's wait for data goes before it looks at the stop flag again.
constexpr int kPollMilliseconds = 100;
// Data sizes from which a stream's header gives no length but a placeholder: pipe writers cannot
// go back to fill it in and write 0 or a size near 2 or 4 GB (sox's AIFF 0x7F000008, espeak-ng's
// WAV 0x7FFFF000, others 0xFFFFFFFF).
constexpr uint64_t kPlaceholderBytes = 0x7F000000;

const struct {
  const char* name;
  int encoding;
} kRawEncodings[] = {
    {"s8", SF_FORMAT_PCM_S8},
    {"u8", SF_FORMAT_PCM_U8},
    {"s16le", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {"s16be", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {"s24le", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
    {"s24be", SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
    {"s32le", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE},
    {"s32be", SF_FORMAT_PCM_32 | SF_ENDIAN_BIG},
    {"f32le", SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE},
    {"f32be", SF_FORMAT_FLOAT | SF_ENDIAN_BIG},
    {"f64le", SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE},
    {"f64be", SF_FORMAT_DOUBLE | SF_ENDIAN_BIG},
    {"ulaw", SF_FORMAT_ULAW},
    {"alaw", SF_FORMAT_ALAW},
};

// What open and open_memory both say.
InputError empty_file(const std::string& name) { return InputError(name + ": the file is empty"); }
InputError not_a_sound(const std::string& name) {
  return InputError(name + ": not a sound libsndfile reads: " + sf_strerror(nullptr));
}

// Bytes per sample of the encodings whose data have a fixed size; 0 for the others. sound_fuzz
// keeps a table of its own on purpose (stored_bytes_per_sample), so that a fault here cannot hide
// the same fault in its check.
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

// Written against libsndfile 1.2.0's log lines (Debian 12), which are not a stable interface: the
// byte-by-byte tests in sound_test show when a later version words them differently.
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

// Whether an MP3's first frame is a Xing or Info frame, whose frame count is its length: without
// one, libsndfile's length is an estimate from the bit rate and the file's size.
bool mp3_counts_its_frames(const std::string& head) {
  size_t at = 0;
  if (head.compare(0, 3, "ID3") == 0 && head.size() >= 10)  // an ID3v2 tag, its size syncsafe
    at = 10 + (size_t(head[6] & 0x7f) << 21 | size_t(head[7] & 0x7f) << 14 |
               size_t(head[8] & 0x7f) << 7 | size_t(head[9] & 0x7f));
  while (at + 1 < head.size() &&
         !(uint8_t(head[at]) == 0xff && (uint8_t(head[at + 1]) & 0xe0) == 0xe0))
    ++at;
  // The tag follows the frame header (4 bytes) and its side information (9 to 32 bytes).
  const std::string frame = head.substr(std::min(at, head.size()), 4 + 32 + 4);
  return frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos;
}

// The frames of an MP3 file, decoded once through and sought back to its start. A Xing or Info
// frame's count is a promise, and a file that holds less is cut short; otherwise libsndfile's
// length is an estimate, and the decoded frames are the length.
uint64_t mp3_frames(SNDFILE* file, const SF_INFO& info, const std::string& name,
                    const std::string& head) {
  std::vector<double> scratch(kReadSamples);
  const sf_count_t piece = sf_count_t(std::max<size_t>(1, kReadSamples / size_t(info.channels)));
  uint64_t decoded = 0;
  for (sf_count_t got; (got = sf_readf_double(file, scratch.data(), piece)) > 0;)
    decoded += uint64_t(got);
  if (sf_error(file) != SF_ERR_NO_ERROR || sf_seek(file, 0, SEEK_SET) != 0)
    throw InputError(name + ": cannot read it: " + sf_strerror(file));
  if (decoded == 0) throw InputError(name + ": holds no samples");
  if (mp3_counts_its_frames(head) && decoded < uint64_t(info.frames))
    throw InputError(format("%s: cut short: its header promises %" PRIu64
                            " frames, the file holds %" PRIu64,
                            name.c_str(), uint64_t(info.frames), decoded));
  return decoded;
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

std::optional<RawFormat> parse_raw_format(const std::string& text) {
  int rate = 0, channels = 0, used = 0;
  char encoding[8] = "";
  if (std::sscanf(text.c_str(), "%d,%d,%7[a-z0-9]%n", &rate, &channels, encoding, &used) != 3 ||
      size_t(used) != text.size() || rate <= 0 || channels <= 0 || channels > (1 << 16))
    return std::nullopt;
  for (const auto& e : kRawEncodings)
    if (std::strcmp(e.name, encoding) == 0) return RawFormat{rate, channels, e.encoding};
  return std::nullopt;
}

std::string raw_encodings() {
  std::string list;
  for (const auto& e : kRawEncodings) list += (list.empty() ? "" : ", ") + std::string(e.name);
  return list;
}

namespace {

// A WAVE stream's data chunk of size 0, which pipe writers write for "unknown" and libsndfile
// reads as no data, given the largest size instead, which it reads as "up to the end".
void unknown_wave_size_as_largest(std::string& head) {
  if (head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return;
  for (size_t at = 12; at + 8 <= head.size();) {
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | uint8_t(head[at + 4 + size_t(i)]);
    if (head.compare(at, 4, "data") == 0) {
      if (size == 0) head.replace(at + 4, 4, "\xff\xff\xff\xff", 4);
      return;
    }
    at += 8 + size_t(size) + (size & 1);
  }
}

// Whether a stream that begins with head is read as it arrives: WAVE (RIFF, RIFX, RF64), AIFF,
// AU, FLAC, Ogg and MP3 readers need no length. Others (a sample dump's reader, for one, walks
// its blocks up to the file's length) are read only once the stream has ended.
bool streams_as_it_arrives(const std::string& head) {
  const auto starts = [&](const char* magic, size_t at = 0) {
    return head.compare(at, std::strlen(magic), magic) == 0;
  };
  return ((starts("RIFF") || starts("RIFX") || starts("RF64")) && starts("WAVE", 8)) ||
         (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8))) || starts(".snd") ||
         starts("dns.") || starts("fLaC") || starts("OggS") || starts("ID3") ||
         (head.size() >= 2 && uint8_t(head[0]) == 0xff && (uint8_t(head[1]) & 0xe0) == 0xe0);
}

// What libsndfile is told of a raw input before it opens it; nothing for others.
SF_INFO info_for(const OpenOptions& options) {
  SF_INFO info{};
  if (options.raw) {
    info.format = SF_FORMAT_RAW | options.raw->encoding;
    info.samplerate = options.raw->rate;
    info.channels = options.raw->channels;
  }
  return info;
}

}  // namespace

Sound Sound::open(const std::string& path, int channel, const OpenOptions& options) {
  const bool standard_input = path == kStandardInput;
  const std::string name = shown_name(path);
  if (path.empty()) throw InputError("an empty file name is not an input");

  // Standard input is a descriptor of our own, so that closing the sound leaves it open. Others
  // open without waiting, so that a FIFO with no writer yet waits in the stream's poll, which
  // sees the stop flag, not in open.
  const int fd = standard_input ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw InputError(name + ": " + strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    throw InputError(name + ": " + strerror(error));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    throw InputError(name + ": is a directory");
  }
  if (!S_ISREG(st.st_mode)) return open_stream(path, fd, channel, options);
  if (st.st_size == 0) {
    close(fd);
    throw empty_file(name);
  }

  Sound sound;
  sound.name_ = path;
  std::string head(kHeadBytes, '\0');
  head.resize(size_t(std::max<ssize_t>(0, pread(fd, head.data(), head.size(), 0))));
  SF_INFO info = info_for(options);
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, 1);
  if (file == nullptr) {
    close(fd);  // libsndfile closes it only once it has opened the file
    throw not_a_sound(name);
  }
  check_opened(sound, file, info, channel, head);
  return sound;
}

Sound::Stream::~Stream() {
  if (fd >= 0) close(fd);
}

bool Sound::Stream::receive() {
  if (ended || stopped || error != 0) return false;
  if (end() >= limit) {
    out_of_reach = true;
    return false;
  }
  for (pollfd ready{fd, POLLIN, 0};;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      stopped = true;
      return false;
    }
    const int polled = poll(&ready, 1, kPollMilliseconds);
    if (polled < 0 && errno != EINTR) {
      error = errno;
      return false;
    }
    if (polled <= 0) continue;
    char buffer[1 << 16];
    const ssize_t got =
        ::read(fd, buffer, size_t(std::min<sf_count_t>(sizeof buffer, limit - end())));
    if (got > 0) {
      kept.append(buffer, size_t(got));
      return true;
    }
    if (got == 0) {
      ended = true;
      return false;
    }
    if (errno != EINTR && errno != EAGAIN) {
      error = errno;
      return false;
    }
  }
}

void Sound::Stream::forget_behind() {
  const sf_count_t keep_from = std::min(at, end()) - kWindowBytes;
  if (!opened || keep_from < kept_at + kWindowBytes) return;  // in steps of a window at least
  kept.erase(0, size_t(keep_from - kept_at));
  kept_at = keep_from;
}

// Forward as the bytes arrive (a seek ahead passes over them), back as far as they are kept.
const SF_VIRTUAL_IO Sound::kStreamIo = {
    // Its length is unknown: no header's size is checked against it.
    [](void*) { return SF_COUNT_MAX; },
    [](sf_count_t offset, int whence, void* stream) -> sf_count_t {
      Stream& s = *static_cast<Stream*>(stream);
      if (whence == SEEK_END) {
        while (s.receive()) s.forget_behind();
        if (!s.ended) return -1;
      }
      const sf_count_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? s.at
                              : whence == SEEK_END ? s.end()
                                                   : -1;
      if (base < 0 || offset < -base || offset > INT64_MAX - base) return -1;
      if (base + offset < s.kept_at) {
        s.out_of_reach = true;
        return -1;
      }
      s.at = base + offset;
      return s.at;
    },
    [](void* out, sf_count_t count, void* stream) -> sf_count_t {
      Stream& s = *static_cast<Stream*>(stream);
      if (count <= 0) return 0;
      if (s.at < s.kept_at) {
        s.out_of_reach = true;
        return 0;
      }
      // While the header is read, a seek past what has arrived looks for chunks after the data
      // (a WAVE reader does): there are none yet, rather than a wait for all the data.
      if (!s.opened && s.at > s.end()) return 0;
      while (s.end() < s.at + count && s.receive()) s.forget_behind();
      if (s.at >= s.end()) return 0;
      const sf_count_t got = std::min(count, s.end() - s.at);
      std::memcpy(out, s.kept.data() + (s.at - s.kept_at), size_t(got));
      s.at += got;
      s.forget_behind();
      return got;
    },
    nullptr,
    [](void* stream) { return static_cast<Stream*>(stream)->at; },
};

Sound Sound::open_stream(const std::string& path, int fd, int channel, const OpenOptions& options) {
  Sound sound;
  sound.name_ = path;
  sound.stream_ = std::make_unique<Stream>();
  Stream& stream = *sound.stream_;
  stream.fd = fd;
  stream.stop = options.stop;
  stream.limit = kOpenBytes;
  while (stream.end() < sf_count_t(kHeadBytes) && stream.receive()) {
  }
  sound.check_stream();
  if (stream.ended && stream.end() == 0) throw empty_file(shown_name(path));
  if (!options.raw && !streams_as_it_arrives(stream.kept)) {
    if (!recognised(stream.kept)) throw not_a_sound(shown_name(path));
    // Its reader needs its length: the whole stream in memory, then every check of a file.
    while (stream.receive()) {
    }
    sound.check_stream();
    if (!stream.ended)
      throw InputError(format(
          "%s: a stream of this format is read only once whole (libsndfile needs its length), "
          "and it is longer than %lld MB; give it as a file",
          shown_name(path).c_str(), static_cast<long long>(kOpenBytes >> 20)));
    return open_memory(path, std::move(stream.kept), channel);
  }
  unknown_wave_size_as_largest(stream.kept);
  SF_VIRTUAL_IO io = kStreamIo;
  SF_INFO info = info_for(options);
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, sound.stream_.get());
  if (file == nullptr) {
    sound.check_stream();
    if (stream.ended && stream.end() == 0) throw empty_file(shown_name(path));
    throw not_a_sound(shown_name(path));
  }
  stream.opened = true;
  stream.out_of_reach = false;  // a seek past the header's bound that libsndfile did without
  stream.limit = SF_COUNT_MAX;
  stream.forget_behind();
  stream.kept.shrink_to_fit();
  // Room for two windows and a read's bytes, so that the window never grows past it.
  stream.kept.reserve(size_t(3 * kWindowBytes));
  check_opened(sound, file, info, channel, "");
  return sound;
}

void Sound::check_stream() const {
  const std::string name = shown_name(name_);
  if (stream_->stopped) throw InputError(name + ": interrupted");
  if (stream_->error != 0) throw InputError(name + ": " + strerror(stream_->error));
  if (stream_->out_of_reach)
    throw InputError(format(
        "%s: libsndfile seeks back in it further than a stream is kept (its first %lld MB while "
        "the header is read, then the last %lld MB); give it as a file",
        name.c_str(), static_cast<long long>(kOpenBytes >> 20),
        static_cast<long long>(kWindowBytes >> 20)));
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

bool Sound::recognised(const std::string& head) {
  Memory memory{head, 0};
  SF_VIRTUAL_IO io = kMemoryIo;
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (file != nullptr) sf_close(file);
  return file != nullptr || sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
}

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
  const int type = info.format & SF_FORMAT_TYPEMASK;
  uint64_t frames = uint64_t(std::max<sf_count_t>(0, info.frames));
  if (sound.stream_) {
    // No size in a stream's header can be checked against its data; a placeholder is no length,
    // nor is an MP3's, which libsndfile estimates.
    const uint64_t frame_bytes =
        std::max<uint64_t>(1, uint64_t(bytes_per_sample(info.format)) * uint64_t(info.channels));
    sound.length_known_ = type != SF_FORMAT_RAW && type != SF_FORMAT_MPEG && frames > 0 &&
                          frames < kPlaceholderBytes / frame_bytes;
  } else if (type == SF_FORMAT_MPEG) {
    frames = mp3_frames(file, info, name, head);
  } else {
    const std::string short_file = cut_short(file, info, name, head);
    if (!short_file.empty()) throw InputError(short_file);
    if (info.frames <= 0) throw InputError(name + ": holds no samples");
    if (info.frames == SF_COUNT_MAX) throw InputError(name + ": does not say how long it is");
  }
  if (info.samplerate <= 0)
    throw InputError(format("%s: no usable sampling rate (%d Hz)", name.c_str(), info.samplerate));
  if (channel > info.channels)
    throw InputError(format("%s: has %d channel%s; --channel %d does not exist", name.c_str(),
                            info.channels, info.channels == 1 ? "" : "s", channel));
  sound.fsample_ = info.samplerate;
  sound.channels_ = info.channels;
  sound.channel_ = channel;
  sound.frames_ = sound.length_known_ ? frames : 0;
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
  if (stream_) {  // read through: a stream cannot seek, nor one of unknown length be measured
    const size_t piece = std::max<size_t>(1, kReadSamples / size_t(outputs()));
    std::vector<double> scratch(piece * size_t(outputs()));
    uint64_t passed = 0;
    for (size_t got = 1; passed < count && got > 0; passed += got)
      got = read_into(scratch.data(), size_t(std::min<uint64_t>(piece, count - passed)), piece);
    return passed;
  }
  const uint64_t passed = std::min<uint64_t>(count, frames_ - read_);
  if (passed == 0) return 0;
  if (file_ && sf_seek(file_.get(), sf_count_t(read_ + passed), SEEK_SET) < 0)
    throw InputError(format("%s: cannot seek to frame %" PRIu64 ": %s", shown_name(name_).c_str(),
                            read_ + passed, sf_strerror(file_.get())));
  read_ += passed;
  return passed;
}

size_t Sound::read_into(double* out, size_t count, size_t stride) {
  const size_t wanted = length_known_ ? size_t(std::min<uint64_t>(count, frames_ - read_)) : count;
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
  size_t done = 0;
  for (bool ended = false; done < wanted && !ended;) {
    size_t ask = std::min(piece, wanted - done);
    const sf_count_t got = sf_readf_double(file_.get(), frames_buffer_.data(), sf_count_t(ask));
    if (got < 0 || size_t(got) < ask) {
      if (stream_) check_stream();
      // A stream of unknown length ends where its data do.
      ended = !length_known_ && got >= 0 && sf_error(file_.get()) == SF_ERR_NO_ERROR;
      if (ended && read_ + done + uint64_t(got) == 0)
        throw InputError(shown_name(name_) + ": holds no samples");
    }
    if (!ended && (got < 0 || size_t(got) < ask)) {
      const uint64_t total = read_ + done + uint64_t(std::max<sf_count_t>(got, 0));
      if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw InputError(format("%s: cannot read past %" PRIu64 " of %" PRIu64 " frames: %s",
                                shown_name(name_).c_str(), total, frames_,
                                sf_strerror(file_.get())));
      throw InputError(format("%s: cut short: read %" PRIu64 " of %" PRIu64 " frames",
                              shown_name(name_).c_str(), total, frames_));
    }
    ask = size_t(got);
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
  read_ += done;
  return done;
}
