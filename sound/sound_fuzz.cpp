// The tool's input path under libFuzzer: the bytes are a sound file, opened in memory with every
// check morva makes (Sound::open_memory), read whole in the tool's blocks, and its first
// kChainSamples samples run through the model's chain. An input must end in a sound or an
// InputError (or, for the chain, a design error: a rate the band range cannot be designed at);
// anything else, a crash, a hang or an allocation past the memory limit is a finding. And:
//  - a sound read whole has as many frames as it announced, every sample finite;
//  - in an encoding of a fixed size per sample, it holds no more samples than the bytes could;
//  - the same bytes as a file, opened as morva opens files (Sound::open), give the same sound
//    bit for bit, or the same message;
//  - the same bytes through a pipe, a stream, end in a sound or an InputError, every sample
//    finite, and no more samples than the bytes could hold;
//  - with every sample within full scale, [-1, 1], every stage value is finite.
// A sound of more than kMostFrames frames is read that far only, so that a small file promising
// hours does not take hours. libsndfile is not instrumented: each pair of consecutive lines of its
// log (their labels and words, numbers left out) counts as a feature, so the fuzzer keeps inputs
// that take new paths through its parsers. With FUZZ_DESCRIBE set, each input's log and ending
// are printed.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "sound.h"
#include "target.h"

namespace {

constexpr const char* kName = "input";
constexpr size_t kChainSamples = 4096;
constexpr uint64_t kMostFrames = uint64_t{1} << 20;
// The tool's blocks: its default, and its largest (a design of one band).
constexpr size_t kBlock = 1024, kLargestBlock = (size_t{16} << 20) / 24 / 128 * 128;

// Every nonzero byte is a feature to libFuzzer; elsewhere a plain array.
constexpr size_t kLogFeatures = size_t{1} << 16;
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t log_features[kLogFeatures];

uint64_t fnv(uint64_t hash, const void* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3;
  return hash;
}
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325;

// How one opening of the sound ended.
struct Reading {
  std::string error;  // the InputError's text, the input named kName; "" for a sound
  double fsample = 0;
  int channels = 0;
  uint64_t frames = 0, read = 0, frames_read = 0;  // announced, returned, as Sound counts them
  uint64_t hash = kFnvBasis;                       // of the bits of every sample read
  bool finite = true, full_scale = true;
  std::vector<double> first;  // the first kChainSamples samples

  std::string describe() const {
    if (!error.empty()) return "error \"" + error + "\"";
    char text[160];
    std::snprintf(text, sizeof text, "%llu of %llu frames read, %.17g Hz, %d channels",
                  static_cast<unsigned long long>(read), static_cast<unsigned long long>(frames),
                  fsample, channels);
    return text;
  }
};

bool same(const Reading& a, const Reading& b) {
  return a.error == b.error && a.fsample == b.fsample && a.channels == b.channels &&
         a.frames == b.frames && a.read == b.read && a.hash == b.hash;
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

template <class Open>
Reading read_sound(Open open, const std::string& name) {
  static std::vector<double> block(kLargestBlock);
  Reading r;
  try {
    Sound sound = open();
    r.fsample = sound.fsample();
    r.channels = sound.channels();
    r.frames = sound.frames();
    const uint64_t wanted = sound.length_known() ? std::min(r.frames, kMostFrames) : kMostFrames;
    while (r.read < wanted) {
      const size_t ask = r.read < kChainSamples ? kBlock : kLargestBlock;
      const size_t got = sound.read(block.data(), size_t(std::min<uint64_t>(ask, wanted - r.read)));
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) {
        r.finite = r.finite && std::isfinite(block[i]);
        r.full_scale = r.full_scale && std::fabs(block[i]) <= 1;
        if (r.first.size() < kChainSamples) r.first.push_back(block[i]);
      }
      r.hash = fnv(r.hash, block.data(), got * sizeof(double));
      r.read += got;
    }
    r.frames_read = sound.frames_read();
  } catch (const InputError& e) {
    r = Reading{};
    r.error = replaced(e.what(), name, kName);
  }
  return r;
}

[[noreturn]] void fault(const std::string& what, const std::string& log) {
  std::fprintf(stderr, "FAULT: %s\nlibsndfile's log of the input:\n%s", what.c_str(), log.c_str());
  std::abort();
}

// The bytes as a file in memory, named by a path under /proc, that morva opens as it opens files.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) : fd_(memfd_create("sound_fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) fault(std::string("memfd_create: ") + std::strerror(errno), "");
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t put = write(fd_, bytes.data() + done, bytes.size() - done);
      if (put <= 0) fault(std::string("writing the memory file: ") + std::strerror(errno), "");
      done += size_t(put);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// The bytes written into a pipe by a thread of its own, read as a stream from /proc/self/fd.
template <class Read>
Reading read_stream(const std::string& bytes, Read read) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fault(std::string("pipe: ") + std::strerror(errno), "");
  std::thread writer([&] {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;  // the reader has gone
      done += size_t(put);
    }
    close(ends[1]);
  });
  const Reading r = read("/proc/self/fd/" + std::to_string(ends[0]));
  close(ends[0]);  // the last reader: a writer still writing stops
  writer.join();
  return r;
}

