// Sound files of every format whose header says how long it is, cut at every byte: each part is
// refused or read whole, in memory and as a file alike; headers that libsndfile reads with odd
// fields or missing data; and streams read from FIFOs as they arrive, with the placeholder sizes
// pipe writers write, in bounded memory, stopped on request.
#include "sound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// libsndfile's Ogg Vorbis reader keeps the decoder's state of a file it fails to open.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

// The largest block this program's code has asked of operator new since it was last set to 0.
// Out of line, so that the compiler does not pair its malloc with the caller's delete.
static std::atomic<size_t> largest_new{0};

__attribute__((noinline)) void* operator new(size_t size) {
  for (size_t seen = largest_new; size > seen && !largest_new.compare_exchange_weak(seen, size);) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// A file's content through libsndfile, by way of a temporary file.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/sound_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string sound(int format, int channels, sf_count_t frames) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = 16000;
    const std::string file = path("written");
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << std::hex << format << ": " << sf_strerror(nullptr);
    if (f == nullptr) return "";
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    std::vector<double> samples(size_t(frames * channels));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5 * std::sin(0.1 * double(i));
    sf_writef_double(f, samples.data(), frames);
    sf_close(f);
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::string file_of(const std::string& bytes) {
    const std::string file = path("input");
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  std::string dir_;
};

// How a sound ends: its frames and samples, or its message.
struct Ending {
  std::string error;
  uint64_t frames = 0;
  std::vector<double> samples;
  bool operator==(const Ending& o) const {
    return error == o.error && frames == o.frames && samples == o.samples;
  }
};

template <class Open>
Ending read_whole(Open open, bool* length_known = nullptr) {
  Ending e;
  try {
    Sound sound = open();
    e.frames = sound.frames();
    if (length_known) *length_known = sound.length_known();
    std::vector<double> block(1000);
    for (size_t got; (got = sound.read(block.data(), block.size())) > 0;)
      e.samples.insert(e.samples.end(), block.begin(), block.begin() + ptrdiff_t(got));
  } catch (const InputError& error) {
    e.error = error.what();
  }
  return e;
}

TEST_F(Files, EveryPartOfASoundIsRefusedOrReadWholeInMemoryAndAsAFile) {
  const int k16 = SF_FORMAT_PCM_16;
  const struct {
    int format, channels;
  } formats[] = {
      {SF_FORMAT_WAV | k16, 2},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
      {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1},
      {SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},
      {SF_FORMAT_WAVEX | k16, 2},
      {SF_FORMAT_RF64 | k16, 1},
      {SF_FORMAT_W64 | k16, 1},
      {SF_FORMAT_AIFF | k16, 2},
      {SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1},
      {SF_FORMAT_AU | k16, 1},
      {SF_FORMAT_AVR | k16, 1},
      {SF_FORMAT_CAF | k16, 2},
      {SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 1},
      {SF_FORMAT_FLAC | k16, 1},
      {SF_FORMAT_HTK | k16, 1},
      {SF_FORMAT_SVX | k16, 1},
      {SF_FORMAT_MAT4 | k16, 2},
      {SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, 1},
      {SF_FORMAT_MPC2K | k16, 1},
      {SF_FORMAT_NIST | k16, 2},
      {SF_FORMAT_SDS | k16, 1},
      {SF_FORMAT_VOC | k16, 1},
      {SF_FORMAT_VOC | SF_FORMAT_ALAW, 1},
      {SF_FORMAT_WVE | SF_FORMAT_ALAW, 1},
      {SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1},
      {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
  };
  for (const auto& f : formats) {
    std::string whole = sound(f.format, f.channels, 100);
    // libsndfile writes an instrument's sample length as 0, which other programs fill in.
    if ((f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_XI) whole.replace(298, 4, "\xc8\0\0\0", 4);
    const Ending full = read_whole([&] { return Sound::open_memory("in", whole, 0); });
    ASSERT_EQ(full.error, "") << std::hex << f.format;
    ASSERT_GE(full.frames, 100u) << std::hex << f.format;
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      const std::string part = whole.substr(0, cut);
      const Ending e = read_whole([&] { return Sound::open_memory("in", part, 0); });
      if (e.error.empty()) {
        ASSERT_TRUE(e == full) << std::hex << f.format << std::dec << ", " << cut << " of "
                               << whole.size() << " bytes read as complete";
      }
      // The file, less often: a part in each stretch of 97 bytes.
      if (cut % 97 != 0) continue;
      const std::string file = file_of(part);
      Ending on_disk = read_whole([&] { return Sound::open(file, 0); });
      if (const size_t at = on_disk.error.find(file); at != std::string::npos)
        on_disk.error.replace(at, file.size(), "in");
      EXPECT_TRUE(on_disk == e) << std::hex << f.format << std::dec << ", " << cut
                                << " bytes: " << on_disk.error << " | " << e.error;
    }
  }
}

TEST_F(Files, AHeadersChannelsAndLengthNeverSizeTheBuffers) {
  // 150 bytes of silence in 8 channels whose STREAMINFO promises 2^36 - 1 frames, read in the
  // tool's largest block: 699008 frames, which once took 45 MB.
  std::string flac = sound(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8, 8192);
  ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
  flac[21] = char(flac[21] | 0x0F);  // STREAMINFO's total samples: its last 36 bits
  flac.replace(22, 4, "\xff\xff\xff\xff", 4);
  largest_new = 0;
  try {
    Sound sound = Sound::open_memory("in", flac, 0);
    EXPECT_EQ(sound.frames(), (uint64_t{1} << 36) - 1);
    std::vector<double> block(699008);
    largest_new = 0;
    while (sound.read(block.data(), block.size()) > 0) {
    }
    ADD_FAILURE() << "read whole";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "in: cut short: read 8192 of 68719476735 frames");
  }
  EXPECT_LE(largest_new, size_t{1} << 20);
}

TEST_F(Files, HeadersThatPromiseMoreThanTheirDataAreCutShortOthersAreRead) {
  const std::string wav = sound(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 64);
  std::string byte_rate = wav;  // a wrong byte rate, a field, not a chunk's size
  byte_rate.replace(28, 4, "\x00\xf4\x01\x00", 4);
  // Two blocks of samples in a sample dump, the second missing: libsndfile makes up its samples.
  std::string dump = sound(SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1, 64);
  dump.resize(dump.size() - 127);
  // A NIST header's sample count, which libsndfile does not log.
  const std::string nist = sound(SF_FORMAT_NIST | SF_FORMAT_PCM_16, 1, 64);
  const struct {
    const char* what;
    std::string bytes;
    std::string error;  // "" for a sound read whole
  } cases[] = {
      {"wrong byte rate", byte_rate, ""},
      {"sample dump short of a block", dump,
       "in: cut short: its header promises 64 frames, the file holds 40"},
      {"NIST short of a frame", nist.substr(0, nist.size() - 2),
       "in: cut short: its header promises 64 frames, the file holds 63"},
  };
  for (const auto& c : cases) {
    const Ending e = read_whole([&] { return Sound::open_memory("in", c.bytes, 0); });
    EXPECT_EQ(e.error, c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(e.samples.size(), e.frames) << c.what;
    }
  }
}

TEST_F(Files, AnMp3sLengthIsItsXingCountOrWhatItDecodesTo) {
  // libsndfile writes a Xing frame, whose count is a promise; sox's CBR MP3 has none, and
  // libsndfile's length for it is an estimate from the bit rate.
  const std::string tagged = sound(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 20000);
  ASSERT_EQ(std::system(
                ("sox -n -r 44100 -c 1 " + path("cbr.mp3") + " synth 2.1416 sine 440 2> /dev/null")
                    .c_str()),
            0);
  std::ifstream in(path("cbr.mp3"), std::ios::binary);
  std::stringstream cbr;
  cbr << in.rdbuf();
  const Ending whole = read_whole([&] { return Sound::open_memory("in", tagged, 0); });
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.frames, 20000u);
  const Ending cut =
      read_whole([&] { return Sound::open_memory("in", tagged.substr(0, 1500), 0); });
  EXPECT_EQ(cut.error.rfind("in: cut short: its header promises 20000 frames, the file holds ", 0),
            0u)
      << cut.error;
  for (const std::string& bytes : {cbr.str(), cbr.str().substr(0, cbr.str().size() / 2)}) {
    const Ending e = read_whole([&] { return Sound::open(file_of(bytes), 0); });
    EXPECT_EQ(e.error, "");
    EXPECT_GT(e.frames, 0u);
    EXPECT_EQ(e.samples.size(), e.frames);
  }
}

