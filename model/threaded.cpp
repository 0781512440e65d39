#include "threaded.h"

#include <algorithm>
#include <stdexcept>

namespace model {

namespace {

// Samples of a group's bands filtered at a time before they are laid out among all bands.
constexpr size_t kPieceValues = size_t{1} << 18;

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

}  // namespace

ThreadedChain::ThreadedChain(const Design& design, size_t threads) : analyzer_(design) {
  if (threads == 0) throw std::invalid_argument("a threaded chain needs at least one thread");
  const size_t bands = analyzer_.bands(), count = std::min(threads, bands);
  for (size_t g = 0, first = 0; g < count; ++g) {
    const size_t in_group = bands / count + (g < bands % count ? 1 : 0);
    groups_.push_back({first,
                       in_group,
                       std::make_unique<Chain>(bank_of(analyzer_, first, in_group), design.fsample),
                       {}});
    first += in_group;
  }
  try {
    for (size_t g = 1; g < groups_.size(); ++g)
      workers_.emplace_back(&ThreadedChain::work, this, g);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
    throw;
  }
}

ThreadedChain::~ThreadedChain() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadedChain::compute(Group& group) {
  const size_t size = group.bands * call_.samples;
  if (group.stages.size() < 3 * size) group.stages.resize(3 * size);
  double* const s = group.stages.data();
  group.chain->process(call_.signal, call_.samples, s, s + size, s + 2 * size);
}

// The samples [first, end) of every group laid out among all bands: each thread writes a span of
// time of its own, so no two write the same cache line but where their spans meet.
void ThreadedChain::lay_out(size_t first, size_t end) {
  const size_t bands = analyzer_.bands();
  for (const Group& g : groups_) {
    const size_t size = g.bands * call_.samples;
    for (int stage = 0; stage < 3; ++stage) {
      const double* from = g.stages.data() + stage * size + first * g.bands;
      double* to = call_.outputs[stage] + first * bands + g.first_band;
      for (size_t n = first; n < end; ++n, from += g.bands, to += bands)
        std::copy(from, from + g.bands, to);
    }
  }
}

void ThreadedChain::run(size_t index) {
  if (call_.phase == 0) {
    compute(groups_[index]);
  } else {
    const size_t parts = groups_.size();
    lay_out(call_.samples * index / parts, call_.samples * (index + 1) / parts);
  }
}

void ThreadedChain::work(size_t index) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    run(index);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    done_.notify_one();
  }
}

void ThreadedChain::process(const double* signal, size_t samples, double* envelope,
                            double* rectified, double* adapted) {
  call_ = {signal, 0, {envelope, rectified, adapted}, 0};
  // In pieces whose three outputs per group stay near the caches.
  const size_t piece = std::max<size_t>(128, kPieceValues / groups_[0].bands / 128 * 128);
  for (size_t first = 0; first < samples; first += piece) {
    call_.signal = signal + first;
    call_.samples = std::min(piece, samples - first);
    call_.outputs[0] = envelope + first * bands();
    call_.outputs[1] = rectified + first * bands();
    call_.outputs[2] = adapted + first * bands();
    for (int phase = 0; phase < 2; ++phase) {
      call_.phase = phase;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = workers_.size();
        ++generation_;
      }
      start_.notify_all();
      run(0);
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return running_ == 0; });
    }
  }
}

void ThreadedChain::reset() {
  for (Group& g : groups_) g.chain->reset();
}

}  // namespace model
