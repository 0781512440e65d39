// The chain the morva tool runs (model::Chain) over its bands in threads, for one long input on
// many cores. The bands are independent from the filterbank on, so contiguous groups of them,
// each a Chain of its own over the same signal (band_chain), give every band exactly the bits of
// one Chain. The tool runs such groups on a Team itself, with the work that follows on their
// outputs; ThreadedChain runs them into rows, as the Python module's Chain(threads=) does.
// One object is not to be used from two threads at once; its workers live as long as it does.
#ifndef MODEL_THREADED_H
#define MODEL_THREADED_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model.h"

namespace model {

// A fixed set of threads, the caller's the first, that run one task at a time side by side.
class Team {
 public:
  // Throws std::invalid_argument for no thread, std::system_error when a worker cannot start.
  explicit Team(size_t threads);
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team();

  size_t size() const { return workers_.size() + 1; }
  // task(i) for every i below size(), each on a thread of its own; returns once all are done,
  // rethrowing what the lowest i threw.
  void run(const std::function<void(size_t)>& task);

 private:
  void work(size_t index);
  void stop();

  const std::function<void(size_t)>* task_ = nullptr;
  std::vector<std::exception_ptr> failures_;
  // A thread waits first by spinning a while, since a task follows the last within microseconds
  // and waking a sleeping thread takes longer than a short task; then it sleeps.
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::atomic<uint64_t> generation_{0};  // tasks started
  std::atomic<size_t> running_{0};       // workers not done with the current task
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};

// Contiguous groups of `bands` bands for up to `threads` threads: whole sets of kBandLanes
// bands shared out as evenly as they go, the last group holding what is left; fewer groups where
// there are fewer sets. Throws std::invalid_argument for no thread.
struct BandGroup {
  size_t first, bands;
};
std::vector<BandGroup> band_groups(size_t bands, size_t threads);
// The chain of the design's bands [first, first + count) alone: those bands' bits of a Chain of
// the whole design.
Chain band_chain(const Analyzer& analyzer, size_t first, size_t count);

class ThreadedChain {
 public:
  // The bands in band_groups(bands, threads), the first group run by the caller's thread. Throws
  // DesignError as Chain does, std::invalid_argument for no thread, and std::system_error when a
  // worker cannot start.
  ThreadedChain(const Design& design, size_t threads);

  // The design's filterbank, for its coefficients and centre frequencies; its states stay at zero
  // (each group carries its own).
  const Analyzer& analyzer() const { return analyzer_; }
  size_t bands() const { return analyzer_.bands(); }
  size_t threads() const { return groups_.size(); }
  // As Chain::process_rows, the groups side by side, each into its own rows.
  void process_rows(const double* signal, size_t samples, double* envelope, double* rectified,
                    double* adapted, size_t row_stride);
  // As Chain's: every state band by band, the groups' one after another, which is the layout of
  // one Chain's states; set_states throws std::invalid_argument for vectors of other sizes.
  ChainStates states() const;
  void set_states(const ChainStates& states);
  void reset();

 private:
  struct Group {
    size_t first_band, bands;
    std::unique_ptr<Chain> chain;
  };

  Analyzer analyzer_;
  std::vector<Group> groups_;
  Team team_;
};

}  // namespace model

#endif
