// The kvtiff command, run as a person runs it: on files the TIFF writer
// makes, checked against those files, libtiff and libpng.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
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

#include "common/sanitizers.h"
#include "harness/linked_plugin.h"
#include "kvtiff_version.h"
#include "resources/resources.h"
#include "system/file_bytes.h"
#include "tests/command/kvtiff_run.h"
#include "tests/command/tool_pictures.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

// --- Just enough JSON to read what info --json prints ---

struct Json {
  std::variant<std::nullptr_t, double, std::string, std::vector<Json>, std::map<std::string, Json>>
      value;
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  double Number() const { return std::get<double>(value); }
  const std::vector<Json>& Array() const { return std::get<std::vector<Json>>(value); }
  const std::map<std::string, Json>& Object() const {
    return std::get<std::map<std::string, Json>>(value);
  }
  const std::string& String() const { return std::get<std::string>(value); }
  const Json& operator[](const std::string& key) const { return Object().at(key); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // Throws std::runtime_error on anything that is not JSON.
  Json ReadDocument() {
    Json j = ReadValue();
    Skip();
    if (i_ != s_.size()) throw std::runtime_error("text after the value");
    return j;
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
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
  std::string ReadString() {
    Expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c < 0x20) throw std::runtime_error("a control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) throw std::runtime_error("an escape at the end");
      const char e = s_[i_++];
      const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = simple.find(e); k != std::string::npos) {
        out += meant[k];
        continue;
      }
      if (e != 'u' || i_ + 4 > s_.size()) throw std::runtime_error("a bad escape");
      const unsigned code = std::stoul(s_.substr(i_, 4), nullptr, 16);
      i_ += 4;
      // Below U+0800 is all these tests meet, but for the escapes of a
      // name's bytes that are no part of UTF-8 (U+DC80 to U+DCFF): those
      // bytes again.
      if (code >= 0xDC80 && code <= 0xDCFF) {
        out += static_cast<char>(code & 0xFF);
      } else if (code >= 0x800) {
        throw std::runtime_error("an escape beyond U+07FF");
      } else if (code < 0x80) {
        out += static_cast<char>(code);
      } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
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
      if (!Take('}')) {
        do {
          std::string key = ReadString();
          Expect(':');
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
    if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      return Json{nullptr};
    }
    std::size_t used = 0;
    const double d = std::stod(s_.substr(i_), &used);
    i_ += used;
    return Json{d};
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// --- Fixtures ---

class KvtiffTool : public ::testing::Test {
 protected:
  KvtiffTool()
      : dir_(std::string("KvtiffTool.") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

 public:
  std::string File(const std::string& name) const { return dir_.File(name); }

 protected:
  // Writes an image in which every byte is random: what is drawn must be
  // exactly these samples.
  TiffImage Write(const std::string& name, int samplesPerPixel, int compression, int width,
                  int height, std::uint32_t seed = 1) {
    TiffImage im;
    im.width = width;
    im.height = height;
    im.samplesPerPixel = samplesPerPixel;
    im.photometric = samplesPerPixel == 1 ? 3 : 2;
    im.compression = compression;
    im.predictor = compression == kWriterLzw ? 2 : 1;
    im.rowsPerStrip = 5;
    im.bigEndian = seed % 2 == 0;
    std::mt19937 random(seed);
    im.rows.resize(StoredRowBytes(im) * height);
    for (auto& b : im.rows) b = static_cast<std::uint8_t>(random());
    if (im.photometric == 3) {
      im.colorMap.resize(768);
      for (auto& v : im.colorMap) v = static_cast<std::uint16_t>((random() & 0xFF) * 257);
    }
    std::string error;
    EXPECT_TRUE(WriteTiffFile(File(name), im, &error)) << error;
    return im;
  }

 private:
  kvtiff::testing::ScratchDrive dir_;
};

// --- info ---

// The strip table as libtiff reads it from the file.
std::vector<std::pair<double, double>> LibtiffStrips(const std::string& path) {
  std::vector<std::pair<double, double>> strips;
  TIFF* tif = TIFFOpen(path.c_str(), "rc");
  if (tif == nullptr) return strips;
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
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
  EXPECT_EQ(j.Object().size(), 18u);
  EXPECT_TRUE(j["numbers"].IsNull());
  EXPECT_TRUE(j["hostReading"].IsNull());
  EXPECT_EQ(j["undrawable"].Array().size(), 0u);
  EXPECT_TRUE(j["orientation"]["tag"].IsNull());
  EXPECT_EQ(j["orientation"]["applied"].Number(), 1);
  EXPECT_EQ(j["file"].String(), File("still.tif"));
  EXPECT_EQ(j["frames"].Number(), 1);
  EXPECT_EQ(j["fps"].Number(), 25);
  EXPECT_TRUE(j["duration_seconds"].IsNull());
  EXPECT_EQ(j["files"]["count"].Number(), 1);
  EXPECT_EQ(j["result"].Number(), 0);
  EXPECT_TRUE(j["error"].IsNull());
  EXPECT_TRUE(j["reason"].IsNull());
  ASSERT_EQ(j["bounds"].Array().size(), 4u);
  EXPECT_EQ(j["bounds"].Array()[2].Number(), 31);
  EXPECT_EQ(j["bounds"].Array()[3].Number(), 12);
  EXPECT_EQ(j["depth"].Number(), 24);
  EXPECT_EQ(j["duration"].Number(), 16777215);
  EXPECT_EQ(j["readFromFile"].Number(), 1);
  EXPECT_EQ(j["stillImage"].Number(), 1);
  const Json& d = j["description"];
  const std::pair<const char*, double> fields[] = {
      {"height", 12},         {"width", 31},          {"bytesPerRow", 31}, {"rowsPerStrip", 5},
      {"compression", 32773}, {"predictor", 1},       {"photometric", 3},  {"planarConfig", 1},
      {"bitsPerSample", 8},   {"samplesPerPixel", 1}, {"stripCount", 3},   {"frameCount", 1},
      {"fillOrder", 1},
  };
  for (const auto& [name, want] : fields) {
    EXPECT_EQ(d[name].Number(), want) << name;
  }
  EXPECT_EQ(d["compressionName"].String(), "PackBits");
  EXPECT_EQ(d["photometricName"].String(), "palette");
  EXPECT_EQ(d["predictorName"].String(), "none");
  EXPECT_EQ(d["planarConfigName"].String(), "contiguous");
  std::vector<std::pair<double, double>> strips;
  for (const Json& s : d["strips"].Array()) {
    strips.emplace_back(s["byteCount"].Number(), s["offset"].Number());
  }
  EXPECT_EQ(strips, LibtiffStrips(File("still.tif")));
  const char* maps[] = {"redMap", "greenMap", "blueMap"};
  for (int c = 0; c < 3; ++c) {
    const auto& map = d[maps[c]].Array();
    ASSERT_EQ(map.size(), 256u) << maps[c];
    for (int i = 0; i < 256; ++i) EXPECT_EQ(map[i].Number(), im.colorMap[c * 256 + i] >> 8);
  }
}

TEST_F(KvtiffTool, InfoJsonDescribesASequence) {
  for (const char* name : {"CLIP007.TIF", "CLIP008.TIF", "CLIP009.TIF"}) {
    Write(name, 4, kWriterLzw, 9, 7);
  }
  Write("CLIP011.TIF", 4, kWriterLzw, 9, 7);  // past a gap: not counted
  const ToolRun run =
      Kvtiff({"info", "--sequence", "--fps", "29.97", "--json", File("CLIP007.TIF")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json j = JsonReader(run.out).ReadDocument();
  EXPECT_EQ(j["depth"].Number(), 32);
  EXPECT_EQ(j["duration"].Number(), 1800);
  EXPECT_EQ(j["frames"].Number(), 3);
  EXPECT_DOUBLE_EQ(j["fps"].Number(), 29.97);
  EXPECT_DOUBLE_EQ(j["duration_seconds"].Number(), 300.0 / 2997);
  EXPECT_EQ(j["files"]["first"].String(), File("CLIP007.TIF"));
  EXPECT_EQ(j["files"]["last"].String(), File("CLIP009.TIF"));
  EXPECT_EQ(j["files"]["count"].Number(), 3);
  // Not an error: the clip is what the plug-in counted, and the gap is said.
  EXPECT_EQ(run.err, "kvtiff: " + File("CLIP007.TIF") +
                         ": the sequence ends at CLIP009.TIF: CLIP010.TIF is missing, though "
                         "CLIP011.TIF is there\n");
  EXPECT_EQ(j["stillImage"].Number(), 0);
  EXPECT_EQ(j["description"]["frameCount"].Number(), 3);
  EXPECT_EQ(j["description"]["predictor"].Number(), 2);
  EXPECT_EQ(j["description"].Object().count("redMap"), 0u);
  EXPECT_EQ(j["description"]["strips"].Array().size(), 2u);
}

// OpenFile finds no name of 128 characters or more; the command gives the
// clip's folder a drive of its own, so that a sequence counts on wherever
// its folder lies.
TEST_F(KvtiffTool, ASequenceInADeepFolderCountsEveryFile) {
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += std::string(30, static_cast<char>('a' + i)) + "/";
  std::filesystem::create_directories(File(deep));
  for (const char* name : {"CLIP007.TIF", "CLIP008.TIF", "CLIP009.TIF"}) {
    Write(deep + name, 3, kWriterLzw, 9, 7);
  }
  // Past what OpenFile holds, within what a drive-letter name holds.
  ASSERT_GT(File(deep + "CLIP007.TIF").size(), 140u);
  ASSERT_LT(File(deep + "CLIP007.TIF").size(), 250u);
  const ToolRun run = Kvtiff({"info", "--sequence", "--json", File(deep + "CLIP007.TIF")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(JsonReader(run.out).ReadDocument()["description"]["frameCount"].Number(), 3);
}

TEST_F(KvtiffTool, InfoJsonOfARefusedFileHasNoDescription) {
  std::FILE* f = std::fopen(File("text.tif").c_str(), "wb");
  std::fputs("not a TIFF file at all", f);
  std::fclose(f);
  const ToolRun run = Kvtiff({"info", "--json", File("text.tif")});
  EXPECT_EQ(run.status, 3) << run.err;
  const Json j = JsonReader(run.out).ReadDocument();
  EXPECT_EQ(j["result"].Number(), 3);
  EXPECT_EQ(j["readFromFile"].Number(), 0);
  EXPECT_TRUE(j["description"].IsNull());
  EXPECT_EQ(std::get<std::string>(j["reason"].value),
            "is not a TIFF file: it does not begin with a TIFF header");
  EXPECT_EQ(std::get<std::string>(j["error"].value),
            File("text.tif") + ": is not a TIFF file: it does not begin with a TIFF header");
}

// Whatever the name holds, info --json prints one JSON object, and no line
// on standard error is broken or forged by it.
TEST_F(KvtiffTool, OddNamesAreEscapedInTextAndJson) {
  const std::string forged = "x\nkvtiff: forged\t\x01\"q\"\xFF\xC3\xA9.tif";
  const std::string backslash = "a\\b.tif";
  for (const std::string& name : {forged, backslash}) {
    std::FILE* f = std::fopen(File(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a TIFF file at all", f);
    std::fclose(f);
  }
  // Valid UTF-8 (é) stays as it is; the other odd bytes are escaped.
  const std::string shown = "x\\nkvtiff: forged\\t\\x01\"q\"\xFF\xC3\xA9.tif";
  const ToolRun text = Kvtiff({"info", File(forged)});
  EXPECT_EQ(text.status, 3);
  EXPECT_TRUE(text.out.starts_with("file           " + File(shown) + "\n")) << text.out;
  EXPECT_EQ(text.err, "kvtiff: " + File(shown) +
                          ": is not a TIFF file: it does not begin with a TIFF header\n");
  const ToolRun json = Kvtiff({"info", "--json", File(forged)});
  EXPECT_EQ(json.status, 3);
  const Json j = JsonReader(json.out).ReadDocument();
  // The byte 0xFF, no part of UTF-8, is written \uDCFF, which no character
  // of a valid name gives: the name's bytes come back as they are.
  EXPECT_NE(json.out.find("\\\"q\\\"\\uDCFF\xC3\xA9.tif"), std::string::npos) << json.out;
  EXPECT_EQ(std::get<std::string>(j["file"].value), File(forged));
  EXPECT_EQ(std::get<std::string>(j["error"].value),
            File(forged) + ": is not a TIFF file: it does not begin with a TIFF header");
  // The character U+00FF (ÿ, valid UTF-8) is itself: the two names differ.
  const std::string letter = "bad\xC3\xBF.tif";
  const std::string byte = "bad\xFF.tif";
  for (const std::string& name : {letter, byte}) Write(name, 1, kWriterNoCompression, 2, 2);
  const Json letterJson = JsonReader(Kvtiff({"info", "--json", File(letter)}).out).ReadDocument();
  const Json byteJson = JsonReader(Kvtiff({"info", "--json", File(byte)}).out).ReadDocument();
  EXPECT_EQ(std::get<std::string>(letterJson["file"].value), File(letter));
  EXPECT_EQ(std::get<std::string>(byteJson["file"].value), File(byte));

  // Failures before the plug-in is asked (a name the host can't take, a
  // module that can't be loaded, a pattern no file has or that is no
  // pattern): the object has every field the answer for a file has, null
  // but for the failure's line and its reason, which the line on standard
  // error shows too.
  Write("ok.tif", 3, kWriterNoCompression, 4, 3);
  const ToolRun good = Kvtiff({"info", "--json", File("ok.tif")});
  ASSERT_EQ(good.status, 0) << good.err;
  std::set<std::string> fields;
  const Json answer = JsonReader(good.out).ReadDocument();
  for (const auto& [key, value] : answer.Object()) fields.insert(key);
  const std::string drive =
      "has no drive-letter name (more than 259 characters, or a '\\' in a name)";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string error;   // "" for any
    std::string reason;  // "" for the whole error
  } failures[] = {
      {{"info", "--json", File(backslash)}, 2, File(backslash) + ": " + drive, drive},
      {{"info", "--json", "--plugin", File("none.so"), File(backslash)}, 2, "", ""},
      {{"info", "--json", File("nomatch%03d.tif")},
       3,
       File("nomatch%03d.tif") + ": no file in " + File("") + " has a name of this pattern",
       "no file in " + File("") + " has a name of this pattern"},
      {{"info", "--json", "--start-number", "3", File("ok.tif")},
       2,
       "--start-number needs a pattern FILE (such as CLIP%03d.TIF), not " + File("ok.tif"),
       ""},
      {{"info", "--json", File("x%s.tif")},
       2,
       "",
       "the pattern's conversion must be %d, %i or %u, with flags from \"-0+ \", a width and a "
       "precision"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, c.status);
    const Json failed = JsonReader(run.out).ReadDocument();
    std::set<std::string> keys;
    for (const auto& [key, value] : failed.Object()) {
      keys.insert(key);
      if (key != "file" && key != "error" && key != "reason") {
        EXPECT_TRUE(value.IsNull()) << key;
      }
    }
    EXPECT_EQ(keys, fields);
    EXPECT_EQ(failed["file"].String(), c.args.back());
    const std::string error = failed["error"].String();
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(error, "");
    EXPECT_EQ(failed["reason"].String(), c.reason.empty() ? error : c.reason);
    EXPECT_EQ(run.err, "kvtiff: " + error + "\n");
  }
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
    im.width = 3 + f;
    im.height = 2;
    im.rows.clear();
    for (int i = 0; i < im.width * im.height; ++i) {
      im.rows.insert(im.rows.end(), colours[f], colours[f] + 3);
    }
    std::string error;
    // Appended, not "F" + std::to_string(f): GCC 12 at -O3 warns (-Wrestrict)
    // on a literal put in front of a temporary string.
    std::string name = "F";
    name += std::to_string(f);
    name += ".TIF";
    ASSERT_TRUE(WriteTiffFile(File(name), im, &error)) << error;
  }
  for (const std::vector<std::string>& when :
       {std::vector<std::string>{"--frame", "2"}, std::vector<std::string>{"--time", "1799"}}) {
    std::vector<std::string> args = {"render", "--sequence", "--size",     "8x6",
                                     "-y",     "-o",         File("f.ppm")};
    args.insert(args.end(), when.begin(), when.end());
    args.push_back(File("F0.TIF"));
    const ToolRun run = Kvtiff(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> bytes = ReadBytes(File("f.ppm"));
    const std::string header = "P6\n8 6\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + 8 * 6 * 3);
    for (std::size_t i = header.size(); i < bytes.size(); ++i) {
      EXPECT_EQ(bytes[i], colours[2][(i - header.size()) % 3]);
    }
  }
  // Past the clip, said in the clip's terms before the plug-in is asked; a
  // frame or time that is there is drawn.
  const struct {
    std::vector<std::string> when;
    int status;
    std::string err;
  } cases[] = {
      {{"--frame", "3"}, 2, "kvtiff: frame 3: the clip has frames 0-2\n"},
      {{"--frame=-1"}, 2, "kvtiff: frame -1: frames are numbered from 0\n"},
      {{"--time", "1800"}, 2, "kvtiff: time 1800: the clip has times 0-1799 (frames 0-2)\n"},
      {{"--time", "0.12s"}, 2, "kvtiff: time 0.12s: the clip has times 0-1799 (frames 0-2)\n"},
      {{"--time", "-1"},
       2,
       "kvtiff: --time takes host ticks (600 a frame) or seconds with an s (2.5s), 0 or more, "
       "not -1\n"},
      {{"--time=0.08s"}, 0, ""},
      {{"--fps", "12.5", "--time", "0.16s"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", "--sequence", "-y", "-o", File("f.ppm")};
    args.insert(args.end(), c.when.begin(), c.when.end());
    args.push_back(File("F0.TIF"));
    const ToolRun run = Kvtiff(args);
    EXPECT_EQ(run.status, c.status) << c.when[0];
    EXPECT_EQ(run.err, c.err) << c.when[0];
  }
}

TEST_F(KvtiffTool, ExportWritesEveryFrame) {
  for (const char* name : {"SEQ1.TIF", "SEQ2.TIF", "SEQ3.TIF"}) Write(name, 3, kWriterLzw, 6, 4);
  const struct {
    bool sequence;
    int frames;
  } cases[] = {{true, 3}, {false, 1}};
  for (const auto& c : cases) {
    const std::string out = File(c.sequence ? "seq" : "still");
    std::filesystem::create_directories(out);
    std::vector<std::string> args = {"export", "-o", out + "/100%%-%03d.png", File("SEQ1.TIF")};
    if (c.sequence) args.insert(args.begin() + 1, "--sequence");
    const ToolRun run = Kvtiff(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (int f = 0; f < c.frames; ++f) want.push_back("100%-00" + std::to_string(f) + ".png");
    EXPECT_EQ(names, want);
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadPng(out + "/" + name, PNG_FORMAT_RGB)) << name;
    }
  }
}

// Each --png-compression writes other bytes but the same picture, with and
// without alpha, from one process and from several.
TEST_F(KvtiffTool, EveryPngCompressionWritesTheSamePicture) {
  for (int samples : {3, 4}) {
    const std::string base = "PC" + std::to_string(samples);
    for (int f = 1; f <= 3; ++f) {
      Write(base + std::to_string(f) + ".TIF", samples, kWriterLzw, 37, 9,
            static_cast<std::uint32_t>(samples * 10 + f));
    }
    const png_uint_32 format = samples == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<std::vector<std::uint8_t>> want;
    for (int f = 0; f < 3; ++f) {
      const std::string one = File(base + "-" + std::to_string(f) + ".png");
      const ToolRun run = Kvtiff(
          {"render", "--sequence", "--frame", std::to_string(f), "-o", one, File(base + "1.TIF")});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::optional<Png> png = ReadPng(one, format);
      ASSERT_TRUE(png);
      want.push_back(png->samples);
    }
    for (const char* compression : {"fast", "default", "small"}) {
      for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(::testing::Message()
                     << samples << " samples, " << compression << ", -j " << jobs);
        const std::string out = File(base + compression + jobs);
        std::filesystem::create_directories(out);
        const ToolRun run = Kvtiff({"export", "--sequence", "--png-compression", compression, "-j",
                                    jobs, "-o", out + "/f%d.png", File(base + "1.TIF")});
        ASSERT_EQ(run.status, 0) << run.err;
        for (int f = 0; f < 3; ++f) {
          const std::optional<Png> png = ReadPng(out + "/f" + std::to_string(f) + ".png", format);
          ASSERT_TRUE(png);
          EXPECT_EQ(png->samples, want[static_cast<std::size_t>(f)]) << f;
        }
      }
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
    if (compression == COMPRESSION_LZW) {
      TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &v);
      predictors.insert(v);
    }
    bigEndian.insert(TIFFIsBigEndian(tif) != 0);
    TIFFClose(tif);
    ++files;
  }
  EXPECT_EQ(files, 12);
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
    EXPECT_EQ(ReadBytes(File(name)).size(),
              std::string("P6\n160 120\n255\n").size() + 160 * 120 * 3)
        << name;
  }
}

// Strips that the end of the file cuts short: info refuses the file, naming
// the strip, exactly when a render of it fails, and the render's line is the
// same. An uncompressed strip whose bytes run out within the last 16 rows
// read is drawn as far as it goes; anything else cut short fails.
TEST_F(KvtiffTool, StripsCutShortAreNamedWhereFramesFail) {
  const struct {
    const char* name;
    int samplesPerPixel, compression, rowsPerStrip;
  } layouts[] = {
      {"none-one-strip", 3, kWriterNoCompression, 0},
      {"none-strips", 1, kWriterNoCompression, 5},
      {"lzw", 3, kWriterLzw, 7},
      {"packbits-bands", 4, kWriterPackBits, 0},
      {"packbits-strips", 1, kWriterPackBits, 9},
  };
  int drawn = 0, refused = 0;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TiffImage im;
    im.width = 40;
    im.height = 37;
    im.samplesPerPixel = layout.samplesPerPixel;
    im.photometric = layout.samplesPerPixel == 1 ? 1 : 2;
    im.compression = layout.compression;
    im.rowsPerStrip = layout.rowsPerStrip;
    std::mt19937 random(7);
    im.rows.resize(StoredRowBytes(im) * im.height);
    for (auto& b : im.rows) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(EncodeTiff(im, &file, nullptr));
    const std::string path = File(std::string(layout.name) + ".tif");
    ASSERT_TRUE(WriteTiffFile(path, im, nullptr));
    // The strips come last: cuts within the last 16-row read and just past
    // its start, across the other reads, and down to a strip's first byte.
    const std::size_t strips =
        file.size() - static_cast<std::size_t>(LibtiffStrips(path)[0].second);
    const std::size_t rows16 = StoredRowBytes(im) * 16;
    const std::size_t lastRead = StoredRowBytes(im) * (im.height % 16);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, lastRead - 1, lastRead,
                                  rows16 - 1, rows16 + 1, 2 * rows16, strips / 3, strips - 1}) {
      if (cut >= strips) continue;
      SCOPED_TRACE(cut);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(file.data(), 1, file.size() - cut, f);
      std::fclose(f);
      const ToolRun info = Kvtiff({"info", path});
      const ToolRun render = Kvtiff({"render", "-y", "-o", File("o.png"), path});
      EXPECT_EQ(info.status == 0, render.status == 0) << info.err << render.err;
      if (render.status == 0) {
        EXPECT_EQ(info.err, "");
        ++drawn;
        continue;
      }
      EXPECT_EQ(render.err, info.err);
      const std::string head = "kvtiff: " + path + ": ";
      EXPECT_TRUE(info.err.starts_with(head + "strip ")) << info.err;
      EXPECT_NE(info.err.find(" past the end of the file (" + std::to_string(file.size() - cut) +
                              " bytes), so its frame can't be drawn\n"),
                std::string::npos)
          << info.err;
      ++refused;
    }
  }
  EXPECT_GT(drawn, 0);
  EXPECT_GT(refused, 20);

  // A later frame of a sequence names its own file and strip.
  Write("CLIP000.TIF", 3, kWriterNoCompression, 20, 40);
  Write("CLIP001.TIF", 3, kWriterNoCompression, 20, 40);
  const std::vector<std::uint8_t> whole = ReadBytes(File("CLIP001.TIF"));
  std::filesystem::resize_file(File("CLIP001.TIF"), whole.size() - 1000);
  const ToolRun run = Kvtiff({"render", "--frame", "1", "-o", File("f.png"), File("CLIP%03d.TIF")});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("kvtiff: " + File("CLIP001.TIF") + ": strip ")) << run.err;
}

// sample as render and export: -q leaves out the list, an existing file is
// replaced only with -y (refused before anything is written), and a folder
// is made only where its parent is.
TEST_F(KvtiffTool, SampleKeepsWhatIsThereAndFollowsQuiet) {
  const std::string dir = File("clips");
  std::filesystem::create_directory(dir);
  const std::string kept = dir + "/CLIP007.TIF";
  {
    std::FILE* f = std::fopen(kept.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("mine", f);
    std::fclose(f);
  }
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::size_t lines;  // on standard output
    bool keptIsMine;    // CLIP007.TIF still holds what was there
    bool firstWritten;  // CLIP000.TIF is there afterwards
  } cases[] = {
      {{"sample", dir},
       2,
       "kvtiff: " + kept + ": exists already (-y replaces it)\n",
       0,
       true,
       false},
      {{"sample", "-q", dir},
       2,
       "kvtiff: " + kept + ": exists already (-y replaces it)\n",
       0,
       true,
       false},
      {{"sample", "-y", "-q", dir}, 0, "", 0, false, true},
      {{"sample", "--overwrite", dir}, 0, "", 12, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KvtiffLine(c.args));
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), c.lines);
    const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
    EXPECT_EQ(ReadBytes(kept) == mine, c.keptIsMine);
    EXPECT_EQ(std::filesystem::exists(dir + "/CLIP000.TIF"), c.firstWritten);
  }

  // A missing folder is made; one whose parent is missing, or a file in
  // its place, is refused.
  const ToolRun made = Kvtiff({"sample", "-q", File("new")});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(File("new/CLIP011.TIF")));
  const ToolRun orphan = Kvtiff({"sample", File("none/new")});
  EXPECT_EQ(orphan.status, 2);
  EXPECT_EQ(orphan.err,
            "kvtiff: " + File("none/new") + ": its folder " + File("none") + " does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(File("none")));
  const ToolRun onFile = Kvtiff({"sample", kept});
  EXPECT_EQ(onFile.status, 2);
  EXPECT_EQ(onFile.err, "kvtiff: " + kept + ": is there, and is not a folder\n");
}

// --- export to a stream, export in worker processes ---

// Average red, green and blue of a frame.
using MeanColour = std::array<double, 3>;

MeanColour Mean(const std::uint8_t* rgb, std::size_t pixels, std::size_t channels) {
  MeanColour sum{};
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) sum[c] += rgb[i * channels + c];
  }
  for (double& v : sum) v /= static_cast<double>(pixels);
  return sum;
}

// Writes a numbered sequence NAME1.TIF ... NAMEn.TIF of smooth pictures,
// each frame its own colours (a stream's 4:2:0 chroma then costs no
// clipping), and returns each frame's mean colour. With alpha, the fourth
// sample varies across the picture and the first three are as without.
std::vector<MeanColour> WriteSmoothSequence(KvtiffTool& test, const std::string& name, int frames,
                                            int width, int height, bool alpha) {
  std::vector<MeanColour> means;
  for (int f = 0; f < frames; ++f) {
    TiffImage im;
    im.width = width;
    im.height = height;
    im.samplesPerPixel = alpha ? 4 : 3;
    im.compression = kWriterLzw;
    im.predictor = 2;
    im.rowsPerStrip = 7;
    const std::size_t n = static_cast<std::size_t>(im.samplesPerPixel);
    im.rows.resize(StoredRowBytes(im) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = im.rows.data() + (static_cast<std::size_t>(y) * width + x) * n;
        p[0] = static_cast<std::uint8_t>(40 + 120 * x / (width - 1) + 9 * f);
        p[1] = static_cast<std::uint8_t>(60 + 90 * y / (height - 1));
        p[2] = static_cast<std::uint8_t>(190 - 13 * f - 30 * x / (width - 1));
        if (alpha) p[3] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      }
    }
    means.push_back(Mean(im.rows.data(), static_cast<std::size_t>(width) * height, n));
    std::string error;
    EXPECT_TRUE(WriteTiffFile(test.File(name + std::to_string(f + 1) + ".TIF"), im, &error))
        << error;
  }
  return means;
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST_F(KvtiffTool, StreamPipesIntoFfmpeg) {
  constexpr int kFrames = 6, kWidth = 64, kHeight = 48;
  const std::vector<MeanColour> means =
      WriteSmoothSequence(*this, "VID", kFrames, kWidth, kHeight, false);
  WriteSmoothSequence(*this, "ALP", kFrames, kWidth, kHeight, true);
  const struct {
    std::vector<std::string> options;
    std::string probe;  // width, height, pixel format, rate, frames as ffprobe reads them
    std::string header;
    std::size_t frameBytes;
  } cases[] = {
      {{},
       "64,48,yuv420p,25/1,6",
       "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED\n",
       64 * 48 * 3 / 2},
      {{"--chroma", "444", "--fps", "30000/1001"},
       "64,48,yuv444p,30000/1001,6",
       "YUV4MPEG2 W64 H48 F30000:1001 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=LIMITED\n",
       64 * 48 * 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"export", "--sequence", "-o", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> withAlpha = args;
    args.push_back(File("VID1.TIF"));
    withAlpha.push_back(File("ALP1.TIF"));
    const ToolRun run = Kvtiff(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, c.header.size()), c.header);
    EXPECT_EQ(run.out.size(), c.header.size() + kFrames * (6 + c.frameBytes));
    // Alpha is dropped: the same stream as without it.
    const ToolRun alpha = Kvtiff(withAlpha);
    ASSERT_EQ(alpha.status, 0) << alpha.err;
    EXPECT_TRUE(alpha.out == run.out) << "the alpha changed the stream";

    const std::string producer = KvtiffLine(args);
    const ToolRun probe = Shell(producer +
                                " | ffprobe -v error -count_frames -show_entries "
                                "stream=width,height,pix_fmt,r_frame_rate,nb_read_frames "
                                "-of csv=p=0 -");
    EXPECT_EQ(probe.out, c.probe + "\n") << probe.err;
    // Back to RGB as BT.709 limited range, with full-precision chroma.
    const ToolRun decoded = Shell(
        producer +
        " | ffmpeg -v error -i - -vf "
        "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,"
        "format=rgb24 -f rawvideo -");
    const std::size_t frameSize = static_cast<std::size_t>(kWidth) * kHeight * 3;
    ASSERT_EQ(decoded.out.size(), kFrames * frameSize) << decoded.err;
    for (int f = 0; f < kFrames; ++f) {
      const MeanColour got =
          Mean(reinterpret_cast<const std::uint8_t*>(decoded.out.data()) + f * frameSize,
               static_cast<std::size_t>(kWidth) * kHeight, 3);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(got[ch], means[f][ch], 1.0) << "frame " << f << " channel " << ch;
      }
    }
  }
}

