// advise_huge_pages(data, bytes): asks the kernel for transparent huge pages on the whole 2 MiB
// pages inside [data, data + bytes), so memory outside the block is never named. A hint that moves
// no data: where the kernel has no huge pages, or the hint is refused, nothing changes, so its
// result is not looked at. advise_data_blocks(array) gives the same hint on a double array's
// blocks, and returns the array.
#ifndef OCTAVE_BENCH_HUGE_PAGE_HINT_H
#define OCTAVE_BENCH_HUGE_PAGE_HINT_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "mexapi.h"

inline void advise_huge_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t end = (start + bytes) / kHugePage * kHugePage;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

inline mxArray* advise_data_blocks(mxArray* array) {
  const size_t bytes = static_cast<size_t>(mxGetM(array)) * mxGetN(array) * sizeof(double);
  advise_huge_pages(mxGetPr(array), bytes);
  if (mxIsComplex(array)) advise_huge_pages(mxGetPi(array), bytes);
  return array;
}

#endif
