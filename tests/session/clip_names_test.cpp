// The clip's names and ranges: input patterns and the numbers a folder
// holds, the plug-in's count replayed on local names and why a sequence
// ended, frame ranges, output numbers, frame rates and times.

#include "session/clip_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

// In Windows' names '\\' and a drive prefix end a folder too; elsewhere
// they are part of a file's name.
TEST(ClipNames, WindowsPatternsSplitAtBackslashesAndDrives) {
  const struct {
    const char* pattern;
    bool windows;
    const char* folder;
    const char* name;  // the file name for 7
  } cases[] = {
      {"seq\\F%04d.TIF", true, "seq\\", "F0007.TIF"},
      {"Z:\\tmp\\F%04d.TIF", true, "Z:\\tmp\\", "F0007.TIF"},
      {"Z:F%04d.TIF", true, "Z:", "F0007.TIF"},
      {"a/b\\F%d.TIF", true, "a/b\\", "F7.TIF"},
      {"seq\\F%04d.TIF", false, "", "seq\\F0007.TIF"},
      {"Z:F%04d.TIF", false, "", "Z:F0007.TIF"},
  };
  // One row mixes separators: with Windows names "a/b\\F%d.TIF" splits at the last separator of
  // either kind. The folder keeps that separator, or the drive's colon, so folder and name joined
  // give the path again.
  for (const auto& c : cases) {
    std::string why;
    const std::optional<InputPattern> p = ParseInputPattern(c.pattern, &why, c.windows);
    ASSERT_TRUE(p) << c.pattern << ": " << why;
    EXPECT_EQ(p->folder, c.folder) << c.pattern;
    EXPECT_EQ(FrameName(p->name, 7), c.name) << c.pattern;
  }
  // A count in the folder part is refused, and a null reason pointer is accepted.
  EXPECT_FALSE(ParseInputPattern("d%d\\x.tif", nullptr, true));
  // The result is an index into the path: 'b' is character 5, after "C:\\a\\". Without Windows'
  // rules nothing in this path ends a folder, so the name starts at 0.
  EXPECT_EQ(FileNameStart("C:\\a\\b.tif", true), 5u);
  EXPECT_EQ(FileNameStart("C:\\a\\b.tif", false), 0u);
}

TEST(ClipNames, InputPatternsSplitIntoFolderAndName) {
  const struct {
    const char* pattern;
    const char* folder;
    // The count is a minimum width, so 1234 under %03d keeps its four digits instead of being cut
    // to three.
    long long n;
    const char* name;  // the file name for n
  } cases[] = {
      {"CLIP%03d.TIF", "", 7, "CLIP007.TIF"},
      {"shots/CLIP%03d.TIF", "shots/", 1234, "CLIP1234.TIF"},
      {"/abs/a.b/c%d.tif", "/abs/a.b/", 10, "c10.tif"},
      {"%04d.tif", "", 3, "0003.tif"},
      {"100%%/x%i.", "100%/", 5, "x5."},
  };
  for (const auto& c : cases) {
    std::string why;
    // The folder is unescaped as well as the name: "100%%/" becomes "100%/". %i counts like %d,
    // and a bare '.' is enough of an extension.
    const std::optional<InputPattern> p = ParseInputPattern(c.pattern, &why);
    ASSERT_TRUE(p) << c.pattern << ": " << why;
    EXPECT_EQ(p->folder, c.folder) << c.pattern;
    EXPECT_EQ(FrameName(p->name, c.n), c.name) << c.pattern;
  }
  // The plug-in counts only the digits just before the extension, and only
  // names it can count at a fixed width or from a plain number.
  for (const char* refused :
       {"CLIP.TIF", "CLIP%03d_v2.TIF", "CLIP%d", "CLIP%d.tar.gz", "d%d/x.tif", "C%5d.TIF",
        "C%-3d.TIF", "C%+d.TIF", "C% d.TIF", "C%.3d.TIF", "C%d%d.TIF", "C%s.TIF"}) {
    // A fresh string for each pattern, so that a reason left by an earlier refusal can't satisfy
    // the check below.
    std::string why;
    EXPECT_FALSE(ParseInputPattern(refused, &why)) << refused;
    EXPECT_FALSE(why.empty()) << refused;
  }
}

