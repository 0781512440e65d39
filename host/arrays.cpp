/*
 * Makes, copies and destroys arrays and host memory blocks, all through one process-wide registry
 * that holds the headers, the live blocks and the installed ledger. Each constructor works out its
 * sizes with overflow checks; make() then charges the ledger, takes a header, fills its storage
 * and lists the array. destroy() and free_block() go the other way and give bytes back only to the
 * ledger that paid for them. A call's ledger must be installed before anything is made for it, and
 * release_installed() must run while it is still the installed one.
 */
#include "arrays.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "error.h"
#include "memory.h"
#include "poison.h"

namespace host {
namespace {

struct Block {
  size_t bytes;
  // Serial of the ledger that paid, or 0 when none was installed; installed ledgers are numbered
  // from 1, so 0 matches none of them.
  uint64_t charged_to;
};

// Array headers come from chunks kept for the life of the process, so whether a header is alive
// can still be read once it was destroyed: a second destroy is counted, not done. Cheaper than a
// set of live arrays, which small calls making hundreds of arrays would spend most of their time
// in. A freed header is poisoned and its slot reused last, so that a use after the destroy is
// reported, and a second destroy does not fall on a new array in the same place.
struct Slot {
  bool alive = false;
  Slot* next_free = nullptr;
  alignas(mxArray) unsigned char header[sizeof(mxArray)];
};
constexpr size_t kSlotsPerChunk = 1024;

// Steps back from a header to the slot around it without checking, so a must be non-null and come
// from new_header(). The slot's own fields lie outside the poisoned bytes and stay readable after
// a destroy.
Slot* slot_of(const mxArray* a) {
  return reinterpret_cast<Slot*>(reinterpret_cast<uintptr_t>(a) - offsetof(Slot, header));
}

struct Registry {
  std::vector<std::unique_ptr<Slot[]>> chunks;
  Slot* free_slots = nullptr;  // reused from the front, freed ones added at the back
  // Null exactly when free_slots is null, which is how delete_header() tells an empty list from
  // one it can append to.
  Slot* last_free = nullptr;
  size_t live_arrays = 0;
  std::unordered_map<void*, Block> blocks;
  size_t bad_frees = 0;
  Ledger* ledger = nullptr;
  uint64_t last_serial = 0;
};
Registry registry;

// A product that does not fit becomes an out-of-memory error naming the largest size_t, so a
// wrapped, too small size never reaches the allocator.
size_t checked_product(size_t a, size_t b) {
  size_t product;
  if (__builtin_mul_overflow(a, b, &product)) out_of_memory(std::numeric_limits<size_t>::max());
  return product;
}

size_t checked_sum(size_t a, size_t b) {
  size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) out_of_memory(std::numeric_limits<size_t>::max());
  return sum;
}

// Charges bytes to the installed ledger, or throws when its limit would be passed.
uint64_t charge(size_t bytes) {
  Ledger* ledger = registry.ledger;
  if (ledger == nullptr) return 0;
  // Compares with the room left because held + bytes could wrap. With a limit of 100 and 60 held,
  // 40 bytes pass and 41 throw.
  if (ledger->limit != 0 && bytes > ledger->limit - ledger->held) out_of_memory(bytes);
  ledger->held += bytes;
  return ledger->serial;
}

void uncharge(size_t bytes, uint64_t charged_to) {
  Ledger* ledger = registry.ledger;
  // What is freed may have been charged to another call or to none. Its bytes are not part of this
  // ledger's held, and subtracting them could wrap it below zero.
  if (ledger != nullptr && charged_to == ledger->serial) ledger->held -= bytes;
}

// The ledger that lists a must be the installed one, since the list's head is updated there.
void unlist(mxArray* a) {
  if (!a->listed) return;
  if (a->previous != nullptr) a->previous->next = a->next;
  if (a->next != nullptr) a->next->previous = a->previous;
  if (registry.ledger->arrays == a) registry.ledger->arrays = a->next;
  a->listed = false;
  a->previous = a->next = nullptr;
}

mxArray* new_header() {
  // A chunk is added only when no freed slot is left; its slots are linked in order and the last
  // one ends the list.
  if (registry.free_slots == nullptr) {
    registry.chunks.emplace_back(new Slot[kSlotsPerChunk]);
    Slot* chunk = registry.chunks.back().get();
    for (size_t i = 0; i < kSlotsPerChunk; ++i)
      chunk[i].next_free = i + 1 < kSlotsPerChunk ? &chunk[i + 1] : nullptr;
    registry.free_slots = chunk;
    registry.last_free = &chunk[kSlotsPerChunk - 1];
  }
  Slot* slot = registry.free_slots;
  registry.free_slots = slot->next_free;
  if (registry.free_slots == nullptr) registry.last_free = nullptr;
  // A reused slot's header is still poisoned from delete_header(), so this has to come before the
  // constructor writes to it.
  UNPOISON(slot->header, sizeof slot->header);
  return new (slot->header) mxArray;
}

void delete_header(mxArray* a) {
  Slot* slot = slot_of(a);
  // Runs before the poisoning, as the destructor still reads the header to free its vectors.
  a->~mxArray();
  POISON(slot->header, sizeof slot->header);
  slot->alive = false;
  // The slot becomes the end of the list, and its front as well if the list was empty.
  slot->next_free = nullptr;
  (registry.last_free != nullptr ? registry.last_free->next_free : registry.free_slots) = slot;
  registry.last_free = slot;
}

bool is_inline(const mxArray* a, const void* part) {
  // One range covers both the real and the imaginary part. Null lies outside it, so a real array's
  // im counts as not inline.
  return part >= a->inline_parts && part < a->inline_parts + sizeof a->inline_parts;
}

// Storage for one part of bytes: inside the array when it fits; zeroed unless it is to be copied
// into.
void* new_part(mxArray& a, size_t bytes, int index, bool zeroed) {
  // The limit holds for each part: a 1 x 4 double row takes 32 bytes and stays inside, a 1 x 5 row
  // takes 40 and is allocated. Index 0 picks the first half of inline_parts, for re, and 1 the
  // second, for im.
  if (bytes > mxArray::kInlineBytes) return memory::allocate(bytes, zeroed);
  unsigned char* part = a.inline_parts + index * mxArray::kInlineBytes;
  if (zeroed) std::memset(part, 0, bytes);
  return part;
}

// Frees the element data of a numeric or sparse array; values of structures and cells are not
// touched.
void release_data(mxArray* a) {
  if (auto* s = std::get_if<NumericStorage>(&a->storage)) {
    // The size is not stored but worked out again from m and n, so their product must still be the
    // one the data was allocated for.
    const size_t bytes = a->m * a->n * element_size(s->cls);
    if (!is_inline(a, s->re)) memory::release(s->re, bytes);
    if (!is_inline(a, s->im)) memory::release(s->im, bytes);
  } else if (auto* s = std::get_if<SparseStorage>(&a->storage)) {
    // Only the values are freed here; ir and jc are vectors and go with the header's destructor.
    memory::release(s->re, s->nzmax * sizeof(double));
  }
}

// Bytes an array is charged for: its header, its element data and its value slots.
size_t footprint(size_t data_bytes, size_t slots) {
  // A real 1 x 4 double is charged 32 bytes beyond its header although they lie inside it. A 2 x 3
  // structure with 2 fields has 12 slots and is charged 96 bytes for them; the field names are not
  // counted.
  return checked_sum(sizeof(mxArray), checked_sum(data_bytes, checked_product(slots, 8)));
}

// Charges the array's bytes, lets fill set up its storage, and makes it alive; listed when it is
// made at the top level while a call runs. Whatever fails leaves nothing taken.
template <typename Fill>
mxArray* make(size_t m, size_t n, size_t charged, bool top_level, Fill fill) {
  // Charged first, so a request past the limit throws before a header or any storage is taken.
  const uint64_t charged_to = charge(charged);
  mxArray* a = nullptr;
  try {
    a = new_header();
    a->m = m;
    a->n = n;
    fill(*a);
  } catch (...) {
    if (a != nullptr) {
      release_data(a);
      delete_header(a);
    }
    uncharge(charged, charged_to);
    // Rethrown in a try of its own to sort it by type: an Error passes on unchanged, and anything
    // else, such as std::bad_alloc from a vector, becomes an out-of-memory Error.
    try {
      throw;
    } catch (const Error&) {
      throw;
    } catch (...) {
      out_of_memory(charged);
    }
  }
  a->charged = charged;
  a->charged_to = charged_to;
  slot_of(a)->alive = true;
  ++registry.live_arrays;
  Ledger* ledger = registry.ledger;
  // Values copied into a structure or cell stay off the list, because their holder destroys them.
  if (top_level && ledger != nullptr) {
    a->listed = true;
    a->next = ledger->arrays;
    if (a->next != nullptr) a->next->previous = a;
    ledger->arrays = a;
  }
  return a;
}

mxArray* make_numeric(Class cls, size_t m, size_t n, bool complex, bool top_level,
                      bool zeroed = true) {
  const size_t bytes = checked_product(checked_product(m, n), element_size(cls));
  const size_t charged = footprint(complex ? checked_product(bytes, 2) : bytes, 0);
  return make(m, n, charged, top_level, [&](mxArray& a) {
    // Both parts start null and are stored as soon as they are had, so when the second allocation
    // throws, make() finds the first one here and frees it.
    auto& s = a.storage.emplace<NumericStorage>(NumericStorage{cls, nullptr, nullptr});
    s.re = new_part(a, bytes, 0, zeroed);
    if (complex) s.im = new_part(a, bytes, 1, zeroed);
  });
}

mxArray* make_sparse(size_t m, size_t n, size_t nzmax, bool top_level) {
  const size_t bytes = checked_product(nzmax, sizeof(double));
  // ir has an entry per slot and jc one per column plus the end. For nzmax 10 and n 3 that is 14
  // indices, 112 bytes, beside 80 bytes of values.
  const size_t index_bytes = checked_product(checked_sum(nzmax, checked_sum(n, 1)), sizeof(size_t));
  return make(m, n, footprint(checked_sum(bytes, index_bytes), 0), top_level, [&](mxArray& a) {
    auto& s = a.storage.emplace<SparseStorage>();
    s.ir.assign(nzmax, 0);
    s.jc.assign(n + 1, 0);
    s.re = static_cast<double*>(memory::allocate(bytes, true));
    // Set after the allocation, so a failed one leaves nzmax at 0 beside a null re.
    s.nzmax = nzmax;
  });
}

mxArray* make_struct(size_t m, size_t n, std::vector<std::string> fields, bool top_level) {
  // Counted here, before fields is moved into the storage.
  const size_t slots = checked_product(checked_product(m, n), fields.size());
  return make(m, n, footprint(0, slots), top_level, [&](mxArray& a) {
    auto& s = a.storage.emplace<StructStorage>();
    s.values.assign(slots, nullptr);
    s.fields = std::move(fields);
  });
}

mxArray* make_cell(size_t m, size_t n, bool top_level) {
  const size_t slots = checked_product(m, n);
  return make(m, n, footprint(0, slots), top_level,
              [&](mxArray& a) { a.storage.emplace<CellStorage>().values.assign(slots, nullptr); });
}

std::vector<mxArray*>* values_of(mxArray* a) {
  if (auto* s = std::get_if<StructStorage>(&a->storage)) return &s->values;
  if (auto* s = std::get_if<CellStorage>(&a->storage)) return &s->values;
  return nullptr;
}

mxArray* copy(const mxArray* a, bool top_level) {
  mxArray* c;
  if (const auto* s = std::get_if<NumericStorage>(&a->storage)) {
    // Left unzeroed, since the copying below overwrites every element.
    c = make_numeric(s->cls, a->m, a->n, s->im != nullptr, top_level, false);
    auto& t = std::get<NumericStorage>(c->storage);
    const size_t bytes = a->m * a->n * element_size(s->cls);
    if (bytes != 0) {
      std::memcpy(t.re, s->re, bytes);
      if (s->im != nullptr) std::memcpy(t.im, s->im, bytes);
    }
    return c;
  }
  if (const auto* s = std::get_if<SparseStorage>(&a->storage)) {
    c = make_sparse(a->m, a->n, s->nzmax, top_level);
    auto& t = std::get<SparseStorage>(c->storage);
    t.ir = s->ir;
    t.jc = s->jc;
    if (s->nzmax != 0) std::memcpy(t.re, s->re, s->nzmax * sizeof(double));
    return c;
  }
  if (const auto* s = std::get_if<StructStorage>(&a->storage))
    c = make_struct(a->m, a->n, s->fields, top_level);
  else
    c = make_cell(a->m, a->n, top_level);
  const std::vector<mxArray*>& from = *values_of(const_cast<mxArray*>(a));
  std::vector<mxArray*>& to = *values_of(c);
  // Each nested copy is charged too and may fail halfway. destroy(c) then frees the values copied
  // so far and skips the slots still null.
  try {
    for (size_t i = 0; i < from.size(); ++i)
      if (from[i] != nullptr) to[i] = copy(from[i], false);
  } catch (...) {
    destroy(c);
    throw;
  }
  return c;
}

}  // namespace

