// The host's reading of files the plug-in's reader refuses, through the
// command: files that libtiff's tools, ImageMagick, Pillow and ffmpeg write
// in the layouts the reader does not take, made here from one picture, are
// drawn as libtiff's RGBA reading draws them; a sequence mixing converted
// and plain frames, a renderer writing Deflate frames under --follow, an
// image over the size limit with and without --size, and what stays
// refused, with its reason and a conversion that works.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "system/file_bytes.h"
#include "tests/command/kvtiff_run.h"
#include "tests/command/tool_pictures.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

// Pixels as RGBA bytes, top row first.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// libtiff's RGBA reading of the file, upright; its alpha is associated.
Pixels LibtiffRgba(const std::string& path) {
  Pixels p;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return p;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> raster(std::size_t{w} * h);
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1) {
    p.width = static_cast<int>(w);
    p.height = static_cast<int>(h);
    for (const std::uint32_t v : raster) {
      p.rgba.insert(
          p.rgba.end(),
          {static_cast<std::uint8_t>(TIFFGetR(v)), static_cast<std::uint8_t>(TIFFGetG(v)),
           static_cast<std::uint8_t>(TIFFGetB(v)), static_cast<std::uint8_t>(TIFFGetA(v))});
    }
  }
  TIFFClose(tif);
  return p;
}

// A PNG the command wrote, RGB given an opaque alpha.
Pixels PngPixels(const std::string& path) {
  Pixels p;
  if (const std::optional<Png> png = ReadPng(path, PNG_FORMAT_RGBA)) {
    p.width = png->width;
    p.height = png->height;
    p.rgba = png->samples;
  } else if (const std::optional<Png> rgb = ReadPng(path, PNG_FORMAT_RGB)) {
    p.width = rgb->width;
    p.height = rgb->height;
    for (std::size_t i = 0; i < rgb->samples.size(); i += 3) {
      p.rgba.insert(p.rgba.end(), {rgb->samples[i], rgb->samples[i + 1], rgb->samples[i + 2], 255});
    }
  }
  return p;
}

// Pillow's drawing of the file as RGBA, straight alpha: the reference for
// grey with unassociated alpha, which libtiff's RGBA reading takes as
// associated.
Pixels PillowRgba(const std::string& path, const std::string& raw) {
  Pixels p;
  const ToolRun run = Shell(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = "
      "Image.open(sys.argv[1]).convert('RGBA'); open(sys.argv[2], 'wb').write(im.tobytes()); "
      "print(im.size[0], im.size[1])\" " +
      Quote(path) + " " + Quote(raw));
  if (run.status != 0 || std::sscanf(run.out.c_str(), "%d %d", &p.width, &p.height) != 2) return p;
  p.rgba = ReadBytes(raw);
  return p;
}

// The largest difference of any sample; -1 when the sizes differ.
int StraightDifference(const Pixels& a, const Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() ||
      a.rgba.empty()) {
    return -1;
  }
  int most = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    most = std::max(most, std::abs(a.rgba[i] - b.rgba[i]));
  return most;
}

// The largest difference between a picture with straight alpha (a PNG the
// command wrote) and libtiff's associated one: alpha, and each colour once
// premultiplied; -1 when the sizes differ.
int MaxDifference(const Pixels& straight, const Pixels& associated) {
  if (straight.width != associated.width || straight.height != associated.height ||
      straight.rgba.size() != associated.rgba.size() || straight.rgba.empty()) {
    return -1;
  }
  int most = 0;
  for (std::size_t i = 0; i < straight.rgba.size(); i += 4) {
    const int a = straight.rgba[i + 3];
    most = std::max(most, std::abs(a - associated.rgba[i + 3]));
    for (std::size_t k = 0; k < 3; ++k) {
      const int c = (straight.rgba[i + k] * a + 127) / 255;
      most = std::max(most, std::abs(c - associated.rgba[i + k]));
    }
  }
  return most;
}

// Each output pixel the rounded average of its box of factor x factor.
Pixels BoxReduced(const Pixels& p, int factor) {
  Pixels r;
  r.width = (p.width + factor - 1) / factor;
  r.height = (p.height + factor - 1) / factor;
  for (int oy = 0; oy < r.height; ++oy) {
    for (int ox = 0; ox < r.width; ++ox) {
      for (int k = 0; k < 4; ++k) {
        int sum = 0, n = 0;
        for (int y = oy * factor; y < std::min(p.height, oy * factor + factor); ++y) {
          for (int x = ox * factor; x < std::min(p.width, ox * factor + factor); ++x, ++n) {
            sum += p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + k];
          }
        }
        r.rgba.push_back(static_cast<std::uint8_t>((sum + n / 2) / n));
      }
    }
  }
  return r;
}

class ConversionCommandTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // An RGB picture of ramps, a disc with a hard rim and thin dark bars,
  // varied by seed, as a plain TIFF.
  std::string Picture(const std::string& name, int width, int height, int seed = 0) {
    TiffImage im;
    im.width = width;
    im.height = height;
    im.rows.resize(StoredRowBytes(im) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &im.rows[(static_cast<std::size_t>(y) * width + x) * 3];
        const int fx = x * 255 / std::max(1, width - 1), fy = y * 255 / std::max(1, height - 1);
        p[0] = static_cast<std::uint8_t>(fx);
        p[1] = static_cast<std::uint8_t>((fy + seed * 40) % 256);
        p[2] = static_cast<std::uint8_t>(255 - (fx + fy) / 2);
        const int dx = x - width / 3 - seed * 5, dy = y - height / 2;
        if (dx * dx + dy * dy < height * height / 9) p[0] = 230, p[1] = 40, p[2] = 90;
        if ((x + 2 * y + seed) % 17 < 3) p[0] = 20, p[1] = 25, p[2] = 30;
      }
    }
    const std::string path = File(name);
    std::string error;
    EXPECT_TRUE(WriteTiffFile(path, im, &error)) << error;
    return path;
  }

  // Runs a tool's command line with {in} and {out} replaced.
  static void Make(std::string line, const std::string& in, const std::string& out) {
    line.replace(line.find("{in}"), 4, Quote(in));
    line.replace(line.find("{out}"), 5, Quote(out));
    const ToolRun run = Shell(line);
    ASSERT_EQ(run.status, 0) << line << "\n" << run.err;
  }

  kvtiff::testing::ScratchDrive dir_{"ConversionCommand"};
};

constexpr const char kPython[] = "/usr/bin/python3 -c \"import sys; from PIL import Image; ";
constexpr const char kPillowGreyAlpha[] =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
    "a = im.convert('L').point(lambda v: 255 - v); im = im.convert('LA'); im.putalpha(a); "
    "im.save(sys.argv[2], compression='tiff_deflate')\" {in} {out}";

