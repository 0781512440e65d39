// Morva_run linked in-process with its kernel, so the kernel's table allocation can be made to
// fail.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "mexapi.h"
#include "plugin_testing.h"
#include "tables.h"

namespace {

void* no_memory(size_t, size_t) { return nullptr; }

// Restores the kernel's own allocator however the test ends.
struct FailingTableAllocator {
  FailingTableAllocator() { set_table_allocator(no_memory); }
  ~FailingTableAllocator() { set_table_allocator(nullptr); }
};

host::Array make_analyzer(double factor) {
  std::vector<test_support::FilterBand> bands;
  for (size_t k = 0; k < 2; ++k)
    bands.push_back(
        {host::complex_matrix(1, 1, {0.9}, {0.1 * k}), host::row({0, 0}), factor, "gammatone_"});
  return test_support::make_analyzer({500, 1000}, std::move(bands));
}

std::string error_of(host::Plugin& plugin, const mxArray* analyzer, const mxArray* signal) {
  return test_support::error_of(plugin, 2, {analyzer, signal});
}

bool cache_is_empty() {
  return precomp_bands == 0 && precomp_real_pow == nullptr && precomp_imag_pow == nullptr &&
         precomp_real_norm == nullptr && precomp_imag_norm == nullptr;
}

TEST(MorvaRunTables, FailedTableAllocationStopsTheCallWithAHostError) {
  const host::Accounting before = host::accounting();
  {
    host::Plugin plugin(&::mexFunction);
    host::Array signal = host::row({1, 0, 0, 0.5});
    host::Array analyzer = make_analyzer(0.25);
    host::Array changed = make_analyzer(0.5);
    struct Case {
      const char* what;
      const mxArray* warm_up;  // a call made first with the kernel's own allocator, or none
    };
    for (const Case& c :
         {Case{"empty cache", nullptr}, Case{"cache built for other factors", changed.get()}}) {
      SCOPED_TRACE(c.what);
      if (c.warm_up != nullptr) {
        plugin.call(2, {c.warm_up, signal.get()});
        ASSERT_EQ(precomp_bands, 2u);
      }
      {
        FailingTableAllocator failing;
        EXPECT_EQ(error_of(plugin, analyzer.get(), signal.get()),
                  test_support::expected_text("Morva_run", "TABLES_OUT_OF_MEMORY"));
      }
      EXPECT_TRUE(cache_is_empty());
      EXPECT_EQ(host::accounting().live_blocks, 0u);
    }
    // With memory back the same call goes through and builds the cache.
    EXPECT_EQ(error_of(plugin, analyzer.get(), signal.get()), "<no error>");
    EXPECT_EQ(precomp_bands, 2u);
  }
  EXPECT_TRUE(cache_is_empty());  // the exit hook ran when the plug-in was unloaded
  const host::Accounting after = host::accounting();
  EXPECT_EQ(after.live_arrays, before.live_arrays);
  EXPECT_EQ(after.bad_frees, before.bad_frees);
}

}  // namespace