TEST(ClipNames, LowestNumberIsTheLowestExactName) {
  // Unsorted and full of near misses: another case, a sign, a suffix after the extension, no
  // number at all. A name matches only if the pattern would write exactly that name for some
  // number.
  const std::vector<std::string> folder = {
      "CLIP010.TIF", "CLIP009.TIF", "CLIP9.TIF",       "CLIP0008.TIF", "CLIPX08.TIF", "clip001.TIF",
      "CLIP012.tif", "CLIP-01.TIF", "CLIP011.TIF.bak", "CLIP.TIF",     "CLIP1000.TIF"};
  const struct {
    const char* pattern;
    // Empty when no name in the folder fits the pattern, which keeps that apart from a lowest
    // number of 0.
    std::optional<long long> lowest;
  } cases[] = {
      {"CLIP%03d.TIF", 9},  // 0008 has four digits where 3 are padded, 9 too few
      {"CLIP%d.TIF", 9},    // only names without leading zeros
      {"CLIP%04d.TIF", 8}, {"CLIP%03d.tif", 12}, {"clip%03d.TIF", 1}, {"NONE%d.TIF", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<InputPattern> p = ParseInputPattern(c.pattern, nullptr);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(LowestFrameNumber(p->name, folder), c.lowest) << c.pattern;
  }
  const std::optional<InputPattern> p = ParseInputPattern("CLIP%03d.TIF", nullptr);
  // Four digits fit %03d here because 1000 needs all four; CLIP0008.TIF does not fit, since 8
  // would be written 008.
  EXPECT_EQ(MatchFrameName(p->name, "CLIP1000.TIF"), 1000);
  // Twenty nines are more than a long long holds. The name counts as no match rather than yielding
  // a wrapped number that could pass for the lowest.
  EXPECT_EQ(MatchFrameName(p->name, "CLIP99999999999999999999.TIF"), std::nullopt);
}

// The digits before the last '.' of the file name are counted up in place: in CLIP009 the 9 turns
// to 0 and carries, giving CLIP010. The width never grows, unlike FrameName's, so 999 has no next
// name. Digits and dots in the folder play no part.
TEST(ClipNames, NextNumberedPathCountsAsThePluginDoes) {
  const struct {
    const char* path;
    std::optional<std::string> next;
  } cases[] = {
      {"CLIP007.TIF", "CLIP008.TIF"},
      {"/a/CLIP009.TIF", "/a/CLIP010.TIF"},
      {"/a/C199.TIF", "/a/C200.TIF"},
      {"/9/C9.TIF", std::nullopt},  // no carry out of the leftmost digit
      {"/a/999.TIF", std::nullopt},
      {"/a9.b/C.TIF", std::nullopt},
      {"/a/C7", std::nullopt},  // no extension
      {"/a/.7", std::nullopt},  // a first-character '.' starts no extension
      {"/a/x.7.TIF", "/a/x.8.TIF"},
      {"/a/C7.tar.gz", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NextNumberedPath(c.path), c.next) << c.path;
}

TEST(ClipNames, SequenceEndNoteSaysWhyTheCountStopped) {
  // 005 is the gap. The PNG and OTHER9.TIF differ in more than the number, so they must not be
  // taken for later files of the sequence.
  const std::vector<std::string> gap = {"CLIP000.TIF", "CLIP001.TIF", "CLIP002.TIF",
                                        "CLIP003.TIF", "CLIP004.TIF", "CLIP006.TIF",
                                        "CLIP007.TIF", "CLIP003.PNG", "OTHER9.TIF"};
  const std::vector<std::string> rollOver = {"C7.TIF", "C8.TIF", "C9.TIF", "C10.TIF", "C11.TIF"};
  const struct {
    const char* last;
    const std::vector<std::string>* folder;
    // Empty when there is nothing to explain: no later file of the sequence is in the folder, or
    // the last name has no number to count.
    const char* note;
  } cases[] = {
      {"/d/CLIP004.TIF", &gap,
       "the sequence ends at CLIP004.TIF: CLIP005.TIF is missing, though CLIP006.TIF is there"},
      {"/d/CLIP007.TIF", &gap, ""},
      {"/d/C9.TIF", &rollOver,
       "the sequence ends at C9.TIF: the count keeps its 1 digit and does not go on to C10.TIF"},
      {"/d/C11.TIF", &rollOver, ""},
      {"/d/STILL.TIF", &gap, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SequenceEndNote(c.last, *c.folder), c.note) << c.last;

  // The next name is there, and the count did not find it: a host name over
  // 127 characters, or no file the plug-in opens.
  const std::vector<std::string> there = {"N001.TIF", "N002.TIF", "N003.TIF"};
  // The third argument is the length of the next file's name on the host; 128 is the first length
  // over the limit.
  EXPECT_EQ(SequenceEndNote("/d/N001.TIF", there, 128),
            "the sequence ends at N001.TIF: N002.TIF is there, but the plug-in counts files by "
            "names of at most 127 characters, and its name on the host has 128");
  // Lengths up to and including 127 rule out the name as the cause, so the note has to give the
  // other one.
  for (const std::size_t length : {std::size_t{0}, std::size_t{11}, std::size_t{127}}) {
    EXPECT_EQ(SequenceEndNote("/d/N001.TIF", there, length),
              "the sequence ends at N001.TIF: N002.TIF is there, but is no file the plug-in can "
              "open (a folder, say, or one it may not read)");
  }
}

TEST(ClipNames, FrameRangesPickFramesOfTheClip) {
  const struct {
    const char* text;
    std::int32_t frameCount;
    // Both ends are inclusive. Empty marks a range that is well formed but does not fit the clip;
    // it is refused whole, so 5-200 of 100 frames is not trimmed to 5-99.
    std::optional<FrameSpan> span;
    const char* why;
  } cases[] = {
      {"0-99", 100, FrameSpan{0, 99}, ""},
      {"10-19", 100, FrameSpan{10, 19}, ""},
      {"50-", 100, FrameSpan{50, 99}, ""},
      {"-9", 100, FrameSpan{0, 9}, ""},
      {"7", 100, FrameSpan{7, 7}, ""},
      {"0-0", 1, FrameSpan{0, 0}, ""},
      {"5-200", 100, std::nullopt, "frames 5-200: the clip has frames 0-99"},
      {"100-", 100, std::nullopt, "frames 100-: the clip has frames 0-99"},
      {"100", 100, std::nullopt, "frame 100: the clip has frames 0-99"},
      {"1", 1, std::nullopt, "frame 1: the clip has frame 0 only"},
  };
  for (const auto& c : cases) {
    std::string why;
    // Parsing knows nothing of the clip's length, so even the rows that fail must pass here. Open
    // ends are filled in, and the limits checked, only by ResolveFrameRange.
    const std::optional<FrameRange> range = ParseFrameRange(c.text, &why);
    ASSERT_TRUE(range) << c.text << ": " << why;
    const std::optional<FrameSpan> span = ResolveFrameRange(*range, c.frameCount, &why);
    // This has to be an ASSERT: the branch below reads c.span whenever span is set.
    ASSERT_EQ(span.has_value(), c.span.has_value()) << c.text;
    if (span) {
      EXPECT_EQ(span->first, c.span->first) << c.text;
      EXPECT_EQ(span->last, c.span->last) << c.text;
    } else {
      EXPECT_EQ(why, c.why) << c.text;
    }
  }
  // At least one end is needed, in order, with no sign or space. 2147483648 is one more than a
  // 32-bit frame number holds.
  for (const char* refused : {"", "-", "9-3", "a-b", "1-2-3", "--5", "+5", "1 -2", "2147483648"}) {
    std::string why;
    EXPECT_FALSE(ParseFrameRange(refused, &why)) << refused;
    EXPECT_FALSE(why.empty()) << refused;
  }
}

// The host's 32-bit time names frames 0 to 3579139: a range past that is
// refused with the reason, and no frame's time wraps.
TEST(ClipNames, FramesStopAtTheHostsLastTime) {
  EXPECT_EQ(FrameTime(0), 0);
  // 3579139 * 600 = 2147483400. One frame more would be 2147484000, over the 32-bit limit of
  // 2147483647.
  EXPECT_EQ(FrameTime(kLastHostFrame), 2147483400);
  EXPECT_EQ(FrameTime(kLastHostFrame + 1), std::nullopt);
  EXPECT_EQ(FrameTime(-1), std::nullopt);
  std::string why;
  // An open range may still start at the very last frame; only a number beyond it is refused.
  const std::optional<FrameRange> open = ParseFrameRange("3579139-", &why);
  ASSERT_TRUE(open) << why;
  EXPECT_EQ(open->first, kLastHostFrame);
  // The limit holds for either end and for a single frame. 2147483647 fits in 32 bits as a number,
  // but its time would not.
  for (const char* beyond : {"3579140-3579142", "3579140", "-3579140", "0-2147483647"}) {
    EXPECT_FALSE(ParseFrameRange(beyond, &why)) << beyond;
    EXPECT_EQ(why, "--frames " + std::string(beyond) +
                       ": the host's time names frames 0-3579139 only (600 ticks a frame in 32 "
                       "bits)");
  }
}

TEST(ClipNames, OutputNumbersFollowTheFrameOrTheGivenStart) {
  EXPECT_EQ(OutputNumber(0, 0, std::nullopt), 0);
  EXPECT_EQ(OutputNumber(57, 50, std::nullopt), 57);  // pieces keep their frames' numbers
  // With a start given, the number is the frame's distance from the first frame plus the start: 57
  // - 50 + 1 = 8.
  EXPECT_EQ(OutputNumber(57, 50, 1), 8);
  // A start of 0 counts as given; taken for "none" it would yield 50.
  EXPECT_EQ(OutputNumber(50, 50, 0), 0);
}

TEST(ClipNames, FrameRatesAreExactRatios) {
  const struct {
    const char* text;
    // In lowest terms: 24.5 is 245/10, so 49/2, and 23.976 is 23976/1000, so 2997/125. 29.97 is
    // taken literally as 2997/100, not as 30000/1001.
    int numerator, denominator;
  } cases[] = {
      {"25", 25, 1},   {"24.5", 49, 2}, {"29.97", 2997, 100}, {"30000/1001", 30000, 1001},
      {"50:2", 25, 1}, {"0.5", 1, 2},   {".25", 1, 4},        {"23.976", 2997, 125},
  };
  for (const auto& c : cases) {
    FrameRate rate;
    ASSERT_TRUE(ParseFrameRate(c.text, &rate)) << c.text;
    EXPECT_EQ(rate.numerator, c.numerator) << c.text;
    EXPECT_EQ(rate.denominator, c.denominator) << c.text;
  }
  // A rate must be above zero with both terms in an int's range. A decimal point needs digits
  // after it, though not before it: "25." fails where ".25" passes.
  for (const char* refused : {"", "0", "0.0", "25/0", "-25", "25x", "2.5.1", "25.", ".", "1/2/3",
                              "3000000000", "1/3000000000", "1e3"}) {
    FrameRate rate;
    EXPECT_FALSE(ParseFrameRate(refused, &rate)) << refused;
  }
}

TEST(ClipNames, TimesInTicksOrSeconds) {
  const struct {
    const char* text;
    FrameRate rate;
    // Seconds go to the start of the frame they fall in, at 600 ticks a frame: 2.5 s at 25 is
    // frame 62.5, so 62 * 600 = 37200. The 0.04s row must come out as exactly frame 1, not just
    // below it. Plain ticks are whole numbers, bounded only by 32 bits, and ignore the rate.
    std::optional<std::int32_t> ticks;
  } cases[] = {
      {"0", {25, 1}, 0},
      {"1199", {25, 1}, 1199},  // ticks stay as given
      {"2.5s", {25, 1}, 62 * 600},
      {"3s", {25, 1}, 75 * 600},
      {"1s", {30000, 1001}, 29 * 600},
      {"0.04s", {25, 1}, 600},
      {"2147483647", {25, 1}, 2147483647},
      {"2147483648", {25, 1}, std::nullopt},
      {"143166s", {25, 1}, std::nullopt},  // frame 3579150 is past the host's time
      {"999999999999999999s", {2000000000, 1}, std::nullopt},
      {"-1", {25, 1}, std::nullopt},
      {"-1s", {25, 1}, std::nullopt},
      {"s", {25, 1}, std::nullopt},
      {"2.5", {25, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    // The row of eighteen nines at a rate of 2000000000 makes a product far beyond 64 bits, which
    // must end in a refusal and not in a wrapped time.
    EXPECT_EQ(ParseClipTime(c.text, c.rate, &why), c.ticks) << c.text << " " << why;
  }
}

}  // namespace
}  // namespace kvtiff::tools
