// The array object model behind libmx: what an mxArray holds and how arrays are made, copied and
// destroyed, with the accounting of live arrays and host memory blocks.
// Each kind of array keeps its own storage, as a host keeps them apart: numeric (every numeric
// class, logical and char; real or complex), sparse (real double, column-compressed), structure
// (field names and a value per element and field) and cell (a value per element). Values held by
// a structure or cell belong to it and go with it. Constructors zero every element (values null),
// count the array alive until destroyed, and throw host::Error when the storage cannot be had.
// While a Ledger is installed (one per call, see context.h), what is made is charged against its
// memory limit; top-level arrays and every block are listed in it until handed out or freed.
#ifndef HOST_ARRAYS_H
#define HOST_ARRAYS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "mex.h"

namespace host {

enum class Class {
  Double,
  Single,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Logical,
  Char,
  Struct,
  Cell
};

// m*n elements of the class (at least one element's room, so an empty array has data pointers);
// im null for a real array. Parts of up to kInlineBytes live in the array itself (16-byte aligned);
// larger ones are 64-byte aligned (memory.h).
struct NumericStorage {
  Class cls = Class::Double;
  void* re = nullptr;
  void* im = nullptr;
};
// Column j's values and row indices at [jc[j], jc[j + 1]) of nzmax slots.
struct SparseStorage {
  size_t nzmax = 0;
  double* re = nullptr;
  std::vector<size_t> ir, jc;
};
// Element i's value of field f at values[i * fields.size() + f].
struct StructStorage {
  std::vector<std::string> fields;
  std::vector<mxArray*> values;
};
struct CellStorage {
  std::vector<mxArray*> values;
};

// What one call holds: the bytes charged against its limit, the top-level arrays it made and has
// not handed out, and the blocks it took.
struct Ledger {
  size_t limit = 0;  // bytes the call may hold at once; 0 for no limit
  size_t held = 0;
  uint64_t serial = 0;  // given by install(); tells this call from every other
  mxArray* arrays = nullptr;
  std::vector<void*> blocks;
};

}  // namespace host

struct mxArray_tag {
  static constexpr size_t kInlineBytes = 32;  // a complex 1 x 4 row, a 1 x 16 char row
  size_t m = 0, n = 0;
  std::variant<host::NumericStorage, host::SparseStorage, host::StructStorage, host::CellStorage>
      storage;
  // Bookkeeping: the bytes charged for it, the call they were charged to (0 for none), and its
  // place in that call's list while listed.
  size_t charged = 0;
  uint64_t charged_to = 0;
  bool listed = false;
  mxArray* previous = nullptr;
  mxArray* next = nullptr;
  alignas(16) unsigned char inline_parts[2 * kInlineBytes];
};

namespace host {

size_t element_size(Class numeric_class);  // bytes of one element; 0 for Struct and Cell
// Element i of a numeric part as a double, as the host converts it; 0 for Struct and Cell.
double element_value(Class numeric_class, const void* part, size_t i);

mxArray* new_numeric(Class cls, size_t m, size_t n, bool complex);
mxArray* new_sparse(size_t m, size_t n, size_t nzmax);
mxArray* new_struct(size_t m, size_t n, std::vector<std::string> fields);
mxArray* new_cell(size_t m, size_t n);
mxArray* duplicate(const mxArray* a);  // deep copy, made as the constructors make arrays
// Frees a and every value it holds. One destroyed already is counted as a bad free and left.
void destroy(mxArray* a);

// Host memory blocks (mxMalloc and the like): alive until free_block or the end of their call.
void* new_block(size_t bytes, bool zeroed);
void free_block(void* block);  // null is ignored; one not alive is counted as a bad free

// Makes ledger the one charged (null for none), giving it a serial of its own when first
// installed; returns the one installed before.
Ledger* install(Ledger* ledger);
// Takes a off the installed ledger's list, so it outlives the call; false if it was not listed.
bool hand_out(mxArray* a);
// Destroys the arrays the installed ledger still lists and frees its blocks still alive.
void release_installed();

struct Accounting {
  size_t live_arrays = 0;  // every array alive in the process, nested ones included
  size_t live_blocks = 0;  // host memory blocks not yet freed
  size_t bad_frees = 0;    // frees of an array or block that was not alive
  bool operator==(const Accounting& o) const {
    return live_arrays == o.live_arrays && live_blocks == o.live_blocks && bad_frees == o.bad_frees;
  }
};
Accounting accounting();

struct ArrayDeleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;  // one owner for an array out of any call

}  // namespace host

#endif