TEST_F(KvtiffTool, FourTwoZeroStreamNeedsAnEvenSize) {
  WriteSmoothSequence(*this, "ODD", 1, 63, 48, false);
  const std::string odd = File("ODD1.TIF");
  const ToolRun refused = Kvtiff({"export", "-o", "-", odd});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("63x48"), std::string::npos) << refused.err;
  const ToolRun full = Kvtiff({"export", "--chroma", "444", "-o", "-", odd});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out.substr(0, 22), "YUV4MPEG2 W63 H48 F25:");
  const ToolRun scaled = Kvtiff({"export", "--size", "64x48", "-o", "-", odd});
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  EXPECT_EQ(scaled.out.substr(0, 22), "YUV4MPEG2 W64 H48 F25:");
}

// Every file under dir, by name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> Files(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files[e.path().filename().string()] = ReadBytes(e.path().string());
  }
  return files;
}

// Into a folder that already holds a file under every frame's name (and
// one other), -j 1 and -j N leave the same files: after a failure at frame
// f (met while drawing, with --keep-going), frames 0 to f - 1 replaced and
// every other file as it was.
TEST_F(KvtiffTool, WorkersWriteWhatOneProcessWrites) {
  constexpr int kFrames = 9;
  WriteSmoothSequence(*this, "SEQ", kFrames, 40, 30, false);
  // A clip whose sixth file is not a TIFF file: every worker count stops at
  // frame 5 with the same message and the same files before it.
  WriteSmoothSequence(*this, "BAD", kFrames, 40, 30, false);
  std::FILE* f = std::fopen(File("BAD6.TIF").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a picture", f);
  std::fclose(f);
  const std::vector<std::uint8_t> old = Bytes("an older file");
  const struct {
    const char* clip;
    int status;
    int replaced;
  } clips[] = {{"SEQ1.TIF", 0, kFrames}, {"BAD1.TIF", 1, 5}};
  for (const auto& clip : clips) {
    std::map<std::string, std::vector<std::uint8_t>> oneFiles;
    ToolRun oneFilesRun, oneStream;
    for (const char* jobs : {"1", "4", "20"}) {
      SCOPED_TRACE(std::string(clip.clip) + " -j " + jobs);
      const std::string dir = File(std::string(clip.clip) + ".j" + jobs);
      std::filesystem::create_directories(dir);
      for (int n = 0; n < kFrames; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%02d.png", n);
        ASSERT_TRUE(WriteFileBytes(dir + name, old, nullptr));
      }
      ASSERT_TRUE(WriteFileBytes(dir + "/other.png", old, nullptr));
      const ToolRun files = Kvtiff({"export", "--sequence", "--keep-going", "-y", "-j", jobs, "-o",
                                    dir + "/f%02d.png", File(clip.clip)});
      EXPECT_EQ(files.status, clip.status) << files.err;
      const ToolRun stream =
          Kvtiff({"export", "--sequence", "--keep-going", "-j", jobs, "-o", "-", File(clip.clip)});
      EXPECT_EQ(stream.status, clip.status) << stream.err;
      const std::map<std::string, std::vector<std::uint8_t>> written = Files(dir);
      EXPECT_EQ(written.size(), static_cast<std::size_t>(kFrames + 1));
      int replaced = 0;
      for (const auto& [name, bytes] : written) replaced += bytes != old;
      EXPECT_EQ(replaced, clip.replaced);
      EXPECT_EQ(written.at("other.png"), old);
      if (std::string(jobs) == "1") {
        oneFiles = written;
        oneFilesRun = files;
        oneStream = stream;
        continue;
      }
      EXPECT_TRUE(written == oneFiles) << "the files differ from -j 1's";
      std::string summary = files.out;
      const std::string folder = ".j" + std::string(jobs) + "/";
      for (std::size_t at; (at = summary.find(folder)) != std::string::npos;) {
        summary.replace(at, folder.size(), ".j1/");
      }
      EXPECT_EQ(summary, oneFilesRun.out);
      EXPECT_EQ(files.err, oneFilesRun.err);
      EXPECT_TRUE(Bytes(stream.out) == Bytes(oneStream.out)) << "the stream differs from -j 1's";
      EXPECT_EQ(stream.err, oneStream.err);
    }
    // The one line names the numbered file that failed, and its reason.
    if (clip.status != 0) {
      EXPECT_EQ(oneFilesRun.err,
                "kvtiff: " + File("BAD6.TIF") +
                    ": is not a TIFF file: it does not begin with a TIFF header\n");
    }
  }
}

// A worker never outlives the command, even one killed outright.
TEST_F(KvtiffTool, WorkersEndWithTheCommand) {
  ASSERT_EQ(Kvtiff({"sample", File("orphans")}).status, 0);
  // The stream goes to a reader that never reads: the command blocks on
  // its first frame with its four workers started. Then it is killed
  // outright, and its workers (by their ids) must end too; a zombie
  // waiting for its new parent counts as ended.
  const std::string line =
      KvtiffLine({"export", "--sequence", "--size", "512x512", "-j", "4", "-o", "-",
                  File("orphans/CLIP000.TIF")}) +
      " | sleep 30 >/dev/null & reader=$!; "
      "for i in $(seq 600); do kv=$(pgrep -P $$ -x kvtiff); "
      "[ -n \"$kv\" ] && [ $(pgrep -P $kv | wc -l) -ge 4 ] && break; sleep 0.05; done; "
      "workers=$(pgrep -P $kv); kill -KILL $kv; "
      "for i in $(seq 600); do alive=0; for w in $workers; do "
      "[ -e /proc/$w ] && ! grep -q ') Z' /proc/$w/stat 2>/dev/null && alive=$((alive + 1)); "
      "done; [ $alive -eq 0 ] && break; sleep 0.05; done; "
      "echo $(echo $workers | wc -w) $alive; kill $reader";
  const ToolRun run = Shell(line);
  EXPECT_EQ(run.out, "4 0\n") << run.err;
}

// A frame file that can't be written whole (here past the file size limit,
// as on a full disk) stops the export at that frame, -j 1 and -j N alike:
// the same files before it, the same line, and no file in part, under its
// name or a temporary one.
TEST_F(KvtiffTool, AFrameThatCantBeWrittenStopsTheExportThere) {
  TiffImage flat;
  flat.width = 100;
  flat.height = 100;
  flat.rows.assign(StoredRowBytes(flat) * 100, 0x40);
  for (const int n : {0, 1, 2, 4, 5}) {
    ASSERT_TRUE(WriteTiffFile(File("FULL" + std::to_string(n) + ".TIF"), flat, nullptr));
  }
  // Random samples: a PNG of some 30 KB, where the flat frames make a few
  // hundred bytes.
  Write("FULL3.TIF", 3, kWriterNoCompression, 100, 100);
  std::map<std::string, std::vector<std::uint8_t>> oneFiles;
  std::string oneErr;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const std::string dir = File(std::string("full") + jobs);
    std::filesystem::create_directories(dir);
    const ToolRun run =
        Shell("prlimit --fsize=10000 " + KvtiffLine({"export", "--sequence", "-j", jobs, "-o",
                                                     dir + "/f%d.png", File("FULL0.TIF")}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kvtiff: can't write " + dir + "/f3.png: File too large\n");
    const std::map<std::string, std::vector<std::uint8_t>> written = Files(dir);
    std::set<std::string> names;
    for (const auto& [name, bytes] : written) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"f0.png", "f1.png", "f2.png"}));
    if (oneFiles.empty()) {
      oneFiles = written;
    } else {
      EXPECT_TRUE(written == oneFiles) << "the files differ from -j 1's";
    }
  }
}

