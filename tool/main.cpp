// morva [options] INPUT...: the auditory model over sound files, into MAT-files and pictures.
// Inputs run side by side (--jobs); one that fails is reported with its reason and the others go
// on. The exit status is 0 when every input succeeded or was skipped, 1 when any failed, 2 for a
// command line that cannot run, and 130 when interrupted.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "format.h"
#include "options.h"
#include "run.h"
#include "sound.h"

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested.store(true); }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and those above it that are missing.
void make_folder(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      throw UsageError(prefix + ": cannot create: " + std::strerror(errno));
    if (slash == std::string::npos) break;
  }
  if (!is_directory(path)) throw UsageError(path + ": is not a directory");
}

// Whether a file can be written at path: a temporary file is made there and removed again.
void check_writable(const std::string& path) {
  if (is_directory(path)) throw UsageError(path + ": is a directory");
  try {
    TemporaryFile probe(path);
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
}

std::vector<Job> plan_jobs(const Options& o) {
  for (const std::string& folder : {o.out_dir, o.pictures})
    if (!folder.empty()) make_folder(folder);
  std::vector<Job> jobs;
  std::map<std::string, std::string> taken;  // output path -> the input that writes it
  auto claim = [&](const std::string& path, const std::string& input) {
    const auto [at, fresh] = taken.emplace(path, input);
    if (!fresh) throw UsageError(at->second + " and " + input + " would both write " + path);
  };
  std::vector<std::pair<std::string, bool>> inputs;
  for (const std::string& input : o.inputs) inputs.push_back({input, false});
  if (o.test_signal) inputs.push_back({"test-signal", true});
  for (const auto& [input, test_signal] : inputs) {
    Job job{input, test_signal, o.results, o.picture};
    const std::string stem = output_stem(input, test_signal);
    if (!o.out_dir.empty()) job.results = o.out_dir + "/" + stem + ".mat";
    if (!o.pictures.empty()) job.picture = o.pictures + "/" + stem + ".png";
    for (const std::string* path : {&job.results, &job.picture})
      if (!path->empty()) claim(*path, input);
    jobs.push_back(job);
  }
  // One probe per folder is enough, but every named file must not be a folder.
  std::map<std::string, bool> probed;
  for (const Job& job : jobs)
    for (const std::string& path : {job.results, job.picture}) {
      if (path.empty()) continue;
      if (is_directory(path)) throw UsageError(path + ": is a directory");
      const size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
      if (probed.emplace(folder, true).second) check_writable(path);
    }
  return jobs;
}

std::string percent(double fraction) { return std::to_string(int(fraction * 100)) + "%"; }

// Messages from the workers, printed by the main thread between redraws of the progress line.
struct Report {
  bool failed;
  std::string text;
};

class Board {
 public:
  explicit Board(const std::vector<Job>& jobs)
      : jobs_(jobs), progress_(jobs.size()), state_(jobs.size()) {}
  Progress* start(size_t i) {
    state_[i].store(kRunning);
    return &progress_[i];
  }
  void post(size_t i, Report report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(report));
      state_[i].store(kFinished);
    }
    changed_.notify_one();
  }
  // Waits up to `wait` for reports; returns those that came.
  std::deque<Report> take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !reports_.empty(); });
    std::deque<Report> out;
    out.swap(reports_);
    return out;
  }
  std::string status(size_t finished) const {
    double overall = 0;
    std::string running;
    size_t active = 0;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const uint64_t total = progress_[i].total.load();
      const double p =
          total == 0 ? 0 : double(std::min(progress_[i].done.load(), total)) / double(total);
      if (state_[i].load() == kFinished) {
        overall += 1;
      } else if (state_[i].load() == kRunning) {
        overall += p;
        ++active;
        if (active <= 3)
          running += std::string(active > 1 ? ", " : "") + name(i) + " " + percent(p);
      }
    }
    if (active > 3) running += ", ...";
    return "morva: " + std::to_string(finished) + " of " + std::to_string(jobs_.size()) +
           " done, " + percent(overall / double(jobs_.size())) + " overall" +
           (active > 0 ? " [" + running + "]" : "");
  }
  std::string name(size_t i) const { return jobs_[i].given_name(); }

 private:
  const std::vector<Job>& jobs_;
  enum State { kWaiting, kRunning, kFinished };
  std::vector<Progress> progress_;
  std::vector<std::atomic<State>> state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Report> reports_;
};

