// The fuzz targets' bodies; see targets.h for each input's layout.
//
// Every check that fails stops the process through Fail(), which names the
// target and what broke, so that a finding reads the same under libFuzzer,
// in a replay program and in the regression tests.
#include "fuzz/targets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "codec/lzw.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"
#include "codec/predictor.h"
#include "codec/stream_lzw.h"
#include "common/bytes.h"
#include "host/records.h"
#include "host/services.h"
#include "hostsim/emulated_host.h"
#include "pixels/convert_band.h"
#include "platform/control.h"
#include "tests/support/linked_plugin.h"
#include "tiff/read_tiff_info.h"
#include "tiff/tiff_info.h"

namespace kvtiff::fuzz {
namespace {

// Turns fuzz input into calls on the TIFF reader, the import path, the codecs, the predictor and
// the band converter, and aborts with a message once a result breaks a rule. The codec and band
// targets parse their controls with InputReader, place data in ExactBuffers, and compare the
// outcome with a Model function, a second decoder, the original data or plain rules. Where a Make
// function exists, it writes the layout its target reads, so both must change together. The reader
// and import targets work inside a HostSession, which supplies the emulated host and checks for
// leftovers. FuzzTargets pairs the targets with their names.
[[noreturn]] void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Takes a plain C string, so a check that holds builds no message. Checks whose message contains
// numbers test first and call Fail themselves.
void Require(bool holds, const char* target, const char* what) {
  if (!holds) Fail(target, what);
}

// A heap block of exactly size bytes, so that AddressSanitizer reports the
// first access past its end (a block of 0 bytes included).
class ExactBuffer {
 public:
  // new[] of 0 bytes still returns a non-null pointer, so the memset is valid for an empty buffer.
  // The fill lets callers recognise bytes that were left alone.
  explicit ExactBuffer(std::size_t size, std::uint8_t fill = 0)
      : bytes_(new std::uint8_t[size]), size_(size) {
    std::memset(bytes_.get(), fill, size);
  }
  // The size test matters because memcpy needs valid pointers even for 0 bytes, and an empty input
  // may come with a null one.
  ExactBuffer(const std::uint8_t* data, std::size_t size) : ExactBuffer(size) {
    if (size > 0) std::memcpy(bytes_.get(), data, size);
  }
  // Const applies to the buffer's address and size, not its bytes: a const ExactBuffer still hands
  // out a writable pointer.
  std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* end() const { return bytes_.get() + size_; }
  std::size_t size() const { return size_; }
  std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  // Gives false when length exceeds this buffer instead of reading past it. A length of 0 is equal
  // whatever other points to; otherwise other must hold at least length bytes.
  bool Equals(const std::uint8_t* other, std::size_t length) const {
    return length <= size_ && (length == 0 || std::memcmp(bytes_.get(), other, length) == 0);
  }

