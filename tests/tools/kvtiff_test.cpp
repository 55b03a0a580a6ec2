// The kvtiff command, run as a person runs it: on files the TIFF writer
// makes, checked against those files, libtiff and libpng.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "resources/resources.h"
#include "tests/support/linked_plugin.h"
#include "tools/tiff_writer.h"

namespace kvtiff::tools {
namespace {

// --- Running the command ---

struct ToolRun {
  // Stays -1 when the command could not be started or did not exit, so a run that never happened
  // can't pass for a success.
  int status = -1;
  std::string out;
  std::string err;
};

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. a'b becomes 'a'\''b', and an empty
// argument becomes '' and still counts as one.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Appends by length, so zero bytes in the output are kept. Reads until fread gives nothing, which
// on a pipe means the writer has closed its end.
std::string ReadText(std::FILE* f) {
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

// Runs kvtiff with the arguments; the module is found beside it, as a user
// finds it.
ToolRun Kvtiff(const std::vector<std::string>& args) {
  ToolRun run;
  // Standard error goes to a file and not to a second pipe. With two pipes read one after the
  // other, the command could block on a full one while this side waits on the other.
  std::FILE* err = std::tmpfile();
  if (err == nullptr) return run;
  // Unsets the variable for the child, so a value in the environment the tests run in does not
  // reach the command.
  std::string command = "env -u KVTIFF_PLUGIN " + Quote(KVTIFF_TOOL);
  for (const std::string& a : args) command += " " + Quote(a);
  // The child inherits the temporary file's descriptor through popen, and the shell opens it by
  // number. This redirection isn't quoted, since the shell has to act on it.
  command += " 2>/dev/fd/" + std::to_string(::fileno(err));
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    // Drain the pipe before pclose, which closes it and then waits: a command still writing to a
    // closed pipe would be stopped by a signal.
    run.out = ReadText(pipe);
    const int wait = ::pclose(pipe);
    // pclose gives the status of the shell, in wait's encoding. Where the shell stays as the
    // parent of a command killed by a signal, it exits itself with 128 plus the signal's number,
    // so a crash may show as 139 and not as -1.
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  }
  // The parent's stream must read from the start, whether or not the child's writes moved a shared
  // file position.
  std::rewind(err);
  run.err = ReadText(err);
  std::fclose(err);
  return run;
}

// --- Just enough JSON to read what info --json prints ---

struct Json {
  // Null comes first, so a default Json is null. There is no alternative for true and false: the
  // flags that info prints are read as the numbers 0 and 1.
  std::variant<std::nullptr_t, double, std::string, std::vector<Json>, std::map<std::string, Json>>
      value;
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  // The accessors throw std::bad_variant_access when the value is of another type, so a wrong type
  // in the output fails the test instead of reading as a zero or an empty list.
  double Number() const { return std::get<double>(value); }
  const std::vector<Json>& Array() const { return std::get<std::vector<Json>>(value); }
  const std::map<std::string, Json>& Object() const {
    return std::get<std::map<std::string, Json>>(value);
  }
  // Uses at, which throws on a missing key. That tells a key that is absent from one whose value
  // is null.
  const Json& operator[](const std::string& key) const { return Object().at(key); }
};

// A recursive reader over one position, i_. Methods that consume something leave i_ just after it,
// and whitespace is skipped before a token, not after it. It is stricter than JSON where that
// helps the tests: escapes and repeated keys are errors.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // Throws std::runtime_error on anything that is not JSON.
  Json ReadDocument() {
    Json j = ReadValue();
    Skip();
    // Skip has passed the closing newline, so whatever remains is a second value or stray text,
    // which the command must not print.
    if (i_ != s_.size()) throw std::runtime_error("text after the value");
    return j;
  }