// Workers draw from the command's own import: exporting over the clip's
// own files (TIFF files named .png) replaces each only once it is drawn,
// the first included, at any number of workers.
TEST_F(KvtiffTool, ExportOverTheClipsOwnFiles) {
  std::map<std::string, std::vector<std::uint8_t>> oneFiles;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const std::string dir = File(std::string("own") + jobs);
    std::filesystem::create_directories(dir);
    for (int n = 0; n < 6; ++n) {
      Write(std::string("own") + jobs + "/C" + std::to_string(n) + ".png", 3, kWriterLzw, 8, 6,
            static_cast<std::uint32_t>(n + 1));
    }
    const ToolRun run =
        Kvtiff({"export", "--sequence", "-y", "-j", jobs, "-o", dir + "/C%d.png", dir + "/C0.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::vector<std::uint8_t>> written = Files(dir);
    EXPECT_EQ(written.size(), 6u);
    for (const auto& [name, bytes] : written) {
      EXPECT_TRUE(ReadPng(dir + "/" + name, PNG_FORMAT_RGB).has_value()) << name;
    }
    if (oneFiles.empty()) {
      oneFiles = written;
    } else {
      EXPECT_TRUE(written == oneFiles) << "the files differ from -j 1's";
    }
  }
}

// A reader that goes away ends the export at once, with one line and
// status 2, and no worker is left drawing.
TEST_F(KvtiffTool, AStreamWhoseReaderGoesAwayEndsTheExport) {
  ASSERT_EQ(Kvtiff({"sample", File("pipe")}).status, 0);
  const std::string clip = File("pipe/CLIP000.TIF");
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // 12 frames of 384 KiB: far more than the pipe holds.
    const std::string status = File("status");
    const ToolRun run = Shell(
        "{ " +
        KvtiffLine({"export", "--sequence", "--size", "512x512", "-j", jobs, "-o", "-", clip}) +
        "; echo $? >" + Quote(status) + "; } | head -c 100 >/dev/null");
    EXPECT_EQ(Bytes("2\n"), ReadBytes(status));
    EXPECT_EQ(run.err, "kvtiff: standard output: closed by its reader\n");
    // The pattern's "[F]" keeps the shell that runs pgrep from matching.
    const std::string pattern = clip.substr(0, clip.size() - 1) + "[F]";
    EXPECT_NE(Shell("pgrep -f " + Quote(pattern)).status, 0) << "a worker is left";
  }
}

