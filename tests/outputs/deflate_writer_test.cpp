// Our zlib stream writer, read back by zlib's own inflate: data of every
// kind (empty, one byte, all equal, random, skewed enough to need codes
// longer than the writer allows), cut into blocks of every size around the
// stored block's limit and committed in pieces that cross the blocks.
#include "outputs/deflate_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// zlib's inflation of a whole stream, which must end exactly where the
// bytes do; nothing when zlib refuses it.
bool Inflate(const std::uint8_t* stream, std::size_t length, std::size_t expected, Bytes* out) {
  out->assign(expected + 1, 0);
  uLongf made = static_cast<uLongf>(out->size());
  uLong used = static_cast<uLong>(length);
  if (uncompress2(out->data(), &made, stream, &used) != Z_OK || used != length) return false;
  out->resize(made);
  return true;
}

// Symbol k (of 26) appears as often as the k-th Fibonacci number: an
// optimal code would need lengths past 20 bits.
Bytes Skewed() {
  Bytes b;
  std::uint32_t f0 = 1, f1 = 1;
  for (int k = 0; k < 26; ++k) {
    b.insert(b.end(), f0, static_cast<std::uint8_t>(k * 9));
    const std::uint32_t next = f0 + f1;
    f0 = f1;
    f1 = next;
  }
  std::shuffle(b.begin(), b.end(), std::mt19937(3));
  return b;
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(random());
  return b;
}

// Small differences, as filtered rows of a photograph are, with a few
// bytes of every value.
Bytes Differences(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::geometric_distribution<int> size(0.3);
  Bytes b(n);
  for (auto& v : b) {
    const int d = size(random);
    v = static_cast<std::uint8_t>(random() % 2 ? d : -d);
  }
  return b;
}

// The length of zlib's stream of data under its Huffman-only strategy.
std::size_t HuffmanOnlySize(const Bytes& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const std::size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

// Writes data through a writer with the given block size, committing it in
// pieces of piece bytes, after a prefix that must stay as it was.
Bytes Written(const Bytes& data, std::size_t blockBytes, std::size_t piece) {
  OutputBytes out;
  out.Append(std::string_view("prefix"));
  DeflateWriter writer(blockBytes);
  writer.Begin(&out);
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min(piece, data.size() - done);
    std::memcpy(writer.Room(n), data.data() + done, n);
    writer.Commit(n);
    done += n;
  }
  const std::size_t length = writer.Finish();
  EXPECT_EQ(out.size(), 6 + length);
  EXPECT_EQ(std::string(out.data(), out.data() + 6), "prefix");
  return Bytes(out.data() + 6, out.data() + out.size());
}

TEST(DeflateWriterTest, InflatesToTheDataForEveryKindBlockAndPiece) {
  struct Case {
    const char* kind;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"all equal", Bytes(300000, 7)},
      {"random", Random(200000, 1)},
      {"differences", Differences(200000, 2)},
      {"skewed", Skewed()},
  };
  // Blocks of one byte, of odd small sizes, either side of a stored block's
  // 65535 bytes, and the default; pieces smaller and larger than blocks.
  const std::size_t blocks[] = {1, 100, 65535, 65536, 65537, DeflateWriter::kDefaultBlockBytes};
  const std::size_t pieces[] = {1, 4099, 1 << 20};
  for (const Case& c : cases) {
    for (std::size_t block : blocks) {
      for (std::size_t piece : pieces) {
        // Blocks of a byte or two are slow on long data; their first bytes
        // test them enough.
        const Bytes data =
            block < 1000 ? Bytes(c.data.begin(),
                                 c.data.begin() + std::min<std::ptrdiff_t>(c.data.size(), 3000))
                         : c.data;
        if (piece == 1 && data.size() > 5000) continue;
        SCOPED_TRACE(::testing::Message() << c.kind << ", " << data.size() << " bytes, blocks of "
                                          << block << ", pieces of " << piece);
        const Bytes stream = Written(data, block, piece);
        ASSERT_GE(stream.size(), 6u);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
        Bytes inflated;
        ASSERT_TRUE(Inflate(stream.data(), stream.size(), data.size(), &inflated));
        EXPECT_EQ(inflated, data);
        // Never more than the data stored, 5 bytes a stored block of at
        // most 65535, plus the header, the check and a byte of bits.
        const std::size_t blockCount = (data.size() + block - 1) / block + 1;
        const std::size_t stored = data.size() + 5 * (data.size() / 65535 + blockCount);
        EXPECT_LE(stream.size(), stored + 7);
      }
    }
  }
}

TEST(DeflateWriterTest, CodesSmallDifferencesWellAndOneWriterServesManyStreams) {
  const Bytes data = Differences(1 << 20, 9);
  DeflateWriter writer;
  OutputBytes first;
  for (int round = 0; round < 2; ++round) {
    OutputBytes out;
    writer.Begin(&out);
    std::memcpy(writer.Room(data.size()), data.data(), data.size());
    writer.Commit(data.size());
    writer.Finish();
    Bytes inflated;
    ASSERT_TRUE(Inflate(out.data(), out.size(), data.size(), &inflated));
    EXPECT_EQ(inflated, data);
    // No larger than zlib's own Huffman coding of the same bytes.
    EXPECT_LE(out.size(), HuffmanOnlySize(data));
    if (round == 0) {
      first.Append(out.bytes());
    } else {
      EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), first.bytes().begin(),
                             first.bytes().end()));
    }
  }
}

TEST(DeflateWriterTest, Adler32AsZlibHasIt) {
  const Bytes data = Random(70000, 4);
  const Bytes ones(70000, 0xFF);  // the largest sums before each reduction
  for (const Bytes* d : {&data, &ones}) {
    for (std::size_t from : {0, 1, 7}) {
      for (std::size_t n : {0, 1, 15, 16, 17, 5551, 5552, 5553, 5552 * 3 + 9, 69990}) {
        SCOPED_TRACE(::testing::Message() << "from " << from << ", " << n << " bytes");
        const std::uint8_t* p = d->data() + from;
        EXPECT_EQ(Adler32(1, p, n), adler32_z(1, p, n));
        // In two pieces, the second continuing the first.
        const std::uint32_t half = Adler32(1, p, n / 2);
        EXPECT_EQ(Adler32(half, p + n / 2, n - n / 2), adler32_z(1, p, n));
      }
    }
  }
}

}  // namespace
}  // namespace kvtiff::tools
