/*
 * Stops the process on a broken check, builds sized sources and inputs, prepares an emulated host
 * for an input, and compares the two LZW decoders. HostSession's setup steps and the comparisons
 * end alike in Fail, so a file that cannot be created also aborts the run. The platform layer's
 * state is shared by the whole process, so a session resets it at both ends and sessions must not
 * overlap. The decoder check runs one codec over two memory fills to find output that depends on
 * old memory, then compares the other codec's output where both succeed.
 */
#include "fuzz/harness.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "codec/lzw.h"
#include "codec/stream_lzw.h"
#include "host/types.h"
#include "platform/control.h"
#include "system/file_bytes.h"

namespace kvtiff::fuzz {

void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  // abort runs no cleanup and need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

void Append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The top 8 bits of v are dropped; 0x012345 is written as 45 23 01.
void Append24(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Append16(out, static_cast<std::uint16_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}

std::int32_t DeclaredLength(std::uint8_t shortfall, std::size_t available) {
  // 128 gives -1 and 255 gives -128. Below 128, a shortfall of 3 from 10 available gives 7, and
  // one of 12 stops at 0.
  if (shortfall >= 128) return -(shortfall - 127);
  const std::size_t cut = std::min<std::size_t>(shortfall, available);
  return static_cast<std::int32_t>(available - cut);
}

ExactBuffer DeclaredSource(const std::uint8_t* data, std::size_t available, std::int32_t declared) {
  ExactBuffer source(declared > 0 ? static_cast<std::size_t>(declared) : 0);
  const std::size_t copied = std::min(available, source.size());
  if (copied > 0) std::memcpy(source.data(), data, copied);
  return source;
}

HostSession::HostSession(const char* target, std::int16_t bandMapRowBytes) : target_(target) {
  // Clears what an earlier input in the same process left behind, before the drive and the host
  // come up.
  platform::Reset();
  drive_ = std::make_unique<testing::ScratchDrive>(target);
  host_ = std::make_unique<hostsim::EmulatedHost>(testing::LinkedPlugin(), bandMapRowBytes);
}

HostSession::~HostSession() {
  // The members would otherwise be destroyed after this body, and so after the Reset; here the
  // host goes first, then its drive, then the platform state.
  host_.reset();
  drive_.reset();
  platform::Reset();
}

void HostSession::WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::string error;
  if (!tools::WriteFileBytes(drive_->File(name), {data, size}, &error)) Fail(target_, error);
}

void HostSession::MakeDirectory(const std::string& name) {
  std::error_code error;
  // A directory that already exists is no error here and passes.
  std::filesystem::create_directory(drive_->File(name), error);
  if (error) Fail(target_, "cannot make the directory " + name + ": " + error.message());
}

void HostSession::MakeFifo(const std::string& name) {
  if (::mkfifo(drive_->File(name).c_str(), 0600) != 0) {
    Fail(target_, "cannot make the FIFO " + name + ": " + std::strerror(errno));
  }
}

void HostSession::MakeLink(const std::string& name, const std::string& target) {
  std::error_code error;
  // create_symlink takes the target first and the new link second.
  std::filesystem::create_symlink(drive_->File(target), drive_->File(name), error);
  if (error) Fail(target_, "cannot make the link " + name + ": " + error.message());
}

std::int16_t HostSession::Import(const std::string& name, bool sequence) {
  const auto id =
      host_->ImportFile(drive_->DosName(name), sequence ? kSequenceTypeCode : kStillTypeCode);
  // Does not return when id is empty, so the dereference below has a value.
  Require(id.has_value(), target_, "the host refused the import");
  return *id;
}

void HostSession::RequireNothingOutstanding(const char* when) {
  // The five counts are read before the test so that the message can give them together, not just
  // the first that is off.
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

Decoded RunLzwDecode(const ExactBuffer& source, std::uint32_t destinationLength,
                     std::uint8_t fill) {
  // Whatever the work area holds on entry must not matter.
  ExactBuffer workArea(kLzwTableBytes, fill);
  ExactBuffer destination(destinationLength, fill);
  const int result =
      LzwDecode(source.data(), destination.data(), static_cast<std::uint32_t>(source.size()),
                destinationLength, workArea.data());
  return {result, std::move(destination)};
}

Decoded RunStreamLzwDecode(const ExactBuffer& source, std::uint32_t destinationLength,
                           std::uint8_t fill) {
  auto nodes = std::make_unique<StreamLzwNode[]>(kStreamLzwNodeCount);
  // make_unique zeroes the nodes; this overwrites them, so that a node used before it is set
  // differs between fills.
  std::memset(nodes.get(), fill, sizeof(StreamLzwNode) * kStreamLzwNodeCount);
  ExactBuffer destination(destinationLength, fill);
  const int result =
      StreamLzwDecode(source.data(), destination.data(), static_cast<std::uint32_t>(source.size()),
                      destinationLength, nodes.get());
  return {result, std::move(destination)};
}

namespace {

// Two runs, over memory filled with 0x00 and with 0xFF, must report alike
// and write the same bytes, all of them before any byte left alone.
void CheckDecodedPair(const char* target, const Decoded& zeros, const Decoded& ones) {
  Require(zeros.result == 0 || zeros.result == 1, target, "result neither 0 nor 1");
  Require(zeros.result == ones.result, target, "result depends on the memory's contents");
  const std::size_t n = zeros.output.size();
  // Over fills 0x00 and 0xFF two bytes agree only where the decoder wrote them. 41 42 00 00
  // against 41 42 FF FF gives written = 2; a 43 in both at index 3 would then fail below.
  std::size_t written = 0;
  while (written < n && zeros.output[written] == ones.output[written]) ++written;
  for (std::size_t i = written; i < n; ++i) {
    if (zeros.output[i] != 0x00 || ones.output[i] != 0xFF) {
      Fail(target, "a byte written at " + std::to_string(i) + " after bytes left alone from " +
                       std::to_string(written));
    }
  }
}

}  // namespace

void CheckLzwDecoders(const char* target, const std::uint8_t* data, std::size_t size,
                      bool streamFirst) {
  InputReader in(data, size);
  const std::uint32_t destinationLength = in.U24() & kMaxDestination;
  const ExactBuffer source(in.rest(), in.restSize());
  auto run = [&](bool stream, std::uint8_t fill) {
    return stream ? RunStreamLzwDecode(source, destinationLength, fill)
                  : RunLzwDecode(source, destinationLength, fill);
  };
  const Decoded zeros = run(streamFirst, 0x00);
  const Decoded ones = run(streamFirst, 0xFF);
  CheckDecodedPair(target, zeros, ones);
  // The two codecs read the same streams: where both succeed, they agree.
  const Decoded other = run(!streamFirst, 0x00);
  // Both runs started from 0x00, so bytes that neither wrote compare equal. When one codec refuses
  // a stream, the outputs are not compared.
  if (zeros.result == 1 && other.result == 1 &&
      !zeros.output.Equals(other.output.data(), destinationLength)) {
    Fail(target, "LzwDecode and StreamLzwDecode both succeed with different output");
  }
}

}  // namespace kvtiff::fuzz