// libsndfile's own view of the file: its format and its log ("" and 0 when it cannot open it).
struct Opened {
  int format = 0;
  std::string log;
};

Opened open_plainly(const MemoryFile& file) {
  Opened o;
  SF_INFO info{};
  const int fd = dup(file.fd());
  lseek(fd, 0, SEEK_SET);
  SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, 1);
  if (f == nullptr) {
    close(fd);
    o.log = std::string("open failed: ") + sf_strerror(nullptr) + "\n";
    return o;
  }
  std::vector<char> log(1 << 16);
  sf_command(f, SFC_GET_LOG_INFO, log.data(), int(log.size()));
  o.log = log.data();
  o.format = info.format;
  sf_close(f);
  return o;
}

// The words (letters and digits) from `from` to `to` in line that have no digit (numbers,
// hexadecimal ones too), at most six.
uint64_t words_of(const std::string& line, size_t from, size_t to, uint64_t hash) {
  const auto is_word = [](char c) { return std::isalnum(c & 0xFF) != 0; };
  int words = 0;
  for (size_t word = from; word < to && words < 6;) {
    if (!is_word(line[word])) {
      ++word;
      continue;
    }
    size_t past = word;
    while (past < to && is_word(line[past])) ++past;
    if (std::none_of(&line[word], &line[past], [](char c) { return std::isdigit(c & 0xFF); }))
      hash = fnv(hash, &line[word], past - word), ++words;
    word = past;
  }
  return hash;
}

// A line "label : value" counts by its label and, where the value names what a number stands for
// ("0x1 => WAVE_FORMAT_PCM"), that name; other lines by their words. Names and texts a file holds
// in its header (which the log shows as values) would make every input new.
void count_log_features(const std::string& log) {
  uint64_t previous = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(" : "), arrow = line.find("=>");
    uint64_t key = words_of(line, 0, std::min(colon, line.size()), kFnvBasis);
    if (colon != std::string::npos && arrow != std::string::npos && arrow > colon)
      key = words_of(line, arrow, line.size(), key);
    uint8_t& counter = log_features[fnv(key, &previous, sizeof previous) % kLogFeatures];
    if (counter < 255) ++counter;
    previous = key;
  }
}

// Bytes per sample of the encodings stored as they are, one size per sample; 0 for the others.
// Apart from the reader's own table (bytes_per_sample in sound.cpp) on purpose, so that a fault in
// that one cannot pass this check.
int stored_bytes_per_sample(int format) {
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return 0;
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
      return 0;
  }
}

// Runs the tool's chain over the first samples; a design error is how the tool refuses the rate.
void run_chain(const Reading& r, const std::string& log) {
  std::unique_ptr<model::Chain> chain;
  try {
    chain = std::make_unique<model::Chain>(model::with_default_top({r.fsample, 100, 1000}));
  } catch (const model::DesignError&) {
    return;
  }
  const size_t bands = chain->bands(), samples = r.first.size();
  std::vector<double> envelope(bands * samples), rectified(bands * samples),
      adapted(bands * samples);
  for (size_t at = 0; at < samples; at += kBlock) {
    const size_t count = std::min(kBlock, samples - at);
    chain->process(r.first.data() + at, count, &envelope[at * bands], &rectified[at * bands],
                   &adapted[at * bands]);
  }
  if (!r.full_scale) return;
  for (const std::vector<double>* stage : {&envelope, &rectified, &adapted})
    for (double v : *stage)
      if (!std::isfinite(v))
        fault("a stage value that is not finite for samples within full scale", log);
}

}  // namespace