std::string summary(const std::string& name, const Job& job, const Outcome& o) {
  std::string text =
      format("%s: %zu bands, %llu samples at %.0f Hz (%.3f s) in %.3f s, realtime factor %.4f",
             name.c_str(), o.bands, static_cast<unsigned long long>(o.samples), o.fsample,
             o.seconds, o.processing, o.processing / o.seconds);
  std::string outputs;
  for (const std::string& path : {job.results, job.picture})
    if (!path.empty()) outputs += (outputs.empty() ? " -> " : ", ") + path;
  return text + outputs;
}

int terminal_width() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<Job> jobs;
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::printf("morva %s\n", MORVA_VERSION);
      return 0;
    }
    jobs = plan_jobs(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "morva: %s (morva --help lists the options)\n", e.what());
    return 2;
  }

  struct sigaction on_stop {};
  on_stop.sa_handler = request_stop;
  on_stop.sa_flags = SA_RESETHAND;  // a second signal ends the run at once
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  size_t skipped = 0;
  std::vector<size_t> to_run;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const bool done = (job.results.empty() || exists(job.results)) &&
                      (job.picture.empty() || exists(job.picture));
    if (options.skip_existing && done) {
      ++skipped;
      std::printf("%s: skipped, its outputs are there\n", job.given_name().c_str());
    } else {
      to_run.push_back(i);
    }
  }

  Board board(jobs);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t n; (n = next.fetch_add(1)) < to_run.size();) {
      const size_t i = to_run[n];
      if (stop_requested.load()) {
        board.post(i, {true, ""});
        continue;
      }
      try {
        const Outcome outcome = run_job(jobs[i], options.settings, board.start(i), stop_requested);
        board.post(i, {false, summary(board.name(i), jobs[i], outcome)});
      } catch (const Interrupted&) {
        board.post(i, {true, ""});
      } catch (const std::exception& e) {
        board.post(i, {true, e.what()});
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min<size_t>(options.jobs != 0 ? options.jobs : cores, to_run.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);

  const bool show = !options.quiet && isatty(STDERR_FILENO);
  size_t finished = 0, failed = 0;
  bool line_shown = false;
  for (bool first = true; finished < to_run.size(); first = false) {
    std::deque<Report> reports = board.take(std::chrono::milliseconds(first ? 0 : 200));
    if (line_shown) std::fputs("\r\033[K", stderr);
    line_shown = false;
    for (const Report& r : reports) {
      ++finished;
      if (!r.failed) {
        std::printf("%s\n", r.text.c_str());
      } else {
        ++failed;
        if (!r.text.empty()) std::fprintf(stderr, "morva: %s\n", r.text.c_str());
      }
    }
    std::fflush(stdout);
    if (show && finished < to_run.size()) {
      std::string line = board.status(finished);
      const size_t width = size_t(terminal_width()) - 1;
      if (line.size() > width) line.resize(width);
      std::fputs(line.c_str(), stderr);
      line_shown = true;
    }
  }
  for (std::thread& t : threads) t.join();
  // The font caches of the pictures, released for leak checkers.
  cairo_debug_reset_static_data();
  FcFini();

  if (stop_requested.load()) {
    std::fprintf(stderr, "morva: interrupted; no results file is left unfinished\n");
    return 130;
  }
  const size_t succeeded = to_run.size() - failed;
  std::fflush(stdout);
  std::fprintf(stderr, "morva: %zu succeeded, %zu failed%s\n", succeeded, failed,
               skipped > 0 ? (", " + std::to_string(skipped) + " skipped").c_str() : "");
  return failed > 0 ? 1 : 0;
}
