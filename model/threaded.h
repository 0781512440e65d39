// The chain the morva tool runs (model::Chain) over its bands in threads, for one long input on
// many cores. The bands are independent from the filterbank on, so contiguous groups of them,
// each a Chain of its own over the same signal, give every band exactly the bits of one Chain.
// One object is not to be used from two threads at once; its workers live as long as it does.
#ifndef MODEL_THREADED_H
#define MODEL_THREADED_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model.h"

namespace model {

class ThreadedChain {
 public:
  // threads groups of bands (fewer where there are fewer bands), the first run by the caller's
  // thread. Throws DesignError as Chain does, std::invalid_argument for no thread, and
  // std::system_error when a worker cannot start.
  ThreadedChain(const Design& design, size_t threads);
  ThreadedChain(const ThreadedChain&) = delete;
  ThreadedChain& operator=(const ThreadedChain&) = delete;
  ~ThreadedChain();

  // The design's filterbank, for its coefficients and centre frequencies; its states stay at zero
  // (each group carries its own).
  const Analyzer& analyzer() const { return analyzer_; }
  size_t bands() const { return analyzer_.bands(); }
  size_t threads() const { return groups_.size(); }
  // As Chain::process, the groups side by side; returns once all are done.
  void process(const double* signal, size_t samples, double* envelope, double* rectified,
               double* adapted);
  void reset();

 private:
  struct Group {
    size_t first_band, bands;
    std::unique_ptr<Chain> chain;
    std::vector<double> stages;  // its three outputs of a piece, before they are laid out
  };
  void compute(Group& group);
  void lay_out(size_t first, size_t end);
  void run(size_t index);  // thread index's part of the call's phase
  void work(size_t index);

  Analyzer analyzer_;
  std::vector<Group> groups_;
  // The call the workers run, and how far they are with it.
  struct Call {
    const double* signal;
    size_t samples;
    double* outputs[3];
    int phase;  // 0: each group filters its bands; 1: each thread lays out a span of time
  } call_{};
  std::mutex mutex_;
  std::condition_variable start_, done_;
  uint64_t generation_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace model

#endif