// Leaks inside libsndfile, not ours to mend: its Ogg Vorbis reader keeps the decoder's state of a
// file it fails to open.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }
// A smaller quarantine of freed memory than AddressSanitizer's 256 MB, so that the target stays
// well within its limit of resident memory.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const MemoryFile file(bytes);
  const Opened plain = open_plainly(file);
  count_log_features(plain.log);

  const Reading memory = read_sound([&] { return Sound::open_memory(kName, bytes, 0); }, kName);
  const Reading as_file = read_sound([&] { return Sound::open(file.path(), 0); }, file.path());
  if (std::getenv("FUZZ_DESCRIBE") != nullptr)
    std::fprintf(stderr, "%zu bytes, format 0x%x\nlibsndfile's log:\n%s-> %s\n", size,
                 unsigned(plain.format), plain.log.c_str(), memory.describe().c_str());

  if (!same(memory, as_file))
    fault("in memory: " + memory.describe() + "; as a file: " + as_file.describe(), plain.log);
  if (!memory.error.empty()) return 0;
  if (memory.frames_read != memory.read ||
      (memory.frames < kMostFrames && memory.read != memory.frames))
    fault("a sound read whole with other than the frames announced: " + memory.describe(),
          plain.log);
  if (!memory.finite) fault("a sample that is not finite", plain.log);
  const int sample_bytes = stored_bytes_per_sample(plain.format);
  if (sample_bytes > 0 && memory.frames > size / size_t(sample_bytes) / size_t(memory.channels))
    fault("more samples than the bytes hold: " + memory.describe(), plain.log);
  run_chain(memory, plain.log);

  signal(SIGPIPE, SIG_IGN);  // a stream refused early leaves its writer a closed pipe
  const Reading stream = read_stream(bytes, [](const std::string& path) {
    return read_sound([&] { return Sound::open(path, 0); }, path);
  });
  if (!stream.error.empty()) return 0;
  if (!stream.finite) fault("a sample of a stream that is not finite", plain.log);
  if (sample_bytes > 0 && stream.read > size / size_t(sample_bytes) / size_t(stream.channels))
    fault("more samples of a stream than the bytes hold: " + stream.describe(), plain.log);
  return 0;
}

namespace {

// A sound file written by libsndfile into memory.
struct Written {
  std::string bytes;
  sf_count_t at = 0;
};

SF_VIRTUAL_IO writer_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* w) { return sf_count_t(static_cast<Written*>(w)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* w) {
    Written& m = *static_cast<Written*>(w);
    m.at = offset + (whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? m.at
                                          : sf_count_t(m.bytes.size()));
    return m.at;
  };
  io.read = [](void* out, sf_count_t count, void* w) {
    Written& m = *static_cast<Written*>(w);
    const sf_count_t got =
        std::max<sf_count_t>(0, std::min(count, sf_count_t(m.bytes.size()) - m.at));
    if (got > 0) std::memcpy(out, m.bytes.data() + m.at, size_t(got));
    m.at += got;
    return got;
  };
  io.write = [](const void* in, sf_count_t count, void* w) {
    Written& m = *static_cast<Written*>(w);
    if (size_t(m.at + count) > m.bytes.size()) m.bytes.resize(size_t(m.at + count));
    std::memcpy(&m.bytes[size_t(m.at)], in, size_t(count));
    m.at += count;
    return count;
  };
  io.tell = [](void* w) { return static_cast<Written*>(w)->at; };
  return io;
}

// Ogg pages' checksum: CRC-32 of polynomial 0x04c11db7, unreflected, from 0.
uint32_t ogg_crc(const std::string& page) {
  uint32_t crc = 0;
  for (unsigned char c : page) {
    crc ^= uint32_t(c) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000 ? crc << 1 ^ 0x04c11db7 : crc << 1;
  }
  return crc;
}

// libsndfile gives each Ogg stream a serial number from the clock, and a MAT5 file the time of
// writing; the seeds get fixed ones.
void make_reproducible(std::string& bytes, int format) {
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MAT5) {
    const size_t at = bytes.find(", 20");
    if (at != std::string::npos) bytes.replace(at + 2, 23, "2000-01-01 00:00:00 UTC");
  }
  if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) return;
  for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
    const size_t segments = uint8_t(bytes[at + 26]);
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i) length += uint8_t(bytes[at + 27 + i]);
    std::memcpy(&bytes[at + 14], "seed", 4);
    std::memset(&bytes[at + 22], 0, 4);
    const uint32_t crc = ogg_crc(bytes.substr(at, length));
    for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = char(crc >> (8 * i));
    at += length;
  }
}