// The stream's pipe is asked to hold 1 MiB (where the system lets a pipe be
// that large), so that its reader need not wait on the command's turns:
// seen by the reader once the header line has come, at any -j.
TEST_F(KvtiffTool, TheStreamsPipeIsEnlarged) {
  std::FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r");
  long most = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld", &most) != 1) most = 0;
    std::fclose(f);
  }
  if (most < (1L << 20)) GTEST_SKIP() << "pipes can't hold 1 MiB here";
  ASSERT_EQ(Kvtiff({"sample", File("wide")}).status, 0);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const ToolRun run = Shell(
        KvtiffLine({"export", "--sequence", "-j", jobs, "-o", "-", File("wide/CLIP000.TIF")}) +
        " | /usr/bin/python3 -c \"import fcntl, sys; sys.stdin.buffer.readline(); "
        "print(fcntl.fcntl(0, 1032)); sys.stdin.buffer.read()\"");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1048576\n");
  }
}

// --- version ---

TEST_F(KvtiffTool, VersionIsTheProjects) {
  const ToolRun run = Kvtiff({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("kvtiff ") + KVTIFF_VERSION_STRING + "\n");
  EXPECT_EQ(std::to_string(KVTIFF_VERSION_MAJOR) + "." + std::to_string(KVTIFF_VERSION_MINOR) +
                "." + std::to_string(KVTIFF_VERSION_PATCH),
            KVTIFF_VERSION_STRING);
}

// --- resource ---

TEST_F(KvtiffTool, ResourcePrintsTheBytesInHex) {
  for (const char* name : {"TYPE", "XREF", "XRFF", "DRVS"}) {
    const ToolRun run = Kvtiff({"resource", name});
    ASSERT_EQ(run.status, 0) << name << run.err;
    const std::span<const std::uint8_t> bytes = FindResourceBytes(name, kResourceId);
    std::string want;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char text[32];
      if (i % 16 == 0) {
        std::snprintf(text, sizeof text, "%s%04zX ", i == 0 ? "" : "\n", i);
        want += text;
      }
      std::snprintf(text, sizeof text, " %02X", bytes[i]);
      want += text;
    }
    EXPECT_EQ(run.out, want + "\n") << name;
  }
  EXPECT_EQ(Kvtiff({"resource", "XREF"}).out.substr(0, 18), "0000  00 00 01 00 ");
}