 private:
  // Sole ownership makes the class movable but not copyable. A move keeps the heap address, so
  // pointers taken from data() remain valid when a vector of buffers reallocates.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// Reads an input front to back; bytes past its end read as 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The position advances even past the end, so a short input yields the same sequence of fields,
  // with zeros for those it lacks.
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : (pos_++, 0); }
  // Low byte first: 0x34 then 0x12 gives 0x1234. Reading the low byte in its own statement fixes
  // the order of the two reads, which a single expression would not.
  std::uint16_t U16() {
    const std::uint16_t low = U8();
    return static_cast<std::uint16_t>(low | (U8() << 8));
  }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U24() {
    const std::uint32_t low = U16();
    return low | (static_cast<std::uint32_t>(U8()) << 16);
  }
  // Clamped because the position may lie beyond the end; a pointer formed from it directly would
  // be outside the input. restSize() is 0 in that case.
  const std::uint8_t* rest() const { return data_ + std::min(pos_, size_); }
  std::size_t restSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Low byte first, the order in which U16 and I16 read it back.
void Append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Keeps the low 24 bits and drops the top byte, so callers limit their values beforehand.
void Append24(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Append16(out, static_cast<std::uint16_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}

// A declared source length from a shortfall byte: below 128 that many
// bytes fewer than available (not below 0), from 128 up negative.
std::int32_t DeclaredLength(std::uint8_t shortfall, std::size_t available) {
  // Maps 128 to -1 and 255 to -128, so a decoder also meets negative lengths.
  if (shortfall >= 128) return -(shortfall - 127);
  // Limits the cut to what exists: a shortfall of 10 with 4 bytes available declares 0, not -6.
  const std::size_t cut = std::min<std::size_t>(shortfall, available);
  return static_cast<std::int32_t>(available - cut);
}

// An exact copy of the first max(declared, 0) bytes of what is available,
// zero-padded where the input runs short.
ExactBuffer DeclaredSource(const std::uint8_t* data, std::size_t available, std::int32_t declared) {
  // The zero fill of this constructor supplies the padding. A declared length of 5 with 3 bytes
  // available gives those 3 bytes and two zeros.
  ExactBuffer source(declared > 0 ? static_cast<std::size_t>(declared) : 0);
  const std::size_t copied = std::min(available, source.size());
  if (copied > 0) std::memcpy(source.data(), data, copied);
  return source;
}

// --- The emulated host around the linked plug-in ---

// Rows of the smallest band map the host takes: 32 rows of them hold the
// LZW decoder's work area.
constexpr std::int16_t kSmallBandMapRowBytes = 1024;

// A clean Windows layer, a scratch drive C: and a host, for one input.
class HostSession {
 public:
  // Resets the platform layer before the drive and the host are built, so state from an earlier
  // input in the same process does not carry over. The target pointer is kept for messages and has
  // to outlive the session.
  HostSession(const char* target, std::int16_t bandMapRowBytes = 8000) : target_(target) {
    platform::Reset();
    drive_ = std::make_unique<testing::ScratchDrive>(target);
    host_ = std::make_unique<hostsim::EmulatedHost>(testing::LinkedPlugin(), bandMapRowBytes);
  }
  // The host goes before the drive whose files it was given, and the platform layer is reset once
  // both are gone. The members' own destruction would come after this body, too late for that last
  // step, so the order is spelled out.
  ~HostSession() {
    host_.reset();
    drive_.reset();
    platform::Reset();
  }

  hostsim::EmulatedHost& host() { return *host_; }

  // Truncates, so an existing file of the same name is replaced. A drive that cannot be written
  // stops the run here, not later as a puzzling parse result.
  void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(drive_->File(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(static_cast<bool>(out), target_, "cannot write the input file");
  }

  // The name is translated to the drive's DOS form, so pass the same name as to WriteFile. Callers
  // get a usable id or no return at all.
  std::int16_t Import(const std::string& name, bool sequence) {
    const auto id =
        host_->ImportFile(drive_->DosName(name), sequence ? kSequenceTypeCode : kStillTypeCode);
    Require(id.has_value(), target_, "the host refused the import");
    return *id;
  }

  // Gathers the host's and the platform layer's counts before testing them, so that one message
  // lists all five and shows which kinds leaked together.
  void RequireNothingOutstanding(const char* when) {
    const int handles = host_->OutstandingHandles();
    const int pointers = host_->OutstandingPointers();
    const int files = host_->OpenFiles();
    const int blocks = platform::OutstandingBlocks();
    const int locks = platform::OutstandingLocks();
    if (handles != 0 || pointers != 0 || files != 0 || blocks != 0 || locks != 0) {
      Fail(target_, std::string("outstanding ") + when + ": " + std::to_string(handles) +
                        " handles, " + std::to_string(pointers) + " pointers, " +
                        std::to_string(files) + " files, " + std::to_string(blocks) +
                        " global blocks, " + std::to_string(locks) + " locks");
    }
  }

 private:
  const char* target_;
  std::unique_ptr<testing::ScratchDrive> drive_;
  std::unique_ptr<hostsim::EmulatedHost> host_;
};

// --- fuzz_reader ---

constexpr const char* kReader = "fuzz_reader";
// A recognisable starting value for the handle, with which the reader target can tell whether a
// failed parse stored anything in it.
constexpr HostHandle kUntouched = 0xDEADBEEF;

// What a successfully parsed record promises.
void CheckParsedRecord(HostHandle place, bool readStrips) {
  // The block's full size depends on its strip count, so the fixed part is viewed first to read
  // that count, and the whole block is viewed afterwards with the size it implies.
  const TiffInfoView base(BlockBytes(place, tiff_info::kBaseSize));
  const std::int16_t strips = base.stripCount();
  // A parse with strips must deliver at least one and at most the maximum; without them the count
  // has to be exactly 0, which also makes the block size below the one for no strips.
  if (readStrips) {
    Require(strips >= 1 && strips <= tiff_info::kMaxStrips, kReader, "strip count out of range");
  } else {
    Require(strips == 0, kReader, "strips counted without being read");
  }
  // The host stops the process when the block is shorter than this.
  const TiffInfoView d(BlockBytes(place, tiff_info::BlockSize(strips)));
  // Rejects the value -1 alone. Other sizes, zero included, pass here, so this is no check of a
  // sensible image size.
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
  // Computes the row size again from the record's own width, bits and samples, so a stored value
  // that was not updated with them is caught.
  Require(d.bytesPerRow() == ComputeBytesPerRow(d.width(), bits, samples), kReader,
          "bytesPerRow does not follow from the fields");
  // Strip 0 exists in this case because the count was required to be at least 1 above.
  if (readStrips) Require(d.stripOffset(0) != 0, kReader, "first strip offset 0");
}

// --- fuzz_import ---

constexpr const char* kImport = "fuzz_import";

// Reads from a separate reader over the trailer, which must hold kImportControlBytes bytes.
// MakeImportInput packs the same bits and bytes; a field added to one has to be added at the same
// place in the other.
ImportControls ReadImportControls(const std::uint8_t* trailer) {
  InputReader in(trailer, kImportControlBytes);
  ImportControls c;
  const std::uint8_t flags = in.U8();
  c.sequence = (flags & 1) != 0;
  c.relocate = (flags & 2) != 0;
  c.secondFrameFile = (flags & 4) != 0;
  c.wideBandMap = (flags & 8) != 0;
  // Bits 4 and 5 choose where a failure is injected: 1 for the host, 2 for the platform layer, 0
  // for neither.
  c.failWhere = (flags >> 4) & 3;
  // The top two bits give 0 to 3, which selects a pair of file names in FuzzImport.
  c.names = flags >> 6;
  // Two bits can also hold 3, which names no place, so it counts as no injection.
  if (c.failWhere == 3) c.failWhere = 0;
  c.failAt = in.U8();
  // Gives 1 to 64, so a pixel map is never empty: byte 0 and byte 64 both give 1.
  c.mapWidth = 1 + in.U8() % 64;
  c.mapHeight = 1 + in.U8() % 64;
  // Scaled by 16 to reach beyond 16 bits: the times run from -524288 to 524272 in steps of 16.
  c.time = static_cast<std::int32_t>(in.I16()) * 16;
  // Signed, so the destination may start to the left of or above the map's origin.
  c.destLeft = static_cast<std::int8_t>(in.U8());
  c.destTop = static_cast<std::int8_t>(in.U8());
  c.destWidth = in.U8();
  c.destHeight = in.U8();
  c.splitAt = in.U16();
  return c;
}

// --- The LZW decoders ---

constexpr std::uint32_t kMaxLzwDestination = (1u << 18) - 1;

// Carries the whole destination, including bytes the decoder left alone, since the comparison of
// two runs needs those as well. The buffer makes it move-only.
struct Decoded {
  int result;
  ExactBuffer output;
};

Decoded RunLzwDecode(const ExactBuffer& source, std::uint32_t destinationLength,
                     std::uint8_t fill) {
  // Whatever the work area holds on entry must not matter.
  ExactBuffer workArea(kLzwTableBytes, fill);
  // Uses the same fill as the work area. Two runs with different fills then show both a dependence
  // on old memory and the bytes that were not written.
  ExactBuffer destination(destinationLength, fill);
  const int result =
      LzwDecode(source.data(), destination.data(), static_cast<std::uint32_t>(source.size()),
                destinationLength, workArea.data());
  return {result, std::move(destination)};
}

Decoded RunStreamLzwDecode(const ExactBuffer& source, std::uint32_t destinationLength,
                           std::uint8_t fill) {
  auto nodes = std::make_unique<StreamLzwNode[]>(kStreamLzwNodeCount);
  // make_unique has already zeroed the nodes; this overwrites them so that the decoder meets the
  // chosen fill instead.
  std::memset(nodes.get(), fill, sizeof(StreamLzwNode) * kStreamLzwNodeCount);
  ExactBuffer destination(destinationLength, fill);
  const int result =
      StreamLzwDecode(source.data(), destination.data(), static_cast<std::uint32_t>(source.size()),
                      destinationLength, nodes.get());
  return {result, std::move(destination)};
}

// Two runs, over memory filled with 0x00 and with 0xFF, must report alike
// and write the same bytes, all of them before any byte left alone.
void CheckDecodedPair(const char* target, const Decoded& zeros, const Decoded& ones) {
  // Either result is fine by itself, since a fuzzed stream may well be damaged; what is tested is
  // that both runs report the same one.
  Require(zeros.result == 0 || zeros.result == 1, target, "result neither 0 nor 1");
  Require(zeros.result == ones.result, target, "result depends on the memory's contents");
  const std::size_t n = zeros.output.size();
  // Counts the leading bytes on which both runs agree. A written byte is alike in both, while an
  // untouched one is 0x00 in one and 0xFF in the other, so the count stops at the first byte left
  // alone.
  std::size_t written = 0;
  while (written < n && zeros.output[written] == ones.output[written]) ++written;
  // From there on both fills must be intact. If 5 of 8 bytes were written, bytes 0 to 4 agree and
  // bytes 5 to 7 must still be 0x00 and 0xFF.
  for (std::size_t i = written; i < n; ++i) {
    if (zeros.output[i] != 0x00 || ones.output[i] != 0xFF) {
      Fail(target, "a byte written at " + std::to_string(i) + " after bytes left alone from " +
                       std::to_string(written));
    }
  }
}

// Runs the decoder chosen by streamFirst twice over different fills, then the other one once. Both
// LZW targets share this body and differ in which decoder gets the double run.
int FuzzLzwDecoders(const char* target, const std::uint8_t* data, std::size_t size,
                    bool streamFirst) {
  InputReader in(data, size);
  // The mask keeps the low 18 bits, so destinations have at most 262143 bytes.
  const std::uint32_t destinationLength = in.U24() & kMaxLzwDestination;
  const ExactBuffer source(in.rest(), in.restSize());
  // Both branches take the same source and length, so results differ by decoder and fill alone.
  auto run = [&](bool stream, std::uint8_t fill) {
    return stream ? RunStreamLzwDecode(source, destinationLength, fill)
                  : RunLzwDecode(source, destinationLength, fill);
  };
  const Decoded zeros = run(streamFirst, 0x00);
  const Decoded ones = run(streamFirst, 0xFF);
  CheckDecodedPair(target, zeros, ones);
  // The two codecs read the same streams: where both succeed, they agree.
  const Decoded other = run(!streamFirst, 0x00);
  // Compares the whole destination, not just a decoded length. The other decoder ran over the fill
  // 0x00 like the first run, so bytes that both leave alone are equal. When either fails, their
  // partial outputs are not compared.
  if (zeros.result == 1 && other.result == 1 &&
      !zeros.output.Equals(other.output.data(), destinationLength)) {
    Fail(target, "LzwDecode and StreamLzwDecode both succeed with different output");
  }
  return 0;
}

// --- fuzz_mh_decode ---

constexpr const char* kModifiedHuffman = "fuzz_mh_decode";
// All low 18 bits are set, so the value works both as a mask for the readers and as an upper limit
// for the Make functions.
constexpr std::uint32_t kMaxDestination = (1u << 18) - 1;

// --- fuzz_packbits_decode: the decoders' contracts, read directly ---

constexpr const char* kPackBits = "fuzz_packbits_decode";

// Both offsets start at 0 and count bytes, for the word decoder as well.
struct Positions {
  std::size_t consumed = 0;
  std::size_t written = 0;
};

// The budget is tested after a run, not before it, so a run is never shortened to fit count. Count
// 3 with a repeat header of -4 writes 5 bytes and then stops, and a count of 0 or less still
// decodes one run.
Positions ModelDecodePackBits(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                              std::size_t outLength, std::int32_t count) {
  Positions p;
  std::int64_t left = count;
  while (p.consumed < inLength && p.written < outLength) {
    // The cast makes the header signed: 0xFE is -2, a repeat of 3, where the plain byte would look
    // like a literal run of 255.
    const int n = static_cast<std::int8_t>(in[p.consumed++]);
    // Goes back to the loop test without touching left, so any number of these headers may come
    // before a run, as long as source remains.
    if (n == -128) continue;
    const std::size_t room = outLength - p.written;
    const std::size_t length = static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n);
    if (n >= 0) {
      // Room and source are both limits. With a run of 6, room for 4 and 2 source bytes left, 2
      // bytes are copied and the loop ends because 2 is less than 6.
      const std::size_t k = std::min({length, room, inLength - p.consumed});
      std::memcpy(out + p.written, in + p.consumed, k);
      p.consumed += k;
      p.written += k;
      if (k < length) break;
    } else {
      // The header was the last source byte: it remains consumed, and nothing is written for it.
      if (p.consumed == inLength) break;
      const std::size_t k = std::min(length, room);
      // Takes the value byte even if room cuts the repeat short, which shows in the consumed count
      // that is compared later.
      std::memset(out + p.written, in[p.consumed++], k);
      p.written += k;
      if (k < length) break;
    }
    // Reached after complete runs only, so length is what was really written.
    left -= static_cast<std::int64_t>(length);
    if (left <= 0) break;
  }
  return p;
}

// Unlike the byte model it clamps a run to the words still wanted, so count is an exact limit. It
// also has no special case for -128, which becomes a repeat of 129 words.
Positions ModelDecodePackBitsWords(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                                   std::size_t outLength, std::uint16_t count) {
  Positions p;
  std::size_t left = count;
  // Needs room for a full word: in a destination of odd length the last byte is never written.
  while (left > 0 && p.consumed < inLength && outLength - p.written >= 2) {
    const int n = static_cast<std::int8_t>(in[p.consumed++]);
    // With 3 words left, a literal header of 4 copies 3 words. The source position then stands
    // after those 3 words, not after the run's fifth.
    const std::size_t words = std::min<std::size_t>(n >= 0 ? n + 1 : 1 - n, left);
    const std::size_t room = (outLength - p.written) / 2;
    std::size_t done = 0;
    if (n >= 0) {
      // Both limits are rounded down to words, so a literal run takes no half word from the
      // source: 5 bytes left allow 2 words, and one byte stays unconsumed.
      done = std::min({words, room, (inLength - p.consumed) / 2});
      std::memcpy(out + p.written, in + p.consumed, 2 * done);
      p.consumed += 2 * done;
    } else {
      // A lone byte after a repeat header is not consumed, though the header is.
      if (inLength - p.consumed < 2) break;
      const std::uint8_t a = in[p.consumed];
      const std::uint8_t b = in[p.consumed + 1];
      p.consumed += 2;
      // The source word is already consumed at this point, even when room shortens the repeat.
      done = std::min(words, room);
      for (std::size_t i = 0; i < done; ++i) {
        out[p.written + 2 * i] = a;
        out[p.written + 2 * i + 1] = b;
      }
    }
    p.written += 2 * done;
    // Comes after written is updated, so a shortened run still counts the words it wrote.
    if (done < words) break;
    left -= words;
  }
  return p;
}

// Decodes one whole row of exactly length bytes, run by run; false at the
// first run that does not fit, that lacks source, or that is -128 (when
// minus128Is129 is false; otherwise that header is a run of 129).
bool ModelDecodeExactly(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                        std::size_t length, bool minus128Is129) {
  std::size_t i = 0;
  std::size_t o = 0;
  // The row's length alone ends the loop, so trailing source bytes are ignored, and a row of
  // length 0 succeeds without reading anything.
  while (o < length) {
    if (i == inLength) return false;
    const int n = static_cast<std::int8_t>(in[i++]);
    if (n == -128 && !minus128Is129) return false;
    const std::size_t k = static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n);
    // Tested before copying, so a run that overshoots leaves no bytes behind, while earlier runs
    // stay written. With 3 bytes to go, header 4 fails.
    if (k > length - o) return false;
    if (n >= 0) {
      // Literal data must be present in full; unlike the positioned models, this one copies no
      // partial run.
      if (k > inLength - i) return false;
      std::memcpy(out + o, in + i, k);
      i += k;
    } else {
      if (i == inLength) return false;
      std::memset(out + o, in[i++], k);
    }
    o += k;
  }
  return true;
}

// Runs a bounded strip decoder (positions in and out) and checks it against
// the model on a copy of the same destination.
template <typename Decoder, typename Model>
void CheckPositionedDecoder(const char* name, const ExactBuffer& source,
                            std::size_t destinationLength, Decoder decode, Model model) {
  // A wrong write that happens to equal the fill is invisible in one pass: a stray 0x00 vanishes
  // over zeros but shows over 0xFF.
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    ExactBuffer destination(destinationLength, fill);
    ExactBuffer expected(destinationLength, fill);
    const std::uint8_t* in = source.data();
    std::uint8_t* out = destination.data();
    // The decoder moves in and out itself, since both are passed by reference; the distances they
    // moved are what gets compared below.
    decode(in, source.end(), out, destination.end());
    // Must precede the subtractions below, whose casts to size_t would turn a position before the
    // buffer into a huge count.
    if (in < source.data() || in > source.end() || out < destination.data() ||
        out > destination.end()) {
      Fail(kPackBits, std::string(name) + ": a position moved out of its buffer");
    }
    const Positions want = model(source.data(), source.size(), expected.data(), expected.size());
    const auto consumed = static_cast<std::size_t>(in - source.data());
    const auto written = static_cast<std::size_t>(out - destination.data());
    if (consumed != want.consumed || written != want.written) {
      Fail(kPackBits, std::string(name) + ": consumed " + std::to_string(consumed) + ", wrote " +
                          std::to_string(written) + "; the contract says " +
                          std::to_string(want.consumed) + " and " + std::to_string(want.written));
    }
    // Compares the entire buffer, so bytes changed beyond the reported position are found as well.
    if (!destination.Equals(expected.data(), destinationLength)) {
      Fail(kPackBits, std::string(name) + ": destination differs from the contract's");
    }
  }
}

// Reads the row count, row length, row distance and destination size, then one length byte per
// row, and cuts the remaining input into one source per row.
void FuzzDecodePackBitsRows(InputReader& in) {
  const std::uint16_t rowCount = in.U8();
  const std::int32_t rowLength = in.I16();
  const std::uint16_t rowBytes = in.U16();
  const std::size_t destinationLength = in.U24() & kMaxDestination;
  std::vector<std::int32_t> lengths(rowCount);
  for (auto& length : lengths) {
    const std::uint8_t b = in.U8();
    // Turns 255 into -1 to exercise a negative source length; its buffer is empty and takes no
    // input.
    length = b == 255 ? -1 : b;
  }
  std::vector<ExactBuffer> rows;
  rows.reserve(rowCount);
  const std::uint8_t* data = in.rest();
  std::size_t available = in.restSize();
  for (const std::int32_t length : lengths) {
    rows.push_back(DeclaredSource(data, available, length));
    // Advances by what was really there, not by the declared length. With 3 bytes left and rows of
    // 5 and 4, the first gets 3 bytes and two zeros, the second four zeros.
    const std::size_t used = std::min(available, rows.back().size());
    data += used;
    available -= used;
  }
  std::vector<const std::uint8_t*> sources(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) sources[r] = rows[r].data();

  ExactBuffer destination(destinationLength, 0x5A);
  ExactBuffer expected(destinationLength, 0x5A);
  const int result = DecodePackBitsRows(sources.data(), lengths.data(), destination.data(),
                                        destinationLength, rowCount, rowLength, rowBytes);
  // The contract, row by row: a row that does not lie within the
  // destination, or fails to decode, ends it with 0.
  int want = 1;
  // If there are no rows, or their length is 0 or negative, want stays 1 and the expected
  // destination keeps its fill.
  if (rowCount != 0 && rowLength > 0) {
    const auto length = static_cast<std::size_t>(rowLength);
    for (std::size_t r = 0; r < rowCount && want == 1; ++r) {
      // With a distance smaller than the row length the rows overlap. The model then depends on
      // the same ascending order, since later rows overwrite earlier bytes.
      const std::size_t offset = r * rowBytes;
      // The offset is compared first, which keeps the subtraction from wrapping. A destination of
      // 20 holds a row of 8 at offset 12 but not at 13.
      if (offset > destinationLength || length > destinationLength - offset) {
        want = 0;
        break;
      }
      // Runs before a failing one stay written: decode into the row itself.
      if (!ModelDecodeExactly(rows[r].data(), rows[r].size(), expected.data() + offset, length,
                              false)) {
        want = 0;
      }
    }
  }
  Require(result == want, kPackBits, "DecodePackBitsRows: result differs from the contract's");
  // A failing row's earlier runs are written before the failure is seen, so
  // the model's destination holds them too.
  Require(destination.Equals(expected.data(), destinationLength), kPackBits,
          "DecodePackBitsRows: destination differs from the contract's");
}

// Tests the decoder that takes signed lengths for both source and destination, so each of them can
// be negative here.
void FuzzDecodePackBitsBounded(InputReader& in) {
  const std::uint32_t raw = in.U24();
  // Bit 23 lies above the 18 bits used for a size, so it can mark a negative length: 0x800005
  // gives -5.
  const std::int32_t destinationLength = (raw & 0x800000u) != 0
                                             ? -static_cast<std::int32_t>(raw & 0xFF)
                                             : static_cast<std::int32_t>(raw & kMaxDestination);
  // Read in its own statement because restSize() on the next line depends on it, and the order in
  // which a call's arguments are evaluated is unspecified.
  const std::uint8_t shortfall = in.U8();
  const std::int32_t sourceLength = DeclaredLength(shortfall, in.restSize());
  const ExactBuffer source = DeclaredSource(in.rest(), in.restSize(), sourceLength);
  // The model's buffer length: a negative destination length counts as no room.
  const std::size_t room = destinationLength > 0 ? static_cast<std::size_t>(destinationLength) : 0;
  ExactBuffer destination(room, 0x5A);
  ExactBuffer expected(room, 0x5A);
  const int result =
      DecodePackBitsBounded(source.data(), destination.data(), sourceLength, destinationLength);
  // No room expects 1 whatever the source, even a negative source length. Otherwise the row must
  // be filled exactly, with header -128 taken as a repeat of 129.
  const int want =
      room == 0 || ModelDecodeExactly(source.data(), source.size(), expected.data(), room, true);
  Require(result == want, kPackBits, "DecodePackBitsBounded: result differs from the contract's");
  Require(destination.Equals(expected.data(), room), kPackBits,
          "DecodePackBitsBounded: destination differs from the contract's");
}

// --- fuzz_lzw_roundtrip ---

constexpr const char* kLzwRoundTrip = "fuzz_lzw_roundtrip";

// Decodes a stream with both decoders into exactly the data's length and
// into more room than that, where the end code must stop them.
void CheckLzwDecodesBack(const std::uint8_t* data, std::size_t size, const ExactBuffer& stream,
                         std::size_t streamLength) {
  // Trims the encoder's buffer to the stream itself, so a decoder that reads on past the end code
  // leaves the allocation.
  const ExactBuffer code(stream.data(), streamLength);
  // Without slack the output is full just as the data ends; with 64 spare bytes a decoder that
  // runs on has somewhere to write, and the loop below sees it.
  for (const std::size_t slack : {std::size_t{0}, std::size_t{64}}) {
    const auto room = static_cast<std::uint32_t>(size + slack);
    const Decoded a = RunLzwDecode(code, room, 0xA5);
    const Decoded b = RunStreamLzwDecode(code, room, 0xA5);
    Require(a.result == 1, kLzwRoundTrip, "LzwDecode fails on LzwEncode's stream");
    Require(b.result == 1, kLzwRoundTrip, "StreamLzwDecode fails on the encoders' stream");
    Require(a.output.Equals(data, size), kLzwRoundTrip, "LzwDecode gives other data back");
    Require(b.output.Equals(data, size), kLzwRoundTrip, "StreamLzwDecode gives other data back");
    for (std::size_t i = size; i < room; ++i) {
      Require(a.output[i] == 0xA5, kLzwRoundTrip, "LzwDecode writes past the end code");
      Require(b.output[i] == 0xA5, kLzwRoundTrip, "StreamLzwDecode writes past the end code");
    }
  }
}

// An encoder given less room than the stream needs reports false and
// leaves a prefix of the stream (whole bytes only for LzwEncode).
template <typename Encode>
void CheckShortRoom(const char* name, Encode encode, const ExactBuffer& full,
                    std::uint32_t fullLength, std::uint32_t room, bool lastBytePartial) {
  // Exactly as large as the room that is reported to the encoder, so a single byte too many is an
  // access past the end.
  ExactBuffer out(room);
  // Starts at an impossible count, so an encoder that returns without setting it fails the checks
  // below.
  std::uint32_t count = 0xFFFFFFFF;
  const bool ok = encode(out, room, count);
  // Demands success exactly when the stream fits: for a stream of 10 bytes, room 10 must succeed
  // and room 9 must fail.
  if (ok != (room >= fullLength)) {
    Fail(kLzwRoundTrip, std::string(name) + (ok ? " succeeds" : " fails") + " with room " +
                            std::to_string(room) + " for a stream of " +
                            std::to_string(fullLength));
  }
  if (ok) {
    Require(count == fullLength && out.Equals(full.data(), fullLength), kLzwRoundTrip,
            "an encoder's stream depends on its room");
    return;
  }
  Require(count <= room && count <= fullLength, kLzwRoundTrip,
          "an encoder reports more bytes than it had room for");
  // An encoder that packs bits may stop with its last byte half filled, and that byte can differ
  // from the full stream, so it is left out. The count > 0 test keeps 0 - 1 from wrapping.
  const std::uint32_t whole = lastBytePartial && count > 0 ? count - 1 : count;
  Require(out.Equals(full.data(), whole), kLzwRoundTrip,
          "an encoder out of room wrote other than the stream's start");
}

// --- fuzz_packbits_roundtrip ---

constexpr const char* kPackBitsRoundTrip = "fuzz_packbits_roundtrip";

// Splits an encoded row into its runs' encoded sizes, checking that they
// are well formed: 1 to 128 bytes each, never the -128 header, covering
// exactly rowLength bytes.
std::vector<std::size_t> EncodedRuns(const std::uint8_t* code, std::size_t length,
                                     std::size_t rowLength) {
  // The sizes are kept in stream order because the test with too little room adds them up from the
  // front.
  std::vector<std::size_t> runs;
  std::size_t i = 0;
  std::size_t covered = 0;
  while (i < length) {
    const int n = static_cast<std::int8_t>(code[i]);
    Require(n != -128, kPackBitsRoundTrip, "the encoder wrote the header -128");
    // Counts the header as well: a literal header of 2 takes 4 encoded bytes for 3 decoded ones,
    // and a repeat takes 2 whatever it covers.
    const std::size_t bytes = n >= 0 ? static_cast<std::size_t>(n) + 2 : 2;
    // Guarantees that i never goes beyond length, so the loop reads no header outside the row's
    // code.
    Require(bytes <= length - i, kPackBitsRoundTrip, "an encoded run is cut short");
    runs.push_back(bytes);
    covered += static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n);
    i += bytes;
  }
  Require(covered == rowLength, kPackBitsRoundTrip, "an encoded row covers other than its length");
  return runs;
}

