// morva [options] INPUT...: the auditory model over sound files, into MAT-files and pictures.
// Inputs run side by side (--jobs); one that fails is reported with its reason and the others go
// on. The exit status is 0 when every input succeeded or was skipped, 1 when any failed, 2 for a
// command line that cannot run, and 128 + the signal when SIGINT, SIGTERM, SIGHUP or a closed
// standard output (SIGPIPE) stopped the run.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "design.h"
#include "format.h"
#include "options.h"
#include "plan.h"
#include "results.h"
#include "run.h"
#include "sound.h"

namespace {

// The address space one job with the default settings adds, with room to spare: measured, 10 to
// 20 MB (a minute at 48 kHz, every sample or frame means and a picture), whatever the length.
constexpr uint64_t kJobRoom = uint64_t{32} << 20;
constexpr size_t kLimitedStack = size_t{2} << 20;  // a worker's stack under a memory limit

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};

void request_stop(int signal) {
  stop_signal.store(signal);
  stop_requested.store(true);
}

// The CPUs this process may run on (its affinity mask, as taskset, Slurm and cgroups set it).
unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Under a limit of address space, glibc's arena per thread (64 MB reserved each) and the threads'
// stacks (as large as the stack limit, 8 MB by default) would use it up before the jobs do.
// Whether there is such a limit.
bool fit_address_space_limit() {
  rlimit limit;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      mallopt(M_ARENA_MAX, 1);
      pthread_attr_t attributes;
      size_t stack = 0;
      if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        if (stack > kLimitedStack) {
          pthread_attr_setstacksize(&attributes, kLimitedStack);
          pthread_setattr_default_np(&attributes);
        }
        pthread_attr_destroy(&attributes);
      }
      return true;
    }
  return false;
}

// Fontconfig loads its configuration here, once and while descriptors are free, rather than in
// the first picture; what it says on standard error is said once, as this tool's.
void load_fonts() {
  std::FILE* said = std::tmpfile();
  const int saved = said != nullptr ? dup(STDERR_FILENO) : -1;
  if (saved >= 0) dup2(fileno(said), STDERR_FILENO);
  const bool loaded = FcInit();
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  bool told = false;
  if (said != nullptr) {
    std::rewind(said);
    char line[1024];
    while (std::fgets(line, sizeof line, said) != nullptr) {
      std::fprintf(stderr, "morva: the pictures' fonts: %s", line);
      told = true;
    }
    std::fclose(said);
  }
  if (!loaded && !told)
    std::fprintf(stderr, "morva: the pictures' fonts: fontconfig cannot load its configuration\n");
}

// A job's end, from a worker to the main thread.
struct Report {
  bool failed = false;
  bool out_of_memory = false;  // the text could not be made
  std::string text;
};

