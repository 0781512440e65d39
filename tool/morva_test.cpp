// The morva command as a user runs it: every bad input gets its message and a nonzero status and
// leaves no output; nothing the user gave is harmed; inputs side by side, standard input, lists,
// mirrored folders, resuming, signals, limits of the machine, the progress line on a terminal,
// the README's corpus recipes as written, equal to a direct run, and streams: FIFOs and standard
// input as they arrive, refused early when they are no sound, interrupted while waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <matio.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "modulation.h"
#include "responses.h"
#include "synthesis.h"

// Runs the built program as a child process and judges it from outside by its exit status, its two
// output streams and the files it leaves. A test writes inputs into a folder of its own, `start`
// spawns the command with its streams sent to files, and `finish` reaps it and returns them;
// `run`, `morva` and `shell` are layers over that pair. Expected numbers come from a second run
// made another way or from the model library called directly, mostly compared bit for bit. A
// derived fixture adds a writer thread that feeds a FIFO, and that thread has to be joined before
// the folder goes.
extern char** environ;

namespace {

// Has to be a path with a slash in it: `posix_spawn` does not search PATH for it, and `shell` cuts
// it at the last slash to get the folder it puts on PATH.
const std::string kMorva = MORVA;

// A child that ends itself with status 130 and one killed by SIGINT (2) both give 130 here, so the
// tests of signals also look at the message on standard error to tell a handled signal from a
// plain death.
struct Finished {
  int status;  // the exit status, or 128 + the signal
  std::string out, err;
};

// A file that is missing or cannot be opened gives the same empty string as an empty file, so use
// `exists` where the difference matters. Binary mode keeps the bytes as they are for the
// comparisons and for the cut files made from them.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Follows symbolic links, so a link whose target is gone counts as absent, while a folder, FIFO or
// device counts as present. `kind_of` looks at the name itself instead.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// GoogleTest makes a new object for each test, so the folder, the serial number and the table of
// running children start afresh. Each process id that `start` returns belongs in one call of
// `finish`: that call reaps the child and deletes its two stream files, which lie beside the
// test's folder and are not covered by `TearDown`.
class Morva : public ::testing::Test {
 protected:
  // `mkdtemp` writes the chosen name over the six X in place, so the template has to be a writable
  // array and not a pointer to a literal. `dir_` is set only once the folder exists; if that
  // fails, the test body is skipped and `TearDown` runs `rm -rf` with no operand.
  void SetUp() override {
    char folder[] = "/tmp/morva_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  // The path goes to the shell unquoted, which works because the template and the characters
  // `mkdtemp` puts in hold no spaces or shell signs. Links, FIFOs, sockets and device nodes a test
  // made go with the folder; what a link points to stays.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts a command line; stdin_path, when given, becomes its standard input, and env holds
  // NAME=value settings added to the environment.
  pid_t start(const std::vector<std::string>& args, const std::string& stdin_path = "",
              const std::vector<std::string>& env = {}) {
    // The pointers refer to the strings in `args`, which live until the spawn has returned.
    // `posix_spawn` finds the end of the list by the null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The given settings stand before the inherited ones. A lookup from the front, as glibc's
    // `getenv` does it, then meets the given value first when the test's own environment has the
    // same name.
    std::vector<char*> envp(env.size());
    for (size_t i = 0; i < env.size(); ++i) envp[i] = const_cast<char*>(env[i].c_str());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    // The serial number keeps the stream files of children that run at the same time apart. They
    // are named after the folder but lie outside it, so `listing(dir_)` and `temporaries(dir_)`
    // see only what the test and the program put there.
    const std::string tag = std::to_string(serial_++);
    const std::string out = dir_ + ".stdout" + tag, err = dir_ + ".stderr" + tag;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The streams go to files and not to pipes, so a child that prints a lot cannot block for want
    // of a reader, and `finish` can read them at leisure after the child has ended.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Without a path the child keeps the test's own standard input. Opening a FIFO for reading
    // waits until somebody opens it for writing, so a test that passes one here needs its writer
    // in another thread.
    if (!stdin_path.empty())
      posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    pid_t pid;
    // `posix_spawn` returns 0 or an error number and does not report through `errno`. `argv[0]` is
    // taken as a path, which is why the callers write `/bin/ls` or `/usr/bin/find` in full.
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    outputs_[pid] = {out, err};
    return pid;
  }
  // Blocks until the child ends and reads its stream files only then, so the texts are complete.
  // The files are deleted afterwards, so a second call for the same process id would find nothing.
  Finished finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    const auto [out, err] = outputs_[pid];
    // An exit status is passed on as it is, and a death by signal becomes 128 plus its number:
    // SIGKILL (9) gives 137.
    Finished r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out),
               slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
  }
  // Runs a command line; started is called with the process id while it runs.
  Finished run(const std::vector<std::string>& args, const std::string& stdin_path = "",
               const std::function<void(pid_t)>& started = {}) {
    // The callback runs between the spawn and the wait. As the child is not reaped before
    // `finish`, its process id stays its own even if it has already ended, so a `kill` from the
    // callback cannot hit an unrelated process.
    const pid_t pid = start(args, stdin_path);
    if (started) started(pid);
    return finish(pid);
  }
  // Takes the arguments by value because the program's path is put in front of them. A caller that
  // holds a complete command line, path included, uses `run` or `start`, or removes the first
  // element.
  Finished morva(std::vector<std::string> args, const std::string& stdin_path = "") {
    args.insert(args.begin(), kMorva);
    return run(args, stdin_path);
  }
  // A shell command line run in the test's folder, with morva on the path.
  Finished shell(const std::string& command, const std::string& stdin_path = "") {
    // With the program at `/x/bin/morva` this gives `/x/bin`, so that recipes can call `morva` by
    // its bare name, also from tools such as `parallel`. The command is joined on with `&&`, so
    // its first part does not run if the change of folder fails; what follows a `;` inside the
    // command is no longer bound to that.
    const std::string bin = kMorva.substr(0, kMorva.rfind('/'));
    return run({"/bin/bash", "-c", "cd " + dir_ + " && PATH=" + bin + ":$PATH && " + command},
               stdin_path);
  }