// Every layout a producer writes by default, or a tool makes on request,
// that the plug-in's reader does not take: drawn as libtiff draws it (to a
// level for 16-bit and JPEG samples), with info naming what the host did
// and keeping what the plug-in draws itself.
TEST_F(ConversionCommandTest, DrawsWhatLibtiffDraws) {
  const std::string source = Picture("source.tif", 203, 151);
  const struct {
    const char* make;
    const char* summary;  // in info's conversion line
    const char* kept;     // in info's answer: the layout handed to the plug-in
    int tolerance;
    bool pillow = false;  // Pillow's drawing is the reference, not libtiff's
  } cases[] = {
      {"tiffcp -c zip {in} {out}", "Deflate \u2192 8-bit", "3 per pixel, 8 bits", 0},
      {"tiffcp -c zip:2 -r 7 -B {in} {out}", "Deflate", "3 per pixel, 8 bits", 0},
      {"tiffcp -c jpeg -r 16 {in} {out}", "JPEG", "3 per pixel, 8 bits", 1},
      {"tiffcp -c lzma {in} {out}", "LZMA", "3 per pixel", 0},
      {"tiffcp -c zstd {in} {out}", "Zstandard", "3 per pixel", 0},
      {"tiffcp -t -w 32 -l 16 {in} {out}", "tiles", "3 per pixel", 0},
      {"tiffcp -c zip -t -w 16 -l 48 {in} {out}", "Deflate, tiles", "3 per pixel", 0},
      {"tiffcp -p separate {in} {out}", "separate planes", "3 per pixel", 0},
      {"tiffcp -8 -c zip {in} {out}", "BigTIFF, Deflate", "3 per pixel", 0},
      {"sh -c 'convert \"$0\" -monochrome -compress group4 \"$1\"' {in} {out}", "CCITT Group 4",
       "1 per pixel, 1 bits", 0},
      {"sh -c 'convert \"$0\" -monochrome -compress fax \"$1\"' {in} {out}", "CCITT Group 3",
       "1 per pixel, 1 bits", 0},
      {"convert {in} -compress ZIP {out}", "Deflate", "3 per pixel", 0},
      {"convert {in} -depth 16 {out}", "16-bit \u2192 8-bit", "3 per pixel, 8 bits", 1},
      {"convert {in} -depth 16 -compress ZIP {out}", "Deflate, 16-bit", "3 per pixel", 1},
      {"convert {in} -colorspace Gray -depth 16 {out}", "16-bit", "1 per pixel, 8 bits", 1},
      {"convert {in} -colorspace Gray -depth 2 {out}", "2-bit", "1 per pixel, 8 bits", 0},
      {"convert {in} -type Palette -compress ZIP {out}", "Deflate", "palette", 0},
      {"convert {in} -colorspace CMYK {out}", "CMYK", "3 per pixel", 0},
      {"convert {in} -colorspace CMYK -compress ZIP {out}", "Deflate, CMYK", "3 per pixel", 0},
      {"convert {in} -colorspace Gray -alpha set -channel A -fx 'i/w' +channel {out}",
       "grey with alpha", "4 per pixel", 0, true},
      {kPillowGreyAlpha, "Deflate, grey with alpha", "4 per pixel", 0, true},
      {"convert {in} -alpha set -channel A -fx 'j/h' +channel -depth 16 -define "
       "tiff:alpha=associated -compress ZIP {out}",
       "Deflate, 16-bit", "4 per pixel", 2},
      {"sh -c 'ffmpeg -v error -i \"$0\" -pix_fmt yuv420p \"$1\"' {in} {out}", "YCbCr",
       "3 per pixel", 0},
      {"sh -c 'ffmpeg -v error -i \"$0\" -pix_fmt yuv420p -compression_algo deflate \"$1\"' {in} "
       "{out}",
       "Deflate, YCbCr", "3 per pixel", 0},
  };
  std::vector<std::string> pillow;
  for (const char* compression : {"tiff_deflate", "tiff_adobe_deflate", "jpeg"}) {
    pillow.push_back(std::string(kPython) +
                     "Image.open(sys.argv[1]).save(sys.argv[2], compression='" + compression +
                     "')\" {in} {out}");
  }
  int n = 0;
  const auto check = [&](const std::string& make, const std::string& summary,
                         const std::string& kept, int tolerance, bool byPillow) {
    SCOPED_TRACE(make);
    const std::string file = File("made" + std::to_string(n) + ".tif");
    const std::string png = File("drawn" + std::to_string(n++) + ".png");
    Make(make, source, file);
    const ToolRun info = Kvtiff({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("conversion     read by the host through libtiff: "), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find(summary), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(kept), std::string::npos) << info.out;
    const ToolRun render = Kvtiff({"render", "-o", png, file});
    ASSERT_EQ(render.status, 0) << render.err;
    const int difference = byPillow
                               ? StraightDifference(PngPixels(png), PillowRgba(file, png + ".rgba"))
                               : MaxDifference(PngPixels(png), LibtiffRgba(file));
    EXPECT_GE(difference, 0) << "the sizes differ";
    EXPECT_LE(difference, tolerance);
    // The plug-in alone refuses it.
    EXPECT_NE(Kvtiff({"info", "--convert", "never", file}).status, 0);
  };
  for (const auto& c : cases) check(c.make, c.summary, c.kept, c.tolerance, c.pillow);
  for (const std::string& make : pillow) check(make, "\u2192 8-bit", "3 per pixel", 1, false);
}

// info --json carries the same line, and -v says it for each frame the
// host converted, in a sequence whose other frames the plug-in reads as
// they are; every frame is drawn as libtiff draws its file.
TEST_F(ConversionCommandTest, ASequenceMixesConvertedAndPlainFrames) {
  const char* makes[] = {"tiffcp -c lzw {in} {out}", "tiffcp -c zip {in} {out}",
                         "tiffcp -c packbits {in} {out}", "tiffcp -t -w 16 -l 16 {in} {out}",
                         "tiffcp -c zip -p separate {in} {out}"};
  std::filesystem::create_directories(File("clip"));
  for (int f = 0; f < 5; ++f) {
    const std::string picture = Picture("picture" + std::to_string(f) + ".tif", 64, 40, f);
    Make(makes[f], picture, File("clip/frame" + std::to_string(f) + ".tif"));
  }
  const ToolRun json = Kvtiff({"info", "--json", File("clip/frame%d.tif")});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"hostReading\": null,"), std::string::npos) << json.out;
  const ToolRun second = Kvtiff({"info", "--json", File("clip/frame1.tif")});
  EXPECT_NE(second.out.find("\"hostReading\": \"Deflate \u2192 8-bit strips\","), std::string::npos)
      << second.out;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = File(std::string("out") + jobs);
    std::filesystem::create_directories(out);
    const ToolRun run =
        Kvtiff({"export", "-v", "-j", jobs, "-o", out + "/f%d.png", File("clip/frame%d.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t notes = 0;
    for (std::size_t at = 0;
         (at = run.err.find("read by the host through libtiff", at)) != std::string::npos; ++at) {
      ++notes;
    }
    EXPECT_EQ(notes, 3u) << run.err;
    for (int f = 0; f < 5; ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(MaxDifference(PngPixels(out + "/f" + std::to_string(f) + ".png"),
                              LibtiffRgba(File("clip/frame" + std::to_string(f) + ".tif"))),
                0);
    }
  }
}

// A renderer writing Deflate frames, some in place in pieces and some
// renamed into place, followed to the end: the same stream as the finished
// clip's.
TEST_F(ConversionCommandTest, FollowsARendererWritingDeflateFrames) {
  std::filesystem::create_directories(File("src"));
  std::filesystem::create_directories(File("done"));
  std::filesystem::create_directories(File("live"));
  constexpr int kFrames = 6;
  for (int f = 0; f < kFrames; ++f) {
    const std::string picture = Picture("picture" + std::to_string(f) + ".tif", 48, 32, f);
    const std::string name = "/render" + std::to_string(f) + ".tif";
    Make("tiffcp -c zip {in} {out}", picture, File("src") + name);
    std::filesystem::copy_file(File("src") + name, File("done") + name);
  }
  std::filesystem::copy_file(File("src/render0.tif"), File("live/render0.tif"));
  const ToolRun finished = Kvtiff({"export", "-o", "-", File("done/render%d.tif")});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::string writer =
      "/usr/bin/python3 -c \"import os, sys, time\n"
      "for f in range(1, " +
      std::to_string(kFrames) +
      "):\n"
      "    time.sleep(0.1)\n"
      "    data = open('%s/render%d.tif' % (sys.argv[1], f), 'rb').read()\n"
      "    name = '%s/render%d.tif' % (sys.argv[2], f)\n"
      "    if f % 2:\n"
      "        open(name + '.part', 'wb').write(data)\n"
      "        os.rename(name + '.part', name)\n"
      "    else:\n"
      "        out = open(name, 'wb')\n"
      "        for at in range(0, len(data), 500):\n"
      "            out.write(data[at:at + 500]); out.flush(); time.sleep(0.02)\n"
      "        out.close()\n\" " +
      Quote(File("src")) + " " + Quote(File("live"));
  const ToolRun followed =
      Shell("{ " + writer + " & } ; " +
            KvtiffLine({"export", "--follow", "1", "-o", "-", File("live/render%d.tif")}) +
            "; status=$?; wait; exit $status");
  ASSERT_EQ(followed.status, 0) << followed.err;
  EXPECT_TRUE(followed.out == finished.out) << "the followed stream differs from the finished one";
}

// Over the plug-in's 2000 pixels: refused with the --size that fits, and
// with it each frame reduced by the smallest whole factor that fits (a box
// average), then scaled by the plug-in to the clip's size as usual.
TEST_F(ConversionCommandTest, FramesOverTheLimitAreReducedToFit) {
  std::filesystem::create_directories(File("uhd"));
  for (int f = 0; f < 2; ++f) {
    const std::string picture = Picture("big" + std::to_string(f) + ".tif", 3840, 2160, f);
    Make(f == 0 ? "tiffcp -c zip {in} {out}" : "tiffcp -c none {in} {out}", picture,
         File("uhd/uhd" + std::to_string(f) + ".tif"));
  }
  const ToolRun refused = Kvtiff({"render", "-o", File("no.png"), File("uhd/uhd1.tif")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kvtiff: " + File("uhd/uhd1.tif") +
                             ": the image is 3840 x 2160 pixels, over the 2000-pixel limit: --size "
                             "1920x1080 draws it, each frame reduced by 2\n");
  const ToolRun run =
      Kvtiff({"export", "--size", "1920x1080", "-o", File("uhd/out%d.png"), File("uhd/uhd%d.tif")});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const std::string n = std::to_string(f);
    EXPECT_EQ(MaxDifference(PngPixels(File("uhd/out" + n + ".png")),
                            BoxReduced(LibtiffRgba(File("uhd/uhd" + n + ".tif")), 2)),
              0);
  }
  // DCI 2K: 2048 x 1080, by 2 to 1024 x 540; a smaller --size scales that.
  Make("tiffcp -c zip {in} {out}", Picture("dci.tif", 2048, 1080), File("dci2k.tif"));
  const ToolRun dci =
      Kvtiff({"render", "--size", "512x270", "-o", File("dci.png"), File("dci2k.tif")});
  ASSERT_EQ(dci.status, 0) << dci.err;
  const Pixels drawn = PngPixels(File("dci.png"));
  EXPECT_EQ(drawn.width, 512);
  EXPECT_EQ(drawn.height, 270);
}

// A clip with a file that won't draw: info names it, and export refuses
// the whole clip before its first frame, naming the first such file, so
// that a stream never ends short of the frames info counts; --keep-going
// writes the frames before it.
TEST_F(ConversionCommandTest, AnExportChecksEveryFrameFileFirst) {
  std::filesystem::create_directories(File("clip"));
  for (int f = 0; f < 4; ++f) {
    Make(f == 1 ? "tiffcp -c zip {in} {out}" : "tiffcp -c lzw {in} {out}",
         Picture("p" + std::to_string(f) + ".tif", 32, 24, f),
         File("clip/c" + std::to_string(f) + ".tif"));
  }
  // Frame 2 cut short (its directory, at the end, lost); frame 3 floating
  // point, which the host won't read.
  std::vector<std::uint8_t> bytes = ReadBytes(File("clip/c2.tif"));
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteFileBytes(File("clip/c2.tif"), bytes, nullptr));
  Make("convert {in} -define quantum:format=floating-point -depth 32 -compress zip {out}",
       File("p3.tif"), File("clip/c3.tif"));
  const std::string cut = File("clip/c2.tif");
  const std::string floating = File("clip/c3.tif");

  const ToolRun info = Kvtiff({"info", "--json", File("clip/c%d.tif")});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.out.find("\"undrawable\": [{\"file\": \"" + cut +
                          "\", \"reason\": \"its first directory lies past"),
            std::string::npos)
      << info.out;
  EXPECT_NE(
      info.out.find("{\"file\": \"" + floating + "\", \"reason\": \"32-bit floating-point samples"),
      std::string::npos)
      << info.out;
  EXPECT_NE(info.err.find("kvtiff: " + cut + ": its first directory lies past"), std::string::npos)
      << info.err;

  for (const char* output : {"-", "out%d.png"}) {
    SCOPED_TRACE(output);
    const std::string to = *output == '-' ? "-" : File(output);
    const ToolRun all = Kvtiff({"export", "-o", to, File("clip/c%d.tif")});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, "");
    EXPECT_TRUE(all.err.starts_with("kvtiff: " + cut + ": its first directory lies past"))
        << all.err;
    EXPECT_TRUE(all.err.ends_with(
        " (frame 2): nothing exported (--keep-going exports the frames before it)\n"))
        << all.err;
    EXPECT_FALSE(std::filesystem::exists(File("out0.png")));
    // The frames before it, up to the failure met in drawing.
    const ToolRun some = Kvtiff({"export", "--keep-going", "-o", to, File("clip/c%d.tif")});
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(std::filesystem::exists(File("out1.png")), *output != '-');
    EXPECT_FALSE(std::filesystem::exists(File("out2.png")));
  }
  // The frames that draw export.
  EXPECT_EQ(Kvtiff({"export", "--frames", "0-1", "-o", "-", File("clip/c%d.tif")}).status, 0);
}