// Nothing checks i or the type behind part: i must be below the element count and part must hold
// elements of cls.
double element_value(Class cls, const void* part, size_t i) {
  switch (cls) {
    case Class::Double:
      return static_cast<const double*>(part)[i];
    case Class::Single:
      return static_cast<const float*>(part)[i];
    case Class::Int8:
      return static_cast<const int8_t*>(part)[i];
    case Class::UInt8:
      return static_cast<const uint8_t*>(part)[i];
    case Class::Int16:
      return static_cast<const int16_t*>(part)[i];
    case Class::UInt16:
      return static_cast<const uint16_t*>(part)[i];
    case Class::Int32:
      return static_cast<const int32_t*>(part)[i];
    case Class::UInt32:
      return static_cast<const uint32_t*>(part)[i];
    // A double holds every integer only up to 2^53, so larger values may be rounded:
    // 9007199254740993 reads as 9007199254740992.
    case Class::Int64:
      return static_cast<double>(static_cast<const int64_t*>(part)[i]);
    case Class::UInt64:
      return static_cast<double>(static_cast<const uint64_t*>(part)[i]);
    case Class::Logical:
      return static_cast<const uint8_t*>(part)[i];
    case Class::Char:
      return static_cast<const uint16_t*>(part)[i];
    case Class::Struct:
    case Class::Cell:
      return 0;
  }
  return 0;
}