// Computes the differences and sums itself in separate copies, then moves one buffer from original
// to differences, back to original, and on to sums. The order matters: each step starts from the
// state the previous one confirmed.
void CheckPredictor(const std::uint8_t* samples, std::size_t length, std::uint16_t rowCount,
                    std::uint16_t rowWidth, std::uint16_t stride) {
  const ExactBuffer original(samples, length);
  ExactBuffer buffer(samples, length);
  ExactBuffer differences(samples, length);
  ExactBuffer sums(samples, length);
  const std::size_t rowBytes = std::size_t{rowWidth} * stride;
  // Counts complete rows alone: 25 bytes with rows of 10 give 2, and the last 5 bytes must stay as
  // they are. An empty row gives 0 and avoids dividing by it.
  const std::size_t rows = rowBytes == 0 ? 0 : std::min<std::size_t>(rowCount, length / rowBytes);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* d = differences.data() + r * rowBytes;
    std::uint8_t* s = sums.data() + r * rowBytes;
    const std::uint8_t* o = original.data() + r * rowBytes;
    // Starts at stride because the first sample group of each row has nothing to its left; rows do
    // not depend on one another.
    for (std::size_t i = stride; i < rowBytes; ++i) {
      // Wraps modulo 256, so 10 - 20 is stored as 246, and adding 20 restores 10.
      d[i] = static_cast<std::uint8_t>(o[i] - o[i - stride]);
      // Uses the left neighbour after its own update: 1, 2, 3 with stride 1 become 1, 3, 6.
      s[i] = static_cast<std::uint8_t>(s[i] + s[i - stride]);
    }
  }
  ApplyHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, length);
  Require(buffer.Equals(differences.data(), length), kPackBitsRoundTrip,
          "ApplyHorizontalDifferencing differs from the row differences");
  UndoHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, length);
  Require(buffer.Equals(original.data(), length), kPackBitsRoundTrip,
          "UndoHorizontalDifferencing does not undo ApplyHorizontalDifferencing");
  // The buffer holds the original samples again here, so this undo runs on arbitrary data and is
  // compared with the independent sums.
  UndoHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, length);
  Require(buffer.Equals(sums.data(), length), kPackBitsRoundTrip,
          "UndoHorizontalDifferencing differs from the row sums");
}

