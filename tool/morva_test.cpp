// The morva command as a user runs it: every bad input gets its message and a nonzero status and
// leaves no output; inputs side by side, standard input, resuming, interruption, the progress line
// on a terminal, and a corpus run through GNU parallel equal to a direct run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <matio.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string kMorva = MORVA;

struct Finished {
  int status;  // the exit status, or 128 + the signal
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Morva : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/morva_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a command line; stdin_path, when given, becomes its standard input. started is called
  // with the process id while it runs.
  Finished run(const std::vector<std::string>& args, const std::string& stdin_path = "",
               const std::function<void(pid_t)>& started = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = dir_ + ".stdout", err = dir_ + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stdin_path.empty())
      posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (started) started(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    Finished r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out),
               slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
  }
  Finished morva(std::vector<std::string> args, const std::string& stdin_path = "") {
    args.insert(args.begin(), kMorva);
    return run(args, stdin_path);
  }

  // A sound file of `frames` frames, sample n of channel c given by value(n, c).
  std::string sound(const std::string& name, sf_count_t frames, int rate, int format,
                    int channels = 1, const std::function<double(sf_count_t, int)>& value = {}) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const std::string file = path(name);
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return file;
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    std::vector<double> block(4096 * size_t(channels));
    for (sf_count_t first = 0; first < frames; first += 4096) {
      const sf_count_t count = std::min<sf_count_t>(4096, frames - first);
      for (sf_count_t n = 0; n < count; ++n)
        for (int c = 0; c < channels; ++c)
          block[size_t(n) * channels + c] =
              value ? value(first + n, c) : 0.25 * std::sin(0.05 * double(first + n) * (c + 1));
      sf_writef_double(f, block.data(), count);
    }
    sf_close(f);
    return file;
  }
  std::string tone(const std::string& name, sf_count_t frames = 16000) {
    return sound(name, frames, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  std::string bytes(const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  // The names in a folder, hidden ones (such as temporary files) included.
  std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::istringstream all(run({"/bin/ls", "-A", folder}).out);
    for (std::string name; all >> name;) names.push_back(name);
    return names;
  }

  std::string dir_;
};

// A MAT-file's double variable, read back through libmatio.
std::vector<double> variable(const std::string& file, const char* name) {
  mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return {};
  std::vector<double> values;
  if (matvar_t* v = Mat_VarRead(mat, name)) {
    if (v->class_type == MAT_C_DOUBLE && !v->isComplex && v->data != nullptr) {
      const double* d = static_cast<const double*>(v->data);
      values.assign(d, d + v->nbytes / sizeof(double));
    }
    Mat_VarFree(v);
  }
  Mat_Close(mat);
  return values;
}

TEST_F(Morva, EveryBadInputGetsItsMessageANonzeroStatusAndNoOutput) {
  const std::string whole = slurp(tone("whole.wav"));
  std::string liar = whole.substr(0, 44) + std::string(200, '\0');
  liar.replace(40, 4, "\xf0\xff\xff\x7f", 4);  // the data chunk claims 2 GB
  sound("truncated.flac", 16000, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string flac = slurp(path("truncated.flac"));
  bytes("truncated.flac", flac.substr(0, flac.size() / 3));
  const auto at_frame = [](sf_count_t frame, double bad) {
    return [=](sf_count_t n, int c) { return n == frame && c == 1 ? bad : 0.1; };
  };
  sound("nan.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, at_frame(400, NAN));
  sound("inf.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, at_frame(8, -INFINITY));
  sound("huge.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
        [](sf_count_t, int) { return 1e35; });
  sound("vast.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1,
        [](sf_count_t, int) { return 1e300; });
  sound("slow.wav", 1000, 2000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sound("silent.wav", 0, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // 30 bands of 18 million samples: more than one MAT v5 variable holds.
  sound("long.wav", 18000000, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1,
        [](sf_count_t, int) { return 0.0; });
  bytes("cut.wav", whole.substr(0, 1000));
  bytes("liar.wav", liar);
  bytes("empty.wav", "");
  bytes("text.wav", "not a sound\n");
  mkdir(path("folder.wav").c_str(), 0755);
  // A path longer than a message's first buffer: the reason after it must still be said.
  std::string deep;
  for (int level = 0; level < 5; ++level) {
    deep += std::string(220, 'd') + "/";
    mkdir(path(deep).c_str(), 0755);
  }
  bytes(deep + "deep.wav", whole);

  struct Case {
    std::string input;
    std::vector<std::string> options;
    int status;
    std::string message;  // the input's path stands for X
  };
  const Case cases[] = {
      {"missing.wav", {}, 1, "X: No such file or directory"},
      {"folder.wav", {}, 1, "X: is a directory"},
      {"empty.wav", {}, 1, "X: the file is empty"},
      {"text.wav", {}, 1, "X: not a sound libsndfile reads: Format not recognised."},
      {"silent.wav", {}, 1, "X: holds no samples"},
      {"cut.wav", {}, 1, "X: cut short: its header promises 16000 frames, the file holds 478"},
      {"liar.wav",
       {},
       1,
       "X: cut short: its header promises 1073741816 frames, the file holds 100"},
      {"truncated.flac", {}, 1, "X: cannot read past "},
      {"nan.wav", {}, 1, "X: a NaN sample at 0.025000 s (frame 400, channel 2)"},
      {"inf.wav", {}, 1, "X: an infinite sample at 0.000500 s (frame 8, channel 2)"},
      {"huge.wav", {}, 1, "X: adapt overflows its single precision at 0.000000 s"},
      {"vast.wav", {}, 1, "X: the filterbank's output overflows double precision at 0.000000 s"},
      {"slow.wav",
       {},
       1,
       "needs a sampling rate of at least 2223 Hz (its top is 0.45 times the "
       "rate); the input has 2000 Hz"},
      {"whole.wav", {"--channel", "2"}, 1, "X: has 1 channel; --channel 2 does not exist"},
      {deep + "deep.wav", {"--channel", "2"}, 1, "X: has 1 channel; --channel 2 does not exist"},
      {"whole.wav",
       {"--f-low", "2000"},
       1,
       "X: the frequencies must satisfy 0 < --f-low <= --f-base <= --f-high"},
      {"long.wav",
       {"--format", "v5"},
       1,
       "X: a stage would be 30 x 18000000 doubles (4.3 GB), more than a MAT v5 variable holds "
       "(4 GB); write MAT v7.3 (--format v7.3), save means over frames with --frame-rate, or a "
       "shorter segment with --duration"},
      {"", {}, 2, "morva: an empty file name is not an input"},
  };
  for (const Case& c : cases) {
    const std::string input = c.input.empty() ? "" : path(c.input);
    std::vector<std::string> args = {input, "-o", path("out.mat"), "--picture", path("out.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Finished r = morva(args);
    std::string message = c.message;
    if (const size_t x = message.find('X'); x != std::string::npos) message.replace(x, 1, input);
    EXPECT_EQ(r.status, c.status) << c.input << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << c.input << ": " << r.err;
    if (c.status == 1) {
      EXPECT_NE(r.err.find("morva: 0 succeeded, 1 failed"), std::string::npos);
    }
    EXPECT_FALSE(exists(path("out.mat"))) << c.input;
    EXPECT_FALSE(exists(path("out.png"))) << c.input;
  }
  for (const std::string& name : listing(dir_))
    EXPECT_EQ(name.find(".part-"), std::string::npos) << "a temporary file is left: " << name;
}

TEST_F(Morva, CommandLinesThatCannotRunStopBeforeAnyWork) {
  const std::string in = tone("in.wav");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{in}, "nothing to write: give -o, --out-dir, --picture or --pictures"},
      {{"-o", path("x.mat")}, "no input: name sound files, - or --test-signal"},
      {{in, "-o", "/nonexistent/x.mat"},
       "/nonexistent/x.mat: cannot write: No such file or directory"},
      {{in, "-o", dir_}, dir_ + ": is a directory"},
      {{in, in, "-o", path("x.mat")},
       "-o names the results of one input; for several, use --out-dir"},
      {{in, "sub/in.wav", "--out-dir", path("o")}, " and sub/in.wav would both write "},
      {{"-", "-", "--out-dir", path("o")}, "standard input (-) can be an input only once"},
      {{in, "-o", path("x.mat"), "--block", "1000"}, "--block: must be a multiple of 128"},
      {{in, "-o", path("x.mat"), "--stages", "envelope,spikes"}, "--stages takes envelope"},
      {{in, "-o", path("x.mat"), "--frame-rate", "0"}, "--frame-rate: Value 0 not in range"},
      {{in, "-o", path("x.mat"), "--bandwidth-factor", "-1"},
       "--bandwidth-factor: must be a positive number"},
      {{in, "-o", path("x.mat"), "--f-high", "nan"}, "--f-high: must be a positive number"},
      {{in, "-o", path("x.mat"), "--gamma-order", "4.5"},
       "--gamma-order: must be a whole number from 1 to 40"},
      {{in, "-o", path("x.mat"), "--loud"}, "--loud"},
  };
  for (const auto& c : cases) {
    const Finished r = morva(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.rfind("morva: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(morva --help lists the options)"), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(path("x.mat")));
  const Finished help = morva({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: morva [OPTIONS] [INPUT...]"), std::string::npos);
  const Finished version = morva({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("morva ", 0), 0u);
}

TEST_F(Morva, InputsSideBySideStandardInputAndResuming) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 5; ++i)
    inputs.push_back(tone("in" + std::to_string(i) + ".wav", 3000 + 500 * i));
  inputs.push_back(bytes("bad.wav", "RIFF"));
  std::vector<std::string> args = inputs;
  for (const char* a : {"--out-dir", "results", "--pictures", "pictures", "--jobs", "3"})
    args.push_back(a);
  args[args.size() - 5] = path("results");
  args[args.size() - 3] = path("pictures");
  const Finished first = morva(args);
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("morva: " + path("bad.wav") + ": not a sound"), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("morva: 5 succeeded, 1 failed\n"), std::string::npos) << first.err;
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 5) << "a line per result";
  for (int i = 0; i < 5; ++i) {
    const std::string mat = path("results/in" + std::to_string(i) + ".mat");
    EXPECT_EQ(variable(mat, "adapted").size(), 29u * (3000 + 500 * i)) << mat;
    EXPECT_TRUE(exists(path("pictures/in" + std::to_string(i) + ".png")));
  }
  EXPECT_FALSE(exists(path("results/bad.mat")));

  // Standard input gives the bits of the file.
  const Finished piped = morva({"-", "-o", path("piped.mat")}, inputs[2]);
  EXPECT_EQ(piped.status, 0) << piped.err;
  for (const char* stage : {"envelope", "rectified", "adapted"})
    EXPECT_EQ(variable(path("piped.mat"), stage), variable(path("results/in2.mat"), stage));

  // A rerun that resumes leaves what is there and does only what is missing.
  unlink(path("results/in4.mat").c_str());
  struct stat before;
  stat(path("results/in0.mat").c_str(), &before);
  args.push_back("--skip-existing");
  const Finished again = morva(args);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("morva: 1 succeeded, 1 failed, 4 skipped\n"), std::string::npos)
      << again.err;
  struct stat after;
  stat(path("results/in0.mat").c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(exists(path("results/in4.mat")));
}

TEST_F(Morva, AnInterruptedRunLeavesNoHalfFile) {
  const std::string in = sound("long.wav", 48000 * 120, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const Finished r =
      run({kMorva, in, "-o", path("out.mat"), "--picture", path("out.png")}, "", [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
      });
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_NE(r.err.find("morva: interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"long.wav"});
}

TEST_F(Morva, ProgressShowsOnATerminalUnlessQuiet) {
  const std::string in = sound("in.wav", 48000 * 60, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const bool quiet : {false, true}) {
    int terminal;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const char* q = quiet ? "--quiet" : "--jobs=1";
      execl(kMorva.c_str(), kMorva.c_str(), in.c_str(), "-o", path("out.mat").c_str(),
            "--frame-rate", "100", q, static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, size_t(got));
    close(terminal);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    EXPECT_EQ(shown.find("% overall [") != std::string::npos, !quiet) << shown;
    EXPECT_NE(shown.find("morva: 1 succeeded, 0 failed"), std::string::npos);
  }
}

TEST_F(Morva, ACorpusThroughGnuParallelEqualsADirectRun) {
  std::string files;
  for (int i = 0; i < 6; ++i) files += " " + tone("c" + std::to_string(i) + ".wav", 2000 + 700 * i);
  mkdir(path("direct").c_str(), 0755);
  mkdir(path("parallel").c_str(), 0755);
  ASSERT_EQ(std::system(
                (kMorva + " --quiet --out-dir " + path("direct") + files + " > /dev/null").c_str()),
            0);
  const std::string command = "parallel --will-cite --jobs 3 " + kMorva +
                              " --quiet --jobs 1 {} -o " + path("parallel") +
                              "/{/.}.mat :::" + files + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "/c" + std::to_string(i) + ".mat";
    // The files differ only in the command lines they record.
    for (const char* stage : {"envelope", "rectified", "adapted", "input_frames"}) {
      const std::vector<double> direct = variable(path("direct") + name, stage);
      EXPECT_FALSE(direct.empty());
      EXPECT_EQ(direct, variable(path("parallel") + name, stage)) << name << " " << stage;
    }
  }
}

// A PNG's height in pixels, from its header.
uint32_t png_height(const std::string& file) {
  const std::string png = slurp(file);
  if (png.size() < 24) return 0;
  uint32_t height = 0;
  for (size_t i = 20; i < 24; ++i) height = height << 8 | static_cast<unsigned char>(png[i]);
  return height;
}

// Each channel through its own chain gives, page by page, the bits of that channel alone, in
// either version of the results file, every sample or frames.
TEST_F(Morva, EveryChannelApartEqualsEachChannelAlone) {
  const std::string in = sound("stereo.wav", 5000, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{},
        {"--frame-rate", "100"},
        {"--format", "v7.3"},
        {"--format", "v7.3", "--frame-rate", "300", "--full-scale-spl", "90"}}) {
    std::vector<std::string> each = {in, "-o", path("each.mat"), "--channels", "each"};
    each.insert(each.end(), extra.begin(), extra.end());
    const Finished r = morva(each);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(variable(path("each.mat"), "channel"), (std::vector<double>{1, 2}));
    for (const char* channel : {"1", "2"}) {
      std::vector<std::string> alone = {in, "-o", path("alone.mat"), "--channel", channel};
      alone.insert(alone.end(), extra.begin(), extra.end());
      ASSERT_EQ(morva(alone).status, 0);
      for (const char* stage : {"envelope", "rectified", "adapted"}) {
        const std::vector<double> page = variable(path("alone.mat"), stage),
                                  pages = variable(path("each.mat"), stage);
        ASSERT_FALSE(page.empty());
        ASSERT_EQ(pages.size(), 2 * page.size()) << stage;
        const auto first = pages.begin() + (channel[0] == '1' ? 0 : long(page.size()));
        EXPECT_TRUE(std::equal(page.begin(), page.end(), first)) << stage << " " << channel;
      }
    }
  }
  // A picture with a set of panels per channel.
  ASSERT_EQ(morva({in, "--picture", path("one.png")}).status, 0);
  ASSERT_EQ(morva({in, "--picture", path("each.png"), "--channels", "each"}).status, 0);
  EXPECT_GT(png_height(path("each.png")), 1.9 * png_height(path("one.png")));
}

// A segment gives the bits of a file holding only its samples, and the results record it.
TEST_F(Morva, ASegmentEqualsAFileOfItsSamples) {
  const auto value = [](sf_count_t n, int) { return 0.3 * std::sin(0.031 * double(n * n % 9973)); };
  const std::string in = sound("in.wav", 20000, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, value);
  const struct {
    std::vector<std::string> args;
    sf_count_t first, count;
  } cases[] = {
      {{"--start", "0.25", "--duration", "0.5"}, 4000, 8000},
      {{"--start", "1"}, 16000, 4000},
      {{"--duration", "0.1"}, 0, 1600},
      {{"--start", "1.2", "--duration", "60"}, 19200, 800},  // cut at the end
  };
  for (const auto& c : cases) {
    const std::string alone = sound("alone.wav", c.count, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                                    1, [&](sf_count_t n, int) { return value(n + c.first, 0); });
    std::vector<std::string> args = {in, "-o", path("segment.mat"), "--frame-rate", "1000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(morva(args).status, 0) << c.first;
    ASSERT_EQ(morva({alone, "-o", path("alone.mat"), "--frame-rate", "1000"}).status, 0);
    for (const char* stage : {"envelope", "rectified", "adapted"}) {
      const std::vector<double> expected = variable(path("alone.mat"), stage);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(variable(path("segment.mat"), stage), expected) << c.first << " " << stage;
    }
    EXPECT_EQ(variable(path("segment.mat"), "segment_start"), std::vector<double>{double(c.first)});
    EXPECT_EQ(variable(path("segment.mat"), "segment_frames"),
              std::vector<double>{double(c.count)});
  }
}

// Segments and channel choices that cannot run: the input's fault (status 1) or the command
// line's (status 2), each with its message and no output.
TEST_F(Morva, SegmentsFormatsAndChannelChoicesThatCannotRun) {
  const std::string in = tone("in.wav", 20000);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--start", "2"}, 1, "morva: " + in + ": --start 2 s lies past its end at 1.250000 s"},
      {{"--start", "1.25"}, 1, "--start 1.25 s lies past its end at 1.250000 s"},
      {{"--duration", "0.00001"}, 1, in + ": --duration 1e-05 s holds no sample at 16000 Hz"},
      {{"--start", "-1"}, 2, "--start: must be a number of seconds, 0 or more"},
      {{"--start", "nan"}, 2, "--start: must be a number of seconds, 0 or more"},
      {{"--duration", "0"}, 2, "--duration: must be a positive number"},
      {{"--duration", "inf"}, 2, "--duration: must be a positive number"},
      {{"--channels", "both"}, 2, "--channels: must be mean or each"},
      {{"--channels", "each", "--channel", "1"},
       2,
       "give --channel K or --channels each, not both"},
      {{"--format", "v6"}, 2, "--format: must be v5 or v7.3"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {in, "-o", path("x.mat"), "--picture", path("x.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished r = morva(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("x.mat")));
    EXPECT_FALSE(exists(path("x.png")));
  }
  // More channels than a picture holds panels for.
  const std::string many = sound("many.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 17);
  const Finished r =
      morva({many, "--channels", "each", "-o", path("x.mat"), "--picture", path("x.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(many + ": has 17 channels, and a picture shows at most 16; give "
                              "--channel K, or leave the picture out\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(path("x.mat")));
  EXPECT_EQ(morva({many, "--channels", "each", "-o", path("x.mat")}).status, 0);
}

// An output its disk cannot hold fails with the reason, naming the output (never its temporary
// name), and leaves nothing: the results file at once in either format, the picture as it is
// written. On a small tmpfs mounted in a mount namespace of the test's own.
TEST_F(Morva, AnOutputItsDiskCannotHoldFailsNamingIt) {
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root and unshare for a tmpfs of its own";
  const std::string in = sound("in.wav", 48000 * 20, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string small = path("small");
  mkdir(small.c_str(), 0755);
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"-o", small + "/x.mat", "--format", "v5"}, small + "/x.mat"},
      {{"-o", small + "/x.mat", "--format", "v7.3"}, small + "/x.mat"},
      {{"-o", path("x.mat"), "--picture", small + "/x.png", "--frame-rate", "100"},
       small + "/x.png"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/usr/bin/unshare",
                                     "-m",
                                     "/bin/sh",
                                     "-c",
                                     "mount -t tmpfs -o size=8k tmpfs \"$0\" && exec \"$@\"",
                                     small,
                                     kMorva,
                                     in,
                                     "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("morva: " + c.output + ": cannot write: No space left on device\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("HDF5"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("x.mat")));
  }
  EXPECT_EQ(listing(small), std::vector<std::string>{});
}

// Both versions read in Python as through libmatio: version 5 with scipy.io.loadmat, version 7.3
// with h5py (which holds the host's arrays transposed), the shape and every bit.
TEST_F(Morva, BothVersionsReadInPythonAsThroughLibmatio) {
  if (std::system("/usr/bin/python3 -c 'import h5py, scipy.io' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs Debian's python3-h5py and python3-scipy";
  const std::string in = sound("stereo.wav", 1600, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
  const struct {
    const char* format;
    const char* read;  // prints the stage's dimensions, then its bytes in the host's order
  } cases[] = {
      {"v5",
       "import scipy.io, sys; a = scipy.io.loadmat(sys.argv[1])['adapted']; "
       "print(*a.shape); print(a.ravel(order='F').tobytes().hex())"},
      {"v7.3",
       "import h5py, sys; a = h5py.File(sys.argv[1], 'r')['adapted'][()]; "
       "print(*a.shape[::-1]); print(a.ravel(order='C').tobytes().hex())"},
  };
  for (const auto& c : cases) {
    const std::string mat = path(std::string("x") + c.format + ".mat");
    ASSERT_EQ(
        morva({in, "-o", mat, "--channels", "each", "--frame-rate", "100", "--format", c.format})
            .status,
        0);
    const std::vector<double> values = variable(mat, "adapted");
    ASSERT_EQ(values.size(), 29u * 10 * 2);
    std::string hex;
    for (const unsigned char byte :
         std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)))
      hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    const Finished r = run({"/usr/bin/python3", "-c", c.read, mat});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "29 10 2\n" + hex + "\n") << c.format;
  }
}

}  // namespace