// What the host does not convert is refused before anything is drawn, with
// the reason and a conversion that works.
TEST_F(ConversionCommandTest, FloatingPointSamplesAreRefusedWithAConversion) {
  const std::string source = Picture("source.tif", 40, 30);
  Make("convert {in} -define quantum:format=floating-point -depth 32 -compress zip {out}", source,
       File("float.tif"));
  const ToolRun run = Kvtiff({"render", "-o", File("float.png"), File("float.tif")});
  EXPECT_EQ(run.status, 3);
  const std::string hint = "convert IN -depth 16 -define quantum:format=unsigned OUT";
  EXPECT_EQ(run.err, "kvtiff: " + File("float.tif") +
                         ": 32-bit floating-point samples: the host converts integer samples "
                         "only (to convert: " +
                         hint + ")\n");
  EXPECT_FALSE(std::filesystem::exists(File("float.png")));
  std::string command = hint;
  command.replace(command.find("IN"), 2, Quote(File("float.tif")));
  command.replace(command.find("OUT"), 3, Quote(File("integer.tif")));
  ASSERT_EQ(Shell(command).status, 0);
  EXPECT_EQ(Kvtiff({"render", "-o", File("integer.png"), File("integer.tif")}).status, 0);
}

}  // namespace
}  // namespace kvtiff::tools