// --- fuzz_convert_band: the layouts, read directly ---

constexpr const char* kConvertBand = "fuzz_convert_band";

// The defaults describe a record that is not converted, which is what the early returns in
// ModelLayout hand back.
struct BandLayout {
  bool converts = false;
  bool palette = false;  // one sample, photometric 3: an index into the maps
  bool invert = false;   // one sample, photometric 0: white is zero
  std::int32_t pixels = 0;
};

// Works out from the record's fields whether a band converts and how many pixels each row yields.
// FuzzConvertBand takes the expected row size from it, and ModelPixel uses its palette and invert
// flags.
BandLayout ModelLayout(const TiffInfoView& d) {
  const std::int32_t width = d.width();
  const std::int32_t bytesPerRow = d.bytesPerRow();
  const int samples = d.samplesPerPixel();
  const int bits = d.bitsPerSample();
  const int photometric = d.photometric();
  BandLayout l;
  if (width < 1 || bytesPerRow < 1) return l;
  if (bits != 1 && bits != 4 && bits != 8) return l;
  const std::int32_t rowBits = 8 * bytesPerRow;
  if (samples == 3 || samples == 4) {
    // With 8 bits the row's bytes alone decide and width is ignored: 10 bytes of 3 samples give 3
    // pixels. With fewer bits width is a limit too: 8 bytes at 3 samples of 4 bits hold 5 pixels,
    // so a width of 4 gives 4.
    l.pixels = bits == 8 ? bytesPerRow / samples : std::min(width, rowBits / (samples * bits));
  } else if (samples == 1) {
    if (photometric < 0 || photometric > 3) return l;
    l.palette = photometric == 3;
    l.invert = photometric == 0;
    if (bits == 1) {
      // Every bit of the row counts, padding included: a width of 10 stored in 2 bytes gives 16
      // pixels.
      l.pixels = rowBits;
    } else if (bits == 8 && l.palette) {
      // One index per byte, again without regard to width.
      l.pixels = bytesPerRow;
    } else {
      // Covers 4-bit samples and 8-bit grey: 3 bytes at 4 bits hold 6 pixels, so a width of 5
      // gives 5.
      l.pixels = std::min(width, rowBits / bits);
    }
  } else {
    return l;
  }
  // A row can be too short for even one pixel: 1 byte at 3 samples of 4 bits gives 8 / 12, which
  // is 0, so nothing converts.
  l.converts = l.pixels > 0;
  if (!l.converts) l.pixels = 0;
  return l;
}