 private:
  // The cast matters: isspace is undefined for a negative char, which a byte from 0x80 up can be.
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Consumes c only on a match, but skips the whitespace before it either way. Callers can thus
  // try one character and go on to another.
  bool Take(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c))
      throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i_));
  }
  // The loop reads characters directly, without Skip, so spaces within a string are kept. If the
  // text ends before the closing quote, the loop stops and the last Expect throws.
  std::string ReadString() {
    Expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\') throw std::runtime_error("escapes are not expected");
      out += s_[i_++];
    }
    Expect('"');
    return out;
  }
  Json ReadValue() {
    Skip();
    if (i_ >= s_.size()) throw std::runtime_error("value missing");
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      std::map<std::string, Json> object;
      // The empty object is settled before the loop, so the loop can demand a key after each
      // comma: {"a":1,} throws, because ReadString finds } where it expects a quote.
      if (!Take('}')) {
        do {
          std::string key = ReadString();
          Expect(':');
          // emplace leaves an existing entry alone and reports false. Without the check, a key
          // printed twice would go unnoticed.
          if (!object.emplace(key, ReadValue()).second)
            throw std::runtime_error("key twice: " + key);
        } while (Take(','));
        Expect('}');
      }
      return Json{std::move(object)};
    }
    if (c == '[') {
      ++i_;
      std::vector<Json> array;
      if (!Take(']')) {
        do array.push_back(ReadValue());
        while (Take(','));
        Expect(']');
      }
      return Json{std::move(array)};
    }
    if (c == '"') return Json{ReadString()};
    // compare clips its range to the end of the text, so a text that ends sooner is simply
    // unequal.
    if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      return Json{nullptr};
    }
    // stod takes the longest number at the front and reports its length: for "31, 12" it gives 31
    // and used is 2, which leaves i_ on the comma.
    std::size_t used = 0;
    const double d = std::stod(s_.substr(i_), &used);
    i_ += used;
    return Json{d};
  }

  // A reference, not a copy: the text must outlive the reader. The Json it returns owns its
  // strings and doesn't depend on the text.
  const std::string& s_;
  std::size_t i_ = 0;
};

// --- Fixtures ---

