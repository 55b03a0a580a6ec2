#include "codec/predictor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  std::uint16_t rowCount;
  std::uint16_t rowWidth;
  std::uint16_t stride;
  Bytes differenced;
  Bytes samples;
};

const Case kCases[] = {
    {"one channel", 1, 4, 1, {10, 5, 250, 1}, {10, 15, 9, 10}},
    {"three channels", 1, 2, 3, {10, 20, 30, 1, 2, 3}, {10, 20, 30, 11, 22, 33}},
    {"rows start afresh", 2, 2, 1, {7, 1, 7, 1}, {7, 8, 7, 8}},
    {"two channels, two rows",
     2,
     3,
     2,
     {10, 100, 2, 3, 3, 254, 1, 2, 2, 2, 3, 4},
     {10, 100, 12, 103, 15, 101, 1, 2, 3, 4, 6, 8}},
    {"four channels wrap",
     1,
     2,
     4,
     {200, 0, 255, 1, 100, 255, 1, 255},
     {200, 0, 255, 1, 44, 255, 0, 0}},
    {"one pixel per row", 3, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

// Runs body with the version the processor chooses, then with the plain
// one only.
template <typename Body>
void ForBothVersions(Body body) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain only" : "as the processor chooses");
    UsePlainDifferencingOnly(plain);
    body();
  }
  UsePlainDifferencingOnly(false);
}

TEST(HorizontalDifferencing, PlainVersionCanBeForced) {
#if defined(__x86_64__)
  // Every processor these tests run on has SSSE3, so both versions run in
  // the tests below.
  if (__builtin_cpu_supports("ssse3")) {
    EXPECT_TRUE(VectorDifferencingInUse());
  }
#endif
  UsePlainDifferencingOnly(true);
  EXPECT_FALSE(VectorDifferencingInUse());
  UsePlainDifferencingOnly(false);
}

TEST(HorizontalDifferencing, Cases) {
  ForBothVersions([] {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      Bytes buffer(c.differenced);
      UndoHorizontalDifferencing(buffer.data(), c.rowCount, c.rowWidth, c.stride, buffer.size());
      EXPECT_EQ(buffer, c.samples);
      ApplyHorizontalDifferencing(buffer.data(), c.rowCount, c.rowWidth, c.stride, buffer.size());
      EXPECT_EQ(buffer, c.differenced);
    }
  });
}

// The restoring pass as a running sum per channel, channel after channel,
// to check the per-pixel loops against.
void UndoByChannel(Bytes& buffer, int rowCount, int rowWidth, int stride) {
  for (int c = 0; c < stride; ++c) {
    std::size_t at = c;
    for (int r = 0; r < rowCount; ++r) {
      std::uint8_t sum = 0;
      for (int p = 0; p < rowWidth; ++p, at += stride) {
        sum = static_cast<std::uint8_t>(sum + buffer[at]);
        buffer[at] = sum;
      }
    }
  }
}

// Widths from 1 up to past several vector steps, so that every tail length
// after the last whole step occurs for strides 1, 3 and 4.
TEST(HorizontalDifferencing, EveryStrideMatchesTheRunningSumsAndRoundTrips) {
  ForBothVersions([] {
    std::mt19937 random(17);
    for (int stride = 1; stride <= 9; ++stride) {
      for (int trial = 0; trial < 60; ++trial) {
        const int rowCount = 1 + random() % 6;
        const int rowWidth = 1 + (trial < 40 ? trial : static_cast<int>(random() % 100));
        Bytes original(static_cast<std::size_t>(rowCount) * rowWidth * stride);
        for (auto& byte : original) byte = static_cast<std::uint8_t>(random());
        SCOPED_TRACE(testing::Message() << stride << " " << rowCount << " " << rowWidth);

        Bytes want(original);
        UndoByChannel(want, rowCount, rowWidth, stride);
        Bytes buffer(original);
        UndoHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, buffer.size());
        EXPECT_EQ(buffer, want);
        ApplyHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, buffer.size());
        EXPECT_EQ(buffer, original);
      }
    }
  });
}

TEST(HorizontalDifferencing, BuffersBeyond64KiB) {
  ForBothVersions([] {
    // 300 rows of 300 RGB pixels: 270000 bytes.
    std::mt19937 random(19);
    Bytes original(300 * 300 * 3);
    for (auto& byte : original) byte = static_cast<std::uint8_t>(random());
    Bytes want(original);
    UndoByChannel(want, 300, 300, 3);
    Bytes buffer(original);
    UndoHorizontalDifferencing(buffer.data(), 300, 300, 3, buffer.size());
    EXPECT_EQ(buffer, want);
    ApplyHorizontalDifferencing(buffer.data(), 300, 300, 3, buffer.size());
    EXPECT_EQ(buffer, original);
  });
}

TEST(HorizontalDifferencing, TouchesOnlyWholeRowsWithinTheBuffer) {
  struct Bounds {
    const char* name;
    std::uint16_t rowCount;
    std::uint16_t rowWidth;
    std::uint16_t stride;
    std::size_t bufferLength;
    std::size_t touched;  // bytes of the buffer that may change
  };
  const Bounds cases[] = {
      {"no rows", 0, 5, 3, 64, 0},
      {"no pixels", 4, 0, 3, 64, 0},
      {"stride 0", 4, 5, 0, 64, 0},
      {"buffer shorter than a row", 2, 10, 4, 39, 0},
      {"buffer ends inside the third row", 5, 4, 3, 30, 24},
      {"buffer holds every row", 3, 4, 4, 64, 48},
      {"largest row", 1, 65535, 65535, 64, 0},
      {"wide grey rows, buffer ends in the third", 3, 20, 1, 50, 40},
      {"wide RGB rows, buffer ends in the second", 2, 20, 3, 100, 60},
      {"wide RGBA rows, buffer ends in the second", 2, 20, 4, 100, 80},
  };
  ForBothVersions([&] {
    std::mt19937 random(23);
    for (const Bounds& c : cases) {
      SCOPED_TRACE(c.name);
      // Guard bytes beyond bufferLength belong to no one.
      Bytes original(c.bufferLength + 16);
      for (auto& byte : original) byte = static_cast<std::uint8_t>(random() | 1);
      const int rows = c.touched > 0 ? static_cast<int>(c.touched / (c.rowWidth * c.stride)) : 0;
      Bytes undone(original);
      UndoHorizontalDifferencing(undone.data(), c.rowCount, c.rowWidth, c.stride, c.bufferLength);
      Bytes want(original);
      UndoByChannel(want, rows, c.rowWidth, c.stride);
      EXPECT_EQ(undone, want);

      Bytes applied(original);
      ApplyHorizontalDifferencing(applied.data(), c.rowCount, c.rowWidth, c.stride, c.bufferLength);
      EXPECT_TRUE(
          std::equal(applied.begin() + c.touched, applied.end(), original.begin() + c.touched));
      UndoByChannel(applied, rows, c.rowWidth, c.stride);
      EXPECT_EQ(applied, original);
    }
  });
}

}  // namespace
}  // namespace kvtiff
