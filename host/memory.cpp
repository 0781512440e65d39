#include "memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "poison.h"

namespace host::memory {
namespace {

constexpr size_t kAlignment = 64;
constexpr size_t kHugePage = size_t{2} << 20;
// From here on, storage comes from a mapping of its own in whole huge pages: the kernel hands it
// over zeroed a huge page at a time, where small pages would fault every 4 KiB of a fresh output.
constexpr size_t kMapped = size_t{1} << 20;

size_t round_up(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

void* map_huge(size_t bytes) {
  const size_t length = round_up(bytes, kHugePage);
  if (length < bytes) return nullptr;
  // Mapped one huge page longer, then trimmed to a huge-page boundary at both ends.
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(mapped, aligned - start);
  const size_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* storage = reinterpret_cast<void*>(aligned);
  madvise(storage, length, MADV_HUGEPAGE);  // a hint: without it, small pages serve as well
  POISON(static_cast<char*>(storage) + bytes, length - bytes);
  return storage;
}

}  // namespace

void* allocate(size_t bytes, bool zeroed) {
  void* storage;
  if (bytes >= kMapped) {
    storage = map_huge(bytes);  // zero already
  } else {
    storage = std::aligned_alloc(kAlignment, round_up(bytes == 0 ? 1 : bytes, kAlignment));
    if (storage != nullptr && zeroed) std::memset(storage, 0, bytes);
  }
  if (storage == nullptr) out_of_memory(bytes);
  return storage;
}

void release(void* storage, size_t bytes) {
  if (storage == nullptr) return;
  if (bytes >= kMapped) {
    const size_t length = round_up(bytes, kHugePage);
    UNPOISON(storage, length);
    munmap(storage, length);
  } else {
    std::free(storage);
  }
}

}  // namespace host::memory
