// Where the host's storage comes from: the data parts of arrays and the blocks of host memory a
// plug-in asks for. Storage is 64-byte aligned; large storage comes in transparent huge pages where
// the kernel grants them, so a fresh output does not fault page by page. Throws host::Error (out
// of memory) instead of returning null; a request of 0 bytes still gives a unique pointer.
// release() takes the size the storage was asked with; null is ignored.
#ifndef HOST_MEMORY_H
#define HOST_MEMORY_H

#include <cstddef>

namespace host::memory {

void* allocate(size_t bytes, bool zeroed);
void release(void* storage, size_t bytes);

}  // namespace host::memory

#endif
