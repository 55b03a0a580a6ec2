// Decodes a PackBits and an LZW strip through the installed headers and
// libraries, and checks the bytes. Exit status 0 when every check holds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <kvtiff/codec/lzw.h>
#include <kvtiff/codec/packbits.h>
#include <kvtiff/kvtiff_version.h>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // A literal run of three, then a replicate run of three.
  const std::uint8_t packbits[] = {0x02, 0x41, 0x42, 0x43, 0xFE, 0x44};
  std::uint8_t unpacked[6] = {};
  Check(kvtiff::DecodePackBitsBounded(packbits, unpacked, sizeof packbits, sizeof unpacked) == 1,
        "PackBits strip not decoded whole");
  const std::uint8_t wantUnpacked[] = {0x41, 0x42, 0x43, 0x44, 0x44, 0x44};
  Check(std::equal(unpacked, unpacked + 6, wantUnpacked), "PackBits bytes differ");

  // Clear, 'a', 'b', 'c', end, 9 bits each.
  const std::uint8_t lzw[] = {0x80, 0x18, 0x4C, 0x46, 0x38, 0x08};
  std::vector<std::uint32_t> work(kvtiff::kLzwTableBytes / 4);
  std::uint8_t expanded[3] = {};
  Check(kvtiff::LzwDecode(lzw, expanded, sizeof lzw, sizeof expanded, work.data()) == 1,
        "LZW strip not decoded");
  Check(expanded[0] == 'a' && expanded[1] == 'b' && expanded[2] == 'c', "LZW bytes differ");

  // A strip long enough to fill the string table and clear it: every code
  // width, through the library's own encoder and back.
  std::vector<std::uint8_t> rows(20000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = static_cast<std::uint8_t>((i * 7 + i / 97) % 251);
  }
  const auto size = static_cast<std::uint32_t>(rows.size());
  std::vector<std::uint8_t> strip(kvtiff::LzwEncodeBound(size));
  std::uint32_t stripLength = 0;
  Check(kvtiff::LzwEncode(rows.data(), strip.data(), size, static_cast<std::uint32_t>(strip.size()),
                          stripLength, work.data()),
        "LZW strip not encoded");
  std::vector<std::uint8_t> back(rows.size());
  Check(kvtiff::LzwDecode(strip.data(), back.data(), stripLength, size, work.data()) == 1,
        "long LZW strip not decoded");
  Check(back == rows, "long LZW strip's bytes differ");

  if (failures == 0) std::printf("kvtiff %s: codecs checked\n", KVTIFF_VERSION_STRING);
  return failures == 0 ? 0 : 1;
}