// Sample k (of bits bits) of a packed row, most significant bits first.
unsigned SampleAt(const std::uint8_t* row, std::int64_t k, int bits) {
  // For k 3 at 4 bits this is bit 12: byte 1, shifted right by 0, so its low half. Depths of 1, 4
  // and 8 divide a byte evenly, so a sample never straddles two.
  const std::int64_t bit = k * bits;
  const unsigned byte = row[bit / 8];
  return (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Stretches a sample to the full range of 0 to 255: 4-bit 15 times 17 is 255, and a 1-bit 1
// becomes 255. The v * 255 branch is meant for 1 bit alone.
std::uint8_t Level(unsigned v, int bits) {
  return static_cast<std::uint8_t>(bits == 8 ? v : bits == 4 ? v * 17 : v * 255);
}

// Writes four bytes for pixel p in the order blue, green, red, fourth sample. It may be called
// only for a layout that converts, with p below its pixel count, since it checks no bounds.
void ModelPixel(const TiffInfoView& d, const BandLayout& l, const std::uint8_t* row, std::int64_t p,
                std::uint8_t* out) {
  const int samples = d.samplesPerPixel();
  const int bits = d.bitsPerSample();
  if (samples >= 3) {
    // The row stores red first and the output wants blue first, so samples 2, 1, 0 are read in
    // turn.
    out[0] = Level(SampleAt(row, p * samples + 2, bits), bits);
    out[1] = Level(SampleAt(row, p * samples + 1, bits), bits);
    out[2] = Level(SampleAt(row, p * samples, bits), bits);
    out[3] = samples == 4 ? Level(SampleAt(row, p * samples + 3, bits), bits) : 0;
    return;
  }
  const unsigned v = SampleAt(row, p, bits);
  if (l.palette) {
    // v is the raw sample, not stretched by Level, because it is an index: a 4-bit palette uses
    // entries 0 to 15.
    out[0] = d.blueMap()[v];
    out[1] = d.greenMap()[v];
    out[2] = d.redMap()[v];
  } else {
    std::uint8_t level = Level(v, bits);
    // Inverts after stretching: a 4-bit 3 becomes 51 and then 204.
    if (l.invert) level = static_cast<std::uint8_t>(255 - level);
    out[0] = out[1] = out[2] = level;
  }
  out[3] = 0;
}

}  // namespace

int FuzzReadTiffInfo(const std::uint8_t* data, std::size_t size) {
  // The band map plays no part in parsing: the smallest keeps moving every
  // block at every call cheap.
  HostSession session(kReader, kSmallBandMapRowBytes);
  session.WriteFile("INPUT.TIF", data, size);
  // Switched on before the import, so a pointer into a block that is kept across a host call is
  // left dangling early.
  session.host().SetRelocateEveryCall(true);
  const std::int16_t id = session.Import("INPUT.TIF", false);
  // Reading the strips changes nothing else: a file parsed with them parses
  // without them, to the same fields and maps.
  std::optional<std::vector<std::uint8_t>> withStrips;
  // The order matters: the parse with strips comes first and leaves its fields for the second one
  // to match. A file refused with strips may still be accepted without them, so only the opposite
  // case is an error.
  for (const bool readStrips : {true, false}) {
    const std::int16_t fileRef = HostOpenImportFile(id, 0);
    Require(fileRef > 0, kReader, "the import's file does not open");
    HostHandle place = kUntouched;
    const std::int16_t result = ReadTiffInfo(fileRef, &place, readStrips ? 1 : 0);
    if (result == kParseDone) {
      CheckParsedRecord(place, readStrips);
      // Looks just at the bytes before the strip count, since the count and the strips differ
      // between the two parses by design.
      const std::uint8_t* fields = BlockBytes(place, tiff_info::kStripCount);
      if (readStrips) {
        // Copied out, because the block is disposed of before the second parse.
        withStrips.emplace(fields, fields + tiff_info::kStripCount);
      } else if (withStrips && std::memcmp(withStrips->data(), fields, tiff_info::kStripCount)) {
        Fail(kReader, "the fields differ when the strips are read");
      }
      // A successful parse hands its block to the caller; it has to go before the check for
      // outstanding handles below.
      HostDisposeHandle(place);
    } else {
      // By now withStrips is set only if the first parse succeeded, so this catches a second parse
      // that refuses the same file.
      Require(!withStrips, kReader, "a file taken with its strips is refused without them");
      // No call fails here and no block asked for is above the host's
      // limit, so memory can't have run out.
      Require(result == kParseNotTiff, kReader, "result neither 0 nor 3");
      Require(place == kUntouched, kReader, "place changed on failure");
    }
    // Closed after success and failure alike, so each pass begins with no open file.
    HostCloseImportFile(id);
    session.RequireNothingOutstanding("after ReadTiffInfo");
  }
  session.host().RemoveImport(id);
  session.RequireNothingOutstanding("after RemoveImport");
  return 0;
}

// Puts the controls after the file's bytes, so the file itself starts at offset 0 of the input.
// Values wider than their field are cut to it.
std::vector<std::uint8_t> MakeImportInput(const std::vector<std::uint8_t>& file,
                                          const ImportControls& c) {
  std::vector<std::uint8_t> out = file;
  out.push_back(static_cast<std::uint8_t>((c.sequence ? 1 : 0) | (c.relocate ? 2 : 0) |
                                          (c.secondFrameFile ? 4 : 0) | (c.wideBandMap ? 8 : 0) |
                                          ((c.failWhere & 3) << 4) | ((c.names & 3) << 6)));
  out.push_back(static_cast<std::uint8_t>(c.failAt));
  // Stored less one because the reader adds 1: a width of 64 is written as 63 and read as 64.
  out.push_back(static_cast<std::uint8_t>(c.mapWidth - 1));
  out.push_back(static_cast<std::uint8_t>(c.mapHeight - 1));
  // Loses the remainder of the division: a time of 100 is stored as 6 and comes back as 96.
  Append16(out, static_cast<std::uint16_t>(c.time / 16));
  out.push_back(static_cast<std::uint8_t>(c.destLeft));
  out.push_back(static_cast<std::uint8_t>(c.destTop));
  out.push_back(static_cast<std::uint8_t>(c.destWidth));
  out.push_back(static_cast<std::uint8_t>(c.destHeight));
  Append16(out, c.splitAt);
  return out;
}

int FuzzImport(const std::uint8_t* data, std::size_t size) {
  ImportControls c;
  std::size_t fileSize = size;
  // An input too short for a trailer is used as a file in full, with the controls at their
  // defaults.
  if (size >= kImportControlBytes) {
    fileSize = size - kImportControlBytes;
    c = ReadImportControls(data + fileSize);
  }
  HostSession session(kImport, c.wideBandMap ? 8000 : kSmallBandMapRowBytes);
  hostsim::EmulatedHost& host = session.host();
  // Splits the bytes between two frame files. For 100 bytes, splitAt 40 gives files of 40 and 60;
  // a splitAt of 0, or one at or past the end, gives both files the complete contents.
  const std::size_t split =
      c.secondFrameFile && c.splitAt != 0 ? std::min<std::size_t>(c.splitAt, fileSize) : fileSize;
  // Each pair is a first file and the name for the next frame: the number goes up by one, in one
  // pair gaining a digit, while the last pair starts without a number.
  static constexpr const char* kNames[4][2] = {{"F000.TIF", "F001.TIF"},
                                               {"F9.TIF", "F10.TIF"},
                                               {"F099.TIF", "F100.TIF"},
                                               {"NOTNUM.TIF", "NOTNUM1.TIF"}};
  const char* const* names = kNames[c.names & 3];
  session.WriteFile(names[0], data, split);
  if (c.secondFrameFile) {
    if (split == fileSize) {
      session.WriteFile(names[1], data, fileSize);
    } else {
      session.WriteFile(names[1], data + split, fileSize - split);
    }
  }
  host.SetRelocateEveryCall(c.relocate);
  const std::int16_t id = session.Import(names[0], c.sequence);
  const std::int16_t mapId = host.NewPixelMap(c.mapWidth, c.mapHeight);
  // The sums run from -128 to 382 and fit 16 bits. A width or height of 0 is allowed and gives an
  // empty rectangle.
  const Rect destRect{c.destLeft, c.destTop, static_cast<std::int16_t>(c.destLeft + c.destWidth),
                      static_cast<std::int16_t>(c.destTop + c.destHeight)};

  // Resets the counts after the setup, so that failAt counts calls from the first GetInfo onwards
  // and the session's own calls do not shift it.
  host.ResetCounters();
  platform::ResetCounters();
  if (c.failAt > 0 && c.failWhere == 1) host.FailCall(c.failAt);
  if (c.failAt > 0 && c.failWhere == 2) platform::FailCall(c.failAt);
  // Tells whether the injected failure has been reached up to the moment of the call. It reads
  // live counters, so its answer can change between two uses.
  auto failed = [&] {
    return (c.failAt > 0 && c.failWhere == 1 && host.FailableCallCount() >= c.failAt) ||
           (c.failAt > 0 && c.failWhere == 2 && platform::FailableCallCount() >= c.failAt);
  };

  const hostsim::ImageInfo info = host.GetInfo(id);
  const std::uint8_t r = info.result;
  Require(r == kResultDone || r == kResultFailed || r == kResultNotTiff || r == kResultNoMemory,
          kImport, "XGETINFO result not a result code");
  // Ties the two together in both directions: a stored description needs a success, and a success
  // needs a stored description.
  Require((host.StoredDescription(id) != 0) == (r == kResultDone), kImport,
          "a description stored without success, or success without one");
  if (r == kResultDone) {
    // The origin must be 0 and both sizes at most 2000; a larger image has to be refused with
    // another result.
    Require(info.bounds.left == 0 && info.bounds.top == 0 && info.bounds.right >= 0 &&
                info.bounds.right <= 2000 && info.bounds.bottom >= 0 && info.bounds.bottom <= 2000,
            kImport, "XGETINFO answers a size it should refuse");
    Require(info.depth == 24 || info.depth == 32, kImport, "XGETINFO depth neither 24 nor 32");
    // A sequence lasts a whole, positive number of 600-unit steps; a still image has one fixed
    // duration.
    Require(c.sequence ? info.duration >= 600 && info.duration % 600 == 0
                       : info.duration == kStillDuration,
            kImport, "XGETINFO duration");
  }
  const hostsim::ImageInfo again = host.GetInfo(id);
  // Evaluated after the second call, so a failure that struck during either call excuses a
  // different answer.
  if (r == kResultDone && !failed()) {
    Require(again.result == kResultDone && again.duration == info.duration &&
                again.depth == info.depth && again.bounds.right == info.bounds.right &&
                again.bounds.bottom == info.bounds.bottom,
            kImport, "XGETINFO answers differently the second time");
  }
  // A first call that failed (an injected failure) leaves the second to
  // parse the file afresh.
  const bool described = host.StoredDescription(id) != 0;
  // One success out of the two calls is enough for a description to be present, and without any
  // there must be none.
  Require(described == (r == kResultDone || again.result == kResultDone), kImport,
          "a description stored without success, or success without one");

  const std::uint8_t video = host.GetVideo(id, c.time, mapId, destRect);
  Require(video == kResultDone || video == kResultFailed, kImport, "XGETVIDEO result not 0 or 1");
  // This holds in one direction only: a described file may still fail to draw, for example because
  // of the injected failure.
  if (!described) Require(video == kResultFailed, kImport, "XGETVIDEO draws an unparsed file");
  session.RequireNothingOutstanding("after XGETVIDEO");

  // Turns the injection off before the teardown, so that a pending failure does not strike the
  // disposal calls and look like a leak.
  host.FailCall(0);
  platform::FailCall(0);
  host.DisposePixelMap(mapId);
  host.RemoveImport(id);
  session.RequireNothingOutstanding("after RemoveImport");
  return 0;
}

// Serves both LZW decode targets, which read the same layout: a 24-bit destination length, then
// the stream.
std::vector<std::uint8_t> MakeLzwDecodeInput(std::uint32_t destinationLength,
                                             const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  // Limited instead of masked: the reader would turn 0x40000 into 0, while the limit 0x3FFFF comes
  // back unchanged.
  Append24(out, std::min(destinationLength, kMaxLzwDestination));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Gives LzwDecode the double run over both fills and uses StreamLzwDecode for the comparison.
int FuzzLzwDecode(const std::uint8_t* data, std::size_t size) {
  return FuzzLzwDecoders("fuzz_lzw_decode", data, size, false);
}

// Swaps the roles, so here StreamLzwDecode is tested for dependence on the contents of its node
// memory.
int FuzzStreamLzwDecode(const std::uint8_t* data, std::size_t size) {
  return FuzzLzwDecoders("fuzz_stream_lzw_decode", data, size, true);
}

std::vector<std::uint8_t> MakeModifiedHuffmanInput(std::int16_t rowCount, std::int16_t rowWidth,
                                                   std::uint32_t destinationLength,
                                                   const std::vector<std::uint8_t>& strip) {
  std::vector<std::uint8_t> out;
  Append16(out, static_cast<std::uint16_t>(rowCount));
  Append16(out, static_cast<std::uint16_t>(rowWidth));
  Append24(out, std::min(destinationLength, kMaxDestination));
  // The shortfall byte; 0 cuts nothing off the strip.
  out.push_back(0);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

int FuzzModifiedHuffmanDecode(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::int16_t rowCount = in.I16();
  const std::int16_t rowWidth = in.I16();
  const std::size_t destinationLength = in.U24() & kMaxDestination;
  const std::int32_t sourceLength = DeclaredLength(in.U8(), in.restSize());
  const ExactBuffer source = DeclaredSource(in.rest(), in.restSize(), sourceLength);
  // Starts at zero, so any bit found set later was written by the decoder. The checks below rest
  // on this.
  ExactBuffer destination(destinationLength, 0);
  const int result = DecodeModifiedHuffman(source.data(), destination.data(), sourceLength,
                                           rowCount, rowWidth, destinationLength);
  Require(result == 0 || result == 1, kModifiedHuffman, "result neither 0 nor 1");
  std::size_t rowsThatFit = 0;
  std::size_t rowBytes = 0;
  // With nothing to decode, success is required unless the source length is negative; in that case
  // either result is accepted.
  if (rowCount <= 0 || rowWidth <= 0) {
    if (sourceLength >= 0) Require(result == 1, kModifiedHuffman, "no rows, yet failure");
  } else {
    // Rounds up to whole bytes: a width of 10 takes 2. The width is at least 1 here, so the
    // division below never has a zero divisor.
    rowBytes = (static_cast<std::size_t>(rowWidth) + 7) / 8;
    rowsThatFit =
        std::min<std::size_t>(static_cast<std::size_t>(rowCount), destinationLength / rowBytes);
    // Success is allowed only if every requested row had room: 3 rows of 2 bytes in a destination
    // of 5 leave room for 2, so the result must be 0.
    if (result == 1) {
      Require(rowsThatFit == static_cast<std::size_t>(rowCount), kModifiedHuffman,
              "success although rows did not fit");
      Require(sourceLength >= 0, kModifiedHuffman, "success with a negative source length");
    }
  }
  // Black bits only within the rows' pixels: none in a row's padding bits,
  // none past the rows that fit.
  const unsigned padding = rowBytes == 0 ? 0 : static_cast<unsigned>(rowBytes * 8 - rowWidth);
  const std::uint8_t paddingMask = static_cast<std::uint8_t>((1u << padding) - 1);
  // Runs after failures too, so a partly decoded strip must obey the same limits.
  for (std::size_t r = 0; r < rowsThatFit; ++r) {
    if ((destination[r * rowBytes + rowBytes - 1] & paddingMask) != 0) {
      Fail(kModifiedHuffman, "a padding bit set in row " + std::to_string(r));
    }
  }
  // Starts at 0 when no row fits or none is wanted, which requires the whole destination to stay
  // untouched.
  for (std::size_t i = rowsThatFit * rowBytes; i < destinationLength; ++i) {
    if (destination[i] != 0) {
      Fail(kModifiedHuffman, "byte " + std::to_string(i) + " written past the rows that fit");
    }
  }
  return 0;
}

// Writes the fields in the order FuzzPackBitsDecode takes them for the same decoder. The count is
// cut to 16 bits, and an enumerator must be below 4 to survive the reader's modulo.
std::vector<std::uint8_t> MakePackBitsDecodeInput(PackBitsDecoder decoder, std::int32_t count,
                                                  std::uint32_t destinationLength,
                                                  const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(decoder));
  // The reader masks to 18 bits, so a larger value has to be limited first or it would come back
  // as something unrelated.
  destinationLength = std::min(destinationLength, kMaxDestination);
  switch (decoder) {
    case PackBitsDecoder::kStrip:
    case PackBitsDecoder::kWords:
      Append16(out, static_cast<std::uint16_t>(count));
      Append24(out, destinationLength);
      break;
    case PackBitsDecoder::kRows:
      // One row holding all the data.
      out.push_back(1);
      Append16(out, static_cast<std::uint16_t>(count));
      // The same count serves as row length and as row distance; with a single row the distance
      // plays no part, as its offset is 0.
      Append16(out, static_cast<std::uint16_t>(count));
      Append24(out, destinationLength);
      // 255 would be read as -1, so the single row gets at most 254 bytes and any data after them
      // is unused.
      out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 254)));
      break;
    case PackBitsDecoder::kBounded:
      Append24(out, destinationLength);
      // A shortfall of 0 declares the whole of the data as source.
      out.push_back(0);
      break;
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

int FuzzPackBitsDecode(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  // Four decoders and a modulo of 4 let every first byte select one, so no input is wasted on an
  // invalid choice.
  switch (static_cast<PackBitsDecoder>(in.U8() % 4)) {
    case PackBitsDecoder::kStrip: {
      // Signed here and unsigned for the word decoder, matching the count types of the two models.
      const std::int32_t count = in.I16();
      const std::size_t capacity = in.U24() & kMaxDestination;
      const ExactBuffer source(in.rest(), in.restSize());
      CheckPositionedDecoder(
          "DecodePackBits", source, capacity,
          [&](const std::uint8_t*& i, const std::uint8_t* ie, std::uint8_t*& o, std::uint8_t* oe) {
            DecodePackBits(i, ie, o, oe, count);
          },
          [&](const std::uint8_t* i, std::size_t il, std::uint8_t* o, std::size_t ol) {
            return ModelDecodePackBits(i, il, o, ol, count);
          });
      break;
    }
    case PackBitsDecoder::kRows:
      FuzzDecodePackBitsRows(in);
      break;
    case PackBitsDecoder::kBounded:
      FuzzDecodePackBitsBounded(in);
      break;
    case PackBitsDecoder::kWords: {
      const std::uint16_t count = in.U16();
      const std::size_t capacity = in.U24() & kMaxDestination;
      const ExactBuffer source(in.rest(), in.restSize());
      CheckPositionedDecoder(
          "DecodePackBitsWords", source, capacity,
          [&](const std::uint8_t*& i, const std::uint8_t* ie, std::uint8_t*& o, std::uint8_t* oe) {
            DecodePackBitsWords(i, ie, o, oe, count);
          },
          [&](const std::uint8_t* i, std::size_t il, std::uint8_t* o, std::size_t ol) {
            return ModelDecodePackBitsWords(i, il, o, ol, count);
          });
      break;
    }
  }
  return 0;
}

int FuzzLzwRoundTrip(const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<std::uint32_t>(size);
  const std::uint32_t bound = LzwEncodeBound(n);
  // The bounds have to agree because one value sizes the buffers of both encoders below.
  Require(bound == StreamLzwEncodeBound(n), kLzwRoundTrip, "the encoders' bounds differ");
  const ExactBuffer input(data, size);

  // Filled with a non-zero pattern, so an encoder that expects a cleared table is found out.
  ExactBuffer table(kLzwTableBytes, 0xA5);
  ExactBuffer encoded(bound);
  std::uint32_t length = 0;
  Require(LzwEncode(input.data(), encoded.data(), n, bound, length, table.data()), kLzwRoundTrip,
          "LzwEncode fails within its bound");
  Require(length <= bound, kLzwRoundTrip, "LzwEncode reports more than its bound");

  auto nodes = std::make_unique<StreamLzwNode[]>(kStreamLzwNodeCount);
  ExactBuffer streamEncoded(bound);
  std::uint32_t streamLength = 0;
  Require(StreamLzwEncode(input.data(), streamEncoded.data(), n, bound, streamLength, nodes.get()),
          kLzwRoundTrip, "StreamLzwEncode fails within its bound");
  // The streams must be identical byte for byte. That lets the decoding check and both short-room
  // checks below use the first one for both encoders.
  if (streamLength != length || !streamEncoded.Equals(encoded.data(), length)) {
    Fail(kLzwRoundTrip, "the encoders' streams differ: " + std::to_string(length) + " and " +
                            std::to_string(streamLength) + " bytes");
  }
  CheckLzwDecodesBack(input.data(), size, encoded, length);

  // Scales the room by the first input byte: 0 gives none, 64 half the stream, 128 exactly enough
  // and 255 nearly twice as much. The product is formed in 64 bits so it cannot overflow, and an
  // empty input has no first byte to read.
  const std::uint32_t room =
      size == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{length} * data[0] / 128);
  // Reuses the table left by the first encoding, so the encoder also has to cope with its own old
  // entries.
  CheckShortRoom(
      "LzwEncode",
      [&](ExactBuffer& out, std::uint32_t capacity, std::uint32_t& count) {
        return LzwEncode(input.data(), out.data(), n, capacity, count, table.data());
      },
      encoded, length, room, false);
  // Passes true because this encoder's last byte may be unfinished when room runs out.
  CheckShortRoom(
      "StreamLzwEncode",
      [&](ExactBuffer& out, std::uint32_t capacity, std::uint32_t& count) {
        return StreamLzwEncode(input.data(), out.data(), n, capacity, count, nodes.get());
      },
      encoded, length, room, true);
  return 0;
}