// A clip whose first file has alpha and whose later files have none: the
// later frames are opaque, not transparent; the first keeps its alpha.
TEST_F(KvtiffTool, AlphaOnlyWhereTheFrameHasIt) {
  const TiffImage first = Write("MIX0.TIF", 4, kWriterNoCompression, 6, 4);
  Write("MIX1.TIF", 3, kWriterLzw, 6, 4);
  Write("MIX2.TIF", 1, kWriterPackBits, 6, 4);  // palette
  TiffImage bilevel;
  bilevel.width = 6;
  bilevel.height = 4;
  bilevel.samplesPerPixel = 1;
  bilevel.bitsPerSample = 1;
  bilevel.photometric = 1;
  bilevel.rows.assign(StoredRowBytes(bilevel) * 4, 0xA5);
  ASSERT_TRUE(WriteTiffFile(File("MIX3.TIF"), bilevel, nullptr));
  Write("MIX4.TIF", 4, kWriterLzw, 6, 4, 7);

  const ToolRun run =
      Kvtiff({"export", "--sequence", "-j", "1", "-o", File("m%d.png"), File("MIX0.TIF")});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    // Appended: GCC 12 at -O3 warns (-Wrestrict) on "m" + a temporary.
    std::string name = "m";
    name += std::to_string(f);
    name += ".png";
    const std::optional<Png> png = ReadPng(File(name), PNG_FORMAT_RGBA);
    ASSERT_TRUE(png.has_value());
    std::set<std::uint8_t> alphas;
    for (std::size_t i = 3; i < png->samples.size(); i += 4) alphas.insert(png->samples[i]);
    if (f == 0) {
      std::set<std::uint8_t> want;
      for (std::size_t i = 3; i < first.rows.size(); i += 4) want.insert(first.rows[i]);
      EXPECT_EQ(alphas, want);
    } else if (f == 4) {
      EXPECT_GT(alphas.size(), 1u);  // its own alpha
    } else {
      EXPECT_EQ(alphas, std::set<std::uint8_t>{255});
    }
  }
  // render picks the same rule for the frame it draws.
  ASSERT_EQ(Kvtiff({"render", "--sequence", "--frame", "1", "-o", File("r1.png"), File("MIX0.TIF")})
                .status,
            0);
  EXPECT_EQ(ReadPng(File("r1.png"), PNG_FORMAT_RGBA)->samples,
            ReadPng(File("m1.png"), PNG_FORMAT_RGBA)->samples);
}

