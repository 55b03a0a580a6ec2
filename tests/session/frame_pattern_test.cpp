// Frame names: what printf would make of a pattern it takes, and a refusal
// of every pattern that could make printf read what it was not given.

#include "session/frame_pattern.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kvtiff::tools {
namespace {

TEST(FramePattern, NamesAsPrintfWould) {
  const char* patterns[] = {"frame%04d.png", "%d",   "a%%b%5dc%%", "%-6d|",          "%+d.ppm",
                            "% d",           "%.3d", "%8.3d",      "%-08d",          "%0-8d",
                            "%.0d",          "%i",   "%u",         "dir/x%010u.png", "%+ 5d",
                            "%-+ 5.3d.png"};
  for (const char* p : patterns) {
    std::string why;
    const std::optional<FramePattern> pattern = ParseFramePattern(p, &why);
    ASSERT_TRUE(pattern) << p << ": " << why;
    for (int n : {0, 7, 123, 45678}) {
      char want[256];
      std::snprintf(want, sizeof want, p, n);
      EXPECT_EQ(FrameName(*pattern, n), want) << p << " " << n;
    }
  }
}

TEST(FramePattern, RefusesOtherPatterns) {
  const char* patterns[] = {
      "",     "frame.png", "%%d",  "%d%d", "%d%i",  "%s",    "%n",
      "%x",   "%ld",       "%lld", "%*d",  "%.*d",  "%#d",   "%'d",
      "%1$d", "%",         "a%",   "%5",   "%065d", "%.65d", "%999999999999999999d",
      "%-",   "%d%",       "%%%",
  };
  for (const char* p : patterns) {
    std::string why;
    EXPECT_FALSE(ParseFramePattern(p, &why)) << p;
    EXPECT_FALSE(why.empty()) << p;
  }
}

}  // namespace
}  // namespace kvtiff::tools
