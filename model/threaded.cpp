/*
 * Runs a filterbank chain on several threads, each with its own run of neighbouring bands. Team
 * keeps its workers between calls: run() publishes a task by raising generation_, takes index 0
 * itself, and returns once running_ has counted down to zero. ThreadedChain holds one Chain per
 * group, lets the team process them side by side into separate rows of the caller's arrays, and
 * cuts or joins their states in band order.
 */
#include "threaded.h"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace model {

namespace {

// Checks done(), with a pause between checks, up to about 50 microseconds; whether it came true.
template <class Done>
bool spin_until(Done done) {
  // A wait that ends soon is met here without the cost of sleeping and being woken; callers fall
  // back to a condition variable.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    _mm_pause();
  }
  return done();
}

}  // namespace

Team::Team(size_t threads) {
  if (threads == 0) throw std::invalid_argument("a team needs at least one thread");
  // One slot per index, sized before any worker starts, so threads store their failures without
  // sharing a slot or a lock.
  failures_.resize(threads);
  try {
    // From 1, as index 0 is the thread that calls run(): a team of 4 starts 3 workers.
    for (size_t i = 1; i < threads; ++i) workers_.emplace_back(&Team::work, this, i);
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable thread ends
    // the program, so those already started are joined here.
    stop();
    throw;
  }
}

Team::~Team() { stop(); }

void Team::stop() {
  {
    // Setting the flag under the lock keeps a worker from checking it, missing the notification
    // and then sleeping for good, which would hang the joins.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Team::work(size_t index) {
  // The last generation this worker took. Starting from 0, a worker that is slow to start still
  // sees the first run as new.
  uint64_t seen = 0;
  const auto started = [&] { return stopping_.load() || generation_.load() != seen; };
  for (;;) {
    if (!spin_until(started)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, started);
    }
    if (stopping_) return;
    seen = generation_.load();
    try {
      (*task_)(index);
    } catch (...) {
      // Kept for run() to rethrow, since an exception leaving a thread's function would terminate
      // the program. The count below still goes down, so run() does not wait forever.
      failures_[index] = std::current_exception();
    }
    if (running_.fetch_sub(1) == 1) {
      // The last worker takes the lock so that its notification cannot fall between the caller's
      // check and its sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

void Team::run(const std::function<void(size_t)>& task) {
  if (workers_.empty()) return task(0);
  std::fill(failures_.begin(), failures_.end(), nullptr);
  // Task and count must be set before the generation rises, because spinning workers read them
  // without the lock as soon as it does. One run at a time: this state is shared by the team.
  task_ = &task;
  running_ = workers_.size();
  {
    // Under the lock, so that no worker between its check and its sleep misses the start.
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  start_.notify_all();
  try {
    task(0);
  } catch (...) {
    // Held back until the workers finish, as they still use the caller's task through task_.
    failures_[0] = std::current_exception();
  }
  const auto finished = [&] { return running_.load() == 0; };
  if (!spin_until(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
  // The lowest index wins, the caller's own failure first; others are dropped.
  for (const std::exception_ptr& failure : failures_)
    if (failure) std::rethrow_exception(failure);
}

namespace {

Bank bank_of(const Analyzer& a, size_t first, size_t count) {
  Bank bank;
  bank.order = a.order();
  bank.coef_re.assign(a.coef_re().begin() + ptrdiff_t(first),
                      a.coef_re().begin() + ptrdiff_t(first + count));
  bank.coef_im.assign(a.coef_im().begin() + ptrdiff_t(first),
                      a.coef_im().begin() + ptrdiff_t(first + count));
  bank.norm.assign(a.normalization_factors().begin() + ptrdiff_t(first),
                   a.normalization_factors().begin() + ptrdiff_t(first + count));
  return bank;
}

// The kernels run bands in sets of this many lanes: a group of fewer costs nearly as much.
constexpr size_t kLanes = 8;

}  // namespace

std::vector<BandGroup> band_groups(size_t bands, size_t threads) {
  if (threads == 0) throw std::invalid_argument("a threaded chain needs at least one thread");
  // Whole sets are shared out and the earlier groups take the remainder: 30 bands on 3 threads are
  // 4 sets, giving groups of 16, 8 and 6. On 8 threads only 4 groups result. No bands still give
  // one empty group.
  const size_t sets = (bands + kLanes - 1) / kLanes,
               count = std::max<size_t>(1, std::min(threads, sets));
  std::vector<BandGroup> groups;
  for (size_t g = 0, first = 0; g < count; ++g) {
    const size_t in_group =
        std::min(bands - first, kLanes * (sets / count + (g < sets % count ? 1 : 0)));
    groups.push_back({first, in_group});
    first += in_group;
  }
  return groups;
}

Chain band_chain(const Analyzer& analyzer, size_t first, size_t count) {
  return Chain(bank_of(analyzer, first, count), analyzer.design().fsample);
}

ThreadedChain::ThreadedChain(const Design& design, size_t threads)
    : analyzer_(design), team_(band_groups(analyzer_.bands(), threads).size()) {
  for (const BandGroup& g : band_groups(analyzer_.bands(), threads))
    groups_.push_back(
        {g.first, g.bands, std::make_unique<Chain>(band_chain(analyzer_, g.first, g.bands))});
}

void ThreadedChain::process_rows(const double* signal, size_t samples, double* envelope,
                                 double* rectified, double* adapted, size_t row_stride) {
  team_.run([&](size_t g) {
    const size_t at = groups_[g].first_band * row_stride;
    groups_[g].chain->process_rows(signal, samples, envelope + at, rectified + at, adapted + at,
                                   row_stride);
  });
}

ChainStates ThreadedChain::states() const {
  ChainStates all;
  for (const Group& g : groups_) {
    const ChainStates part = g.chain->states();
    all.filter_re.insert(all.filter_re.end(), part.filter_re.begin(), part.filter_re.end());
    all.filter_im.insert(all.filter_im.end(), part.filter_im.begin(), part.filter_im.end());
    all.rectlow_last.insert(all.rectlow_last.end(), part.rectlow_last.begin(),
                            part.rectlow_last.end());
    all.adapt.insert(all.adapt.end(), part.adapt.begin(), part.adapt.end());
  }
  return all;
}

void ThreadedChain::set_states(const ChainStates& states) {
  const size_t bands = this->bands(), order = analyzer_.order();
  // Checked before any group is touched, so a refused call changes nothing and the slices below
  // stay in range.
  if (states.filter_re.size() != bands * order || states.filter_im.size() != bands * order ||
      states.rectlow_last.size() != bands || states.adapt.size() != bands)
    throw std::invalid_argument("a chain's states need one set per band");
  const auto part = [](const auto& all, size_t first, size_t count) {
    return std::vector<typename std::decay_t<decltype(all)>::value_type>(
        all.begin() + ptrdiff_t(first), all.begin() + ptrdiff_t(first + count));
  };
  // Filter states hold order values per band, the others one: at order 4, a group of 8 bands from
  // band 16 takes filter values 64 to 95.
  for (Group& g : groups_)
    g.chain->set_states({part(states.filter_re, g.first_band * order, g.bands * order),
                         part(states.filter_im, g.first_band * order, g.bands * order),
                         part(states.rectlow_last, g.first_band, g.bands),
                         part(states.adapt, g.first_band, g.bands)});
}

void ThreadedChain::reset() {
  for (Group& g : groups_) g.chain->reset();
}

}  // namespace model
