/*
 * Words the command's results and writes them to standard error. Printing ends in Say: Note and
 * Detail first test the quiet and verbose flags, while UsageError and PluginFailure go to it
 * directly. FailureText looks for the most exact reason it can get, from the host's own reading,
 * then from ExplainFile, and last from the bare result code. The flags and the line eraser are
 * process-wide state with no lock.
 */
#include "command/messages.h"

#include <cstdio>

#include "command/host_conversion.h"
#include "diagnostics/refusal_reason.h"
#include "host/types.h"
#include "tiff/tiff_tags.h"

namespace kvtiff::tools {
namespace {

// Note alone reads this, so a line passed straight to Say is printed under -q as well.
bool quiet = false;
bool verbose = false;
// Null while no progress bar is registered, so Say tests it before the call.
void (*lineEraser)() = nullptr;

}  // namespace

const char* ResultMeaning(int code) {
  switch (code) {
    case kResultDone:
      return "done";
    case kResultFailed:
      return "refused or failed";
    case kResultNotTiff:
      return "not a TIFF file the plug-in takes";
    case kResultNoMemory:
      return "memory ran out";
    default:
      return "an unknown result";
  }
}

std::string Printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as an unsigned byte: where char is signed, the bytes of a UTF-8 letter would be
    // negative and get escaped. Bytes from 0x80 up pass as they stand, so accented names stay
    // readable.
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      // Four characters and the terminator fit: the escape byte 0x1B becomes \x1B.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

void Say(const std::string& line) {
  if (lineEraser != nullptr) lineEraser();
  std::fprintf(stderr, "kvtiff: %s\n", Printable(line).c_str());
  std::fflush(stderr);
}

void SetQuiet(bool q) {
  quiet = q;
}

void SetVerbose(bool v) {
  verbose = v;
}

bool Verbose() {
  return verbose;
}

void Note(const std::string& line) {
  if (!quiet) Say(line);
}

void Detail(const std::string& line) {
  // Doesn't look at quiet: with both flags set, these lines still print while Note's don't.
  if (verbose) Say(line);
}

void SetLineEraser(void (*erase)()) {
  lineEraser = erase;
}

int UsageError(const std::string& why) {
  Say(why);
  return kExitUsage;
}

std::string ConversionHint(const Refusal& r) {
  const bool value = r.kind == RefusalKind::kValue;
  // Decided by kind alone, before tag or value counts. The -s makes tiffcp write strips, as it
  // otherwise keeps the tiles.
  if (r.kind == RefusalKind::kTiles) return "tiffcp -s -c lzw IN OUT";
  // Compressions libtiff reads: fax, JPEG, Deflate, LZMA and Zstandard.
  const bool tiffcpReads = r.value == 3 || r.value == 4 || r.value == 7 || r.value == 8 ||
                           r.value == 32946 || r.value == 34925 || r.value == 50000;
  if (value && r.tag == kTagCompression && tiffcpReads) return "tiffcp -c lzw IN OUT";
  if (value && r.tag == kTagPlanarConfig && r.value == 2) return "convert IN -interlace none OUT";
  // libtiff's own YCbCr conversion, which follows the file's subsampling and
  // reference range (ImageMagick's convert keeps YCbCr, and with -colorspace
  // sRGB draws subsampled files wrong).
  if (value && r.tag == kTagPhotometric && r.value == 6) return "tiff2rgba -n IN OUT";
  // Also taken for samples of unequal depth. A value of 16 gets this hint; 8 or less falls through
  // to none.
  if ((value || r.kind == RefusalKind::kUnequalValues) && r.tag == kTagBitsPerSample &&
      r.value > 8) {
    return "convert IN -depth 8 OUT";
  }
  return "";
}

std::string WithHint(const Explanation& explanation) {
  const std::string hint = explanation.refusal ? ConversionHint(*explanation.refusal) : "";
  return explanation.text + (hint.empty() ? "" : " (to convert: " + hint + ")");
}

std::string FailureText(const std::string& file, int code) {
  // A file the host reads itself, but can't convert.
  if (const std::optional<HostReading> reading = HostReadingOf(file);
      reading && !reading->converted) {
    return file + ": " + reading->reason +
           (reading->hint.empty() ? "" : " (to convert: " + reading->hint + ")");
  }
  const Explanation explanation = ExplainFile(file);
  if (explanation.text.empty()) return file + ": " + ResultMeaning(code);
  return file + ": " + WithHint(explanation);
}

int PluginFailure(const std::string& file, int code) {
  Say(FailureText(file, code));
  return code;
}

}  // namespace kvtiff::tools