class KvtiffTool : public ::testing::Test {
 protected:
  // The scratch directory carries the name of the running test, so tests of this fixture with
  // different names don't share one.
  KvtiffTool()
      : dir_(std::string("KvtiffTool.") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Writes an image in which every byte is random: what is drawn must be
  // exactly these samples.
  TiffImage Write(const std::string& name, int samplesPerPixel, int compression, int width,
                  int height, std::uint32_t seed = 1) {
    TiffImage im;
    im.width = width;
    im.height = height;
    im.samplesPerPixel = samplesPerPixel;
    // One sample per pixel makes a palette image (3), three or four make RGB (2). The palette case
    // also needs the colour map filled in below.
    im.photometric = samplesPerPixel == 1 ? 3 : 2;
    im.compression = compression;
    // LZW images get horizontal differencing (2), so the LZW cases cover undoing the predictor as
    // well; the others store samples as they are (1).
    im.predictor = compression == kWriterLzw ? 2 : 1;
    // Small strips make most images span several, often with a short last one: 12 rows become
    // strips of 5, 5 and 2.
    im.rowsPerStrip = 5;
    // The seed also picks the byte order: even is big-endian, odd is little-endian, and so is the
    // default of 1.
    im.bigEndian = seed % 2 == 0;
    // The standard fixes the sequence mt19937 gives for a seed, so a failing image comes out the
    // same on the next run.
    std::mt19937 random(seed);
    // Comes after the layout fields are set, because StoredRowBytes works out the row length from
    // the image it is given.
    im.rows.resize(StoredRowBytes(im) * height);
    for (auto& b : im.rows) b = static_cast<std::uint8_t>(random());
    if (im.photometric == 3) {
      im.colorMap.resize(768);
      // Times 257 repeats the byte in both halves of the 16-bit entry: 0xAB becomes 0xABAB.
      // Shifting right by 8 gives the byte back exactly, which the info test relies on.
      for (auto& v : im.colorMap) v = static_cast<std::uint16_t>((random() & 0xFF) * 257);
    }
    std::string error;
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(WriteTiffFile(File(name), im, &error)) << error;
    return im;
  }

 private:
  kvtiff::testing::ScratchDrive dir_;
};

struct Png {
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

// Reads a PNG with libpng in the format given (PNG_FORMAT_RGB or _RGBA).
std::optional<Png> ReadPng(const std::string& path, png_uint_32 format) {
  png_image image;
  // libpng's simplified interface requires the structure zeroed and its version set before the
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Refuses a file whose alpha channel doesn't match the format asked for. libpng would otherwise
  // convert quietly, and a test could not tell that the command wrote the wrong kind of PNG.
  if (hasAlpha != ((format & PNG_FORMAT_FLAG_ALPHA) != 0)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer from the format: 23x19 takes 1311
  // bytes as RGB and 1748 as RGBA.
  image.format = format;
  Png png;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  png.samples.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, as the tests compare them. This call
  // releases libpng's state itself, so no png_image_free follows.
  if (png_image_finish_read(&image, nullptr, png.samples.data(), 0, nullptr) == 0) {
    return std::nullopt;
  }
  return png;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
  }
  return bytes;
}

// --- info ---

// The strip table as libtiff reads it from the file.
std::vector<std::pair<double, double>> LibtiffStrips(const std::string& path) {
  std::vector<std::pair<double, double>> strips;
  // The c in the mode turns off strip chopping, by which libtiff may present one large
  // uncompressed strip as several small ones. The test needs the table as it stands in the file.
  TIFF* tif = TIFFOpen(path.c_str(), "rc");
  if (tif == nullptr) return strips;
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  // The arrays belong to the open TIFF, so they are copied before TIFFClose. Pairs hold the byte
  // count first, then the offset, the order in which the test collects the command's strips.
  for (tstrip_t s = 0; offsets && counts && s < TIFFNumberOfStrips(tif); ++s) {
    strips.emplace_back(double(counts[s]), double(offsets[s]));
  }
  TIFFClose(tif);
  return strips;
}

TEST_F(KvtiffTool, InfoJsonDescribesAStill) {
  const TiffImage im = Write("still.tif", 1, kWriterPackBits, 31, 12);
  const ToolRun run = Kvtiff({"info", "--json", File("still.tif")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json j = JsonReader(run.out).ReadDocument();
  // Counting the keys makes a new or dropped one fail here: the six checked by value below, plus
  // the description.
  EXPECT_EQ(j.Object().size(), 7u);
  EXPECT_EQ(j["result"].Number(), 0);
  ASSERT_EQ(j["bounds"].Array().size(), 4u);
  EXPECT_EQ(j["bounds"].Array()[2].Number(), 31);
  EXPECT_EQ(j["bounds"].Array()[3].Number(), 12);
  // 24 for an image without alpha; the four-sample sequence below gives 32.
  EXPECT_EQ(j["depth"].Number(), 24);
  EXPECT_EQ(j["duration"].Number(), 16777215);
  EXPECT_EQ(j["readFromFile"].Number(), 1);
  EXPECT_EQ(j["stillImage"].Number(), 1);
  const Json& d = j["description"];
  const std::pair<const char*, double> fields[] = {
      {"height", 12},         {"width", 31},          {"bytesPerRow", 31}, {"rowsPerStrip", 5},
      {"compression", 32773}, {"predictor", 1},       {"photometric", 3},  {"planarConfig", 1},
      {"bitsPerSample", 8},   {"samplesPerPixel", 1}, {"stripCount", 3},   {"frameCount", 1},
  };
  for (const auto& [name, want] : fields) {
    EXPECT_EQ(d[name].Number(), want) << name;
  }
  std::vector<std::pair<double, double>> strips;
  for (const Json& s : d["strips"].Array()) {
    strips.emplace_back(s["byteCount"].Number(), s["offset"].Number());
  }
  EXPECT_EQ(strips, LibtiffStrips(File("still.tif")));
  const char* maps[] = {"redMap", "greenMap", "blueMap"};
  for (int c = 0; c < 3; ++c) {
    const auto& map = d[maps[c]].Array();
    ASSERT_EQ(map.size(), 256u) << maps[c];
    // The map holds 256 reds, then 256 greens, then 256 blues in 16 bits, and info prints the high
    // byte: greenMap[5] is colorMap[261] >> 8.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(map[i].Number(), im.colorMap[c * 256 + i] >> 8);
  }
}

TEST_F(KvtiffTool, InfoJsonDescribesASequence) {
  for (const char* name : {"CLIP007.TIF", "CLIP008.TIF", "CLIP009.TIF"}) {
    Write(name, 4, kWriterLzw, 9, 7);
  }
  Write("CLIP011.TIF", 4, kWriterLzw, 9, 7);  // past a gap: not counted
  const ToolRun run = Kvtiff({"info", "--sequence", "--json", File("CLIP007.TIF")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json j = JsonReader(run.out).ReadDocument();
  EXPECT_EQ(j["depth"].Number(), 32);
  // Three frames make 1800, or 600 each if equally long, which agrees with --time 1799 picking
  // frame 2 in the render test.
  EXPECT_EQ(j["duration"].Number(), 1800);
  EXPECT_EQ(j["stillImage"].Number(), 0);
  EXPECT_EQ(j["description"]["frameCount"].Number(), 3);
  EXPECT_EQ(j["description"]["predictor"].Number(), 2);
  EXPECT_EQ(j["description"].Object().count("redMap"), 0u);
  // Seven rows at five to a strip make two strips.
  EXPECT_EQ(j["description"]["strips"].Array().size(), 2u);
}

TEST_F(KvtiffTool, InfoJsonOfARefusedFileHasNoDescription) {
  std::FILE* f = std::fopen(File("text.tif").c_str(), "wb");
  std::fputs("not a TIFF file at all", f);
  std::fclose(f);
  const ToolRun run = Kvtiff({"info", "--json", File("text.tif")});
  // A refused file still gets a JSON document on standard output, and the exit status equals its
  // result.
  EXPECT_EQ(run.status, 3) << run.err;
  const Json j = JsonReader(run.out).ReadDocument();
  EXPECT_EQ(j["result"].Number(), 3);
  EXPECT_EQ(j["readFromFile"].Number(), 0);
  EXPECT_TRUE(j["description"].IsNull());
}

// --- render and export ---

TEST_F(KvtiffTool, RenderDrawsTheSourceSamples) {
  struct Case {
    int samplesPerPixel, compression;
    const char* output;
  };
  const Case cases[] = {
      {3, kWriterLzw, "rgb.png"},
      {4, kWriterPackBits, "rgba.png"},
      {3, kWriterNoCompression, "rgb.ppm"},
      {4, kWriterLzw, "rgba.ppm"},
  };
  // Seeds 3 to 6 alternate the byte order, so the four cases cover little-endian and big-endian
  // sources in turn.
  std::uint32_t seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const TiffImage im = Write("source.tif", c.samplesPerPixel, c.compression, 23, 19, seed++);
    const ToolRun run = Kvtiff({"render", "-o", File(c.output), File("source.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint8_t> want = im.rows;
    const bool png = std::string(c.output).ends_with(".png");
    if (png) {
      const auto read =
          ReadPng(File(c.output), c.samplesPerPixel == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->width, 23);
      EXPECT_EQ(read->height, 19);
      EXPECT_EQ(read->samples, want);
    } else {
      // PPM has no alpha: every fourth sample goes.
      if (c.samplesPerPixel == 4) {
        // The colours are expected as stored, neither blended with nor scaled by the alpha that is
        // dropped.
        std::vector<std::uint8_t> rgb;
        for (std::size_t i = 0; i < want.size(); ++i) {
          if (i % 4 != 3) rgb.push_back(want[i]);
        }
        want = rgb;
      }
      const std::string header = "P6\n23 19\n255\n";
      want.insert(want.begin(), header.begin(), header.end());
      EXPECT_EQ(ReadBytes(File(c.output)), want);
    }
  }
}

TEST_F(KvtiffTool, RenderScalesToTheSizeAndPicksTheFrame) {
  // Three single-colour frames; frame 2 drawn at 8x6 is all its colour.
  const std::uint8_t colours[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  for (int f = 0; f < 3; ++f) {
    TiffImage im;
    // The frames differ in width (3, 4 and 5), so --size has to hold whatever the source's own
    // size is.
    im.width = 3 + f;
    im.height = 2;
    im.rows.clear();
    for (int i = 0; i < im.width * im.height; ++i) {
      im.rows.insert(im.rows.end(), colours[f], colours[f] + 3);
    }
    std::string error;
    ASSERT_TRUE(WriteTiffFile(File("F" + std::to_string(f) + ".TIF"), im, &error)) << error;
  }
  for (const std::vector<std::string>& when :
       {std::vector<std::string>{"--frame", "2"}, std::vector<std::string>{"--time", "1799"}}) {
    std::vector<std::string> args = {"render", "--sequence", "--size", "8x6", "-o", File("f.ppm")};
    // The options go in ahead of the input file, which is pushed last.
    args.insert(args.end(), when.begin(), when.end());
    args.push_back(File("F0.TIF"));
    const ToolRun run = Kvtiff(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> bytes = ReadBytes(File("f.ppm"));
    const std::string header = "P6\n8 6\n255\n";
    // Fatal, because the loop below would pass without checking anything if the file were empty.
    // The size is 11 bytes of header and 144 of samples.
    ASSERT_EQ(bytes.size(), header.size() + 8 * 6 * 3);
    for (std::size_t i = header.size(); i < bytes.size(); ++i) {
      EXPECT_EQ(bytes[i], colours[2][(i - header.size()) % 3]);
    }
  }
  // Frame 3 lies past the last file.
  EXPECT_EQ(
      Kvtiff({"render", "--sequence", "--frame", "3", "-o", File("f.ppm"), File("F0.TIF")}).status,
      1);
}

TEST_F(KvtiffTool, ExportWritesEveryFrame) {
  for (const char* name : {"SEQ1.TIF", "SEQ2.TIF", "SEQ3.TIF"}) Write(name, 3, kWriterLzw, 6, 4);
  const struct {
    bool sequence;
    int frames;
  } cases[] = {{true, 3}, {false, 1}};
  for (const auto& c : cases) {
    // Each case has its own directory, so files from the first can't be counted in the second.
    const std::string out = File(c.sequence ? "seq" : "still");
    std::filesystem::create_directories(out);
    // The pattern has an escaped percent sign besides the frame number: frame 0 becomes
    // 100%-000.png.
    std::vector<std::string> args = {"export", "-o", out + "/100%%-%03d.png", File("SEQ1.TIF")};
    if (c.sequence) args.insert(args.begin() + 1, "--sequence");
    const ToolRun run = Kvtiff(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      names.push_back(e.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (int f = 0; f < c.frames; ++f) want.push_back("100%-00" + std::to_string(f) + ".png");
    EXPECT_EQ(names, want);
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadPng(out + "/" + name, PNG_FORMAT_RGB)) << name;
    }
  }
}

TEST_F(KvtiffTool, SampleSequenceCoversTheLayoutsAndExports) {
  const ToolRun sample = Kvtiff({"sample", File("sample")});
  ASSERT_EQ(sample.status, 0) << sample.err;
  std::set<int> compressions, photometrics, bits, samples, predictors;
  std::set<bool> bigEndian;
  int files = 0;
  for (int f = 0; f < 12; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "sample/CLIP%03d.TIF", f);
    EXPECT_NE(sample.out.find(File(name)), std::string::npos) << name;
    TIFF* tif = TIFFOpen(File(name).c_str(), "r");
    ASSERT_NE(tif, nullptr) << name;
    std::uint16_t v = 0;
    std::uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    compressions.insert(compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v);
    photometrics.insert(v);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &v);
    bits.insert(v);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &v);
    samples.insert(v);
    // The predictor is collected for LZW files alone. The Defaulted call gives 1 where the tag is
    // absent, so a file without it counts as having no predictor.
    if (compression == COMPRESSION_LZW) {
      TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &v);
      predictors.insert(v);
    }
    bigEndian.insert(TIFFIsBigEndian(tif) != 0);
    TIFFClose(tif);
    ++files;
  }
  EXPECT_EQ(files, 12);
  // The sets must match exactly, so a sample sequence that lost a layout fails, and so does one
  // that gained a layout not listed here.
  EXPECT_EQ(compressions, (std::set<int>{1, 5, 32773}));
  EXPECT_EQ(photometrics, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(bits, (std::set<int>{1, 8}));
  EXPECT_EQ(samples, (std::set<int>{1, 3, 4}));
  EXPECT_EQ(predictors, (std::set<int>{1, 2}));
  EXPECT_EQ(bigEndian.size(), 2u);

  const ToolRun run =
      Kvtiff({"export", "--sequence", "-o", File("frame%04d.ppm"), File("sample/CLIP000.TIF")});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int f = 0; f < 12; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%04d.ppm", f);
    // 15 bytes of header and 57600 of samples make 57615 for each frame, whatever layout its
    // source has.
    EXPECT_EQ(ReadBytes(File(name)).size(),
              std::string("P6\n160 120\n255\n").size() + 160 * 120 * 3)
        << name;
  }
}

// --- resource ---

TEST_F(KvtiffTool, ResourcePrintsTheBytesInHex) {
  for (const char* name : {"TYPE", "XREF", "XRFF", "DRVS"}) {
    const ToolRun run = Kvtiff({"resource", name});
    ASSERT_EQ(run.status, 0) << name << run.err;
    // The expected dump is built from the resources linked into the test and compared with the
    // bytes the command prints.
    const std::span<const std::uint8_t> bytes = FindResourceBytes(name, kResourceId);
    std::string want;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char text[32];
      // The newline goes before each line but the first, and the last one is added in the
      // comparison. The offset's trailing space and the byte's leading one make the two spaces
      // between them.
      if (i % 16 == 0) {
        std::snprintf(text, sizeof text, "%s%04zX ", i == 0 ? "" : "\n", i);
        want += text;
      }
      std::snprintf(text, sizeof text, " %02X", bytes[i]);
      want += text;
    }
    EXPECT_EQ(run.out, want + "\n") << name;
  }
  // Checks the layout and the first four bytes against a literal, apart from the loop above that
  // formats the expected text itself.
  EXPECT_EQ(Kvtiff({"resource", "XREF"}).out.substr(0, 18), "0000  00 00 01 00 ");
}

// --- exit status ---

TEST_F(KvtiffTool, ExitStatusTellsWhatWentWrong) {
  Write("ok.tif", 3, kWriterNoCompression, 4, 3);
  // One pixel wider than edge.tif: a width of 2000 is accepted and 2001 is refused with status 1.
  Write("wide.tif", 1, kWriterNoCompression, 2001, 1);
  Write("edge.tif", 1, kWriterNoCompression, 2000, 2);
  std::FILE* f = std::fopen(File("text.tif").c_str(), "wb");
  std::fputs("II*\0 but nothing more", f);
  std::fclose(f);
  const std::string ok = File("ok.tif");
  // A name of 264 characters, before the directory is added. No such file is written: status 2,
  // not the 3 of a missing file, shows that the name itself is refused.
  const std::string longName = File(std::string(260, 'a') + ".tif");
  // In these cases 1 is an image or frame that can't be drawn, 2 is bad arguments or an output
  // that can't be written, and 3 is an input that is missing or not a TIFF.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"info", ok}, 0},
      {{"info", File("edge.tif")}, 0},
      {{"info", File("wide.tif")}, 1},
      {{"render", "-o", File("o.png"), File("wide.tif")}, 1},
      {{"info", File("text.tif")}, 3},
      {{"info", File("missing.tif")}, 3},
      {{"render", "-o", File("o.png"), File("missing.tif")}, 3},
      {{"render", "-o", "/nonexistent-dir/o.png", ok}, 2},
      {{"export", "-o", "/nonexistent-dir/o%d.png", ok}, 2},
      {{}, 2},
      {{"draw", ok}, 2},
      {{"info"}, 2},
      {{"info", ok, ok}, 2},
      {{"info", "--frame", "1", ok}, 2},
      {{"render", ok}, 2},
      {{"render", "-o", File("o.gif"), ok}, 2},
      {{"render", "--size", "0x5", "-o", File("o.png"), ok}, 2},
      {{"render", "--size", "8192x1", "-o", File("o.png"), ok}, 2},
      {{"render", "--size", "5by5", "-o", File("o.png"), ok}, 2},
      {{"render", "--frame", "1", "--time", "0", "-o", File("o.png"), ok}, 2},
      {{"render", "--frame", "x", "-o", File("o.png"), ok}, 2},
      {{"render", "--frame", "9999999", "-o", File("o.png"), ok}, 2},
      {{"render", "-o"}, 2},
      {{"export", "-o", File("o.png"), ok}, 2},
      {{"export", "-o", File("o%s.png"), ok}, 2},
      {{"export", "-o", File("o%"), ok}, 2},
      {{"export", "-o", File("o%d"), ok}, 2},
      {{"info", longName}, 2},
      {{"info", "--plugin", File("none.so"), ok}, 2},
      {{"resource", "ICON"}, 2},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    // Only for the failure message, so the arguments are joined without quoting.
    for (const std::string& a : c.args) line += " " + a;
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, c.status) << "kvtiff" << line << "\n" << run.err;
    // Every failure says why on standard error.
    if (c.status != 0) {
      EXPECT_NE(run.err, "") << "kvtiff" << line;
    }
  }
  // Checked after the loop: the cases that name o.png as output all fail, and none may leave a
  // file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(File("o.png")));
}

}  // namespace
}  // namespace kvtiff::tools