// The jobs to run, their progress, and their reports, which the main thread prints between
// redraws of the progress line. Each job has its slot, so that posting allocates nothing.
class Board {
 public:
  Board(const std::vector<Job>& jobs, const std::vector<size_t>& to_run)
      : jobs_(jobs),
        to_run_(to_run),
        bytes_(to_run.size()),
        progress_(to_run.size()),
        state_(to_run.size()),
        reports_(to_run.size()),
        started_(std::chrono::steady_clock::now()) {
    posted_.reserve(to_run.size());
    for (size_t n = 0; n < to_run.size(); ++n) {
      const Job& job = jobs[to_run[n]];
      struct stat st;
      if (!job.test_signal && stat(job.input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        bytes_[n] = uint64_t(st.st_size);
    }
  }
  size_t size() const { return to_run_.size(); }
  const Job& job(size_t n) const { return jobs_[to_run_[n]]; }
  Progress* start(size_t n) {
    state_[n].store(kRunning);
    return &progress_[n];
  }
  void post(size_t n, Report report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_[n] = std::move(report);
      posted_.push_back(n);
      state_[n].store(kFinished);
    }
    changed_.notify_one();
  }
  // Waits up to `wait` for reports; returns the jobs whose reports came.
  std::vector<size_t> take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return taken_ < posted_.size(); });
    std::vector<size_t> out(posted_.begin() + ptrdiff_t(taken_), posted_.end());
    taken_ = posted_.size();
    return out;
  }
  const Report& report(size_t n) const { return reports_[n]; }

  // "morva: 2 of 5 done, 40% overall, 0:12 left [a.wav 60%, b.wav 10%]": the share of the
  // samples, where those of an input not yet opened are estimated from its size in bytes.
  std::string status(size_t finished) const {
    double known_samples = 0, known_bytes = 0, known = 0;
    for (size_t n = 0; n < size(); ++n)
      if (const uint64_t total = progress_[n].total.load(); total > 0 && bytes_[n] > 0) {
        known_samples += double(total);
        known_bytes += double(bytes_[n]);
        ++known;
      }
    double done = 0, all = 0, processed = 0;
    std::string running;
    size_t active = 0;
    for (size_t n = 0; n < size(); ++n) {
      const double total = double(progress_[n].total.load());
      const double here = double(progress_[n].done.load());
      const double estimate = total > 0 ? total
                              : known_bytes > 0 && bytes_[n] > 0
                                  ? double(bytes_[n]) * known_samples / known_bytes
                              : known > 0 ? known_samples / known
                                          : 0;
      all += estimate;
      processed += here;
      const State state = state_[n].load();
      done += state == kFinished ? estimate : std::min(here, estimate);
      if (state == kRunning && ++active <= 3)
        running += (active > 1 ? ", " : "") + job(n).given_name() +
                   (total > 0 ? " " + percent(std::min(here / total, 1.0)) : "");
    }
    if (active > 3) running += ", ...";
    std::string line =
        "morva: " + std::to_string(finished) + " of " + std::to_string(size()) + " done";
    if (all > 0) line += ", " + percent(done / all) + " overall";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (all > 0 && processed > 0)
      line += ", " + clock_time((all - done) * seconds / processed) + " left";
    return line + (active > 0 ? " [" + running + "]" : "");
  }

 private:
  static std::string percent(double fraction) { return std::to_string(int(fraction * 100)) + "%"; }
  static std::string clock_time(double seconds) {
    const long s = long(seconds + 0.5);
    return s >= 3600 ? format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                     : format("%ld:%02ld", s / 60, s % 60);
  }

  const std::vector<Job>& jobs_;
  const std::vector<size_t>& to_run_;
  std::vector<uint64_t> bytes_;  // each input's size, 0 where not known
  enum State { kWaiting, kRunning, kFinished };
  std::vector<Progress> progress_;
  std::vector<std::atomic<State>> state_;
  std::vector<Report> reports_;
  std::vector<size_t> posted_;
  size_t taken_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

std::string summary(const Job& job, const Outcome& o) {
  std::string text =
      format("%s: %zu bands, %llu samples at %.0f Hz (%.3f s) in %.3f s, realtime factor %.4f",
             job.given_name().c_str(), o.bands, static_cast<unsigned long long>(o.samples),
             o.fsample, o.seconds, o.processing, o.processing / o.seconds);
  std::string outputs;
  for (const std::string& path : {job.results, job.picture, job.resynthesis})
    if (!path.empty()) outputs += (outputs.empty() ? " -> " : ", ") + path;
  return text + outputs;
}

// A failure's text, naming the input first.
std::string failure(const Job& job, const std::string& what) {
  const std::string name = shown_name(job.given_name());
  return what.rfind(name + ":", 0) == 0 ? what : name + ": " + what;
}

// Whether the address space left under its limit (none: no limit) holds another job's buffers,
// so that the libraries a job calls, which do not all survive a failed allocation, meet none.
bool room_for_a_job() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return true;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  const uint64_t used = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
  return !read || (limit.rlim_cur > used && limit.rlim_cur - used >= kJobRoom);
}