// frames of a tone at rate Hz, channel c at (c + 1) times the frequency; value, when given,
// decides sample n of channel c instead.
std::string sound_file(int format, int channels, sf_count_t frames, int rate = 16000,
                       const std::function<double(sf_count_t, int)>& value = {}) {
  Written w;
  SF_VIRTUAL_IO io = writer_io();
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &w);
  if (f == nullptr) {
    std::fprintf(stderr, "seed of format 0x%x: %s\n", unsigned(format), sf_strerror(nullptr));
    std::abort();
  }
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  std::vector<double> samples(size_t(frames * channels));
  for (sf_count_t n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c)
      samples[size_t(n * channels + c)] =
          value ? value(n, c) : 0.5 * std::sin(0.2 * double(n) * (c + 1));
  sf_writef_double(f, samples.data(), frames);
  sf_close(f);
  make_reproducible(w.bytes, format);
  return w.bytes;
}

struct ExpectedSeed {
  std::string name;
  std::string bytes;
  // The frames its sound has, or 0 when it must end in an error starting with message.
  uint64_t frames;
  std::string message;
};

}  // namespace

std::vector<fuzz::Seed> fuzz::seeds() {
  constexpr int kWav = SF_FORMAT_WAV, k16 = SF_FORMAT_PCM_16;
  std::vector<ExpectedSeed> expected;
  const struct {
    const char* name;
    int format, channels;
    uint64_t frames;  // as read back: the encodings in blocks round up
  } formats[] = {
      {"wav_pcm_u8", kWav | SF_FORMAT_PCM_U8, 1, 64},
      {"wav_pcm_16_stereo", kWav | k16, 2, 64},
      {"wav_pcm_24", kWav | SF_FORMAT_PCM_24, 1, 64},
      {"wav_pcm_32", kWav | SF_FORMAT_PCM_32, 1, 64},
      {"wav_float", kWav | SF_FORMAT_FLOAT, 1, 64},
      {"wav_double", kWav | SF_FORMAT_DOUBLE, 1, 64},
      {"wav_ulaw", kWav | SF_FORMAT_ULAW, 1, 64},
      {"wav_alaw", kWav | SF_FORMAT_ALAW, 1, 64},
      {"wav_ima_adpcm", kWav | SF_FORMAT_IMA_ADPCM, 1, 1017},
      {"wav_ms_adpcm", kWav | SF_FORMAT_MS_ADPCM, 1, 1012},
      {"wav_gsm610", kWav | SF_FORMAT_GSM610, 1, 640},
      {"wav_g721_32", kWav | SF_FORMAT_G721_32, 1, 120},
      {"wav_nms_adpcm_32", kWav | SF_FORMAT_NMS_ADPCM_32, 1, 160},
      {"wavex_pcm_16", SF_FORMAT_WAVEX | k16, 2, 64},
      {"rf64_pcm_16", SF_FORMAT_RF64 | k16, 1, 64},
      {"w64_pcm_16", SF_FORMAT_W64 | k16, 1, 64},
      {"aiff_pcm_16", SF_FORMAT_AIFF | k16, 1, 64},
      {"aiff_float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 64},
      {"aiff_dwvw_16", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1, 64},
      {"au_pcm_16", SF_FORMAT_AU | k16, 1, 64},
      {"au_g723_24", SF_FORMAT_AU | SF_FORMAT_G723_24, 1, 120},
      {"caf_pcm_16", SF_FORMAT_CAF | k16, 1, 64},
      {"caf_alac_16", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 1, 64},
      {"flac_pcm_16_stereo", SF_FORMAT_FLAC | k16, 2, 64},
      {"ogg_vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 64},
      {"ogg_opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 64},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 64},
      {"nist_pcm_16", SF_FORMAT_NIST | k16, 1, 64},
      {"aiff_ima_adpcm", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 1, 64},
      {"avr_pcm_16", SF_FORMAT_AVR | k16, 1, 64},
      {"htk_pcm_16", SF_FORMAT_HTK | k16, 1, 64},
      {"iff_pcm_16", SF_FORMAT_SVX | k16, 1, 64},
      {"mat4_pcm_16", SF_FORMAT_MAT4 | k16, 1, 64},
      {"mat5_float", SF_FORMAT_MAT5 | SF_FORMAT_FLOAT, 1, 64},
      {"mpc2k_pcm_16", SF_FORMAT_MPC2K | k16, 1, 64},
      {"paf_pcm_24", SF_FORMAT_PAF | SF_FORMAT_PCM_24, 1, 70},
      {"pvf_pcm_16", SF_FORMAT_PVF | k16, 1, 64},
      {"sds_pcm_16", SF_FORMAT_SDS | k16, 1, 64},
      {"ircam_pcm_16", SF_FORMAT_IRCAM | k16, 1, 64},
      {"voc_pcm_16", SF_FORMAT_VOC | k16, 1, 64},
      {"wve_alaw", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1, 64},
      {"xi_dpcm_16", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1, 64},
  };
  for (const auto& f : formats)
    expected.push_back({f.name, sound_file(f.format, f.channels, 64), f.frames, ""});

  // Broken ones, each with its message.
  const std::string wav = sound_file(kWav | k16, 1, 64);
  std::string claims_2gb = wav;
  claims_2gb.replace(40, 4, "\xf0\xff\xff\x7f", 4);
  const std::string flac = sound_file(SF_FORMAT_FLAC | k16, 1, 4096);
  const std::string aiff = sound_file(SF_FORMAT_AIFF | k16, 1, 64);
  const auto nan_at_3 = [](sf_count_t n, int c) { return n == 3 && c == 1 ? NAN : 0.25; };
  const auto huge = [](sf_count_t, int) { return 1e300; };
  const auto silence = [](sf_count_t, int) { return 0.0; };
  std::string no_rate = wav;
  no_rate.replace(24, 4, std::string(4, '\0'));
  // Formats whose headers' lengths only the tool checks, each cut short (a sample dump's last block
  // into its samples).
  const auto cut = [](int format, size_t bytes) {
    const std::string whole = sound_file(format, 1, 64);
    return whole.substr(0, whole.size() - bytes);
  };
  // Silence in 8 channels whose STREAMINFO promises 2^36 - 1 frames: the tool's largest blocks.
  std::string flac_8 = sound_file(SF_FORMAT_FLAC | k16, 8, 8192, 16000, silence);
  flac_8[21] = char(flac_8[21] | 0x0F);
  flac_8.replace(22, 4, "\xff\xff\xff\xff", 4);
  const ExpectedSeed broken[] = {
      {"flac_promises_2_36_frames", flac_8, 0, "input: cut short: read 8192 of 68719476735"},
      {"nist_cut", cut(SF_FORMAT_NIST | k16, 11), 0, "input: cut short: its header promises 64"},
      {"caf_cut", cut(SF_FORMAT_CAF | k16, 11), 0, "input: cut short: its header promises 64"},
      {"sds_cut", cut(SF_FORMAT_SDS | k16, 100), 0, "input: cut short: its header promises 64"},
      {"voc_cut", cut(SF_FORMAT_VOC | k16, 11), 0, "input: cut short: its header promises 64"},
      {"mat5_cut", cut(SF_FORMAT_MAT5 | SF_FORMAT_FLOAT, 11), 0, "input: cut short: its header"},
      {"wav_cut", wav.substr(0, 100), 0, "input: cut short: its header promises 64 frames"},
      {"wav_claims_2gb", claims_2gb, 0, "input: cut short: its header promises 1073741816 frames"},
      {"aiff_cut", aiff.substr(0, aiff.size() - 20), 0, "input: cut short: its header promises"},
      {"flac_cut", flac.substr(0, flac.size() / 2), 0, "input: cannot read past "},
      {"wav_nan", sound_file(kWav | SF_FORMAT_FLOAT, 2, 8, 16000, nan_at_3), 0,
       "input: a NaN sample at 0.000188 s (frame 3, channel 2)"},
      {"wav_no_frames", sound_file(kWav | k16, 1, 0), 0, "input: holds no samples"},
      {"wav_no_rate", no_rate, 0, "input: not a sound libsndfile reads"},
      {"text", "not a sound\n", 0, "input: not a sound libsndfile reads"},
  };
  expected.insert(expected.end(), std::begin(broken), std::end(broken));
  // Sounds the chain must take, or refuse the rate of.
  expected.push_back({"wav_1024_channels", sound_file(kWav | SF_FORMAT_PCM_U8, 1024, 2), 2, ""});
  expected.push_back({"wav_rate_1", sound_file(kWav | k16, 1, 64, 1), 64, ""});
  expected.push_back(
      {"wav_double_huge", sound_file(kWav | SF_FORMAT_DOUBLE, 1, 64, 16000, huge), 64, ""});

  std::vector<fuzz::Seed> seeds;
  for (const ExpectedSeed& e : expected) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(e.bytes.data()), e.bytes.size());
    const Reading r = read_sound([&] { return Sound::open_memory(kName, e.bytes, 0); }, kName);
    const bool as_expected =
        e.frames != 0 ? r.error.empty() && r.frames == e.frames : r.error.rfind(e.message, 0) == 0;
    if (!as_expected) {
      std::fprintf(stderr, "seed %s: %s\n", e.name.c_str(), r.describe().c_str());
      std::abort();
    }
    seeds.push_back({e.name, e.bytes});
  }
  return seeds;
}
