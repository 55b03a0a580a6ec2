// LZW code streams built by hand (codes of given widths packed most
// significant bit first, as TIFF's LZW writes them), and decoding them
// between guard bands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

namespace kvtiff::testing {

struct Code {
  std::uint16_t value;
  unsigned width;
};

inline std::vector<std::uint8_t> Pack(const std::vector<Code>& codes) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t bits = 0;
  unsigned pending = 0;
  for (const Code& code : codes) {
    bits = (bits << code.width) | code.value;
    pending += code.width;
    while (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> pending));
    }
  }
  if (pending > 0) bytes.push_back(static_cast<std::uint8_t>(bits << (8 - pending)));
  return bytes;
}

// A stream of 9-bit codes, as all are until the next free code reaches 511.
inline std::vector<std::uint8_t> NineBit(std::initializer_list<std::uint16_t> values) {
  std::vector<Code> codes;
  for (std::uint16_t value : values) codes.push_back({value, 9});
  return Pack(codes);
}

// A copy in a heap block of exactly its size, so that the sanitizer catches
// any read past it.
inline std::unique_ptr<std::uint8_t[]> Exact(const std::vector<std::uint8_t>& bytes) {
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

using Decoder =
    std::function<int(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t)>;

struct DecodeOutcome {
  int result;
  std::vector<std::uint8_t> written;
  bool operator==(const DecodeOutcome&) const = default;
};

inline void PrintTo(const DecodeOutcome& outcome, std::ostream* out) {
  *out << "result " << outcome.result << ", " << outcome.written.size() << " bytes written:";
  for (std::size_t i = 0; i < std::min<std::size_t>(outcome.written.size(), 24); ++i) {
    *out << ' ' << int{outcome.written[i]};
  }
}

// Decodes into destinationLength bytes between guard bands, twice, over two
// fills: what was written is the prefix on which both runs agree. Fails the
// test if anything past that prefix or in the guards changed.
inline DecodeOutcome DecodeGuarded(const Decoder& decode, const std::vector<std::uint8_t>& source,
                                   std::uint32_t destinationLength) {
  constexpr std::size_t kGuard = 64;
  const auto input = Exact(source);
  std::array<std::vector<std::uint8_t>, 2> runs;
  std::array<int, 2> results{};
  const std::array<std::uint8_t, 2> fills{0x00, 0xFF};
  for (int run = 0; run < 2; ++run) {
    runs[run].assign(kGuard + destinationLength + kGuard, fills[run]);
    results[run] = decode(input.get(), runs[run].data() + kGuard,
                          static_cast<std::uint32_t>(source.size()), destinationLength);
  }
  EXPECT_EQ(results[0], results[1]);
  std::size_t written = 0;
  while (written < destinationLength && runs[0][kGuard + written] == runs[1][kGuard + written]) {
    ++written;
  }
  for (int run = 0; run < 2; ++run) {
    const auto untouched = [&](std::size_t from, std::size_t to) {
      return std::all_of(runs[run].begin() + static_cast<std::ptrdiff_t>(from),
                         runs[run].begin() + static_cast<std::ptrdiff_t>(to),
                         [&](std::uint8_t b) { return b == fills[run]; });
    };
    EXPECT_TRUE(untouched(0, kGuard)) << "wrote before the destination";
    EXPECT_TRUE(untouched(kGuard + written, runs[run].size())) << "wrote past " << written;
  }
  return {results[0],
          std::vector<std::uint8_t>(runs[0].begin() + kGuard, runs[0].begin() + kGuard + written)};
}

// A decoding of a whole source into destinationLength bytes, as one of the
// functions above gives it.
using Decoding = std::function<DecodeOutcome(const std::vector<std::uint8_t>&, std::uint32_t)>;

// Cut at every length, a strip yields the bytes of every whole code before
// the cut (as the reference does) and result 0, or 1 once the destination is
// full. The strip must decode whole with result 1.
inline void ExpectCutsKeepEveryWholeCode(const Decoding& decode, const Decoding& reference,
                                         const std::vector<std::uint8_t>& strip) {
  const DecodeOutcome whole = decode(strip, 1 << 16);
  ASSERT_EQ(whole.result, 1);
  const auto length = static_cast<std::uint32_t>(whole.written.size());
  std::size_t previous = 0;
  for (std::size_t cut = 0; cut <= strip.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<std::uint8_t> part(strip.begin(),
                                         strip.begin() + static_cast<std::ptrdiff_t>(cut));
    const DecodeOutcome outcome = decode(part, length);
    ASSERT_EQ(outcome, reference(part, length));
    EXPECT_EQ(outcome.result, outcome.written.size() == length ? 1 : 0);
    EXPECT_TRUE(std::equal(outcome.written.begin(), outcome.written.end(), whole.written.begin()));
    EXPECT_GE(outcome.written.size(), previous);
    previous = outcome.written.size();
  }
  EXPECT_EQ(previous, length);
}

// Any byte of a strip damaged (each of three flips), the decoder does what
// the reference does and stays in bounds.
inline void ExpectDamageMatches(const Decoding& decode, const Decoding& reference,
                                const std::vector<std::uint8_t>& strip) {
  const auto length = static_cast<std::uint32_t>(decode(strip, 1 << 16).written.size());
  for (std::size_t at = 0; at < strip.size(); ++at) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " ^ " << int{flip});
      std::vector<std::uint8_t> damaged = strip;
      damaged[at] ^= flip;
      // Room to spare: damage may make the strip decode longer.
      ASSERT_EQ(decode(damaged, length + 300), reference(damaged, length + 300));
    }
  }
}

}  // namespace kvtiff::testing