  // A sound file of `frames` frames, sample n of channel c given by value(n, c).
  std::string sound(const std::string& name, sf_count_t frames, int rate, int format,
                    int channels = 1, const std::function<double(sf_count_t, int)>& value = {}) {
    // libsndfile reads rate, channels and format from this structure when it opens a file for
    // writing; the remaining fields start at zero.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const std::string file = path(name);
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return file;
    // With clipping off, values beyond full scale are not held at the limit when they are
    // converted to integers, so `value` has to stay within -1 and 1 for the PCM formats. The float
    // and double formats store larger values, which the overflow inputs need.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    std::vector<double> block(4096 * size_t(channels));
    // Writes blocks of 4096 frames with the last one shorter: 16000 frames are three blocks and
    // then 3712. `value` gets the frame's number in the whole file, so block borders leave no
    // trace in the signal. With 0 frames the loop does not run and the file holds a header without
    // samples. The default sine has a different frequency in each channel, so mixed-up channels
    // would show.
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
  // Mono 16-bit at 16000 Hz, so the default length is one second: a header of 44 bytes and then
  // 32000 bytes of samples. Several tests cut files by these numbers.
  std::string tone(const std::string& name, sf_count_t frames = 16000) {
    return sound(name, frames, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  // Replaces a file that is already there. The stream is a temporary that closes at the end of its
  // statement, so the content is on the file system before the path is returned and a child can
  // read it at once.
  std::string bytes(const std::string& name, const std::string& content) {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  // The names in a folder, hidden ones (such as temporary files) included.
  std::vector<std::string> listing(const std::string& folder) {
    // `ls` sorts the names, so the tests compare with lists written in that order. The output is
    // split at white space, so a name with a space would come apart. A folder that does not exist
    // gives an empty list, like an empty folder.
    std::vector<std::string> names;
    std::istringstream all(run({"/bin/ls", "-A", folder}).out);
    for (std::string name; all >> name;) names.push_back(name);
    return names;
  }

  // The temporary files left anywhere below a folder.
  std::vector<std::string> temporaries(const std::string& folder) {
    // Searches the whole tree below the folder and returns full paths, not bare names. The pattern
    // has to match the prefix the program gives its temporary files; if that changes, the checks
    // for leftovers would find nothing and pass.
    std::istringstream all(run({"/usr/bin/find", folder, "-name", ".morva-*"}).out);
    std::vector<std::string> names;
    for (std::string name; all >> name;) names.push_back(name);
    return names;
  }
  // Waits up to 20 s for a temporary file with data in folder (not the empty one a run makes to
  // see that it can write there); returns its path or "".
  std::string wait_for_temporary(const std::string& folder,
                                 const std::set<std::string>& known = {}) {
    // 2000 rounds with a sleep of 10 ms give the 20 s, with the time of the `find` runs on top. A
    // file can vanish between the search and `stat`, so a failing `stat` just means going on.
    // `known` leaves out files seen earlier, so that a second run's file can be told from the
    // first one's.
    for (int tries = 0; tries < 2000; ++tries) {
      for (const std::string& name : temporaries(folder)) {
        struct stat st;
        if (known.count(name) == 0 && stat(name.c_str(), &st) == 0 && st.st_size > 0) return name;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  std::string dir_;
  int serial_ = 0;
  // Maps a child's process id to the paths of its standard output and standard error files, in
  // that order.
  std::map<pid_t, std::pair<std::string, std::string>> outputs_;
};

// Uses `lstat`, so a symbolic link is reported as a link and not as its target. The mask removes
// the permission bits. A name that is not there gives 0, which equals none of the kinds the tests
// compare with.
mode_t kind_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Keeps the nanoseconds, so a file rewritten within the same second still shows a new time. If
// `stat` fails, the result is the zero time.
timespec modified(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Counts line ends, not pieces of text: a last line without its newline is not counted, so a count
// of 1 also says that the message ends properly.
size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A MAT-file's double variable, read back through libmatio.
std::vector<double> variable(const std::string& file, const char* name) {
  // Returns an empty vector when the file does not open, when the variable is absent, and when it
  // is complex or not of class double. Two such failures would compare equal, so tests check a
  // size or that the result is not empty before they trust an equality. The values come in
  // MATLAB's order, the first dimension running fastest, with the bands first in the stages.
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

// First makes one broken or unsuitable file per fault, then runs them through one table. Each run
// asks for a results file and a picture, so that the check for leftovers covers both kinds of
// output.
TEST_F(Morva, EveryBadInputGetsItsMessageANonzeroStatusAndNoOutput) {
  const std::string whole = slurp(tone("whole.wav"));
  // Keeps the 44-byte header and puts 200 zero bytes behind it, which are 100 frames of two bytes.
  // The size field at offset 40 is little-endian, so the four bytes read 0x7ffffff0, or 2147483632
  // bytes; halved, that is the 1073741816 frames in the expected message.
  std::string liar = whole.substr(0, 44) + std::string(200, '\0');
  liar.replace(40, 4, "\xf0\xff\xff\x7f", 4);  // the data chunk claims 2 GB
  sound("truncated.flac", 16000, 16000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string flac = slurp(path("truncated.flac"));
  // The front third keeps the stream header with its full frame count while later audio frames are
  // missing, so opening the file works and the fault appears only while reading. The expected
  // message therefore stops before the position, which depends on the encoder.
  bytes("truncated.flac", flac.substr(0, flac.size() / 3));
  // Puts the bad value in one frame of the second channel and 0.1 elsewhere. Channels count from 0
  // here and from 1 in the messages, so `c == 1` is reported as channel 2; frame 400 at 16000 Hz
  // is the expected 0.025 s.
  const auto at_frame = [](sf_count_t frame, double bad) {
    return [=](sf_count_t n, int c) { return n == frame && c == 1 ? bad : 0.1; };
  };
  sound("nan.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, at_frame(400, NAN));
  sound("inf.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, at_frame(8, -INFINITY));
  // 1e35 is finite and fits a float, so the check for infinite samples lets it pass and the
  // overflow arises further along the chain. The next file does the same for doubles with 1e300.
  sound("huge.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
        [](sf_count_t, int) { return 1e35; });
  sound("vast.wav", 1000, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1,
        [](sf_count_t, int) { return 1e300; });
  // The message names 2223 Hz because the top of the range is 0.45 times the rate: 2222 Hz would
  // give 999.9 Hz, just under a base of 1000 Hz, and 2223 Hz gives 1000.35 Hz.
  sound("slow.wav", 1000, 2000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sound("silent.wav", 0, 16000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sound("rate44.wav", 1000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sound("fast.wav", 256, 30000000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // 30 bands of 18 million samples: more than one MAT v5 variable holds.
  sound("long.wav", 18000000, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1,
        [](sf_count_t, int) { return 0.0; });
  // 1000 bytes less the 44 of the header are 956, or 478 frames of two bytes, while the header
  // still promises 16000.
  bytes("cut.wav", whole.substr(0, 1000));
  bytes("liar.wav", liar);
  bytes("empty.wav", "");
  bytes("text.wav", "not a sound\n");
  mkdir(path("folder.wav").c_str(), 0755);
  // A path longer than a message's first buffer: the reason after it must still be said.
  std::string deep;
  // Five names of 220 characters, each with its slash, make 1105 characters; a single name stays
  // below the file system's usual limit of 255. `mkdir` creates only the last folder of a path, so
  // the levels are made one after the other.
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
  // Status 1 means the command line was fine and the input failed, and status 2 that nothing could
  // be run. In the row for `long.wav`, 30 bands times 18000000 samples times 8 bytes are
  // 4320000000 bytes, just above the 4294967296 that 32 bits can count.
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
      {"rate44.wav",
       {"--f-base", "9000"},
       1,
       "X: --f-base 9000 Hz lies above the default --f-high of 8000 Hz; set --f-high"},
      {"fast.wav",
       {"--bands-per-erb", "1000", "--f-low", "1", "--f-high", "13000000"},
       1,
       "X: the band range holds more than 100000 bands; lower --bands-per-erb or narrow the "
       "range"},
      {"whole.wav",
       {"--bandwidth-factor", "1e-300"},
       1,
       "X: at 16000 Hz the band at 107.652 Hz has a normalization factor of 0 (its pole rounds "
       "to 1); raise --bandwidth-factor"},
      {"whole.wav",
       {"--bandwidth-factor", "50"},
       1,
       "X: at 16000 Hz the band at 1140.06 Hz has a pole too close to 0 for the filter tables; "
       "lower --bandwidth-factor"},
      {"whole.wav",
       {"--frame-rate", "20000"},
       1,
       "X: --frame-rate 20000 is above its sampling rate of 16000 Hz"},
      {"long.wav",
       {"--format", "v5"},
       1,
       "X: a stage would be 30 x 18000000 doubles (4.3 GB), more than a MAT v5 variable holds "
       "(4 GB); write MAT v7.3 (--format v7.3), save means over frames with --frame-rate, or a "
       "shorter segment with --duration"},
      {"", {}, 2, "morva: an empty file name is not an input"},
  };
  for (const Case& c : cases) {
    // The empty name is passed on as it is; `path("")` would turn it into the test's folder and
    // test something else.
    const std::string input = c.input.empty() ? "" : path(c.input);
    std::vector<std::string> args = {input, "-o", path("out.mat"), "--picture", path("out.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Finished r = morva(args);
    std::string message = c.message;
    // Replaces the first X only, and leaves a message without one alone, as for the sampling rate,
    // whose row checks the text after the file name.
    if (const size_t x = message.find('X'); x != std::string::npos) message.replace(x, 1, input);
    EXPECT_EQ(r.status, c.status) << c.input << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << c.input << ": " << r.err;
    // The tally belongs to runs that got as far as trying their input. A refused command line ends
    // before that, so it is not looked for with status 2.
    if (c.status == 1) {
      EXPECT_NE(r.err.find("morva: 0 succeeded, 1 failed"), std::string::npos);
    }
    EXPECT_FALSE(exists(path("out.mat"))) << c.input;
    EXPECT_FALSE(exists(path("out.png"))) << c.input;
  }
  // Looked at once after the whole table, below the entire folder, so a temporary file left by any
  // one of the runs would fail here.
  EXPECT_EQ(temporaries(dir_), std::vector<std::string>{}) << "a temporary file is left";
}

TEST_F(Morva, CommandLinesThatCannotRunStopBeforeAnyWork) {
  const std::string in = tone("in.wav");
  mkdir(path("a").c_str(), 0755);
  mkdir(path("b").c_str(), 0755);
  // Two inputs with the same file name in different folders: under `--out-dir` both would become
  // `x.mat`, which has to be noticed before either is processed.
  const std::string a = tone("a/x.wav"), b = tone("b/x.wav");
  const std::string x = path("x.mat");
  // A wrong command line is answered with the hint; one that cannot run as the files stand, not.
  const struct {
    std::vector<std::string> args;
    std::string message;
    bool hint;
  } cases[] = {
      {{in},
       "nothing to write: give -o, --out-dir, --picture, --pictures, --resynthesis or "
       "--resyntheses",
       true},
      {{"-o", x}, "no input: name sound files, - or --test-signal", true},
      {{in, in, "-o", x}, "-o names the results of one input; for several, use --out-dir", true},
      {{in, "-o", x, "--out-dir", path("o")}, "give -o or --out-dir, not both", true},
      {{in, "--picture", path("x.png"), "--pictures", path("p")},
       "give --picture or --pictures, not both",
       true},
      {{"-", "-", "--out-dir", path("o")}, "standard input (-) can be an input only once", true},
      {{in, "-o", x, "--block", "1000"}, "--block: must be a multiple of 128", true},
      {{in, "-o", x, "--stages", "envelope,spikes"}, "--stages takes envelope", true},
      {{in, "-o", x, "--frame-rate", "0"},
       "--frame-rate: must be a whole number from 1 to 1000000000",
       true},
      {{in, "-o", x, "--frame-rate", "1e3"},
       "--frame-rate: must be a whole number from 1 to 1000000000",
       true},
      {{in, "-o", x, "--bandwidth-factor", "-1"},
       "--bandwidth-factor: must be a positive number",
       true},
      {{in, "-o", x, "--f-high", "nan"}, "--f-high: must be a positive number", true},
      {{in, "-o", x, "--f-low", "inf"}, "--f-low: must be a positive number", true},
      {{in, "-o", x, "--full-scale-spl", "nan"},
       "--full-scale-spl: must be a number from -1000 to 1000",
       true},
      {{in, "-o", x, "--full-scale-spl", "inf"},
       "--full-scale-spl: must be a number from -1000 to 1000",
       true},
      {{in, "-o", x, "--gamma-order", "4.5"},
       "--gamma-order: must be a whole number from 1 to 40",
       true},
      {{in, "-o", x, "--channel", "0"}, "--channel: must be a whole number from 1 to 65536", true},
      {{in, "-o", x, "--jobs", "0"}, "--jobs: must be a whole number from 1 to 4096", true},
      {{in, "-o", x, "--jobs", "2", "--jobs", "3"}, "--jobs is given more than once", true},
      {{in, "-o", x, "-o", path("y.mat")}, "-o is given more than once", true},
      {{in, "-o"}, "-o needs a value", true},
      {{in, "-o", x, "--loud"}, "--loud is not an option of morva", true},
      {{in, "--relative-to", dir_, "-o", x},
       "--relative-to places files under --out-dir, --pictures or --resyntheses; give one",
       true},
      {{"--files-from", path("none.txt"), "-o", x},
       path("none.txt") + ": cannot read the list of inputs: No such file or directory",
       true},
      {{"-", "--files-from", "-", "-o", x},
       "standard input cannot hold both a sound (-) and the list (--files-from -)",
       true},
      {{in, "-o", in + "/x.mat"}, in + ": cannot create: Not a directory", false},
      {{in, "-o", dir_}, dir_ + ": is a directory", false},
      {{in, "sub/in.wav", "--out-dir", path("o")}, " and sub/in.wav would both write ", false},
      {{a, b, "--out-dir", path("o")},
       a + " and " + b + " would both write " + path("o") +
           "/x.mat; --relative-to BASE keeps the inputs' folders below BASE apart",
       false},
      {{in, "-o", x, "--picture", x},
       in + " would write both its results and its picture to " + x,
       false},
      {{in, "-o", x, "--picture", path("./x.mat")},
       in + " would write both its results and its picture to " + path("./x.mat"),
       false},
      {{in, "--out-dir", path("o"), "--relative-to", path("a")},
       in + " does not lie under --relative-to " + path("a"),
       false},
  };
  for (const auto& c : cases) {
    const Finished r = morva(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    // `rfind` with start position 0 can match only at the very front, so this tests for a prefix.
    // The same form is used for prefixes in the rest of the tests.
    EXPECT_EQ(r.err.rfind("morva: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(contains(r.err, "(morva --help lists the options)"), c.hint) << r.err;
    // These are phrases from CLI11's own error texts. None may reach the user, since the program
    // words its refusals itself.
    for (const char* cli11 : {"required but received", "not in range", "Could not convert",
                              "were not expected", "was not expected", "required TEXT"})
      EXPECT_FALSE(contains(r.err, cli11)) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the table: not one of the refused command lines may have made the results
  // file or even the output folder.
  EXPECT_FALSE(exists(x));
  EXPECT_FALSE(exists(path("o")));
  const Finished help = morva({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "Usage: morva [OPTIONS] [INPUT...]"));
  const Finished version = morva({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("morva ", 0), 0u);
}

TEST_F(Morva, InputsSideBySideStandardInputAndResuming) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 5; ++i)
    inputs.push_back(tone("in" + std::to_string(i) + ".wav", 3000 + 500 * i));
  // Four bytes that begin like a WAV file and then stop, so one input fails among five that
  // succeed.
  inputs.push_back(bytes("bad.wav", "RIFF"));
  std::vector<std::string> args = inputs;
  for (const char* a : {"--out-dir", "results", "--pictures", "pictures", "--jobs", "3"})
    args.push_back(a);
  // Counted from the end, the arguments are `3`, `--jobs`, `pictures`, `--pictures`, `results`, so
  // the bare folder names are fifth and third from last and are replaced by full paths here.
  // Another option added to the list above would shift these positions.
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
    // The default design has 29 bands at 16000 Hz, so a stage at full rate holds 29 values per
    // sample. For `in2` with 4000 samples that is 116000 values.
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
  // The modification time is kept to the nanosecond to show later that a skipped file was not
  // written again, not even with the same content.
  struct stat before;
  stat(path("results/in0.mat").c_str(), &before);
  args.push_back("--skip-existing");
  const Finished again = morva(args);
  EXPECT_EQ(again.status, 1);
  // One input succeeds because its results file was deleted, four are skipped, and the bad one is
  // tried and fails again because it has no outputs to be skipped for. The status therefore stays
  // 1.
  EXPECT_NE(again.err.find("morva: 1 succeeded, 1 failed, 4 skipped\n"), std::string::npos)
      << again.err;
  EXPECT_EQ(lines(again.out), 1u) << "standard output holds only results: " << again.out;
  EXPECT_TRUE(contains(again.err, "morva: " + inputs[0] + ": skipped, its outputs are there"));
  EXPECT_TRUE(
      contains(again.err, "morva: " + inputs[4] + ": run again: its results file is not there"));
  struct stat after;
  stat(path("results/in0.mat").c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(exists(path("results/in4.mat")));
}

TEST_F(Morva, ASignalEndsTheRunWithItsStatusAndLeavesNoHalfFile) {
  // Two minutes at 48000 Hz keep the program busy long enough for its temporary file to be seen
  // and the signal to arrive while outputs are still being written.
  const std::string in = sound("long.wav", 48000 * 120, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const auto& [signal, name] :
       {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    const std::vector<std::string> args = {
        kMorva, in, "-o", path("out/x.mat"), "--picture", path("out/x.png")};
    const pid_t pid = start(args);
    // Waiting for a temporary file that already holds data makes the signal land in the middle of
    // writing. A signal sent right after the spawn could arrive before there is anything to clean
    // up, and the test would show nothing.
    EXPECT_NE(wait_for_temporary(path("out")), "") << name;
    kill(pid, signal);
    const Finished r = finish(pid);
    // 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
    EXPECT_EQ(r.status, 128 + signal) << r.out << r.err;
    EXPECT_TRUE(contains(
        r.err, std::string("morva: interrupted by ") + name + "; no output is left unfinished"))
        << r.err;
    // The folder itself may stay, but neither a temporary file nor a finished one may be in it.
    EXPECT_EQ(listing(path("out")), std::vector<std::string>{}) << name;
  }
  // A reader of the results that has gone ends the run as well.
  std::string inputs;
  for (int i = 0; i < 4; ++i) inputs += " " + tone("short" + std::to_string(i) + ".wav");
  // `true` exits without reading, so the program's lines on standard output meet a closed pipe.
  // `pipefail` makes the pipeline's status that of the program and not that of `true`, and 128
  // plus 13 for SIGPIPE is 141. The status is echoed to standard error to keep it beside the
  // message.
  const Finished closed = shell("set -o pipefail; morva --jobs 1" + inputs +
                                " --out-dir closed | true; echo status $? >&2");
  EXPECT_TRUE(contains(closed.err, "morva: interrupted by SIGPIPE")) << closed.err;
  EXPECT_TRUE(contains(closed.err, "status 141")) << closed.err;
  EXPECT_EQ(temporaries(path("closed")), std::vector<std::string>{});
}

TEST_F(Morva, ProgressShowsOnATerminalUnlessQuiet) {
  const std::string in = sound("in.wav", 48000 * 60, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const bool quiet : {false, true}) {
    int terminal;
    // The child gets the new terminal as its standard input, output and error, which `start` with
    // its files could not offer. Both streams thus arrive mixed in one text.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The call has a fixed number of arguments, so the run that is not quiet gets `--jobs=1` in
      // the place of `--quiet`.
      const char* q = quiet ? "--quiet" : "--jobs=1";
      execl(kMorva.c_str(), kMorva.c_str(), in.c_str(), "-o", path("out.mat").c_str(),
            "--frame-rate", "100", q, static_cast<char*>(nullptr));
      // Reached only when `execl` failed. `_exit` ends the forked copy of the test program without
      // running its exit handlers or flushing buffers it shares with the parent.
      _exit(127);
    }
    std::string shown;
    char buffer[4096];
    // Reads until the child has closed the terminal; on Linux the read then fails instead of
    // returning 0, and both end the loop. Reading comes before `waitpid`, because a child whose
    // terminal is full would block and never exit.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, size_t(got));
    close(terminal);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    // Matches a progress text such as `% overall, 0:12 left [`. With `--quiet` neither this nor
    // the tally may appear, and the run must still succeed.
    EXPECT_EQ(std::regex_search(shown, std::regex("% overall, \\d+:\\d\\d left \\[")), !quiet)
        << shown;
    EXPECT_EQ(contains(shown, "morva: 1 succeeded, 0 failed"), !quiet) << shown;
  }
}

// The README's recipe lines that begin with `start`, as written there.
std::vector<std::string> readme_recipes(const std::string& start) {
  std::istringstream readme(slurp(README));
  std::vector<std::string> found;
  // Four leading spaces mark code in Markdown; they are required in front of `start` and removed
  // from the result. Only single lines are collected, so a recipe continued over several lines
  // would come back cut.
  for (std::string line; std::getline(readme, line);)
    if (line.rfind("    " + start, 0) == 0) found.push_back(line.substr(4));
  return found;
}

// The README's Slurm script, as written there.
std::string readme_script() {
  std::istringstream readme(slurp(README));
  std::string script;
  // Copying begins at the indented `#!/bin/bash` and goes on while lines are indented. The first
  // line without the four spaces ends the script, and that includes a blank line with no
  // indentation. If the first line is never found the result is empty, which the caller checks
  // for.
  for (std::string line; std::getline(readme, line);) {
    if (line == "    #!/bin/bash")
      script = "#!/bin/bash\n";
    else if (!script.empty() && line.rfind("    ", 0) == 0)
      script += line.substr(4) + "\n";
    else if (!script.empty())
      break;
  }
  return script;
}

TEST_F(Morva, TheReadmeCorpusRecipesRunAsWrittenAndEqualADirectRun) {
  // A corpus with files at its top and in a folder per speaker, one name in two folders.
  std::string top;
  for (int i = 0; i < 4; ++i) {
    mkdir(path("corpus").c_str(), 0755);
    top += " " + tone("corpus/c" + std::to_string(i) + ".wav", 2000 + 700 * i);
  }
  for (const char* speaker : {"spk1", "spk2"}) {
    mkdir(path(std::string("corpus/") + speaker).c_str(), 0755);
    tone(std::string("corpus/") + speaker + "/utt001.wav", 2500);
  }
  tone("corpus/spk2/utt002.wav", 3000);
  ASSERT_EQ(
      morva({"--quiet", "--frame-rate", "1000", "--out-dir", path("direct"), path("corpus/c0.wav"),
             path("corpus/c1.wav"), path("corpus/c2.wav"), path("corpus/c3.wav")})
          .status,
      0);
  // The second run adds the files in the speakers' folders to the same output folder, mirrored
  // below it by `--relative-to`, because `utt001.wav` exists twice and both would otherwise have
  // one name.
  ASSERT_EQ(morva({"--quiet", "--frame-rate", "1000", "--out-dir", path("direct"), "--relative-to",
                   path("corpus"), path("corpus/spk1/utt001.wav"), path("corpus/spk2/utt001.wav"),
                   path("corpus/spk2/utt002.wav")})
                .status,
            0);
  // Compares a recipe's results with the direct ones variable by variable and then deletes them,
  // so the next recipe starts without a `results` folder and cannot pass on files left by the
  // previous one.
  const auto same_as_direct = [&](const std::vector<std::string>& names, const std::string& how) {
    for (const std::string& name : names)
      // The files differ only in the command lines they record.
      for (const char* stage : {"envelope", "rectified", "adapted", "input_frames"}) {
        const std::vector<double> direct = variable(path("direct/" + name), stage);
        // An unreadable file gives an empty vector on both sides, and these would be equal; this
        // check makes sure that there is something to compare.
        EXPECT_FALSE(direct.empty()) << name;
        EXPECT_EQ(direct, variable(path("results/" + name), stage)) << how << ": " << name;
      }
    std::system(("rm -rf " + path("results")).c_str());
  };
  const std::vector<std::string> flat = {"c0.mat", "c1.mat", "c2.mat", "c3.mat"};

  const std::vector<std::string> parallel = readme_recipes("ls corpus/*.wav | parallel --jobs");
  // Exactly one line of the README may match. If the recipe is reworded there, the test stops here
  // instead of running nothing and passing.
  ASSERT_EQ(parallel.size(), 1u);
  const Finished by_parallel = shell(parallel[0]);
  EXPECT_EQ(by_parallel.status, 0) << parallel[0] << "\n" << by_parallel.err;
  same_as_direct(flat, parallel[0]);

  const std::string script = readme_script();
  ASSERT_NE(script, "");
  std::ofstream(path("corpus.sh")) << script;
  ASSERT_EQ(shell("ls corpus/*.wav > inputs.txt").status, 0);
  // Plays the scheduler's part: the script runs once for each task number from 1 to 4, one for
  // each file listed in `inputs.txt`, with the number handed over in the environment.
  for (int task = 1; task <= 4; ++task) {
    const Finished r = shell("SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash corpus.sh");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  same_as_direct(flat, "the Slurm script");

  const std::vector<std::string> nested = readme_recipes("find corpus -name '*.wav' | morva");
  ASSERT_EQ(nested.size(), 1u);
  const Finished by_list = shell(nested[0]);
  EXPECT_EQ(by_list.status, 0) << nested[0] << "\n" << by_list.err;
  // This recipe walks the whole tree, so one file from the top and the three in the speakers'
  // folders are compared, including the two that share a name.
  same_as_direct({"c0.mat", "spk1/utt001.mat", "spk2/utt001.mat", "spk2/utt002.mat"}, nested[0]);
}

TEST_F(Morva, ListsOfInputsMirroredFoldersAndNewParentFolders) {
  for (const char* folder : {"corpus", "corpus/spk1", "corpus/spk2"})
    mkdir(path(folder).c_str(), 0755);
  const std::string one = tone("corpus/spk1/utt001.wav", 2000);
  const std::string two = tone("corpus/spk2/utt001.wav", 3000);
  const std::string three = tone("corpus/spk2/utt002.wav", 4000);
  // The blank line between the names must be passed over. Taken as an input it would be an empty
  // file name, and its error would break the expectation of silence below.
  bytes("list.txt", one + "\n\n" + two + "\n" + three + "\n");
  for (const bool from_stdin : {false, true}) {
    const std::string list = from_stdin ? "-" : path("list.txt");
    // The base is given with a slash at its end, which must not change the names below the output
    // folders.
    const Finished r = morva({"--files-from", list, "--relative-to", path("corpus/"), "--out-dir",
                              path("res"), "--pictures", path("pics"), "--quiet"},
                             from_stdin ? path("list.txt") : "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "") << "--quiet says nothing but errors";
    for (const auto& [name, frames] :
         {std::pair{"spk1/utt001", 2000}, {"spk2/utt001", 3000}, {"spk2/utt002", 4000}}) {
      EXPECT_EQ(variable(path("res/") + name + ".mat", "adapted").size(), 29u * frames) << name;
      EXPECT_TRUE(exists(path("pics/") + name + ".png")) << name;
    }
    // Cleared so that the second round, with the list on standard input, has to make the files
    // itself.
    std::system(("rm -rf " + path("res") + " " + path("pics")).c_str());
  }
  // -o and --picture make the folders they name.
  const Finished r = morva({one, "-o", path("new/deeper/x.mat"), "--picture", path("other/x.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(path("new/deeper/x.mat")) && exists(path("other/x.png")));
}

TEST_F(Morva, NothingTheUserGaveIsHarmed) {
  const std::string a = tone("a.wav");
  mkdir(path("d").c_str(), 0755);
  mkdir(path("sub").c_str(), 0755);
  // A sound file that is itself a MAT-file: with `--out-dir d` the name of its result is the name
  // of the input, so the input would be overwritten without any option naming it.
  const std::string rec = sound("d/rec.mat", 4000, 16000, SF_FORMAT_MAT5 | SF_FORMAT_PCM_16);
  symlink(a.c_str(), path("link.wav").c_str());
  link(a.c_str(), path("hard.wav").c_str());
  // A node of the test's own with the null device's numbers. If the program did replace it, only
  // this node would be lost and not the system's `/dev/null`. Making device nodes needs root.
  ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  symlink(path("null").c_str(), path("to-null").c_str());
  mkfifo(path("fifo").c_str(), 0644);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("socket").c_str());
  // Binding creates the socket's name in the folder, and that name is what the cases need; nothing
  // ever listens or connects. The descriptor is closed after the checks.
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  mkdir(path("folder.mat").c_str(), 0755);
  const std::string notes = bytes("notes.txt", "my notes\n");
  const std::string photo = bytes("photo.png", "not a png");
  // The contents before any run. They are compared at the end, so damage from any of the cases is
  // noticed even when its message was right.
  std::map<std::string, std::string> before;
  for (const std::string& file : {a, rec, notes, photo}) before[file] = slurp(file);

  const struct {
    std::vector<std::string> args;
    std::string stdin_path, message;
  } cases[] = {
      {{a, "-o", a}, "", a + " is the input " + a + "; an input is never written over"},
      {{a, "-o", dir_ + "/./a.wav"}, "", " is the input " + a},
      {{a, "-o", path("sub/../a.wav")}, "", " is the input " + a},
      {{a, "--picture", a}, "", a + " is the input " + a},
      {{path("link.wav"), "-o", a}, "", a + " is the input " + path("link.wav")},
      {{a, "-o", path("link.wav")}, "", path("link.wav") + " is the input " + a},
      {{path("hard.wav"), "-o", a}, "", a + " is the input " + path("hard.wav")},
      {{rec, "--out-dir", path("d")}, "", path("d/rec.mat") + " is the input " + rec},
      {{"-", "-o", a}, a, a + " is the input standard input"},
      {{a, "-o", path("null")},
       "",
       path("null") + ": is a device; outputs go only to new names or over regular files"},
      {{a, "--picture", path("to-null")}, "", path("to-null") + ": is a symbolic link"},
      {{a, "-o", path("fifo")}, "", path("fifo") + ": is a FIFO"},
      {{a, "-o", path("socket")}, "", path("socket") + ": is a socket"},
      {{a, "-o", path("folder.mat")}, "", path("folder.mat") + ": is a directory"},
      {{path("fifo.wav"), "--out-dir", dir_}, "", path("fifo.mat") + ": is a FIFO"},
      {{a, "-o", notes},
       "",
       notes + ": exists and is not a results file of morva; it is left as it is (remove it, or "
               "give another name)"},
      {{a, "--picture", photo}, "", photo + ": exists and is not a PNG picture"},
  };
  // Must exist before the loop for the case that derives `fifo.mat` from `fifo.wav`. That input is
  // never made, so getting the message about the output shows that output names are examined
  // before a missing input is reported.
  mkfifo(path("fifo.mat").c_str(), 0644);
  for (const auto& c : cases) {
    const Finished r = morva(c.args, c.stdin_path);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("morva: ", 0), 0u) << r.err;
    // A refusal is a single line and nothing else, without a tally, because no input was started.
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  // Contents first, then the kinds of the special names: a device, link or FIFO replaced by a
  // regular file would still be there under its name, and only its kind would give it away.
  for (const auto& [file, content] : before) EXPECT_EQ(slurp(file), content) << file;
  EXPECT_EQ(kind_of(path("null")), mode_t(S_IFCHR));
  EXPECT_EQ(kind_of(path("to-null")), mode_t(S_IFLNK));
  EXPECT_EQ(kind_of(path("fifo")), mode_t(S_IFIFO));
  EXPECT_EQ(kind_of(path("socket")), mode_t(S_IFSOCK));
  EXPECT_EQ(kind_of(path("folder.mat")), mode_t(S_IFDIR));
  EXPECT_EQ(kind_of(path("link.wav")), mode_t(S_IFLNK));
  close(listening);

  // An empty file and a results file of morva are replaced; with --no-clobber nothing is.
  bytes("empty.mat", "");
  EXPECT_EQ(morva({a, "-o", path("empty.mat")}).status, 0);
  EXPECT_FALSE(variable(path("empty.mat"), "adapted").empty());
  const Finished again = morva({a, "-o", path("empty.mat"), "--frame-rate", "100"});
  EXPECT_EQ(again.status, 0) << again.err;
  const timespec made = modified(path("empty.mat"));
  const std::string results = slurp(path("empty.mat"));
  // The same `notes.txt` that is refused with status 2 above is an ordinary skip with status 0
  // under `--no-clobber`: since nothing will be written, it does not matter whose file it is.
  for (const std::string& output : {path("empty.mat"), notes}) {
    const Finished kept = morva({a, "-o", output, "--no-clobber"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(contains(
        kept.err, "morva: " + a + ": skipped, " + output + " is there and --no-clobber keeps it\n"))
        << kept.err;
    EXPECT_TRUE(contains(kept.err, "morva: 0 succeeded, 0 failed, 1 skipped")) << kept.err;
    EXPECT_EQ(kept.out, "");
  }
  EXPECT_TRUE(same_time(modified(path("empty.mat")), made));
  EXPECT_EQ(slurp(path("empty.mat")), results);
  EXPECT_EQ(slurp(notes), before[notes]);

  // Any name the file system takes is an output name: the temporary name is short.
  const std::string longest = path(std::string(251, 'n') + ".mat");
  const Finished named = morva({a, "-o", longest});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(exists(longest));
  EXPECT_EQ(temporaries(dir_), std::vector<std::string>{});
}

TEST_F(Morva, StaleTemporariesOfADeadRunGoAndALiveRunsStay) {
  const std::string long_input =
      sound("long.wav", 48000 * 600, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string out = path("out");
  const auto long_run = [&](const char* name) {
    return start({kMorva, long_input, "-o", out + "/" + name, "--frame-rate", "100"});
  };
  // The order matters. Both runs are started before the first is killed, since a run that starts
  // afterwards would itself clear away the dead one's file. The first file's path is handed to the
  // second wait so that the two cannot be confused.
  const pid_t dead = long_run("dead.mat");
  const std::string stale = wait_for_temporary(out);
  ASSERT_NE(stale, "");
  const pid_t live = long_run("live.mat");
  const std::string writing = wait_for_temporary(out, {stale});
  ASSERT_NE(writing, "");
  kill(dead, SIGKILL);
  EXPECT_EQ(finish(dead).status, 128 + SIGKILL);
  // SIGKILL cannot be caught, so the program has no chance to clean up. The file has to be there
  // now, or its absence later would prove nothing.
  ASSERT_TRUE(exists(stale)) << "kill -9 leaves the temporary file";

  // A third run into the same folder has to tell the two files apart: one whose owner is gone, to
  // be removed and reported, and one that another process is still writing.
  const Finished next = morva({tone("short.wav"), "-o", out + "/short.mat"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(
      contains(next.err, "morva: " + out + ": removed 1 unfinished file of a run that died"))
      << next.err;
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(writing)) << "a live run's temporary file stays";

  kill(live, SIGTERM);
  EXPECT_EQ(finish(live).status, 128 + SIGTERM);
  // The live run ends by a signal it can handle and removes its own file, so the short run's
  // result is all that remains.
  EXPECT_EQ(listing(out), std::vector<std::string>{"short.mat"});
}

TEST_F(Morva, AKillWhileOutputsAreCommittedLeavesOnlyWholeOnesWhichARerunSkips) {
  constexpr int kInputs = 24;
  constexpr sf_count_t kFrames = 8000;
  std::vector<std::string> args = {kMorva,    "--jobs",     "4",       "--out-dir",
                                   path("r"), "--pictures", path("p"), "--quiet"};
  for (int i = 0; i < kInputs; ++i)
    args.push_back(tone("in" + std::to_string(i) + ".wav", kFrames));
  // A PNG ends with the type of its last chunk, `IEND`, and that chunk's fixed checksum, eight
  // bytes in all. A picture cut short lacks them. The length is given to the string explicitly so
  // that it does not depend on the bytes.
  const auto whole_png = [](const std::string& file) {
    const std::string png = slurp(file), end("IEND\xae\x42\x60\x82", 8);
    return png.size() > end.size() && png.compare(png.size() - end.size(), end.size(), end) == 0;
  };
  // Whole outputs under their names; counts the inputs that have both.
  const auto check_outputs = [&](const std::string& when) {
    // A missing output is allowed, but one that is there under its final name has to be complete.
    // An input counts only when both of its outputs exist, which is what a rerun needs to skip it.
    int both = 0;
    for (int i = 0; i < kInputs; ++i) {
      const std::string mat = path("r/in" + std::to_string(i) + ".mat");
      const std::string png = path("p/in" + std::to_string(i) + ".png");
      if (exists(mat)) {
        EXPECT_EQ(variable(mat, "adapted").size(), 29u * kFrames) << when << mat;
      }
      if (exists(png)) {
        EXPECT_TRUE(whole_png(png)) << when << png;
      }
      both += exists(mat) && exists(png);
    }
    return both;
  };
  // Killed as the first results appear, while other jobs run, finish and commit.
  for (const int delay_ms : {0, 30, 80}) {
    const std::string when = "killed " + std::to_string(delay_ms) + " ms after a result: ";
    std::system(("rm -rf " + path("r") + " " + path("p")).c_str());
    const pid_t pid = start(args);
    const std::string picture = path("p/in0.png");
    // Looks every millisecond for the first input's picture, for at most 2000 rounds. The delay
    // added afterwards, 0, 30 or 80 ms, moves the kill to different points in the work of the four
    // jobs.
    for (int tries = 0; tries < 2000 && !exists(picture); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    EXPECT_EQ(finish(pid).status, 128 + SIGKILL);
    const int both = check_outputs(when);

    std::vector<std::string> again = args;
    // `morva` puts the program's path in front itself, so the one in the list is dropped;
    // `--quiet` goes because the tally has to be read.
    again.erase(again.begin());
    again.erase(std::find(again.begin(), again.end(), "--quiet"));
    again.push_back("--skip-existing");
    const Finished rerun = morva(again);
    EXPECT_EQ(rerun.status, 0) << when << rerun.err;
    // If 7 inputs had both outputs, the tally reads 17 succeeded, 0 failed, 7 skipped. An input
    // with just one output runs again, and with nothing to skip the last part is left out.
    const std::string tally = "morva: " + std::to_string(kInputs - both) + " succeeded, 0 failed" +
                              (both > 0 ? ", " + std::to_string(both) + " skipped" : "") + "\n";
    EXPECT_TRUE(contains(rerun.err, tally)) << when << rerun.err;
    EXPECT_EQ(check_outputs(when), kInputs) << when;
    // The rerun writes to the same folders, so it also has to clear away what the killed run left
    // unfinished there.
    EXPECT_EQ(temporaries(dir_), std::vector<std::string>{}) << when;
  }
}

// Its commit fails its input alone: the other input goes on and succeeds.
TEST_F(Morva, AnOutputNameThatBecomesAFifoMeanwhileIsNotReplaced) {
  const std::string in = sound("x.wav", 48000 * 300, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string other = tone("y.wav");
  const pid_t pid =
      start({kMorva, in, other, "--out-dir", path("out"), "--frame-rate", "100", "--jobs", "2"});
  // By the time a temporary file holds data, the check of output names at the start is over. The
  // FIFO made now can be noticed only by a second check, just before the finished file takes its
  // name.
  ASSERT_NE(wait_for_temporary(path("out")), "");
  ASSERT_EQ(mkfifo(path("out/x.mat").c_str(), 0644), 0);
  const Finished r = finish(pid);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "morva: " + in + ": " + path("out/x.mat") +
                                  ": is a FIFO; outputs go only to new names or over regular "
                                  "files\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "morva: 1 succeeded, 1 failed\n")) << r.err;
  EXPECT_TRUE(contains(r.out, other + ": ")) << r.out;
  EXPECT_EQ(kind_of(path("out/x.mat")), mode_t(S_IFIFO));
  // The expected list stands in parentheses because the macro would otherwise take the comma
  // inside the braces for one between its arguments. The FIFO is still listed, and no temporary
  // file is beside it.
  EXPECT_EQ(listing(path("out")), (std::vector<std::string>{"x.mat", "y.mat"}));
}

TEST_F(Morva, SkipExistingSkipsOnlyCompleteResultsOfTheSameInputAndSettings) {
  const std::string in = tone("in.wav");
  const std::string mat = path("r/in.mat"), png = path("r/in.png");
  const std::vector<std::string> args = {in, "-o", mat, "--picture", png, "--skip-existing"};
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> options;
    std::string reason;  // empty: skipped
  } cases[] = {
      {"nothing changed", [] {}, {}, ""},
      {"other settings", [] {}, {"--frame-rate", "100"}, mat + " was made with other settings"},
      {"another calibration",
       [] {},
       {"--full-scale-spl", "90"},
       mat + " was made with other settings"},
      {"the input changed",
       [&] {
         // Leaves the access time alone and sets the modification time far back, without touching
         // the contents. A changed time is thus enough to make the results count as made from
         // another version of the input.
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         utimensat(AT_FDCWD, in.c_str(), times, 0);
       },
       {},
       mat + " was made from another version of the input"},
      {"an empty results file",
       [&] { bytes("r/in.mat", ""); },
       {},
       mat + " is not a results file of morva"},
      {"a results file cut short",
       [&] {
         // Only the last 1000 bytes are missing, so the file still begins like a good results file
         // and has to be recognised as incomplete by more than its beginning.
         const std::string whole = slurp(mat);
         bytes("r/in.mat", whole.substr(0, whole.size() - 1000));
       },
       {},
       mat + " is not complete"},
      {"no picture", [&] { unlink(png.c_str()); }, {}, "its picture is not there"},
      {"a picture cut short",
       [&] {
         const std::string whole = slurp(png);
         bytes("r/in.png", whole.substr(0, whole.size() / 2));
       },
       {},
       png + " is not a complete picture"},
  };
  for (const auto& c : cases) {
    // Makes both outputs anew, without `--skip-existing`, so that each case starts from complete
    // files and the change that follows is the one difference. The changed time of the input stays
    // for the later cases, but by then the outputs have been made from it.
    ASSERT_EQ(morva({in, "-o", mat, "--picture", png}).status, 0);
    c.change();
    std::vector<std::string> line = args;
    line.insert(line.end(), c.options.begin(), c.options.end());
    const Finished r = morva(line);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    // An empty reason means that nothing may run: a notice on standard error and nothing on
    // standard output. Otherwise the reason must end its line, and the one result is printed.
    if (c.reason.empty()) {
      EXPECT_TRUE(contains(r.err, "morva: " + in + ": skipped, its outputs are there")) << r.err;
      EXPECT_EQ(r.out, "") << c.what;
    } else {
      EXPECT_TRUE(contains(r.err, "morva: " + in + ": run again: " + c.reason + "\n"))
          << c.what << "\n"
          << r.err;
      EXPECT_EQ(lines(r.out), 1u) << c.what;
    }
  }
  // Standard input cannot be told apart from another sound: it always runs.
  const Finished piped = morva({"-", "-o", mat, "--skip-existing"}, in);
  EXPECT_TRUE(contains(piped.err, "run again: standard input is always run")) << piped.err;
}

// What a run under a limit of the machine must still give: each input succeeds (a line on
// standard output and a complete results file) or fails with its name, a tally, status 0 or 1,
// every line on standard error this tool's, and no temporary file left.
// Where out is empty, the results files are not looked at.
void expect_sound_run(const Finished& r, const std::vector<std::string>& inputs,
                      const std::string& out, const std::string& what) {
  // A crash would come back as 128 plus a signal and a refused command line as 2, so this limits
  // the outcome to runs that reached their end.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err;
  const std::regex tally("morva: (\\d+) succeeded, (\\d+) failed\n");
  std::smatch counts;
  // Without a tally there is nothing more to check. The assertion leaves this helper only; the
  // calling test goes on with its next line.
  ASSERT_TRUE(std::regex_search(r.err, counts, tally)) << what << "\n" << r.err;
  // Successes and failures have to add up to the number of inputs, so none may be lost without a
  // word, for example with a thread that could not start.
  EXPECT_EQ(std::stoul(counts[1]) + std::stoul(counts[2]), inputs.size()) << what;
  EXPECT_EQ(std::stoul(counts[1]), lines(r.out)) << what;
  EXPECT_EQ(r.status, counts[2] == "0" ? 0 : 1) << what;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);)
    EXPECT_EQ(line.rfind("morva: ", 0), 0u) << what << ": " << line;
  // Each input is found either on standard output or, by name, on standard error. For a success
  // the results file is read back too: `.wav` is cut off to get its name, and the expected size is
  // that of inputs with 2000 samples, the length the caller gives them.
  for (const std::string& input : inputs) {
    const std::string name = input.substr(input.rfind('/') + 1);
    const std::string results = out + "/" + name.substr(0, name.size() - 4) + ".mat";
    if (!contains(r.out, input + ": ")) {
      EXPECT_TRUE(contains(r.err, "morva: " + input + ": ")) << what << ": " << input;
    } else if (!out.empty()) {
      EXPECT_EQ(variable(results, "adapted").size(), 29u * 2000) << what << ": " << results;
    }
  }
}

TEST_F(Morva, UnderLimitsOfTheMachineEveryInputSucceedsOrFailsWithItsName) {
  std::vector<std::string> inputs;
  std::string names;
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(tone("in" + std::to_string(i) + ".wav", 2000));
    names += " " + inputs.back();
  }
  const std::string out = path("o"), pictures = path("p");
  const auto command = [&](const std::string& jobs) {
    return "morva" + names + " --out-dir " + out + " --pictures " + pictures + jobs;
  };
  // Past faults came and went from run to run: each line runs several times. The sanitizers do
  // not run under these limits: AddressSanitizer's shadow memory does not fit a limit of address
  // space, and UndefinedBehaviorSanitizer checks an object's type through a pipe, which it cannot
  // open without descriptors, and then reports a fault that is not there.
#if defined(__SANITIZE_ADDRESS__)
  const std::vector<const char*> limits;
#else
  // `ulimit -v` counts in KiB, so the first limit is 200 MiB of address space. `ulimit -n` caps
  // open descriptors, three of which are already taken by the standard streams. The limits are set
  // in the shell and pass on to the program it starts.
  const std::vector<const char*> limits = {"ulimit -v 204800", "ulimit -v 100000", "ulimit -n 16",
                                           "ulimit -n 10"};
#endif
  for (const char* limit : limits)
    for (const char* jobs : {" --jobs 1", " --jobs 2", " --jobs 4", ""})
      for (int repeat = 0; repeat < 3; ++repeat) {
        const std::string line = std::string(limit) + "; " + command(jobs);
        expect_sound_run(shell(line), inputs, out, line);
        EXPECT_EQ(temporaries(dir_), std::vector<std::string>{}) << line;
        // Removed so that a later run cannot be credited with results files left by an earlier
        // one.
        std::system(("rm -rf " + out + " " + pictures).c_str());
      }
  // Threads that cannot start: a limit of tasks, for a user who runs nothing else. (LeakSanitizer
  // needs a task of its own at the end.)
  chmod(dir_.c_str(), 0755);
  // The program's main thread is one task, so a limit of 3 leaves room for two workers, and a
  // limit of 1 for none.
  std::vector<std::pair<const char*, const char*>> task_limits = {{"3", "2 of 4 workers started"}};
#if !defined(__SANITIZE_ADDRESS__)
  task_limits.push_back({"1", "0 of 4 workers started"});
#endif
  for (const auto& [tasks, said] : task_limits) {
    for (const std::string& folder : {out, pictures}) {
      mkdir(folder.c_str(), 0777);
      // `mkdir` has its mode reduced by the umask, so the permissions are set again: the program
      // runs as another user here and has to be able to write into folders made by this one.
      chmod(folder.c_str(), 0777);
    }
    const std::string line = std::string("ulimit -u ") + tasks +
                             "; exec setpriv --reuid=54321 --regid=54321 --clear-groups " +
                             command(" --jobs 4");
    const Finished r = shell(line);
    expect_sound_run(r, inputs, out, line);
    // Fewer threads than asked for must cost time and not results, even when no worker could be
    // started at all.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("morva: ") + said + "; the others cannot: ")) << r.err;
    std::system(("rm -rf " + out + " " + pictures).c_str());
  }
  // A full disk: a small tmpfs of a private mount namespace.
  mkdir(path("small").c_str(), 0755);
  for (const char* jobs : {" --jobs 1", " --jobs 4", ""}) {
    // The tmpfs is mounted in a mount namespace that ends with the command, so the test needs no
    // unmount, and the disk is gone when the run is judged. That is why `expect_sound_run` gets an
    // empty output folder and reads no results files back.
    const std::string line = "unshare -m sh -c 'mount -t tmpfs -o size=3m tmpfs " + path("small") +
                             " && exec " + kMorva + names + " --out-dir " + path("small/o") +
                             " --pictures " + path("small/p") + jobs + "'";
    const Finished r = shell(line);
    expect_sound_run(r, inputs, "", line);
    EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
  }
  EXPECT_EQ(listing(path("small")), std::vector<std::string>{}) << "the tmpfs is gone";
}

TEST_F(Morva, FontsAreLoadedOnceAndTheirFailureSaidOnce) {
  std::vector<std::string> args = {kMorva, "--pictures", path("p"), "--jobs", "3"};
  for (int i = 0; i < 3; ++i) args.push_back(tone("in" + std::to_string(i) + ".wav", 2000));
  // Uses `start` and `finish` directly because they accept settings for the environment. Pointing
  // Fontconfig to a file that does not exist provokes its complaint, while three jobs draw
  // pictures at the same time.
  const Finished r = finish(start(args, "", {"FONTCONFIG_FILE=/nonexistent"}));
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream err(r.err);
  size_t told = 0;
  for (std::string line; std::getline(err, line);) {
    EXPECT_EQ(line.rfind("morva: ", 0), 0u) << line;
    // Adds 1 for each line that names Fontconfig. Three pictures must give one such line, with the
    // program's own prefix, and the run must succeed all the same.
    told += contains(line, "Fontconfig");
  }
  EXPECT_EQ(told, 1u) << r.err;
}

TEST_F(Morva, TheDefaultJobsAreTheCpusThisProcessMayUse) {
  // `taskset` sets the allowed CPUs and then replaces itself with the program, so the process id
  // returned by `start` is the program's own and its entry under `/proc` shows the right threads.
  std::vector<std::string> args = {"/usr/bin/taskset", "-c",           "0,1", kMorva,   "--out-dir",
                                   path("o"),          "--frame-rate", "100", "--quiet"};
  for (int i = 0; i < 4; ++i)
    args.push_back(sound("in" + std::to_string(i) + ".wav", 48000 * 20, 48000,
                         SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const pid_t pid = start(args);
  size_t most = 0;
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but is
  // not yet reaped still does, so the loop ends by its count of 4000 rounds of 2 ms or by seeing
  // too many threads.
  for (int tries = 0; tries < 4000 && kill(pid, 0) == 0; ++tries) {
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) most = std::max<size_t>(most, std::stoul(line.substr(8)));
    if (most > 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(finish(pid).status, 0);
  // Two CPUs give 1 + 2 * 2 = 5. The highest count seen is used because threads start one after
  // the other and end before the process does.
  EXPECT_EQ(most, 5u) << "the main thread, and a worker and a committer per CPU";
}

// Inputs that arrive as streams: FIFOs and standard input written by a process of the test's.
class MorvaStreams : public Morva {
 protected:
  void SetUp() override {
    Morva::SetUp();
    // When the program ends early, a write into the FIFO has to fail with an error that ends the
    // writer's loop; by default SIGPIPE would kill the whole test program. A child started from
    // here inherits the ignored signal.
    signal(SIGPIPE, SIG_IGN);
    fifo_ = path("fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    // Has to come before the folder is removed and the object destroyed: the thread uses members
    // of the fixture, and destroying a thread that can still be joined ends the program.
    if (writer_.joinable()) writer_.join();
    Morva::TearDown();
  }
  // Writes bytes into the FIFO in pieces of `piece` bytes, pause_ms apart, and then, with
  // hold set, keeps it open until the reader goes.
  void feed(std::string bytes, size_t piece, int pause_ms, bool hold = false) {
    // The bytes are moved into the thread's own copy, so the caller's string may go while the
    // writing continues. One writer at a time: a former one has to be joined before `writer_` is
    // assigned again.
    writer_ = std::thread([this, bytes = std::move(bytes), piece, pause_ms, hold] {
      // Waits until the program opens the FIFO for reading, which is why this happens in a thread
      // and `feed` can be called before the program starts.
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      for (size_t at = 0; fd >= 0 && at < bytes.size(); at += piece) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const size_t n = std::min(piece, bytes.size() - at);
        // A write that fails or is cut short because the reader has gone ends the feeding. The
        // count below therefore holds bytes the pipe accepted, including any the reader never
        // fetched.
        if (write(fd, bytes.data() + at, n) != ssize_t(n)) break;
        written_ += n;
      }
      // Keeping the descriptor open without sending anything lets the reader wait, since it sees
      // the end of the stream only when the last writer closes. The test ends this wait by setting
      // `reader_gone_`.
      while (hold && write(fd, "", 0) == 0 && !reader_gone_)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) close(fd);
    });
  }
  std::string fifo_;
  std::thread writer_;
  // Atomic because the writer thread adds to it; likewise the flag below is set by the test and
  // read by that thread.
  std::atomic<size_t> written_{0};
  std::atomic<bool> reader_gone_{false};
};

TEST_F(MorvaStreams, AreProcessedAsTheyArriveWithTheBitsOfTheFile) {
  // 24000 frames make a file of 48044 bytes, sent in 13 pieces with 12 pauses. The pieces do not
  // match any division of the samples into blocks, so sums and filter states have to carry over
  // correctly between reads.
  const std::string in = tone("in.wav", 24000);
  ASSERT_EQ(morva({in, "-o", path("file.mat")}).status, 0);
  // A slow producer into a FIFO: the WAV in pieces of 4000 bytes, 20 ms apart.
  feed(slurp(in), 4000, 20);
  const Finished slow = morva({fifo_, "-o", path("fifo.mat")});
  // The FIFO is used again by the next writer, and assigning a new thread to one not yet joined
  // would end the program.
  writer_.join();
  EXPECT_EQ(slow.status, 0) << slow.err;
  // sox writing a WAV to a pipe that is standard input.
  writer_ = std::thread(
      [&] { EXPECT_EQ(std::system(("sox " + in + " -t wav - > " + fifo_).c_str()), 0); });
  const Finished piped = morva({"-", "-o", path("piped.mat")}, fifo_);
  writer_.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The same samples as raw 16-bit ones, their layout given.
  bytes("in.raw", slurp(in).substr(44));
  // The samples without their 44-byte header, so rate, channels and encoding have to come from the
  // option. The same samples must give the same results.
  const Finished raw = morva({path("in.raw"), "--raw", "16000,1,s16le", "-o", path("raw.mat")});
  EXPECT_EQ(raw.status, 0) << raw.err;
  // Each layout is wrong in one way: an unknown encoding, no channels, a missing encoding, a
  // negative rate, and an encoding with a letter too many.
  for (const char* layout : {"16000,1,pcm", "16000,0,s16le", "16000,1", "-5,1,s8", "16000,1,s8x"}) {
    const Finished bad = morva({path("in.raw"), "--raw", layout, "-o", path("bad.mat")});
    EXPECT_EQ(bad.status, 2) << layout;
    EXPECT_NE(bad.err.find("--raw: takes RATE,CHANNELS,ENCODING, ENCODING one of s8, u8, s16le"),
              std::string::npos)
        << layout << ": " << bad.err;
  }
  for (const char* result : {"fifo.mat", "piped.mat", "raw.mat"})
    for (const char* stage : {"envelope", "rectified", "adapted"}) {
      const std::vector<double> expected = variable(path("file.mat"), stage);
      // Makes sure that the reference holds 29 bands of 24000 samples before anything is compared
      // with it, as two empty variables would be equal too.
      ASSERT_EQ(expected.size(), 29u * 24000);
      EXPECT_EQ(variable(path(result), stage), expected) << result << " " << stage;
    }
}

TEST_F(MorvaStreams, ThatAreNoSoundAreRefusedAfterTheirFirstBytes) {
  for (const char source : {'z', 'r'}) {
    std::string noise(size_t{64} << 20, '\0');  // more than a stream's header may take
    if (source == 'r')
      for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    // Both sources are tried in one test on the same fixture, so the count of the first has to be
    // cleared before the next writer starts.
    written_ = 0;
    feed(noise, 1 << 16, 0);
    const Finished r = morva({fifo_, "-o", path("out.mat")});
    writer_.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("morva: " + fifo_ + ": not a sound libsndfile reads"), std::string::npos)
        << r.err;
    // Of the 64 MiB on offer no more than 1 MiB may have been taken, which is 16 pieces of 65536
    // bytes. The pipe's own buffer is included in that, so the program itself has read less than
    // the count says.
    EXPECT_LE(written_, size_t{1} << 20) << source;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"fifo"});
  }
}

TEST_F(MorvaStreams, AnInterruptedStreamEndsWithinASecondAndLeavesNothing) {
  const std::string in = slurp(tone("in.wav", 16000 * 60));
  for (const bool writer : {true, false}) {
    // A header and a second of samples, then a writer that stays silent; or no writer at all.
    reader_gone_ = false;
    // The header and 32000 bytes, or one second of the 60 the header promises, go out in one
    // piece. The writer then holds the FIFO open, so the program has good reason to wait for more.
    if (writer) feed(in.substr(0, 44 + 32000), 1 << 16, 0, true);
    std::chrono::steady_clock::time_point signalled;
    const Finished r = run({kMorva, fifo_, "-o", path("out.mat"), "--picture", path("out.png")}, "",
                           [&](pid_t pid) {
                             // Half a second lets the program reach the point where it waits: for
                             // more samples with a writer, or for the FIFO to open without one.
                             std::this_thread::sleep_for(std::chrono::milliseconds(500));
                             signalled = std::chrono::steady_clock::now();
                             kill(pid, SIGINT);
                           });
    // The clock is read after `run` has returned, so the second covers the program's whole way out
    // and the reading of its messages.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1)) << writer;
    // Set only after the program has ended. Earlier, the writer would close the FIFO, and the
    // program would see the end of the stream and not a silent one.
    reader_gone_ = true;
    if (writer_.joinable()) writer_.join();
    EXPECT_EQ(r.status, 130) << writer << r.err;
    EXPECT_NE(r.err.find("morva: interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"fifo", "in.wav"}));
  }
}

// A PNG's height in pixels, from its header.
uint32_t png_height(const std::string& file) {
  const std::string png = slurp(file);
  if (png.size() < 24) return 0;
  uint32_t height = 0;
  // A PNG has 8 bytes of signature, then 4 of length, 4 of type and 4 of width, so the height
  // starts at byte 20, highest byte first. Bytes 00 00 03 84 give 900. The cast keeps bytes above
  // 127 from turning negative. A file too short for a header gives 0.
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
        // The channels are the last dimension and the first runs fastest, so each channel's values
        // lie together: channel 1 fills the first half of the variable and channel 2 the second.
        const auto first = pages.begin() + (channel[0] == '1' ? 0 : long(page.size()));
        EXPECT_TRUE(std::equal(page.begin(), page.end(), first)) << stage << " " << channel;
      }
    }
  }
  // A picture with a set of panels per channel.
  ASSERT_EQ(morva({in, "--picture", path("one.png")}).status, 0);
  ASSERT_EQ(morva({in, "--picture", path("each.png"), "--channels", "each"}).status, 0);
  // The factor is a little below 2 to leave room for parts of the picture that are not repeated
  // for each channel.
  EXPECT_GT(png_height(path("each.png")), 1.9 * png_height(path("one.png")));
}

// One input with more jobs than inputs runs its chain over groups of bands in threads: the results
// and the picture hold the bits of one job, over several blocks, for every output, stage and
// channel.
TEST_F(Morva, OneInputInThreadsGivesTheBitsOfOneJob) {
  const std::string in = sound("long.wav", 70000, 16000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--frame-rate", "100"},
        {},
        {"--channels", "each", "--frame-rate", "300"},
        {"--channels", "each", "--stages", "rectified,adapted"},
        {"--stages", "adapted,modulation", "--frame-rate", "200"},
        {"--channels", "each", "--stages", "modulation,modulation_bank", "--frame-rate", "50"}}) {
    // Holds the outputs of the run with one job, with which the runs of 2 and 16 jobs are
    // compared. The bytes are stored and not the numbers, because frame means can be NaN, which is
    // not equal to itself.
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "2", "16"}) {
      std::vector<std::string> args = {in,       "-o", path("r.mat"), "--picture", path("p.png"),
                                       "--jobs", jobs};
      args.insert(args.end(), extra.begin(), extra.end());
      const Finished r = morva(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::map<std::string, std::string> got = {{"picture", slurp(path("p.png"))}};
      for (const char* stage :
           {"envelope", "rectified", "adapted", "modulation", "modulation_bank"}) {
        const std::vector<double> v = variable(path("r.mat"), stage);
        got[stage].assign(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
      }
      // True in the first round alone, since the map always has an entry for the picture
      // afterwards. A stage that was not asked for is stored as an empty string in each round.
      if (first.empty()) {
        first = got;
        // Each set of options writes the adapted stage, the modulation bank or both, so this shows
        // that the comparison has real values to work on.
        EXPECT_FALSE(first["adapted"].empty() && first["modulation_bank"].empty());
      }
      EXPECT_TRUE(got == first) << "--jobs " << jobs << " " << ::testing::PrintToString(extra);
    }
  }
}

// A segment gives the bits of a file holding only its samples, and the results record it.
TEST_F(Morva, ASegmentEqualsAFileOfItsSamples) {
  const auto value = [](sf_count_t n, int) { return 0.3 * std::sin(0.031 * double(n * n % 9973)); };
  const std::string in = sound("in.wav", 20000, 16000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, value);
  // `first` and `count` are the samples the times stand for at 16000 Hz: 0.25 s is sample 4000 and
  // 0.5 s are 8000 samples. From 1.2 s, sample 19200, only 800 of the file's 20000 are left, so
  // the 60 s asked for are cut to that.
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
    // Computes the segment's samples from the same function, shifted by its first sample, and
    // stores them as doubles, so that the two inputs agree to the bit.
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
  // 20000 samples at 16000 Hz last 1.25 s. A start at exactly 1.25 s is refused as well, since no
  // sample follows it, and a duration of 0.00001 s covers 0.16 of a sample.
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
  // The same file without the picture succeeds, which shows that the limit of 16 belongs to the
  // picture and not to the results file.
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
    // The shell takes the argument after the script as `$0`, the folder to mount on, and the rest
    // as `"$@"`, the command, so that no path has to be quoted inside the script. `exec` makes the
    // status that of the program.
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
    // The message has to carry the name the user gave. The two checks below make sure that neither
    // the HDF5 library's own words nor the name of a temporary file reach the user.
    EXPECT_NE(r.err.find(": " + c.output + ": cannot write: No space left on device\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("HDF5"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
    // In the third case the results file lies on a disk with room enough, yet it must not be there
    // either: an input whose picture fails leaves none of its outputs.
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
  // Each script prints the shape and then the bytes in MATLAB's order. `h5py` shows the dimensions
  // reversed, so there the shape is turned round and the array read in C order, which walks the
  // same values in the same sequence as Fortran order does for version 5.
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
    // 1600 samples at 16000 Hz are 0.1 s, which gives 10 frames at 100 per second, for 29 bands
    // and 2 channels.
    ASSERT_EQ(values.size(), 29u * 10 * 2);
    std::string hex;
    // Two digits per byte, the upper half first, as Python's `hex()` prints them: the byte 63
    // becomes `3f`.
    for (const unsigned char byte :
         std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)))
      hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    const Finished r = run({"/usr/bin/python3", "-c", c.read, mat});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "29 10 2\n" + hex + "\n") << c.format;
  }
}

// The same doubles, NaN where the other has NaN.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // Compares bytes and not values: a NaN matches a NaN with the same bits, which `==` would deny,
  // and 0 does not match -0, which `==` would accept.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The modulation stage's forms at full rate are the library's bits on the chain's adapted stage,
// in either format; frame means of a filter a band lacks stay NaN.
TEST_F(Morva, TheModulationStagesAreTheLibrarysBits) {
  const int fs = 16000;
  const sf_count_t frames = 5000;
  const auto value = [](sf_count_t n, int) {
    return 0.3 * (1 + std::sin(0.004 * double(n))) * std::sin(0.2 * double(n));
  };
  const std::string in = sound("in.wav", frames, fs, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, value);
  std::vector<double> signal(frames);
  for (sf_count_t n = 0; n < frames; ++n) signal[size_t(n)] = value(n, 0);
  // These settings have to be those the program uses when no option is given, since it is run
  // below without any. If its defaults change, this design and the ones like it in the later tests
  // have to follow.
  model::Chain chain(model::Design{fs, 100, 1000, model::default_f_high(fs), 1, 4, 1});
  const size_t bands = chain.bands();
  std::vector<double> envelope(bands * frames), rectified(envelope), adapted(envelope),
      lowpassed(envelope);
  chain.process(signal.data(), frames, envelope.data(), rectified.data(), adapted.data());
  model::ModulationLowpass(fs, bands).process(adapted.data(), lowpassed.data(), frames);
  model::ModulationFilterbank bank(fs, chain.analyzer().center_frequencies_hz());
  const size_t filters = bank.filters();
  // One value for each band, filter and sample. Bands run fastest, then filters, then time, the
  // same order in which the results file holds them, so the two can be compared without
  // rearranging.
  std::vector<double> filtered(bands * filters * frames);
  bank.process(adapted.data(), filtered.data(), frames);

  for (const char* format : {"v5", "v7.3"}) {
    const Finished r = morva(
        {in, "-o", path("m.mat"), "--stages", "modulation,modulation_bank", "--format", format});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(variable(path("m.mat"), "adapted").empty());
    EXPECT_TRUE(same_bits(variable(path("m.mat"), "modulation"), lowpassed)) << format;
    EXPECT_TRUE(same_bits(variable(path("m.mat"), "modulation_bank"), filtered)) << format;
    std::vector<double> centres, counts;
    for (const model::ModulationFilter& m : bank.design()) centres.push_back(m.frequency_hz);
    for (size_t n : bank.filters_per_band()) counts.push_back(double(n));
    EXPECT_EQ(variable(path("m.mat"), "modulation_frequencies_hz"), centres);
    EXPECT_EQ(variable(path("m.mat"), "modulation_filters_per_band"), counts);
  }
  // A precondition of the last check: if the lowest band had all filters, no NaN would be expected
  // for it and that half of the comparison would not be tested.
  ASSERT_LT(bank.filters_per_band()[0], filters);  // the lowest band lacks some filters
  ASSERT_EQ(morva({in, "-o", path("f.mat"), "--stages", "modulation_bank", "--frame-rate", "100",
                   "--picture", path("f.png")})
                .status,
            0);
  const std::vector<double> means = variable(path("f.mat"), "modulation_bank");
  // A frame spans 160 samples, so 5000 samples make 31 whole frames and a last one of 40 samples:
  // 32 in all.
  ASSERT_EQ(means.size(), bands * filters * 32);
  // For frame `j`, filter `m` and band `k` the value lies at `(j * filters + m) * bands + k`. It
  // must be NaN exactly when the band has no filter `m`, so a NaN in a filter that exists fails as
  // well as a number in one that does not.
  for (size_t j = 0; j < 32; ++j)
    for (size_t m = 0; m < filters; ++m)
      for (size_t k = 0; k < bands; ++k)
        EXPECT_EQ(std::isnan(means[(j * filters + m) * bands + k]), m >= bank.filters_per_band()[k])
            << k << " " << m << " " << j;
  const Finished bad = morva({in, "-o", path("b.mat"), "--stages", "adapted,modulations"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(contains(bad.err, "not 'modulations'")) << bad.err;
}

}  // namespace

namespace {

// --design prints the measures each results file holds, at the input's rate or at the rate given.
TEST_F(Morva, TheDesignTableShowsTheMeasuresTheResultsHold) {
  const std::string in = tone("in.wav", 3000);
  ASSERT_EQ(morva({in, "-o", path("in.mat")}).status, 0);
  const model::Analyzer analyzer(
      model::Design{16000, 100, 1000, model::default_f_high(16000), 1, 4, 1});
  const std::vector<model::BandMeasures> expected = model::band_measures(analyzer, 16000);
  // Pairs the name of a variable in the results file with a pointer to the matching member, so one
  // loop can compare each measure across the bands.
  const struct {
    const char* name;
    double model::BandMeasures::*measure;
  } measures[] = {{"bandwidth_3db_hz", &model::BandMeasures::bandwidth_3db_hz},
                  {"erb_hz", &model::BandMeasures::erb_hz},
                  {"group_delay_s", &model::BandMeasures::group_delay_s},
                  {"envelope_peak_s", &model::BandMeasures::envelope_peak_s}};
  for (const auto& m : measures) {
    std::vector<double> row;
    for (const model::BandMeasures& b : expected) row.push_back(b.*m.measure);
    EXPECT_EQ(variable(path("in.mat"), m.name), row) << m.name;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--design", in}, {"--design-rate", "16000"}}) {
    const Finished r = morva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream table(r.out);
    std::string heading, columns;
    std::getline(table, heading);
    std::getline(table, columns);
    EXPECT_TRUE(contains(heading, "29 bands at 16000 Hz")) << heading;
    EXPECT_EQ(columns, "band centre_hz bandwidth_3db_hz erb_hz group_delay_ms envelope_peak_ms");
    size_t band = 0;
    // Reads rows of six numbers until the text ends or something that is not a number comes.
    // Either way the loop just stops, so the row count after it is what catches a table that is
    // too short.
    for (double k, centre, b3, erb, delay_ms, peak_ms;
         table >> k >> centre >> b3 >> erb >> delay_ms >> peak_ms; ++band) {
      ASSERT_LT(band, expected.size());
      const model::BandMeasures& e = expected[band];
      EXPECT_EQ(k, double(band + 1));
      // The table is rounded, so the tolerances are half a unit of the third decimal for
      // frequencies and of the fourth for times. The library gives times in seconds and the table
      // in milliseconds, hence the factor of 1000.
      EXPECT_NEAR(centre, e.center_hz, 5e-4);
      EXPECT_NEAR(b3, e.bandwidth_3db_hz, 5e-4);
      EXPECT_NEAR(erb, e.erb_hz, 5e-4);
      EXPECT_NEAR(delay_ms, e.group_delay_s * 1e3, 5e-5);
      EXPECT_NEAR(peak_ms, e.envelope_peak_s * 1e3, 5e-5);
    }
    EXPECT_EQ(band, expected.size());
  }
  // Printing the table must not write anything: the folder holds the input and the results file
  // made at the start.
  EXPECT_TRUE(listing(dir_) == (std::vector<std::string>{"in.mat", "in.wav"}));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } refused[] = {
      {{"--design"}, 2, "--design needs an input, or a sampling rate with --design-rate HZ"},
      {{"--design-rate", "16000", in}, 2, "--design-rate prints the design without an input"},
      {{"--design", in, "-o", path("x.mat")}, 2, "writes nothing; leave out the outputs"},
      {{"--design-rate", "1000"}, 1, "needs a sampling rate of at least"},
      {{"--design", path("none.wav"), in}, 1, "none.wav"},
  };
  for (const auto& c : refused) {
    const Finished r = morva(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

}  // namespace

namespace {

std::string format_delay(double delay) {
  char text[32];
  // 17 significant digits are enough to give back any double exactly, so the program reads the
  // very delay the library is given below; 0.004 becomes `0.0040000000000000001`.
  std::snprintf(text, sizeof text, "%.17g", delay);
  return text;
}

// A sound file's samples as doubles, frame by frame, and its rate and channels.
struct Samples {
  std::vector<double> values;
  int rate = 0, channels = 0, format = 0;
};
// Returns a structure with no values and zeros elsewhere when the file cannot be opened, so a
// missing output fails the callers' checks of rate and size. The samples of the channels
// alternate, frame by frame.
Samples read_sound(const std::string& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  Samples s;
  if (f == nullptr) return s;
  s.rate = info.samplerate, s.channels = info.channels, s.format = info.format;
  s.values.resize(size_t(info.frames * info.channels));
  // Turns off the scaling of integer samples to the range from -1 to 1. Files that hold doubles
  // come back as they were written, which the comparison to the bit relies on.
  sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  sf_readf_double(f, s.values.data(), info.frames);
  sf_close(f);
  return s;
}

// The resynthesis is the library's synthesizer on the library's analysis of the input, channel
// by channel, at each delay; it is an output under every rule of the others.
TEST_F(Morva, TheResynthesisIsTheLibrarysSynthesisOfTheInput) {
  const int fs = 16000;
  const sf_count_t frames = 7000;
  const auto value = [](sf_count_t n, int c) {
    return 0.2 * std::sin(0.07 * double(n) * (c + 1)) + 0.1 * std::sin(0.9 * double(n));
  };
  const std::string in = sound("in.wav", frames, fs, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, value);
  for (const double delay : {0.004, 0.0}) {
    const Finished r = morva({in, "--channels", "each", "--resynthesis", path("r.wav"),
                              "--resynthesis-delay", format_delay(delay)});
    ASSERT_EQ(r.status, 0) << r.err;
    const Samples out = read_sound(path("r.wav"));
    EXPECT_EQ(out.rate, fs);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.values.size(), size_t(2 * frames));
    for (int c = 0; c < 2; ++c) {
      // A new analyzer and synthesizer for each channel, so that no filter state from the first
      // channel can reach the second, in keeping with `--channels each`.
      model::Analyzer analyzer(model::Design{fs, 100, 1000, model::default_f_high(fs), 1, 4, 1});
      model::Synthesizer synthesizer(analyzer, delay);
      std::vector<double> signal(frames), re(frames * analyzer.bands()), im(re), expected(frames);
      for (sf_count_t n = 0; n < frames; ++n) signal[size_t(n)] = value(n, c);
      analyzer.process(signal.data(), frames, re.data(), im.data());
      synthesizer.process(re.data(), im.data(), frames, expected.data());
      std::vector<double> channel;
      // Picks one channel out of the alternating samples: with two channels, sample `n` of channel
      // `c` lies at `n * 2 + c`.
      for (sf_count_t n = 0; n < frames; ++n) channel.push_back(out.values[size_t(n * 2 + c)]);
      EXPECT_TRUE(same_bits(channel, expected)) << "channel " << c << ", delay " << delay;
    }
  }
  // One per input under a folder, as --out-dir names them; both outputs beside each other.
  const std::string second = tone("second.wav");
  // Both kinds of output go to one folder, where the names differ only in their endings. This must
  // not count as two outputs with the same name.
  const Finished both = morva({in, second, "--resyntheses", path("re"), "--out-dir", path("re")});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(listing(path("re")),
            (std::vector<std::string>{"in.mat", "in.wav", "second.mat", "second.wav"}));
  EXPECT_EQ(read_sound(path("re/second.wav")).values.size(), 16000u);

  bytes("notes.txt", "keep me");
  // Each row is a rule for outputs tried on the resynthesis: not over an input, not over a file of
  // another kind, one name for one input, one of the two options, and not the name of the results
  // file. A delay of 2 is refused too.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{in, "--resynthesis", in}, "is the input"},
      {{in, "--resynthesis", path("notes.txt")}, "exists and is not a WAV file"},
      {{in, second, "--resynthesis", path("x.wav")}, "for several, use --resyntheses"},
      {{in, "--resynthesis", path("x.wav"), "--resyntheses", path("d")}, "not both"},
      {{in, "--resynthesis", path("x.wav"), "-o", path("x.wav")},
       "would write both its results and its resynthesis to"},
      {{in, "--resynthesis", path("x.wav"), "--resynthesis-delay", "2"}, "--resynthesis-delay"},
  };
  for (const auto& c : refused) {
    const Finished r = morva(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  EXPECT_EQ(slurp(path("notes.txt")), "keep me");
  EXPECT_FALSE(exists(path("x.wav")));
}

}  // namespace
