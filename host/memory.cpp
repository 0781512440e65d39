#include "memory.h"

#include <algorithm>
#include <cstdlib>

#include "error.h"

namespace host::memory {

void* allocate(size_t bytes, bool zeroed) {
  const size_t size = std::max<size_t>(bytes, 1);
  void* storage = zeroed ? std::calloc(1, size) : std::malloc(size);
  if (storage == nullptr) out_of_memory(bytes);
  return storage;
}

void release(void* storage, size_t) { std::free(storage); }  // null is ignored

}  // namespace host::memory