size_t element_size(Class cls) {
  switch (cls) {
    case Class::Double:
    case Class::Int64:
    case Class::UInt64:
      return 8;
    case Class::Single:
    case Class::Int32:
    case Class::UInt32:
      return 4;
    case Class::Int16:
    case Class::UInt16:
    case Class::Char:
      return 2;
    case Class::Int8:
    case Class::UInt8:
    case Class::Logical:
      return 1;
    case Class::Struct:
    case Class::Cell:
      return 0;
  }
  return 0;
}

mxArray* new_numeric(Class cls, size_t m, size_t n, bool complex) {
  return make_numeric(cls, m, n, complex, true);
}

mxArray* new_sparse(size_t m, size_t n, size_t nzmax) { return make_sparse(m, n, nzmax, true); }

mxArray* new_struct(size_t m, size_t n, std::vector<std::string> fields) {
  return make_struct(m, n, std::move(fields), true);
}

mxArray* new_cell(size_t m, size_t n) { return make_cell(m, n, true); }

mxArray* duplicate(const mxArray* a) { return copy(a, true); }

void destroy(mxArray* a) {
  // Looks only at the slot's flag, as the header of an array destroyed before is poisoned.
  if (!slot_of(a)->alive) {
    ++registry.bad_frees;
    return;
  }
  // Cleared before the values are visited, so an array met again inside itself is counted as a bad
  // free and the recursion ends.
  slot_of(a)->alive = false;
  --registry.live_arrays;
  unlist(a);
  uncharge(a->charged, a->charged_to);
  if (std::vector<mxArray*>* values = values_of(a))
    for (mxArray* value : *values)
      if (value != nullptr) destroy(value);
  // The vector of values lies in the header, so the header goes last.
  release_data(a);
  delete_header(a);
}

