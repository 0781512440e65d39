// For tests that draw pictures: cairo and fontconfig keep their fonts for the life of the
// process; released at the end of the tests, only real leaks are left for the leak checker.
#ifndef TOOL_RELEASE_FONT_CACHES_H
#define TOOL_RELEASE_FONT_CACHES_H

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

class ReleaseFontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
inline const auto* const kReleaseFontCaches =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontCaches);

#endif
