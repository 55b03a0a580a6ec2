// fuzz_reader: ReadTiffInfo on a file of the emulated host; see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "host/records.h"
#include "host/services.h"
#include "host/tiff_info.h"
#include "tiff/read_tiff_info.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kReader = "fuzz_reader";
constexpr HostHandle kUntouched = 0xDEADBEEF;

// What a successfully parsed record promises.
void CheckParsedRecord(HostHandle place, bool readStrips) {
  const TiffInfoView base(BlockBytes(place, tiff_info::kBaseSize));
  const std::int16_t strips = base.stripCount();
  if (readStrips) {
    Require(strips >= 1 && strips <= tiff_info::kMaxStrips, kReader, "strip count out of range");
  } else {
    Require(strips == 0, kReader, "strips counted without being read");
  }
  // The host stops the process when the block is shorter than this.
  const TiffInfoView d(BlockBytes(place, tiff_info::BlockSize(strips)));
  Require(d.height() != -1 && d.width() != -1, kReader, "a size missing");
  const std::int16_t c = d.compression();
  Require(c == tiff_info::kCompressionNone || c == tiff_info::kCompressionModifiedHuffman ||
              c == tiff_info::kCompressionLzw || c == tiff_info::kCompressionPackBits,
          kReader, "compression not taken");
  Require(d.predictor() == 1 || d.predictor() == 2, kReader, "predictor not taken");
  Require(d.photometric() >= 0 && d.photometric() <= 3, kReader, "photometric not taken");
  Require(d.planarConfig() == 1, kReader, "planar configuration not taken");
  const std::int16_t bits = d.bitsPerSample();
  Require(bits == 1 || bits == 4 || bits == 8, kReader, "bits per sample not taken");
  const std::int16_t samples = d.samplesPerPixel();
  Require(samples == 1 || samples == 3 || samples == 4, kReader, "samples per pixel not taken");
  Require(d.bytesPerRow() == ComputeBytesPerRow(d.width(), bits, samples), kReader,
          "bytesPerRow does not follow from the fields");
  if (readStrips) Require(d.stripOffset(0) != 0, kReader, "first strip offset 0");
}

}  // namespace

int FuzzReadTiffInfo(const std::uint8_t* data, std::size_t size) {
  // The band map plays no part in parsing: the smallest keeps moving every
  // block at every call cheap.
  HostSession session(kReader, kSmallBandMapRowBytes);
  session.WriteFile("INPUT.TIF", data, size);
  session.host().SetRelocateEveryCall(true);
  const std::int16_t id = session.Import("INPUT.TIF", false);
  // Reading the strips changes nothing else: a file parsed with them parses
  // without them, to the same fields and maps.
  std::optional<std::vector<std::uint8_t>> withStrips;
  for (const bool readStrips : {true, false}) {
    const std::int16_t fileRef = HostOpenImportFile(id, 0);
    Require(fileRef > 0, kReader, "the import's file does not open");
    HostHandle place = kUntouched;
    const std::int16_t result = ReadTiffInfo(fileRef, &place, readStrips ? 1 : 0);
    if (result == kParseDone) {
      CheckParsedRecord(place, readStrips);
      const std::uint8_t* fields = BlockBytes(place, tiff_info::kStripCount);
      if (readStrips) {
        withStrips.emplace(fields, fields + tiff_info::kStripCount);
      } else if (withStrips && std::memcmp(withStrips->data(), fields, tiff_info::kStripCount)) {
        Fail(kReader, "the fields differ when the strips are read");
      }
      HostDisposeHandle(place);
    } else {
      Require(!withStrips, kReader, "a file taken with its strips is refused without them");
      // No call fails here and no block asked for is above the host's
      // limit, so memory can't have run out.
      Require(result == kParseNotTiff, kReader, "result neither 0 nor 3");
      Require(place == kUntouched, kReader, "place changed on failure");
    }
    HostCloseImportFile(id);
    session.RequireNothingOutstanding("after ReadTiffInfo");
  }
  session.host().RemoveImport(id);
  session.RequireNothingOutstanding("after RemoveImport");
  return 0;
}

}  // namespace kvtiff::fuzz
