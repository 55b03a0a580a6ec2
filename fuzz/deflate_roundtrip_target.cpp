// fuzz_deflate_roundtrip: the PNG rows' zlib stream writer against zlib's
// inflate; see targets.h.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/targets.h"
#include "outputs/deflate_writer.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kDeflateRoundTrip = "fuzz_deflate_roundtrip";
constexpr std::size_t kControls = 5;

}  // namespace

// A block size of 0 makes the target use the writer's default, and pieceBytes 0 wraps to 65535,
// read back as 65536. The target keeps only the lowest bit of the third byte, so block sizes stay
// below 131072.
std::vector<std::uint8_t> MakeDeflateRoundTripInput(std::uint32_t blockBytes,
                                                    std::uint16_t pieceBytes,
                                                    const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  Append16(out, static_cast<std::uint16_t>(blockBytes));
  out.push_back(static_cast<std::uint8_t>(blockBytes >> 16));
  Append16(out, static_cast<std::uint16_t>(pieceBytes - 1));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

int FuzzDeflateRoundTrip(const std::uint8_t* data, std::size_t size) {
  InputReader controls(data, size);
  std::size_t blockBytes = controls.U16();
  blockBytes |= std::size_t{controls.U8() & 1u} << 16;
  if (blockBytes == 0) blockBytes = tools::DeflateWriter::kDefaultBlockBytes;
  const std::size_t piece = std::size_t{controls.U16()} + 1;
  const std::size_t skip = std::min(size, kControls);
  const ExactBuffer input(data + skip, size - skip);

  tools::OutputBytes out;
  tools::DeflateWriter writer(blockBytes);
  writer.Begin(&out);
  // Each piece is copied straight into the writer's own room and then committed; the last may be
  // shorter, and empty data goes directly to Finish.
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t n = std::min(piece, input.size() - done);
    std::memcpy(writer.Room(n), input.data() + done, n);
    writer.Commit(n);
    done += n;
  }
  const std::size_t length = writer.Finish();
  Require(length == out.size(), kDeflateRoundTrip, "Finish's length is not the stream's");
  // Never more than the data stored: 5 bytes a stored block of at most
  // 65535 bytes and one for each block coded, the header and the check.
  const std::size_t blocks = input.size() / blockBytes + 1;
  // For 100000 bytes in blocks of 65536 there are 2 blocks, so the limit is 100000 + 5 * (1 + 2) +
  // 7 = 100022.
  Require(length <= input.size() + 5 * (input.size() / 65535 + blocks) + 7, kDeflateRoundTrip,
          "the stream is larger than the data stored");

  const ExactBuffer stream(out.data(), out.size());
  // The spare byte lets a stream that inflates one byte too long show in made, instead of failing
  // for lack of room.
  ExactBuffer inflated(input.size() + 1, 0xA5);
  uLongf made = static_cast<uLongf>(inflated.size());
  // uncompress2 takes the stream's length here and returns the bytes it consumed, which exposes
  // trailing bytes.
  uLong used = static_cast<uLong>(stream.size());
  Require(uncompress2(inflated.data(), &made, stream.data(), &used) == Z_OK, kDeflateRoundTrip,
          "zlib refuses the stream");
  Require(used == stream.size(), kDeflateRoundTrip, "the stream ends before its bytes do");
  Require(made == input.size() && inflated.Equals(input.data(), input.size()), kDeflateRoundTrip,
          "the stream inflates to other bytes");
  // The split lies between 0 and the full length: block size 65536 over 1000 bytes gives 65536 %
  // 1001 = 471. Feeding the first part's sum into the second must equal one pass.
  const auto split = static_cast<std::size_t>(blockBytes % (input.size() + 1));
  Require(tools::Adler32(tools::Adler32(1, input.data(), split), input.data() + split,
                         input.size() - split) == adler32_z(1, input.data(), input.size()),
          kDeflateRoundTrip, "Adler32 differs from zlib's");
  return 0;
}

}  // namespace kvtiff::fuzz