// The jobs still to run, handed to the workers, those run whose outputs are still to be finished
// (RanJob: the picture drawn, the results' last variables), and those finished whose outputs are
// still to be committed (flushed to the disk and renamed), which the committers' threads do
// while the workers go on. A worker takes the next input while fewer jobs wait to be finished
// than there are workers, else one to finish: so the run's end spreads the last jobs' finishing
// over every worker. Without committers, a worker commits what it finished. A job that runs out of
// memory or descriptors while others run goes back to be run again, and from then on one job fewer
// runs at a time: the run falls back to fewer workers, down to one. Only a job that runs out of
// them alone fails for it. Under a limit of address space, a job also waits for room (or for no
// other job to run).
class Queue {
 public:
  Queue(size_t jobs, size_t workers) : jobs_(jobs), allowed_(workers), workers_(workers) {
    // Room for every task that can wait, so that no handing over allocates: a worker takes an
    // input only while fewer than `workers` jobs wait to be finished.
    again_.reserve(jobs);
    ran_.reserve(2 * workers);
    written_.reserve(workers);
  }
  // A task: a job to run, or with ran one to finish or commit.
  struct Task {
    size_t n;
    std::optional<RanJob> ran;
  };
  // Waits for a turn; the next task, or none when no job is left.
  std::optional<Task> take() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool may_run = false;
    changed_.wait(lock, [&] {
      may_run = left() > 0 && (running_ == 0 || (computing_ < allowed_ && room_for_a_job()));
      return may_run || !ran_.empty() || left() == 0;
    });
    if (!ran_.empty() && (!may_run || ran_.size() >= workers_)) {
      Task task = std::move(ran_.front());
      ran_.erase(ran_.begin());
      return task;
    }
    if (!may_run) return std::nullopt;
    size_t n;
    if (!again_.empty()) {
      n = again_.back();
      again_.pop_back();
    } else {
      n = next_++;
    }
    ++running_;
    ++computing_;
    return Task{n, std::nullopt};
  }
  // Job n's chain has run, and ran is to be completed, or it has failed (ran empty).
  void ran(size_t n, std::optional<RanJob> ran) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --computing_;
      if (ran) ran_.push_back({n, std::move(ran)});
    }
    changed_.notify_all();
  }
  // Job n finished (task.ran), to be committed: by a committer, which it waits for when as
  // many wait as there are workers; false when there are no committers.
  bool finished_writing(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!committer_) return false;
    changed_.wait(lock, [&] { return written_.size() < workers_; });
    written_.push_back(std::move(task));
    changed_.notify_all();
    return true;
  }
  // A committer's next task: waits for one; none once committers are off and all are taken.
  std::optional<Task> take_written() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !written_.empty() || !committer_; });
    if (written_.empty()) return std::nullopt;
    Task task = std::move(written_.front());
    written_.erase(written_.begin());
    changed_.notify_all();
    return task;
  }
  // Whether committers take the finished jobs; once off, each ends when none is left.
  void set_committer(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      committer_ = on;
    }
    changed_.notify_all();
  }
  void finished() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }
  // Whether the job went back, which it does when others run.
  bool give_back(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ == 1) return false;
      --running_;
      again_.push_back(n);
      allowed_ = std::max<size_t>(1, std::min(allowed_, running_ + 1) - 1);
    }
    changed_.notify_all();
    return true;
  }

 private:
  size_t left() const { return again_.size() + (jobs_ - next_); }
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t jobs_, allowed_, workers_, next_ = 0;
  size_t running_ = 0;    // taken, and neither reported nor given back
  size_t computing_ = 0;  // of those, running their chains
  std::vector<size_t> again_;
  std::vector<Task> ran_;      // to be finished, in order
  std::vector<Task> written_;  // to be committed, in order
  bool committer_ = false;
};

// Whether a failure came for want of what other jobs hold: memory (std::bad_alloc, or a library's
// words for it: cairo's, or ENOMEM's) or descriptors.
bool for_want_of_resources(const Report& report) {
  if (report.out_of_memory) return true;
  for (const std::string& reason :
       {std::string(": out of memory"), std::string(std::strerror(ENOMEM)),
        std::string(std::strerror(EMFILE)), std::string(std::strerror(ENFILE))})
    if (report.text.find(reason) != std::string::npos) return true;
  return false;
}

