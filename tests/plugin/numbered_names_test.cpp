/*
 * Checks how file names are taken apart and how the digit run just before the extension is counted
 * up. NextNumberedName, NthNumberedName and AddToNumberedName edit the name in place and return
 * whether they could, so the tests compare both the result and the text left behind. FileSpecOf
 * puts a name into the record that the first two expect, and Name reads it back. Counting pins
 * down single steps, which NthNameIsNStepsOn then takes as the yardstick for larger ones.
 */
#include "plugin/numbered_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/records.h"

namespace kvtiff {
namespace {

// The name goes in with its terminating null, so it may have at most 259 characters; the rest of
// the record stays zero.
std::vector<std::uint8_t> FileSpecOf(const std::string& name) {
  std::vector<std::uint8_t> fileSpec(file_spec::kSize, 0);
  std::memcpy(fileSpec.data() + file_spec::kName, name.c_str(), name.size() + 1);
  return fileSpec;
}
std::string Name(const std::vector<std::uint8_t>& fileSpec) {
  return reinterpret_cast<const char*>(fileSpec.data() + file_spec::kName);
}

// Without a drive in front, clips\CLIP.TIF comes back whole. The cut falls at the last dot, so
// x.y.TIF becomes x.y, but a dot that begins the name starts no extension.
TEST(NumberedNamesTest, FileNamePartAndExtension) {
  struct Case {
    const char* path;
    const char* part;
    const char* cut;
  } cases[] = {
      {"C:\\clips\\CLIP007.TIF", "CLIP007.TIF", "CLIP007"},
      {"C:CLIP007.TIF", "CLIP007.TIF", "CLIP007"},
      {"C:\\A.B\\NAME", "NAME", "NAME"},
      {"clips\\CLIP.TIF", "clips\\CLIP.TIF", "clips\\CLIP"},
      {"C:\\a\\.TIF", ".TIF", ".TIF"},
      {"C:\\a\\x.y.TIF", "x.y.TIF", "x.y"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FileNamePart(c.path), c.part) << c.path;
    // CutExtension shortens its argument in place, so it gets a writable copy rather than the
    // table's literal.
    std::string cut = FileNamePart(c.path);
    CutExtension(cut.data());
    EXPECT_STREQ(cut.c_str(), c.cut) << c.path;
  }
}

// Fixed-width counting; no character before the digits ever changes, so
// counting never names a file in another directory.
TEST(NumberedNamesTest, Counting) {
  // Being numbered and having a next name are separate answers: CLIP9.TIF is numbered, but 10
  // would need a second digit. A8B9.TIF has none either, as the carry may not jump over the B into
  // the 8.
  struct Case {
    const char* name;
    bool numbered;
    const char* next;  // null: there is no next name
  } cases[] = {
      {"C:\\clips\\CLIP007.TIF", true, "C:\\clips\\CLIP008.TIF"},
      {"C:\\clips\\CLIP009.TIF", true, "C:\\clips\\CLIP010.TIF"},
      {"C:\\clips\\CLIP099.TIF", true, "C:\\clips\\CLIP100.TIF"},
      {"C:\\clips\\CLIP9.TIF", true, nullptr},
      {"C:\\clips\\CLIP999.TIF", true, nullptr},
      {"C:\\9\\9.TIF", true, nullptr},
      {"C:\\9.TIF", true, nullptr},
      {"C:\\0.TIF", true, "C:\\1.TIF"},
      {"C:\\clips\\CLIP.TIF", false, nullptr},
      {"C:\\clips7\\CLIP.TIF", false, nullptr},
      {"C:\\clips\\CLIP7", false, nullptr},
      {"C:\\clips.7\\CLIP", false, nullptr},
      {"C:\\clips\\.7", false, nullptr},
      {"C:\\clips\\A8B9.TIF", true, nullptr},
      {"C:\\clips\\CLIP1.2.TIF", true, "C:\\clips\\CLIP1.3.TIF"},
      {"C:\\render_of_the_final_shot_0001.tif", true, "C:\\render_of_the_final_shot_0002.tif"},
      {"C:\\very\\long\\path\\render_of_the_final_shot_of_the_film_that_never_ends_1999.tif", true,
       "C:\\very\\long\\path\\render_of_the_final_shot_of_the_film_that_never_ends_2000.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fileSpec = FileSpecOf(c.name);
    EXPECT_EQ(IsNumberedName(fileSpec.data()), c.numbered);
    EXPECT_EQ(NextNumberedName(fileSpec.data()), c.next != nullptr);
    // A refused step must leave the name as it was, not half carried.
    EXPECT_EQ(Name(fileSpec), c.next ? c.next : c.name);
  }
}

// The nth name is the name n steps on, and there is none where any of the
// steps would carry out of the digit run.
TEST(NumberedNamesTest, NthNameIsNStepsOn) {
  const char* names[] = {"C:\\clips\\CLIP007.TIF",  "C:\\clips\\CLIP9.TIF",  "C:\\0.TIF",
                         "C:\\clips\\CLIP1.2.TIF",  "C:\\clips\\A8B9.TIF",   "C:\\clips\\CLIP.TIF",
                         "C:\\clips\\CLIP0998.TIF", "C:\\clips\\CLIP99.TIF", "C:\\9\\90.TIF"};
  for (const char* name : names) {
    for (std::uint32_t n : {0u, 1u, 2u, 3u, 9u, 10u, 11u, 99u, 100u, 1001u, 9001u}) {
      SCOPED_TRACE(std::string(name) + " + " + std::to_string(n));
      auto stepped = FileSpecOf(name);
      bool made = true;
      // With n = 0 no step is tried and made stays true, so even the unnumbered CLIP.TIF must be
      // accepted unchanged.
      for (std::uint32_t i = 0; i < n && made; ++i) made = NextNumberedName(stepped.data());
      // Stepping may have moved the name before it failed: CLIP007 gets as far as CLIP999 on the
      // way to + 1001. The single addition must leave CLIP007, so the expectation goes back to the
      // start.
      if (!made) stepped = FileSpecOf(name);
      auto added = FileSpecOf(name);
      EXPECT_EQ(NthNumberedName(added.data(), n), made);
      EXPECT_EQ(Name(added), Name(stepped));
    }
  }
}

// Far numbers in one addition: a digit run of any width, and every carry.
TEST(NumberedNamesTest, AddToNumberedName) {
  // The first row adds 3579139, the whole 600-unit frames in the largest 32-bit signed time. The
  // second passes 32 bits, so the sum may not wrap there. CLIP0995 takes 9004 to reach 9999, and
  // one more is refused.
  struct Case {
    const char* name;
    std::uint32_t n;
    const char* sum;  // null: no name
  } cases[] = {
      {"CLIP0000000001.TIF", 2147483647u / 600, "CLIP0003579140.TIF"},
      {"CLIP0000000001.TIF", 4294967295u, "CLIP4294967296.TIF"},
      {"CLIP999999999.TIF", 4294967295u, nullptr},
      {"CLIP0000000000.TIF", 4294967295u, "CLIP4294967295.TIF"},
      {"CLIP0000000001.TIF", 0, "CLIP0000000001.TIF"},
      {"CLIP0995.TIF", 5, "CLIP1000.TIF"},
      {"CLIP0995.TIF", 9004, "CLIP9999.TIF"},
      {"CLIP0995.TIF", 9005, nullptr},
      {"7.TIF", 2, "9.TIF"},
      {"7.TIF", 3, nullptr},
      {".7", 1, nullptr},
      {"CLIP7", 1, nullptr},
      {"", 1, nullptr},
      {"00000000000000000000000000000001.tif", 99, "00000000000000000000000000000100.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    EXPECT_EQ(AddToNumberedName(name.data(), c.n), c.sum != nullptr);
    EXPECT_EQ(name, c.sum ? c.sum : c.name);
  }
}

// A name as long as the record holds (259 characters) is tested whole.
TEST(NumberedNamesTest, LongestName) {
  // Three characters of drive and root, 251 letters and the five of 1.TIF make 259, which puts the
  // digit at index 254.
  std::string name = "C:\\" + std::string(251, 'a') + "1.TIF";
  ASSERT_EQ(name.size(), 259u);
  auto fileSpec = FileSpecOf(name);
  EXPECT_TRUE(IsNumberedName(fileSpec.data()));
  ASSERT_TRUE(NextNumberedName(fileSpec.data()));
  EXPECT_EQ(Name(fileSpec).substr(254), "2.TIF");
}

}  // namespace
}  // namespace kvtiff