// --- memory ---

// Under a limit on its address space, whatever runs short (the host's
// pixel map, the plug-in's buffers, the command's picture or encoded frame)
// the command answers with one line and a status, never an abort, and
// leaves no file in part.
TEST_F(KvtiffTool, MemoryShortIsAnAnswerNotAnAbort) {
#ifdef KVTIFF_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#else
  Write("big.tif", 3, kWriterLzw, 1000, 1000);
  // The same in Deflate, which the host reads through libtiff.
  ASSERT_EQ(Shell("tiffcp -c zip " + Quote(File("big.tif")) + " " + Quote(File("zip.tif"))).status,
            0);
  // From the least address space in which the command starts at all (its
  // libraries mapped: libtiff's codecs among them) up.
  int least = 8;
  while (least < 64 && Shell("prlimit --as=" + std::to_string(least * 1000000) + " " +
                             KvtiffLine({"--version"}) + " >/dev/null")
                               .status != 0) {
    ++least;
  }
  std::set<int> statuses;
  for (const int above : {0, 1, 2, 3, 4, 5, 6, 10, 54}) {
    const int megabytes = least + above;
    const std::string limit = "prlimit --as=" + std::to_string(megabytes * 1000000) + " ";
    const std::string dir = File("out" + std::to_string(megabytes));
    std::filesystem::create_directories(dir);
    const std::vector<std::vector<std::string>> commands = {
        {"render", "-o", dir + "/r.png", File("big.tif")},
        {"export", "-j", "2", "-o", dir + "/e%d.png", File("big.tif")},
        {"export", "-j", "1", "--chroma", "444", "-o", "-", File("big.tif")},
        {"render", "-o", dir + "/z.png", File("zip.tif")},
    };
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(std::to_string(megabytes) + " MB: " + args[0] + " " + args[2]);
      const ToolRun run = Shell(limit + KvtiffLine(args) + " >/dev/null");
      statuses.insert(run.status);
      EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2 || run.status == 4)
          << run.status << "\n"
          << run.err;
      if (run.status != 0) {
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("kvtiff: ", 0), 0u) << run.err;
      }
    }
    for (const auto& [name, bytes] : Files(dir)) {
      EXPECT_TRUE(name == "r.png" || name == "e0.png" || name == "z.png") << name;
      const std::vector<std::uint8_t> start(bytes.begin(),
                                            bytes.begin() + std::min<std::size_t>(bytes.size(), 4));
      EXPECT_EQ(start, Bytes("\x89PNG")) << name;
    }
  }
  // The limits span both ends: short of memory and enough.
  EXPECT_TRUE(statuses.count(0) == 1 && statuses.size() > 1);