// What a step of a job gave: the text it returns, or its failure.
template <typename Step>
Report attempt(const Job& job, Step step) {
  Report report{true, false, ""};
  try {
    report = {false, false, step()};
  } catch (const Interrupted&) {
  } catch (const std::bad_alloc&) {
    report.out_of_memory = true;
  } catch (const std::exception& e) {
    try {
      report.text = failure(job, e.what());
    } catch (const std::bad_alloc&) {
      report.out_of_memory = true;
    }
  }
  return report;
}

// The end of a task: its report posted, or the job back in the queue.
void conclude(Board& board, Queue& queue, size_t n, Report report) {
  if (report.failed && for_want_of_resources(report) && queue.give_back(n)) return;
  board.post(n, std::move(report));
  queue.finished();
}

// Runs and finishes jobs from the queue while there are any; once a stop is asked for, each
// task ends at once, its temporary files removed.
void work(Board& board, Queue& queue, const Settings& settings) {
  while (std::optional<Queue::Task> task = queue.take()) {
    const size_t n = task->n;
    const Job& job = board.job(n);
    Report report{true, false, ""};
    if (task->ran) {
      if (!stop_requested.load())
        report = attempt(job, [&] {
          task->ran->finish();
          return std::string();
        });
      if (!report.failed && queue.finished_writing(*task)) continue;
      if (!report.failed) report = attempt(job, [&] { return summary(job, task->ran->commit()); });
    } else {
      std::optional<RanJob> ran;
      if (!stop_requested.load())
        report = attempt(job, [&] {
          ran = run_job(job, settings, board.start(n), stop_requested);
          return std::string();
        });
      const bool run = ran.has_value();
      queue.ran(n, std::move(ran));
      if (run) continue;
    }
    task.reset();
    conclude(board, queue, n, std::move(report));
  }
}

// Commits the finished jobs; a failed commit fails its input.
void commit_work(Board& board, Queue& queue) {
  while (std::optional<Queue::Task> task = queue.take_written()) {
    const Job& job = board.job(task->n);
    Report report{true, false, ""};
    if (!stop_requested.load())
      report = attempt(job, [&] { return summary(job, task->ran->commit()); });
    const size_t n = task->n;
    task.reset();
    board.post(n, std::move(report));
    queue.finished();
  }
}

