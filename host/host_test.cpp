/*
 * Runs a probe plug-in through host::Plugin and checks what each call returns, prints, throws and
 * leaves allocated, then exercises the mx array functions directly. The text passed as first
 * argument picks what the probe does. Calls are mostly made in an inner block, so the Results free
 * their arrays at its end and readings of host::accounting() can be compared. Those counters are
 * shared by the whole program, so array counts are checked against an earlier reading, and
 * arguments built before it belong to the baseline.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "plugin_testing.h"

extern int probe_exit_calls;

namespace {

using host::Class;

const char* const kProbeFile = PLUGIN_DIR "/host_probe.mexa64";

// Calls of the probe: nothing may outlive a test but what it made before it started.
class ProbeTest : public test_support::LeakCheckedTest {};

TEST_F(ProbeTest, PrintedTextIsCapturedPerCall) {
  host::Plugin probe(kProbeFile);
  auto command = host::text("print");
  {
    host::Results r = probe.call(0, {command.get()});
    EXPECT_EQ(r.printed, "value 42\nline two\n");
    ASSERT_EQ(r.values.size(), 1u);  // a slot for result 1 even when none is asked for
    EXPECT_EQ(r.values[0], nullptr);
    // Slots number max(results asked, 1): the call above asked for 0 and got 1, this one asks for
    // 3 and gets 3.
    EXPECT_EQ(probe.call(3, {command.get()}).values.size(), 3u);
  }
}

// The body checks only the texts; that the abandoned call freed its arrays and blocks is checked
// by the fixture's TearDown, after the locals here are gone.
TEST_F(ProbeTest, ErrorEndsTheCallAndFreesEverythingItHeld) {
  host::Plugin probe(kProbeFile);
  auto command = host::text("abandon");
  try {
    probe.call(1, {command.get()});
    FAIL() << "the call should have failed";
  } catch (const host::Error& e) {
    EXPECT_STREQ(e.what(), "probe: abandoned");
    EXPECT_EQ(e.printed(), "before the error\n");  // nothing after the error call runs
  }
}

TEST_F(ProbeTest, ReturnFreesWhatWasNotHandedBack) {
  host::Plugin probe(kProbeFile);
  auto command = host::text("leave");
  {
    host::Results r = probe.call(1, {command.get()});
    const mxArray* out = r.values.at(0).get();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test_support::identical(out, host::complex_matrix(1, 2, {0, 5}, {-1, 0}).get()));
    // Read while r is still alive, so the blocks were freed by the end of the call and not by the
    // Results.
    EXPECT_EQ(host::accounting().live_blocks, 0u);
    EXPECT_EQ(host::accounting().live_arrays, at_start().live_arrays + 2);  // command, result
    EXPECT_EQ(host::accounting().bad_frees,
              at_start().bad_frees);  // the freed block is not freed again
  }
}

// A plain TEST, because the fixture's TearDown requires bad_frees to be unchanged, and here it
// must rise by exactly one.
TEST(Probe, FreeingABlockTwiceIsCounted) {
  const host::Accounting before = host::accounting();
  host::Plugin probe(kProbeFile);
  auto command = host::text("free twice");
  probe.call(1, {command.get()});
  EXPECT_EQ(host::accounting().bad_frees, before.bad_frees + 1);
  EXPECT_EQ(host::accounting().live_blocks, 0u);
}

TEST_F(ProbeTest, MemoryLimitMakesAnAllocationFail) {
  host::Plugin probe(kProbeFile);
  auto command = host::text("allocate");
  struct Case {
    size_t limit;
    double bytes;
    const char* message_start;
  };
  // Every case ends in host::Error, so the start of the message tells which way it went. 500 of
  // 1000 bytes lets the probe raise its own text, and 1001 is one over. A limit of 0 means none,
  // which leaves 1e15 bytes for the machine to refuse.
  for (const Case& c : {Case{1000, 500, "probe: allocated"}, Case{1000, 1001, "Out of memory"},
                        Case{0, 1e15, "Out of memory"}}) {
    probe.set_memory_limit(c.limit);
    auto bytes = host::scalar(c.bytes);
    try {
      probe.call(1, {command.get(), bytes.get()});
      FAIL() << "the call should have failed";
    } catch (const host::Error& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.message_start)) << c.bytes;
    }
  }
}

// The limit covers the arrays a call makes: a result, a copy, and the host's own copy of an
// argument handed back. Over it the call fails cleanly, leaving nothing behind.
TEST_F(ProbeTest, MemoryLimitCoversCreatedArrays) {
  host::Plugin probe(kProbeFile);
  const auto create = host::text("create"), copy = host::text("copy"), echo = host::text("echo");
  const auto few = host::scalar(10), many = host::scalar(1000);
  const auto small = host::row(std::vector<double>(10, 1.5));
  const auto large = host::row(std::vector<double>(1000, 1.5));
  // The structure's own storage is small; the 8000 bytes of data sit one level down, in the field.
  // Copying it goes over the limit only if nested arrays are counted too.
  auto nested = test_support::structure(1, 1, {"inner"});
  test_support::set_field(nested.get(), 0, "inner", host::row(std::vector<double>(1000, 2.5)));
  struct Case {
    const char* what;
    const mxArray* command;
    const mxArray* value;
    bool fits;
  };
  const Case cases[] = {
      {"a small result", create.get(), few.get(), true},
      {"a large result", create.get(), many.get(), false},
      {"a copy of a small row", copy.get(), small.get(), true},
      {"a copy of a large row", copy.get(), large.get(), false},
      {"a copy of a structure holding a large row", copy.get(), nested.get(), false},
      {"a small argument handed back", echo.get(), small.get(), true},
      {"a large argument handed back", echo.get(), large.get(), false},
  };
  // At 8 bytes a double, the small cases need 80 bytes of data and the large ones 8000. The
  // arguments were built earlier, outside any call.
  probe.set_memory_limit(4000);  // 1000 doubles do not fit
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken once all arguments exist and compared after r has left the try block, so the readings
    // must match whether the call returned or threw.
    const host::Accounting before = host::accounting();
    try {
      host::Results r = probe.call(1, {c.command, c.value});
      EXPECT_TRUE(c.fits);
      ASSERT_NE(r.values.at(0), nullptr);
      // For the create command the value is the size of the result, not its expected content, so
      // only copies and echoes are compared with it.
      if (c.command != create.get()) {
        EXPECT_TRUE(test_support::identical(r.values[0].get(), c.value));
      }
    } catch (const host::Error& e) {
      EXPECT_FALSE(c.fits);
      EXPECT_THAT(e.what(), ::testing::StartsWith("Out of memory"));
      EXPECT_EQ(e.printed(), "");
    }
    EXPECT_EQ(host::accounting(), before);
  }
  // Without the limit every one of them goes through.
  probe.set_memory_limit(0);
  for (const Case& c : cases) EXPECT_NE(probe.call(1, {c.command, c.value}).values.at(0), nullptr);
}

// mxSetField_700 does not free the value it replaces, so the copy's old state row could be leaked
// or freed twice. The fixture catches either: a leak leaves live_arrays higher, a second free
// raises bad_frees.
TEST_F(ProbeTest, ReplacingAFieldOfACopyFreesNothingTwice) {
  host::Plugin probe(kProbeFile);
  auto command = host::text("replace field");
  auto s = test_support::structure(1, 1, {"state", "other"});
  test_support::set_field(s.get(), 0, "state", host::row({1, 2}));
  test_support::set_field(s.get(), 0, "other", host::text("kept"));
  // A snapshot taken before the call, to show that changing the copy leaves the read-only argument
  // as it was.
  auto given = host::Array(mxDuplicateArray(s.get()));
  {
    host::Results r = probe.call(1, {command.get(), s.get()});
    EXPECT_TRUE(test_support::identical(s.get(), given.get()));
    const mxArray* copy = r.values.at(0).get();
    EXPECT_TRUE(
        test_support::identical(mxGetField_700(copy, 0, "state"), host::real_matrix(1, 3).get()));
    EXPECT_TRUE(
        test_support::identical(mxGetField_700(copy, 0, "other"), host::text("kept").get()));
  }
}

TEST_F(ProbeTest, AnArgumentHandedBackBecomesItsOwnCopy) {
  host::Plugin probe(kProbeFile);
  auto command = host::text("echo");
  auto value = host::row({3, 4});
  {
    host::Results r = probe.call(1, {command.get(), value.get()});
    // The addresses must differ: value and r each free the array they own, so a shared one would
    // be destroyed twice.
    EXPECT_NE(r.values.at(0).get(), value.get());
    EXPECT_TRUE(test_support::identical(r.values.at(0).get(), value.get()));
  }
}

// A gateway's way of building a structure result: new structure, new values set into its fields,
// and a stray string the host must free when the call returns.
TEST_F(ProbeTest, CreatedStructureAndStringsBelongToTheCallUntilHandedOut) {
  host::Plugin builder([](int, mxArray* plhs[], int, const mxArray*[]) {
    const char* names[] = {"name", "empty"};
    mxArray* s = mxCreateStructMatrix_700(1, 2, 2, names);
    // Index 1 is the second element. The string now belongs to the structure, so it must survive
    // the end of the call and be freed with the structure.
    mxSetField_700(s, 1, "name", mxCreateString("abc"));
    mxCreateString("left behind");
    plhs[0] = s;
  });
  {
    host::Results r = builder.call(1, {});
    const mxArray* s = r.values.at(0).get();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(mxIsStruct(s));
    EXPECT_EQ(mxGetM(s), 1u);
    EXPECT_EQ(mxGetN(s), 2u);
    EXPECT_THAT(test_support::field_names(s), ::testing::ElementsAre("name", "empty"));
    EXPECT_EQ(mxGetField_700(s, 0, "name"), nullptr);
    EXPECT_EQ(mxGetField_700(s, 1, "empty"), nullptr);
    EXPECT_TRUE(test_support::identical(mxGetField_700(s, 1, "name"), host::text("abc").get()));
    EXPECT_EQ(host::accounting().live_arrays, at_start().live_arrays + 2);  // structure, string
  }
  EXPECT_EQ(host::accounting().live_arrays, at_start().live_arrays);
  EXPECT_TRUE(test_support::identical(host::Array(mxCreateString("")).get(), host::text("").get()));
  EXPECT_THROW(mxCreateStructMatrix_700(-1, 1, 0, nullptr), host::Error);
}

TEST(Plugin, ExitHookRunsOnceWhenUnloaded) {
  const int before = probe_exit_calls;
  auto command = host::text("print");
  {
    host::Plugin probe(&::mexFunction);
    // The hook is registered by the first call, not by loading.
    EXPECT_FALSE(probe.has_exit_hook());
    probe.call(1, {command.get()});
    probe.call(1, {command.get()});  // registering again changes nothing
    EXPECT_TRUE(probe.has_exit_hook());
    // Still unchanged: the hook waits until the Plugin is destroyed at the end of this block.
    EXPECT_EQ(probe_exit_calls, before);
  }
  EXPECT_EQ(probe_exit_calls, before + 1);
}

TEST(Plugin, MissingFileIsRefused) {
  EXPECT_THROW(host::Plugin(PLUGIN_DIR "/no_such_plugin.mexa64"), std::runtime_error);
}

TEST(Arrays, PredicatesFollowClassAndStorage) {
  struct Case {
    const char* what;
    host::Array a;
    bool numeric, complex, sparse, is_double, is_struct, is_char;
  };
  // Char and logical arrays share the numeric storage type, yet mxIsNumeric says no to both. A
  // sparse array is both numeric and double, and a cell answers no to all six questions.
  Case cases[] = {
      {"double", host::real_matrix(2, 3), true, false, false, true, false, false},
      {"complex", host::complex_matrix(1, 1, {1}, {2}), true, true, false, true, false, false},
      {"single", test_support::numeric(Class::Single, 1, 2), true, false, false, false, false,
       false},
      {"int8", test_support::numeric(Class::Int8, 1, 2), true, false, false, false, false, false},
      {"uint64", test_support::numeric(Class::UInt64, 1, 1), true, false, false, false, false,
       false},
      {"logical", test_support::numeric(Class::Logical, 1, 2), false, false, false, false, false,
       false},
      {"char", host::text("ab"), false, false, false, false, false, true},
      {"sparse", test_support::sparse(2, 2, {0, 1, 0, 0}), true, false, true, true, false, false},
      {"struct", test_support::structure(1, 1, {"a"}), false, false, false, false, true, false},
      {"cell", test_support::cell(1, 2), false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mxIsNumeric(c.a.get()), c.numeric);
    EXPECT_EQ(mxIsComplex(c.a.get()), c.complex);
    EXPECT_EQ(mxIsSparse(c.a.get()), c.sparse);
    EXPECT_EQ(mxIsDouble(c.a.get()), c.is_double);
    EXPECT_EQ(mxIsStruct(c.a.get()), c.is_struct);
    EXPECT_EQ(mxIsChar(c.a.get()), c.is_char);
  }
}

// Small parts live in the array, larger ones on the heap, the largest in mappings of their own: all
// zero, aligned for whole-line stores when larger than the array's own room, and freed with it.
TEST(Arrays, StorageIsZeroedAndAligned) {
  const host::Accounting before = host::accounting();
  // With 8-byte doubles, 4 elements fill 32 bytes, which need only 16-byte alignment, while 5 take
  // 40 bytes and must be 64-byte aligned. 1000 take 8000 bytes from the heap; 300000 take 2400000,
  // past the 1 MiB from which storage is mapped.
  for (const size_t count : {size_t{1}, size_t{4}, size_t{5}, size_t{1000}, size_t{300000}}) {
    SCOPED_TRACE(count);
    host::Array a(mxCreateDoubleMatrix_700(1, static_cast<int>(count), mxCOMPLEX));
    for (double* part : {mxGetPr(a.get()), mxGetPi(a.get())}) {
      const uintptr_t address = reinterpret_cast<uintptr_t>(part);
      EXPECT_EQ(address % (count * sizeof(double) > 32 ? 64 : 16), 0u);
      EXPECT_EQ(std::count(part, part + count, 0.0), static_cast<long>(count));
      // Touching the last element shows that the whole length is writable, and gives the duplicate
      // a value to carry over; the imaginary part's is checked below.
      part[count - 1] = 1;
    }
    host::Array copy(mxDuplicateArray(a.get()));
    EXPECT_EQ(mxGetPi(copy.get())[count - 1], 1);
  }
  EXPECT_EQ(host::accounting(), before);
}

TEST(Arrays, DestroyingTwiceIsCounted) {
  const host::Accounting before = host::accounting();
  mxArray* a = mxCreateDoubleMatrix_700(2, 2, mxREAL);
  mxDestroyArray(a);
  mxDestroyArray(a);
  EXPECT_EQ(host::accounting().bad_frees, before.bad_frees + 1);
  EXPECT_EQ(host::accounting().live_arrays, before.live_arrays);

  // Made in between, a new array does not take the freed one's place and so is not the one freed.
  mxArray* b = mxCreateDoubleMatrix_700(2, 2, mxREAL);
  mxArray* c = mxCreateDoubleMatrix_700(2, 2, mxREAL);
  mxDestroyArray(b);
  mxArray* d = mxCreateDoubleMatrix_700(2, 2, mxREAL);
  // If d had been given b's old address, this would destroy d and count nothing. Instead bad_frees
  // reaches 2, together with the stale free of a, and c and d stay alive.
  mxDestroyArray(b);
  EXPECT_EQ(host::accounting().bad_frees, before.bad_frees + 2);
  EXPECT_EQ(host::accounting().live_arrays, before.live_arrays + 2);
  mxDestroyArray(c);
  mxDestroyArray(d);
  EXPECT_EQ(host::accounting().live_arrays, before.live_arrays);
}

TEST(Arrays, ValuesConvertAsTheHostConverts) {
  EXPECT_EQ(mxGetScalar(test_support::numeric(Class::Int8, 1, 1, {300}).get()), 127);
  EXPECT_EQ(mxGetScalar(test_support::numeric(Class::UInt8, 1, 1, {-2}).get()), 0);
  // Halves round away from zero: -2.5 gives -3, where truncation or rounding to even would give
  // -2.
  EXPECT_EQ(mxGetScalar(test_support::numeric(Class::Int32, 1, 1, {-2.5}).get()), -3);
  EXPECT_EQ(mxGetScalar(test_support::numeric(Class::Single, 1, 1, {0.1}).get()), 0.1f);
  EXPECT_EQ(mxGetScalar(test_support::numeric(Class::Logical, 1, 1, {5}).get()), 1);
  EXPECT_EQ(mxGetScalar(host::complex_matrix(1, 1, {2}, {3}).get()), 2);
  // The only stored value is the 4 in row 1, so element 0 is an implicit zero; taking the first
  // stored value unchecked would give 4.
  EXPECT_EQ(mxGetScalar(test_support::sparse(2, 1, {0, 4}).get()), 0);
  EXPECT_EQ(mxGetScalar(test_support::sparse(2, 1, {4, 0}).get()), 4);
  EXPECT_EQ(mxGetScalar(host::text("A").get()), 65);
  // Character codes round and saturate like the integers; NaN gives 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> char_codes[] = {
      {-1, 0}, {65.5, 66}, {1e10, 65535}, {nan, 0}, {-inf, 0}};
  for (const auto& [value, code] : char_codes)
    EXPECT_EQ(mxGetScalar(test_support::numeric(Class::Char, 1, 1, {value}).get()), code) << value;
  EXPECT_EQ(mxGetScalar(host::real_matrix(0, 0).get()), 0);
}

TEST(Arrays, StructuresAndStrings) {
  auto s = test_support::structure(1, 2, {"a"});
  test_support::set_field(s.get(), 1, "b", host::scalar(7));  // adds the field to every element
  EXPECT_THAT(test_support::field_names(s.get()), ::testing::ElementsAre("a", "b"));
  EXPECT_EQ(mxGetField_700(s.get(), 0, "b"), nullptr);
  EXPECT_EQ(mxGetScalar(mxGetField_700(s.get(), 1, "b")), 7);
  // Two elements exist, so index 2 is one past the end. Reading gives null for a bad index or
  // name, while setting an unknown name throws.
  EXPECT_EQ(mxGetField_700(s.get(), 2, "b"), nullptr);
  EXPECT_EQ(mxGetField_700(s.get(), 0, "missing"), nullptr);
  EXPECT_THROW(mxSetField_700(s.get(), 0, "missing", nullptr), host::Error);

  auto copy = host::Array(mxDuplicateArray(s.get()));
  EXPECT_TRUE(test_support::identical(copy.get(), s.get()));
  // Writes through the copy only: s keeps its 7, so the two differ afterwards, which shows that
  // field values are duplicated and not shared.
  mxGetPr(mxGetField_700(copy.get(), 1, "b"))[0] = 8;
  EXPECT_FALSE(test_support::identical(copy.get(), s.get()));
  test_support::remove_field(copy.get(), "b");
  EXPECT_THAT(test_support::field_names(copy.get()), ::testing::ElementsAre("a"));

  // The temporary array is gone after this line, but chars points to a separate block. No call is
  // running to free that block, so the test does.
  char* chars = mxArrayToString(test_support::text_rows({"ac", "bd"}).get());  // column-major
  EXPECT_STREQ(chars, "abcd");
  mxFree(chars);
  EXPECT_EQ(mxArrayToString(host::scalar(1).get()), nullptr);
}

}  // namespace