#endif
}

// --- exit status ---

TEST_F(KvtiffTool, ExitStatusTellsWhatWentWrong) {
  Write("ok.tif", 3, kWriterNoCompression, 4, 3);
  Write("wide.tif", 1, kWriterNoCompression, 2001, 1);
  Write("edge.tif", 1, kWriterNoCompression, 2000, 2);
  std::FILE* f = std::fopen(File("text.tif").c_str(), "wb");
  std::fputs("II*\0 but nothing more", f);
  std::fclose(f);
  const std::string ok = File("ok.tif");
  const std::string longName = File(std::string(260, 'a') + ".tif");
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
      {{"render", "-o", "/nonexistent-dir/sub/o.png", ok}, 2},
      {{"export", "-o", "/nonexistent-dir/sub/o%d.png", ok}, 2},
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
      {{"export", "--chroma", "444", "-o", "-", ok}, 0},
      {{"export", "-o", "-", ok}, 2},
      {{"export", "-j", "0", "-o", "-", ok}, 2},
      {{"export", "-j", "x", "-o", "-", ok}, 2},
      {{"export", "-j1025", "-o", "-", ok}, 2},
      {{"export", "-j", "-o", "-", ok}, 2},
      {{"export", "--chroma", "422", "-o", "-", ok}, 2},
      {{"export", "--fps", "0", "-o", "-", ok}, 2},
      {{"export", "--fps", "25/0", "-o", "-", ok}, 2},
      {{"export", "--fps", "25x", "-o", "-", ok}, 2},
      {{"info", "-j", "2", ok}, 2},
      {{"render", "--chroma", "444", "-o", File("o.png"), ok}, 2},
      {{"export", "--chroma", "444", "-o", File("o%d.png"), ok}, 2},
      {{"export", "--fps", "30", "-o", File("o%d.png"), ok}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, c.status) << "kvtiff" << line << "\n" << run.err;
    // Every failure says why on standard error.
    if (c.status != 0) {
      EXPECT_NE(run.err, "") << "kvtiff" << line;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(File("o.png")));
  EXPECT_FALSE(std::filesystem::exists(File("o0.png")));
}