// A FIFO in the test's folder, and a writer into it on a thread of its own.
class Streams : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early makes the writer's write fail
    fifo_ = path("fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    Files::TearDown();
  }
  // Writes bytes into the FIFO in pieces of `piece` bytes, pausing between them.
  void feed(std::string bytes, size_t piece = 1 << 20, int pause_ms = 0) {
    writer_ = std::thread([this, bytes = std::move(bytes), piece, pause_ms] {
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      for (size_t at = 0; fd >= 0 && at < bytes.size(); at += piece) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const size_t n = std::min(piece, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != ssize_t(n)) break;
      }
      if (fd >= 0) close(fd);
    });
  }
  // Writes what next() gives until the reader goes; written counts the bytes it took.
  template <class Next>
  void feed_endlessly(Next next) {
    writer_ = std::thread([this, next] {
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      std::string block(1 << 16, '\0');
      for (;;) {
        for (char& c : block) c = next();
        const ssize_t put = write(fd, block.data(), block.size());
        if (put <= 0) break;
        written_ += size_t(put);
      }
      close(fd);
    });
  }
  // Runs a shell command writing into the FIFO.
  void feed_from(const std::string& command) {
    writer_ = std::thread([this, command] {
      EXPECT_EQ(std::system((command + " > " + fifo_).c_str()), 0) << command;
    });
  }
  std::string fifo_;
  std::thread writer_;
  std::atomic<size_t> written_{0};
};

