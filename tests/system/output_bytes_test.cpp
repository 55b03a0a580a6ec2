// An encoder's output in lent memory: kept there while it fits, moved whole
// to the heap when it outgrows it, and on the heap again after a Clear.

#include "system/output_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

std::string TextOf(const OutputBytes& out) {
  return {out.bytes().begin(), out.bytes().end()};
}

TEST(OutputBytes, StaysInLentMemoryWhileItFitsThenMovesWhole) {
  std::vector<std::uint8_t> memory(8, '.');
  OutputBytes out;
  out.Lend(memory.data(), memory.size());
  out.Append("abc");
  out.Append("defgh");  // exactly the lent capacity
  EXPECT_TRUE(out.inLent());
  EXPECT_EQ(out.data(), memory.data());
  EXPECT_EQ(TextOf(out), "abcdefgh");
  out.Append("i");
  EXPECT_FALSE(out.inLent());
  EXPECT_EQ(TextOf(out), "abcdefghi");
  // The lent memory is left as it was last written.
  EXPECT_EQ(std::string(memory.begin(), memory.end()), "abcdefgh");
  // Shrinking on the heap does not go back to the lent memory.
  out.Resize(2);
  EXPECT_FALSE(out.inLent());
  EXPECT_EQ(TextOf(out), "ab");
}

TEST(OutputBytes, ResizeKeepsWhatIsHeldAndClearReturnsToTheHeap) {
  std::vector<std::uint8_t> memory(16, 'x');
  OutputBytes out;
  out.Lend(memory.data(), memory.size());
  EXPECT_TRUE(out.empty());
  out.Assign("hello");
  out.Resize(3);
  EXPECT_EQ(TextOf(out), "hel");
  out.Resize(5);  // the lent bytes beyond are whatever they were
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(TextOf(out).substr(0, 3), "hel");
  out.Assign("message");
  EXPECT_EQ(TextOf(out), "message");
  EXPECT_TRUE(out.inLent());

  out.Clear();
  EXPECT_FALSE(out.inLent());
  EXPECT_TRUE(out.empty());
  out.Append("on the heap");
  EXPECT_NE(out.data(), memory.data());
  EXPECT_EQ(TextOf(out), "on the heap");
  out.Resize(13);  // new heap bytes are zero
  EXPECT_EQ(TextOf(out), std::string("on the heap\0\0", 13));
  // Lent again: empty, in the memory, whatever the heap held.
  out.Lend(memory.data(), memory.size());
  EXPECT_TRUE(out.empty());
  out.Append("z");
  EXPECT_EQ(memory[0], 'z');
}

}  // namespace
}  // namespace kvtiff::tools