// An option of another command is refused with the name of the one given,
// before anything is imported.
TEST_F(KvtiffTool, EachCommandTakesOnlyItsOwnOptions) {
  Write("ok.tif", 3, kWriterNoCompression, 4, 3);
  const std::string ok = File("ok.tif");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"info", "--size", "2x2", ok},
       "kvtiff: kvtiff info takes no option --size (it belongs to render and export)\n"},
      {{"render", "-j", "2", "-o", File("o.png"), ok},
       "kvtiff: kvtiff render takes no option -j (it belongs to export)\n"},
      {{"sample", "--sequence", ok},
       "kvtiff: kvtiff sample takes no option --sequence (it belongs to info, render and "
       "export)\n"},
      {{"info", "--bogus", ok}, "kvtiff: kvtiff info takes no option --bogus\n"},
      {{"export", "--fps", "30", "-o", File("o%d.png"), ok},
       "kvtiff: kvtiff export takes --fps only with -o - (a stream) or a video file (-o "
       "clip.mp4)\n"},
      {{"info", "--png-compression", "fast", ok},
       "kvtiff: kvtiff info takes no option --png-compression (it belongs to render and "
       "export)\n"},
      {{"export", "--png-compression", "fast", "-o", "-", ok},
       "kvtiff: kvtiff export takes --png-compression only with PNG output (.png)\n"},
      {{"render", "--png-compression", "small", "-o", File("o.ppm"), ok},
       "kvtiff: kvtiff render takes --png-compression only with PNG output (.png)\n"},
      {{"render", "--png-compression", "tiny", "-o", File("o.png"), ok},
       "kvtiff: --png-compression takes fast, default or small, not tiny\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, 2) << c.line;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.line);
    EXPECT_EQ(run.out, "") << c.line;
  }
}

}  // namespace
}  // namespace kvtiff::tools