void put_le32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(v >> (8 * i));
}

TEST_F(Streams, AreReadAsTheyArriveWhateverLengthTheirHeaderGives) {
  const std::string wav = sound(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 20000);
  const std::string file = file_of(wav);
  const Ending reference = read_whole([&] { return Sound::open(file, 0); });
  ASSERT_EQ(reference.error, "");
  std::string au = sound(SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 20000);
  au.replace(8, 4, "\xff\xff\xff\xff", 4);  // its data size: unknown
  const std::string raw = path("samples.raw");
  std::ofstream(raw, std::ios::binary) << wav.substr(44);
  const auto with_sizes = [&](uint32_t riff, uint32_t data) {
    std::string bytes = wav;
    put_le32(bytes, 4, riff);
    put_le32(bytes, 40, data);
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes, command;  // one of them
    bool length_known;
    OpenOptions options;
  } cases[] = {
      {"a WAV that says its length", wav, "", true, {}},
      {"WAV sizes of 0", with_sizes(0, 0), "", false, {}},
      {"WAV sizes of 0xFFFFFFFF", with_sizes(0xFFFFFFFF, 0xFFFFFFFF), "", false, {}},
      {"AU of unknown size", au, "", false, {}},
      {"raw samples", wav.substr(44), "", false, {RawFormat{16000, 2, SF_FORMAT_PCM_16}, nullptr}},
      {"sox -t wav -", "", "sox " + file + " -t wav -", true, {}},
      {"sox -t wav - of a stream",
       "",
       "cat " + raw + " | sox -t raw -r 16000 -e signed -b 16 -c 2 - -t wav - 2> /dev/null",
       false,
       {}},
      {"sox -t aiff -", "", "sox " + file + " -t aiff -", false, {}},
      {"sox -t au -", "", "sox " + file + " -t au -", true, {}},
      {"sox -t flac -", "", "sox " + file + " -t flac -", true, {}},
  };
  for (const auto& c : cases) {
    // In pieces of 3000 bytes 5 ms apart: the reader waits for each.
    if (c.command.empty())
      feed(c.bytes, 3000, 5);
    else
      feed_from(c.command);
    bool known = false;
    const Ending e = read_whole([&] { return Sound::open(fifo_, 0, c.options); }, &known);
    writer_.join();
    EXPECT_EQ(e.error, "") << c.what;
    EXPECT_EQ(known, c.length_known) << c.what;
    EXPECT_EQ(e.frames, c.length_known ? reference.frames : 0) << c.what;
    EXPECT_TRUE(e.samples == reference.samples) << c.what;
  }

  // espeak-ng's WAV on standard output claims nearly 2 GB of data.
  feed_from("espeak-ng --stdout 'hello there'");
  bool known = true;
  const Ending spoken = read_whole([&] { return Sound::open(fifo_, 0); }, &known);
  writer_.join();
  EXPECT_EQ(spoken.error, "");
  EXPECT_FALSE(known);
  EXPECT_GT(spoken.samples.size(), 10000u);

  // A stream that says its length and ends before it is cut short.
  feed(wav.substr(0, 30044));
  EXPECT_EQ(read_whole([&] { return Sound::open(fifo_, 0); }).error,
            fifo_ + ": cut short: read 7500 of 20000 frames");
}