void* new_block(size_t bytes, bool zeroed) {
  const uint64_t charged_to = charge(bytes);
  void* block;
  try {
    block = memory::allocate(bytes, zeroed);
    registry.blocks.emplace(block, Block{bytes, charged_to});
    if (registry.ledger != nullptr) registry.ledger->blocks.push_back(block);
  } catch (...) {
    uncharge(bytes, charged_to);
    throw;
  }
  return block;
}

void free_block(void* block) {
  if (block == nullptr) return;
  // Found by address alone, so a pointer that did not come from new_block() is counted without
  // being read.
  const auto found = registry.blocks.find(block);
  if (found == registry.blocks.end()) {
    ++registry.bad_frees;
    return;
  }
  uncharge(found->second.bytes, found->second.charged_to);
  memory::release(block, found->second.bytes);
  // Erased last, because the entry holds the size that memory::release() needs. The address stays
  // in the ledger's blocks, where release_installed() passes over it.
  registry.blocks.erase(found);
}

Ledger* install(Ledger* ledger) {
  Ledger* before = registry.ledger;
  registry.ledger = ledger;
  // A ledger keeps its first serial when it is put back after a nested call, so what it paid for
  // earlier still matches it.
  if (ledger != nullptr && ledger->serial == 0) ledger->serial = ++registry.last_serial;
  return before;
}

bool hand_out(mxArray* a) {
  if (!a->listed) return false;
  // Only the listing ends: the bytes stay in held and count against the limit until the array is
  // destroyed.
  unlist(a);
  return true;
}

void release_installed() {
  // A ledger must be installed. destroy() takes the head off the list each time, which is what
  // ends the loop.
  Ledger& ledger = *registry.ledger;
  while (ledger.arrays != nullptr) destroy(ledger.arrays);
  for (void* block : ledger.blocks) {
    // The list may name blocks freed already, or an address since reused by a block of another
    // call; the lookup and the serial leave both alone. An address listed twice is freed once and
    // not found again.
    const auto found = registry.blocks.find(block);
    if (found != registry.blocks.end() && found->second.charged_to == ledger.serial)
      free_block(block);
  }
  ledger.blocks.clear();
}

Accounting accounting() {
  Accounting now;
  now.live_arrays = registry.live_arrays;
  now.live_blocks = registry.blocks.size();
  now.bad_frees = registry.bad_frees;
  return now;
}

}  // namespace host
