// fuzz_lzw_decode: LzwDecode, checked against itself and StreamLzwDecode;
// see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "fuzz/harness.h"

namespace kvtiff::fuzz {

std::vector<std::uint8_t> MakeLzwDecodeInput(std::uint32_t destinationLength,
                                             const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  Append24(out, std::min(destinationLength, kMaxDestination));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

namespace {

// The strip decoded a band at a time, in a window as small as each band
// lets it be, from the source in pieces of at most pieceBytes bytes, each in
// memory of its own length; the bytes no band was decoded for left zero.
Decoded RunLzwBands(const ExactBuffer& source, std::uint32_t stripLength, std::uint32_t bandBytes,
                    std::uint32_t pieceBytes) {
  ExactBuffer workArea(kLzwTableBytes, 0xA5);
  LzwBandsBegin(workArea.data(), stripLength);
  std::unique_ptr<ExactBuffer> piece;
  std::size_t read = 0;
  const auto feed = [&] {
    const std::size_t kept = piece ? piece->size() - LzwBandsSourceUsed(workArea.data()) : 0;
    const std::size_t more = std::min(source.size() - read, pieceBytes - kept);
    auto next = std::make_unique<ExactBuffer>(kept + more);
    if (kept > 0) std::memcpy(next->data(), piece->end() - kept, kept);
    if (more > 0) std::memcpy(next->data() + kept, source.data() + read, more);
    read += more;
    piece = std::move(next);
    LzwBandsSource(workArea.data(), piece->data(), static_cast<std::uint32_t>(piece->size()),
                   read == source.size());
  };
  feed();
  ExactBuffer output(stripLength, 0x00);
  std::vector<std::uint8_t> window(bandBytes + kLzwBandSlack, 0xA5);
  for (std::uint32_t at = 0; at < stripLength; at += bandBytes) {
    const std::uint32_t size = std::min(bandBytes, stripLength - at);
    LzwBand band{};
    for (;;) {
      const auto capacity = static_cast<std::uint32_t>(window.size());
      band = LzwBandsNext(workArea.data(), window.data(), capacity, size);
      if (band.wantsSource) {
        Require(read < source.size(), "fuzz_lzw_decode", "a band wants source past its end");
        feed();
      } else if (band.needed != 0) {
        Require(band.needed > capacity && LzwBandsWindowUsed(workArea.data()) <= capacity,
                "fuzz_lzw_decode", "a band asks for less room than it has");
        window.resize(band.needed, 0xA5);
      } else {
        break;
      }
    }
    Require(band.decoded <= size && band.offset + size <= window.size(), "fuzz_lzw_decode",
            "a band out of its window");
    std::memcpy(output.data() + at, window.data() + band.offset, band.decoded);
  }
  return {LzwBandsResult(workArea.data()), std::move(output)};
}

}  // namespace

int FuzzLzwDecode(const std::uint8_t* data, std::size_t size) {
  CheckLzwDecoders("fuzz_lzw_decode", data, size, false);
  // Decoded in bands, the strip gives what it gives decoded whole into
  // zeros (a strip of no bytes has no bands to end in).
  InputReader in(data, size);
  const std::uint32_t stripLength = in.U24() & kMaxDestination;
  const ExactBuffer source(in.rest(), in.restSize());
  const Decoded whole = RunLzwDecode(source, stripLength, 0x00);
  const Decoded bands =
      RunLzwBands(source, stripLength, 64 + stripLength % 4000, 3 + (stripLength >> 12) % 2000);
  Require(stripLength == 0 || bands.result == whole.result, "fuzz_lzw_decode",
          "bands end with another result");
  Require(bands.output.Equals(whole.output.data(), stripLength), "fuzz_lzw_decode",
          "bands give other bytes than the strip decoded whole");
  return 0;
}

}  // namespace kvtiff::fuzz