TEST_F(Streams, WhoseReaderNeedsTheLengthAreHeldWholeAndCheckedAsFiles) {
  const std::string dump = sound(SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1, 5000);
  for (const std::string& bytes : {dump, dump.substr(0, dump.size() / 2)}) {
    const Ending as_file = read_whole([&] { return Sound::open_memory(fifo_, bytes, 0); });
    feed(bytes, 1000, 1);
    const Ending streamed = read_whole([&] { return Sound::open(fifo_, 0); });
    writer_.join();
    EXPECT_TRUE(streamed == as_file) << streamed.error << " | " << as_file.error;
  }
}

TEST_F(Streams, ThatAreNoSoundAreRefusedAfterTheirFirstBytes) {
  std::mt19937 random(7);
  const std::function<char()> sources[] = {[] { return '\0'; }, [&] { return char(random()); }};
  for (const auto& next : sources) {
    written_ = 0;
    feed_endlessly(next);
    largest_new = 0;
    const Ending e = read_whole([&] { return Sound::open(fifo_, 0); });
    writer_.join();
    EXPECT_EQ(e.error.rfind(fifo_ + ": not a sound libsndfile reads", 0), 0u) << e.error;
    EXPECT_LE(written_, size_t{1} << 20);
    EXPECT_LE(largest_new, size_t{1} << 20);
  }
}

TEST_F(Streams, KeepOnlyAWindowInMemory) {
  // A WAV of unknown length with 64 MB of samples.
  std::string header = sound(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1).substr(0, 44);
  put_le32(header, 40, 0xFFFFFFFF);
  std::string samples(size_t{64} << 20, '\0');
  feed(header + samples);
  largest_new = 0;
  Sound sound = Sound::open(fifo_, 0);
  std::vector<double> block(4096);
  uint64_t frames = 0;
  for (size_t got; (got = sound.read(block.data(), block.size())) > 0;) frames += got;
  EXPECT_EQ(frames, samples.size() / 2);
  EXPECT_LE(largest_new, size_t{4} << 20);
}

TEST_F(Streams, WaitingForDataEndsOnceStopIsSet) {
  std::string header = sound(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000);
  std::atomic<bool> done{false};
  writer_ = std::thread([&] {  // the header and some samples, then nothing until the reader goes
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    EXPECT_EQ(write(fd, header.data(), 2044), 2044);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);
  });
  std::atomic<bool> stop{false};
  Sound sound = Sound::open(fifo_, 0, {std::nullopt, &stop});
  std::vector<double> block(16000);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        try {
          sound.read(block.data(), block.size());
        } catch (const InputError& e) {
          EXPECT_EQ(std::string(e.what()), fifo_ + ": interrupted");
          throw;
        }
      },
      InputError);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  stopper.join();
  done = true;
  writer_.join();
}

}  // namespace
