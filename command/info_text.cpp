/*
 * Prints the plug-in's answer about a clip as labelled text lines on standard output, and turns
 * TIFF codes into names. PrintInfoText draws on the host's image record, the stillImage value, the
 * facts gathered about the clip's files and a description that may be missing. The name lookups
 * return nullptr for a code they don't know, and Named then falls back to the bare number, so an
 * unknown code still prints. No state is kept between calls.
 */
#include <cstdio>
#include <string>

#include "command/info_output.h"
#include "command/messages.h"
#include "host/types.h"
#include "outputs/orientation.h"
#include "tiff/compressions.h"
#include "tiff/tiff_values.h"

namespace kvtiff::tools {

// The cast brings a code held as a negative 16-bit number back to its unsigned value before the
// lookup: -32763 is looked up as 32773.
const char* CompressionName(int code) {
  const Compression* c = FindCompression(static_cast<std::uint16_t>(code));
  return c == nullptr ? nullptr : c->name;
}

namespace {

template <std::size_t N>
const char* NameIn(const TiffValue (&table)[N], int code) {
  const TiffValue* v = FindValue(table, code);
  return v == nullptr ? nullptr : v->name;
}

}  // namespace

const char* PhotometricName(int code) {
  return NameIn(kPhotometrics, code);
}

const char* PredictorName(int code) {
  return NameIn(kPredictors, code);
}

const char* PlanarConfigName(int code) {
  return NameIn(kPlanarConfigs, code);
}

namespace {

// "LZW (5)", or "code 7" for a code without a name.
std::string Named(const char* name, int code) {
  if (name == nullptr) return "code " + std::to_string(code);
  return std::string(name) + " (" + std::to_string(code) + ")";
}

// 25/1 gives "25", while 30000/1001 gives "30000/1001 (29.970)": the exact fraction first, then
// its value to three places.
std::string RateText(const FrameRate& r) {
  if (r.denominator == 1) return std::to_string(r.numerator);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d (%.3f)", r.numerator, r.denominator,
                static_cast<double>(r.numerator) / r.denominator);
  return text;
}

}  // namespace

void PrintInfoText(const hostsim::ImageInfo& info, int stillImage, const ClipFacts& clip,
                   const std::optional<Description>& d) {
  const bool done = info.result == kResultDone;
  std::printf("file           %s\n", Printable(clip.file).c_str());
  std::printf("result         %d (%s)\n", info.result, ResultMeaning(info.result));
  // Any result but done ends the report here, since the lines below describe an image that was
  // accepted.
  if (!done) return;
  std::printf("size           %d x %d\n", info.bounds.right - info.bounds.left,
              info.bounds.bottom - info.bounds.top);
  if (d) {
    const int compression = static_cast<std::uint16_t>(d->compression);
    std::printf("compression    %s", Named(CompressionName(compression), compression).c_str());
    // The compression line is still open here, so that a predictor other than 1 can follow on it;
    // the newline that ends it opens the photometric format.
    if (d->predictor != 1) {
      std::printf(", predictor %s", Named(PredictorName(d->predictor), d->predictor).c_str());
    }
    std::printf("\nphotometric    %s\n",
                Named(PhotometricName(d->photometric), d->photometric).c_str());
    std::printf("samples        %d per pixel, %d bits each; drawn at depth %d\n",
                d->samplesPerPixel, d->bitsPerSample, info.depth);
    std::printf("strips         %d of %d rows%s\n", d->stripCount, d->rowsPerStrip,
                clip.strips || d->stripCount == 0 ? "" : " (--strips lists them)");
  }
  // A still is told by its duration, not by the frame count, so a sequence of one frame takes the
  // next branch and names its file.
  const bool still = info.duration == kStillDuration;
  if (still) {
    std::printf("frames         1 (a still image)\n");
  } else if (clip.frames == 1) {
    std::printf("frames         1: %s\n", Printable(clip.firstFile).c_str());
  } else {
    std::printf("frames         %d: %s to %s\n", clip.frames, Printable(clip.firstFile).c_str(),
                Printable(clip.lastFile).c_str());
  }
  if (clip.firstNumber) {
    // The frames as --frames counts them by default, and by the files.
    std::printf("numbers        0-%d; on the files (--numbers file) %lld-%lld\n", clip.frames - 1,
                *clip.firstNumber, *clip.firstNumber + clip.frames - 1);
  }
  if (!clip.hostReading.empty()) {
    std::printf("conversion     read by the host through libtiff: %s\n",
                Printable(clip.hostReading).c_str());
  }
  if (clip.orientation) {
    std::printf("orientation    %d (%s)\n", *clip.orientation,
                OrientationMeaning(*clip.orientation).c_str());
  } else {
    std::printf("orientation    none (%s)\n", OrientationMeaning(kOrientationAsStored).c_str());
  }
  std::printf("fps            %s (assumed: the files give none; --fps R to change)\n",
              RateText(clip.rate).c_str());
  if (still) {
    std::printf("duration       a still (%d host ticks)\n", info.duration);
  } else {
    // The cast comes first so that the whole sum is done in floating point: 30 frames at
    // 30000/1001 give 30 * 1001 / 30000 = 1.001 s.
    const double seconds =
        static_cast<double>(clip.frames) * clip.rate.denominator / clip.rate.numerator;
    std::printf("duration       %.3f s (%d host ticks, 600 a frame)\n", seconds, info.duration);
  }
  std::printf("plug-in        depth %d, readFromFile %d, stillImage %d\n", info.depth,
              info.readFromFile, stillImage);
  if (!d || !clip.strips) return;
  std::printf("description\n");
  ForEachField(*d, [](const tiff_info::Field& field, long value) {
    std::printf("  %-16s %ld\n", field.name, value);
  });
  for (std::size_t i = 0; i < d->strips.size(); ++i) {
    std::printf("  strip %-10zu byteCount %-10d offset %d\n", i, d->strips[i].byteCount,
                d->strips[i].offset);
  }
  if (d->photometric == 3) {
    for (int c = 0; c < 3; ++c) {
      std::printf("  %s", kMapNames[c]);
      for (int i = 0; i < 256; ++i) {
        // Breaks before entries 0, 16, 32 and so on, giving 16 rows of 16; the break at 0 also
        // ends the line with the map's name.
        if (i % 16 == 0) std::printf("\n   ");
        std::printf(" %3d", d->maps[c][i]);
      }
      std::printf("\n");
    }
  }
}

}  // namespace kvtiff::tools
