// A zlib stream writer built for filtered picture rows: every byte is coded
// as a literal (no matches), in blocks of about blockBytes each with its own
// Huffman code made from the block's histogram, or stored where coding
// would not shrink it. Filtered rows of a photograph are mostly small
// differences, which a per-block code takes nearly as far as zlib's own
// matching does at its fastest settings, in a fraction of the time.
//
// The caller asks for room, fills it and commits it; a block is coded once
// enough bytes are waiting, straight into the output after what it held.
//
//   DeflateWriter w;
//   w.Begin(&out);                // out keeps its bytes; the stream follows
//   std::uint8_t* p = w.Room(n);  // fill n bytes at p
//   w.Commit(n);
//   w.Finish();                   // the last block and the Adler-32
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "system/output_bytes.h"

namespace kvtiff::tools {

class DeflateWriter {
 public:
  // A block's bytes; large enough that its code (about 60 bytes of header)
  // costs nothing to speak of, small enough to follow the picture.
  static constexpr std::size_t kDefaultBlockBytes = std::size_t{1} << 18;

  explicit DeflateWriter(std::size_t blockBytes = kDefaultBlockBytes);

  // Starts a stream at the end of *out (a zlib header first). Throws
  // std::bad_alloc, as OutputBytes does, when memory runs out.
  void Begin(OutputBytes* out);
  // Room for n more bytes of the stream's data, valid until Commit.
  std::uint8_t* Room(std::size_t n);
  // The first n bytes of the last Room are data; a block may be coded now.
  void Commit(std::size_t n);
  // Codes what is waiting as the last block, adds the Adler-32 and trims
  // *out to the stream's end. Returns the stream's length in bytes.
  std::size_t Finish();

 private:
  void CodeBlock(bool last);
  std::uint8_t* Reserve(std::size_t bytes);

  std::size_t blockBytes_;
  OutputBytes* out_ = nullptr;
  std::size_t start_ = 0;    // where the stream began in *out_
  std::size_t written_ = 0;  // bytes of *out_ in use (the stream's end)
  std::uint64_t bits_ = 0;   // bits not yet whole bytes, the first lowest
  int bitCount_ = 0;         // how many, 0 to 7 between blocks
  std::uint32_t adler_ = 1;
  std::vector<std::uint8_t> pending_;  // data not yet coded
  std::size_t pendingSize_ = 0;
};

// The Adler-32 of data following adler (1 for the first piece).
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t n);

}  // namespace kvtiff::tools