// Fixes the gap at 0 and takes one byte of room from row 0. predictorRows is stored in a single
// byte, so values above 255 lose their upper part.
std::vector<std::uint8_t> MakePackBitsRoundTripInput(std::uint8_t rowCount, std::int16_t rowLength,
                                                     std::uint16_t predictorRows,
                                                     std::uint16_t predictorWidth,
                                                     std::uint8_t stride,
                                                     const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> out;
  out.push_back(rowCount);
  Append16(out, static_cast<std::uint16_t>(rowLength));
  out.push_back(0);  // rows without gap
  out.push_back(0);  // row 0 short of room
  out.push_back(1);  // by one byte
  out.push_back(static_cast<std::uint8_t>(predictorRows));
  Append16(out, predictorWidth);
  out.push_back(stride);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

int FuzzPackBitsRoundTrip(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint16_t rowCount = in.U8();
  std::int16_t rowLength = in.I16();
  // The modulo of 1025 keeps 1024 reachable: 1025 becomes 0 and 3000 becomes 950. Lengths of 0 or
  // below are kept on purpose as the case without rows.
  if (rowLength > 1024) rowLength = static_cast<std::int16_t>(rowLength % 1025);
  const int rowGap = static_cast<std::int8_t>(in.U8());
  // The signed gap may pull rows closer than their length, so that they overlap: length 10 and gap
  // -4 give a distance of 6. Anything below 0 becomes 0, which makes all rows the same bytes.
  const auto sourceRowBytes =
      static_cast<std::uint16_t>(std::max(0, std::max<int>(rowLength, 0) + rowGap));
  const std::uint8_t shortRowByte = in.U8();
  const std::uint8_t shortBy = in.U8();
  const std::uint16_t predictorRows = in.U8();
  const std::uint16_t predictorWidth = in.U16();
  const std::uint16_t stride = in.U8();
  const std::uint8_t* samples = in.rest();
  const std::size_t sampleCount = in.restSize();

  CheckPredictor(samples, sampleCount, predictorRows, predictorWidth, stride);

  const bool anyRows = rowCount > 0 && rowLength > 0;
  const auto length = static_cast<std::size_t>(std::max<int>(rowLength, 0));
  // Ends right after the last row's bytes, without a trailing gap: 3 rows of 10 at distance 12
  // need 34, not 36.
  const std::size_t blockSize =
      anyRows ? (rowCount - 1u) * std::size_t{sourceRowBytes} + length : 0;
  ExactBuffer block(blockSize);
  // The sampleCount test keeps the modulo from dividing by 0; the block then stays zero, a single
  // long repeat.
  for (std::size_t i = 0; i < blockSize && sampleCount > 0; ++i) {
    block[i] = samples[i % sampleCount];
  }
  auto row = [&](std::size_t r) { return block.data() + r * sourceRowBytes; };

  // Measured sizes add to what the caller put there, modulo 65536.
  std::vector<std::uint16_t> sizes(rowCount);
  // Gives every row its own starting size, so a measure that assigns instead of adding is noticed.
  // Row 2 starts at 81006 - 65536, which is 15470.
  for (std::size_t r = 0; r < rowCount; ++r) sizes[r] = static_cast<std::uint16_t>(r * 40503u);
  MeasurePackBitsRows(block.data(), sizes.data(), rowCount, rowLength, sourceRowBytes);

  const std::size_t bound = PackBitsRowBound(rowLength);
  if (rowLength <= 0) Require(bound == 0, kPackBitsRoundTrip, "a bound for rows of no bytes");
  std::vector<ExactBuffer> encoded;
  std::vector<std::uint8_t*> positions(rowCount);
  std::vector<const std::uint8_t*> ends(rowCount);
  encoded.reserve(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    encoded.emplace_back(bound, 0xA5);
    positions[r] = encoded[r].data();
    ends[r] = encoded[r].end();
  }
  // Moves each entry of positions forward by what it wrote, which is how the encoded lengths are
  // learned below.
  Require(EncodePackBitsRows(block.data(), positions.data(), ends.data(), rowCount, rowLength,
                             sourceRowBytes) == 1,
          kPackBitsRoundTrip, "EncodePackBitsRows fails within PackBitsRowBound");
  std::vector<std::size_t> lengths(rowCount);
  std::vector<std::vector<std::size_t>> runs(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    // Must hold before the subtraction, whose cast would hide a position that went backwards.
    Require(positions[r] >= encoded[r].data() && positions[r] <= encoded[r].end(),
            kPackBitsRoundTrip, "an encoder position moved out of its room");
    lengths[r] = static_cast<std::size_t>(positions[r] - encoded[r].data());
    Require(sizes[r] == static_cast<std::uint16_t>(r * 40503u + lengths[r]), kPackBitsRoundTrip,
            "MeasurePackBitsRows differs from what EncodePackBitsRows writes");
    // Without rows the expected coverage is 0, so any encoded byte at all is an error.
    runs[r] = EncodedRuns(encoded[r].data(), lengths[r], anyRows ? length : 0);
  }
  // Everything after this relies on at least one row of at least one byte: rowCount - 1 and the
  // modulo by rowCount would fail for 0.
  if (!anyRows) return 0;

  // Each row back, with each decoder.
  std::vector<std::uint8_t> strip;
  for (std::size_t r = 0; r < rowCount; ++r) {
    const ExactBuffer code(encoded[r].data(), lengths[r]);
    ExactBuffer out(length, 0x5A);
    const std::uint8_t* in = code.data();
    std::uint8_t* o = out.data();
    // Must use up the code exactly and fill the row exactly; arriving at only one of the two ends
    // is already an error.
    DecodePackBits(in, code.end(), o, out.end(), rowLength);
    Require(in == code.end() && o == out.end() && out.Equals(row(r), length), kPackBitsRoundTrip,
            "DecodePackBits does not give a row back");
    ExactBuffer bounded(length, 0x5A);
    Require(DecodePackBitsBounded(code.data(), bounded.data(),
                                  static_cast<std::int32_t>(lengths[r]), rowLength) == 1 &&
                bounded.Equals(row(r), length),
            kPackBitsRoundTrip, "DecodePackBitsBounded does not give a row back");
    // Collects the codes in row order, so that they can be decoded later as one continuous strip.
    strip.insert(strip.end(), code.data(), code.end());
  }

  // All rows at once, rows a few bytes apart.
  const std::uint16_t rowBytes =
      static_cast<std::uint16_t>(std::min<std::size_t>(length + 3, 65535));
  const std::size_t rowsLength = (rowCount - 1u) * std::size_t{rowBytes} + length;
  ExactBuffer rows(rowsLength, 0x5A);
  std::vector<const std::uint8_t*> sources(rowCount);
  std::vector<std::int32_t> sourceLengths(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    sources[r] = encoded[r].data();
    sourceLengths[r] = static_cast<std::int32_t>(lengths[r]);
  }
  Require(DecodePackBitsRows(sources.data(), sourceLengths.data(), rows.data(), rowsLength,
                             rowCount, rowLength, rowBytes) == 1,
          kPackBitsRoundTrip, "DecodePackBitsRows fails on encoded rows");
  for (std::size_t r = 0; r < rowCount; ++r) {
    Require(std::memcmp(rows.data() + r * rowBytes, row(r), length) == 0, kPackBitsRoundTrip,
            "DecodePackBitsRows does not give a row back");
    // Looks at the 3 gap bytes between rows. The last row has none in the buffer, which the second
    // condition allows for.
    for (std::size_t i = length; i < rowBytes && r * rowBytes + i < rowsLength; ++i) {
      Require(rows[r * rowBytes + i] == 0x5A, kPackBitsRoundTrip,
              "DecodePackBitsRows writes between rows");
    }
  }

  // The rows' codes one after another, as a strip.
  {
    const ExactBuffer code(strip.data(), strip.size());
    const std::size_t total = rowCount * length;
    ExactBuffer out(total, 0x5A);
    const std::uint8_t* in = code.data();
    std::uint8_t* o = out.data();
    // A single call with the total as its budget: at most 255 rows of 1024 bytes, 261120, so the
    // cast to 32 bits keeps the value.
    DecodePackBits(in, code.end(), o, out.end(), static_cast<std::int32_t>(total));
    Require(in == code.end() && o == out.end(), kPackBitsRoundTrip,
            "DecodePackBits stops short in a strip of rows");
    for (std::size_t r = 0; r < rowCount; ++r) {
      Require(std::memcmp(out.data() + r * length, row(r), length) == 0, kPackBitsRoundTrip,
              "DecodePackBits does not give a strip of rows back");
    }
  }

  // One row short of room: it keeps whole runs that fit, later rows stay
  // untouched.
  const std::size_t shortRow = shortRowByte % rowCount;
  // Held at 0 if shortBy is at least the encoded length, so the row then has no room at all.
  const std::size_t shortRoom = lengths[shortRow] > shortBy ? lengths[shortRow] - shortBy : 0;
  std::vector<ExactBuffer> cut;
  cut.reserve(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    cut.emplace_back(r == shortRow ? shortRoom : bound, 0xA5);
    positions[r] = cut[r].data();
    ends[r] = cut[r].end();
  }
  const int result = EncodePackBitsRows(block.data(), positions.data(), ends.data(), rowCount,
                                        rowLength, sourceRowBytes);
  // An encoded row of one byte or more takes at least two bytes, so every non-zero shortBy makes
  // the row fail.
  Require(result == (shortBy == 0 ? 1 : 0), kPackBitsRoundTrip,
          "EncodePackBitsRows short of room: wrong result");
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::size_t written = static_cast<std::size_t>(positions[r] - cut[r].data());
    // When shortBy is 0 nothing fails, and this branch then covers all rows, the chosen one and
    // the later ones included.
    if (r < shortRow || result == 1) {
      Require(written == lengths[r] && cut[r].Equals(encoded[r].data(), written),
              kPackBitsRoundTrip, "EncodePackBitsRows: a row before the short one changed");
    } else if (r == shortRow) {
      // Sums the reference runs that fit: with runs of 4, 2 and 7 bytes and room for 12, the
      // encoder must stop after 6.
      std::size_t whole = 0;
      std::size_t k = 0;
      while (k < runs[r].size() && whole + runs[r][k] <= shortRoom) whole += runs[r][k++];
      Require(written == whole && cut[r].Equals(encoded[r].data(), written), kPackBitsRoundTrip,
              "EncodePackBitsRows short of room keeps other than its whole runs");
    } else {
      Require(written == 0, kPackBitsRoundTrip,
              "EncodePackBitsRows touches a row after the short one");
      // Checks the fill as well, because the unchanged position would not reveal bytes written
      // without advancing it.
      for (std::size_t i = 0; i < cut[r].size(); ++i) {
        Require(cut[r][i] == 0xA5, kPackBitsRoundTrip,
                "EncodePackBitsRows writes a row after the short one");
      }
    }
  }
  return 0;
}