int terminal_width() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// A line of results on standard output; a reader that has gone stops the run as a signal would.
void put_result(const std::string& line) {
  if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
    if (errno == EPIPE) request_stop(SIGPIPE);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "morva: %s (morva --help lists the options)\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("morva %s\n", MORVA_VERSION);
    return 0;
  }
  if (options.design) return print_designs(options);
  prepare_results_files();
  std::vector<Job> jobs;
  try {
    jobs = plan_jobs(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "morva: %s\n", e.what());
    return 2;
  }

  struct sigaction on_stop {};
  on_stop.sa_handler = request_stop;
  on_stop.sa_flags = SA_RESETHAND;  // a second signal ends the run at once
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &on_stop, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed standard output is seen as EPIPE by put_result
  const bool limited = fit_address_space_limit();

  size_t skipped = 0;
  std::vector<size_t> to_run;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const std::string name = shown_name(job.given_name());
    std::string reason;
    if (options.skip_existing) {
      reason = redo_reason(job, options.settings);
      if (reason.empty()) {
        ++skipped;
        if (!options.quiet)
          std::fprintf(stderr,
                       "morva: %s: skipped, its outputs are there, complete, from this "
                       "input with these settings\n",
                       name.c_str());
        continue;
      }
    }
    if (options.no_clobber)
      if (const std::string there = existing_output(job); !there.empty()) {
        ++skipped;
        if (!options.quiet)
          std::fprintf(stderr, "morva: %s: skipped, %s is there and --no-clobber keeps it\n",
                       name.c_str(), there.c_str());
        continue;
      }
    if (options.skip_existing && !options.quiet)
      std::fprintf(stderr, "morva: %s: run again: %s\n", name.c_str(), reason.c_str());
    to_run.push_back(i);
  }
  if (!options.picture.empty() || !options.pictures.empty()) load_fonts();

  Board board(jobs, to_run);
  const size_t allowed = options.jobs != 0 ? options.jobs : usable_cpus();
  const size_t wanted = std::min<size_t>(allowed, to_run.size());
  // Fewer inputs than jobs: each input's chain shares out the rest over its bands.
  options.settings.threads = std::max<size_t>(1, allowed / std::max<size_t>(1, wanted));
  Queue queue(to_run.size(), std::max<size_t>(1, wanted));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back(work, std::ref(board), std::ref(queue), std::cref(options.settings));
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "morva: %zu of %zu workers started; the others cannot: %s\n",
                   threads.size(), wanted, e.code().message().c_str());
      break;
    }
  }
  // The committers after the workers, which come first where threads are few: as many as the
  // workers, since a committer mostly waits for the disk, which takes flushes side by side. Under
  // a limit of address space there are none, so that the jobs waiting for them hold none of it:
  // libmatio, for one, does not survive an allocation that fails.
  std::vector<std::thread> committers;
  if (!to_run.empty() && !limited) {
    queue.set_committer(true);
    for (size_t t = 0; t < std::max<size_t>(1, threads.size()); ++t) {
      try {
        committers.emplace_back(commit_work, std::ref(board), std::ref(queue));
      } catch (const std::system_error&) {
        break;
      }
    }
    if (committers.empty()) {
      queue.set_committer(false);
      commit_work(board, queue);  // what the workers gave it meanwhile
    }
  }
  // Without a thread of its own, the work runs here, the reports printed after it.
  if (threads.empty() && !to_run.empty()) {
    work(board, queue, options.settings);
  }

  const bool show = !options.quiet && isatty(STDERR_FILENO);
  size_t finished = 0, failed = 0;
  bool line_shown = false;
  for (bool first = true; finished < to_run.size(); first = false) {
    const std::vector<size_t> reported = board.take(std::chrono::milliseconds(first ? 0 : 200));
    if (line_shown) std::fputs("\r\033[K", stderr);
    line_shown = false;
    for (const size_t n : reported) {
      const Report& r = board.report(n);
      ++finished;
      if (!r.failed) {
        if (!options.quiet) put_result(r.text);
      } else {
        ++failed;
        if (r.out_of_memory)
          std::fprintf(stderr, "morva: %s: out of memory\n",
                       shown_name(board.job(n).given_name()).c_str());
        else if (!r.text.empty())
          std::fprintf(stderr, "morva: %s\n", r.text.c_str());
      }
    }
    if (show && finished < to_run.size()) {
      std::string line = board.status(finished);
      const size_t width = size_t(terminal_width()) - 1;
      if (line.size() > width) line.resize(width);
      std::fputs(line.c_str(), stderr);
      line_shown = true;
    }
  }
  for (std::thread& t : threads) t.join();
  queue.set_committer(false);
  for (std::thread& t : committers) t.join();
  // The font caches of the pictures, released for leak checkers.
  cairo_debug_reset_static_data();
  FcFini();

  if (stop_requested.load()) {
    std::fprintf(stderr, "morva: interrupted by SIG%s; no output is left unfinished\n",
                 sigabbrev_np(stop_signal.load()));
    return 128 + stop_signal.load();
  }
  const size_t succeeded = to_run.size() - failed;
  if (!options.quiet)
    std::fprintf(stderr, "morva: %zu succeeded, %zu failed%s\n", succeeded, failed,
                 skipped > 0 ? (", " + std::to_string(skipped) + " skipped").c_str() : "");
  return failed > 0 ? 1 : 0;
}