std::vector<std::uint8_t> MakeConvertBandInput(const std::vector<std::uint8_t>& record,
                                               std::int16_t rowBytes, std::int8_t rowCount,
                                               const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> out = record;
  // Pads or cuts the record to a fixed size, since the target looks for its controls at exactly
  // this offset.
  out.resize(kConvertBandControls, 0);
  Append16(out, static_cast<std::uint16_t>(rowBytes));
  out.push_back(static_cast<std::uint8_t>(rowCount));
  // This and the next byte are the extra source and destination sizes; 0 makes both buffers
  // exactly as large as needed.
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

int FuzzConvertBand(const std::uint8_t* data, std::size_t size) {
  // Starts at zero, so fields that a short input does not reach read as 0.
  ExactBuffer image(tiff_info::kStripCount, 0);
  if (size > 0) std::memcpy(image.data(), data, std::min<std::size_t>(size, image.size()));
  const TiffInfoView d(image.data());
  InputReader in(data, size);
  // Steps over the record's bytes to reach the controls. A shorter input just reads zeros from
  // there on.
  for (std::size_t i = 0; i < kConvertBandControls; ++i) in.U8();
  const std::int16_t rowBytes = in.I16();
  std::int16_t rowCount = static_cast<std::int8_t>(in.U8());
  // Limits a band to 16 rows: 17 becomes 0 and 100 becomes 15. Negative counts are kept to test
  // that nothing is converted.
  if (rowCount > 16) rowCount = static_cast<std::int16_t>(rowCount % 17);
  // The signed extras make the buffers up to 128 bytes too small or 127 too large, so both sides
  // of the size checks are reached.
  const int sourceExtra = static_cast<std::int8_t>(in.U8());
  const int destinationExtra = static_cast<std::int8_t>(in.U8());

  const BandLayout layout = ModelLayout(d);
  // Four output bytes per pixel. It is 0 when the layout does not convert, because ModelLayout
  // clears pixels then.
  const std::int32_t n = layout.pixels * 4;
  Require(ConvertedRowBytes(image.data()) == n, kConvertBand,
          "ConvertedRowBytes differs from the layouts'");

  const std::int64_t bytesPerRow = d.bytesPerRow();
  const std::int64_t rows = std::max<std::int16_t>(rowCount, 0);
  const std::int64_t sourceNeed = rows * std::max<std::int64_t>(bytesPerRow, 0);
  // The last row needs its pixels but not the rest of its distance: 3 rows at 20 bytes with 16
  // used need 56.
  const std::int64_t destinationNeed =
      rows == 0 ? 0 : (rows - 1) * std::max<std::int16_t>(rowBytes, 0) + n;
  const auto sourceLength =
      static_cast<std::size_t>(std::max<std::int64_t>(sourceNeed + sourceExtra, 0));
  const auto destinationLength =
      static_cast<std::size_t>(std::max<std::int64_t>(destinationNeed + destinationExtra, 0));

  ExactBuffer source(sourceLength);
  for (std::size_t i = 0; i < sourceLength && in.restSize() > 0; ++i) {
    source[i] = in.rest()[i % in.restSize()];
  }
  // Kept apart because ConvertBand may change its source; the expected pixels have to come from
  // the bytes as they were.
  const ExactBuffer original(source.data(), sourceLength);
  ExactBuffer destination(destinationLength, 0xA5);
  ConvertBand(image.data(), source.data(), sourceLength, destination.data(), destinationLength,
              rowBytes, rowCount);

  // All conditions must hold for a conversion. If one fails, the destination has to keep its fill
  // and the source its bytes, so there is no partly converted band.
  const bool converts = layout.converts && rowCount >= 1 && rowBytes >= n &&
                        static_cast<std::int64_t>(sourceLength) >= sourceNeed &&
                        static_cast<std::int64_t>(destinationLength) >= destinationNeed;
  // Starts with the destination's own fill, so gaps between rows and a band that is not converted
  // compare as untouched.
  ExactBuffer expected(destinationLength, 0xA5);
  ExactBuffer expectedSource(original.data(), sourceLength);
  if (converts) {
    const bool bilevelInverted =
        layout.invert && d.samplesPerPixel() == 1 && d.bitsPerSample() == 1;
    for (std::int64_t q = 0; q < rows; ++q) {
      const std::uint8_t* s = original.data() + q * bytesPerRow;
      // Rows are stored bottom up: of 3 rows, source row 0 lands in output row 2.
      std::uint8_t* out = expected.data() + (rows - 1 - q) * rowBytes;
      for (std::int64_t p = 0; p < layout.pixels; ++p) ModelPixel(d, layout, s, p, out + 4 * p);
    }
    if (bilevelInverted) {
      // Inverted 1-bit bands also flip the source in place, every byte of the rows with padding
      // included. Bytes beyond sourceNeed must stay as they were.
      for (std::int64_t i = 0; i < sourceNeed; ++i) {
        expectedSource[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(~original[static_cast<std::size_t>(i)]);
      }
    }
  }
  // Compares byte by byte instead of with Equals, so the message can name the first wrong byte and
  // both values.
  for (std::size_t i = 0; i < destinationLength; ++i) {
    if (destination[i] != expected[i]) {
      Fail(kConvertBand, std::string(converts ? "converted" : "did not convert, yet wrote") +
                             ": destination byte " + std::to_string(i) + " is " +
                             std::to_string(destination[i]) + ", the layouts say " +
                             std::to_string(expected[i]));
    }
  }
  Require(source.Equals(expectedSource.data(), sourceLength), kConvertBand,
          "the source changed other than by the contract");
  return 0;
}

// The table has static storage, so the returned span stays valid after the call. A new target is
// visible to callers of this function only once it has an entry here.
std::span<const FuzzTarget> FuzzTargets() {
  static constexpr FuzzTarget kTargets[] = {
      {"fuzz_reader", &FuzzReadTiffInfo},
      {"fuzz_import", &FuzzImport},
      {"fuzz_lzw_decode", &FuzzLzwDecode},
      {"fuzz_stream_lzw_decode", &FuzzStreamLzwDecode},
      {"fuzz_mh_decode", &FuzzModifiedHuffmanDecode},
      {"fuzz_packbits_decode", &FuzzPackBitsDecode},
      {"fuzz_lzw_roundtrip", &FuzzLzwRoundTrip},
      {"fuzz_packbits_roundtrip", &FuzzPackBitsRoundTrip},
      {"fuzz_convert_band", &FuzzConvertBand},
  };
  return kTargets;
}

}  // namespace kvtiff::fuzz
