// kvtiff: imports TIFF files through the plug-in on the emulated host and
// draws their frames. The command line is parsed here; the sub-commands
// live in a file each (info_command.cpp, ...).

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command/commands.h"
#include "command/host_conversion.h"
#include "command/messages.h"
#include "command/operands.h"
#include "command/video_output.h"
#include "host/types.h"
#include "kvtiff_version.h"
#include "outputs/frame_sink.h"
#include "system/system_io.h"

namespace kvtiff::tools {
namespace {

// Written out with fputs, not as a printf format, so the %03d in the examples reaches the terminal
// as it stands.
constexpr const char kUsage[] =
    "usage:\n"
    "  kvtiff info [--sequence] [--json] [--strips] [--fps R] FILE\n"
    "  kvtiff render [--sequence] [--frame N | --time T] [--size WxH] [--orientation O]\n"
    "                [--png-compression C] [-y] -o OUT.png|OUT.ppm FILE\n"
    "  kvtiff export [--sequence] [--frames A-B] [--size WxH] [-j N] [--orientation O]\n"
    "                [--follow [SECONDS]] [--png-compression C] [-y] -o PATTERN FILE\n"
    "  kvtiff export [--sequence] [--frames A-B] [--size WxH] [-j N] [--orientation O]\n"
    "                [--follow [SECONDS]] [--chroma 420|444] [--even pad|crop] [--fps R]\n"
    "                [--codec NAME] [--ffmpeg PATH] [--ffmpeg-args ARGS] [-y]\n"
    "                -o CLIP.mp4|.mkv|.mov|.webm FILE\n"
    "  kvtiff export [--sequence] [--frames A-B] [--size WxH] [-j N] [--orientation O]\n"
    "                [--follow [SECONDS]] [--chroma 420|444] [--even pad|crop] [--fps R]\n"
    "                -o - FILE\n"
    "  kvtiff resource TYPE|XREF|XRFF|DRVS\n"
    "  kvtiff sample [-y] DIR\n"
    "  kvtiff COMMAND --help     the command's own options\n"
    "\n"
    "info      what the plug-in answers about FILE: size, coding, frames and duration\n"
    "render    draws one frame (default frame 0) at the clip's size or WxH\n"
    "export    draws every frame (or --frames A-B), to numbered picture files, a video\n"
    "          file (through ffmpeg) or a stream\n"
    "resource  the plug-in's registration resource, in hex\n"
    "sample    writes a numbered sample sequence, DIR/CLIP000.TIF to DIR/CLIP011.TIF\n"
    "\n"
    "FILE is a TIFF file, or a pattern for a numbered sequence such as CLIP%03d.TIF, which\n"
    "starts at the lowest number there is (or --start-number N) and runs on while the\n"
    "plug-in counts files.\n"
    "\n"
    "export -o clip.mp4 runs ffmpeg (no shell between) on the stream, tagged BT.709 at\n"
    "limited range; -o - writes the YUV4MPEG2 stream itself, for any video encoder:\n"
    "  kvtiff export -o - 'CLIP%03d.TIF' | ffmpeg -i - -c:v libx264 -colorspace bt709 \\\n"
    "      -color_primaries bt709 -color_trc bt709 -color_range tv clip.mkv\n"
    "\n"
    "Every option takes its value as --name VALUE or --name=VALUE.\n"
    "  -q, --quiet   errors only;  -v, --verbose: what is imported and drawn, a line a frame\n"
    "  --plugin P    the plug-in module (default: $KVTIFF_PLUGIN, else kv-tiff.so beside\n"
    "                kvtiff, else the installed one)\n"
    "  --version     prints the version\n"
    "\n"
    "Exit status: the plug-in's result (0 done, 1 refused or failed, 3 not a TIFF file the\n"
    "plug-in takes, also a missing file, 4 the plug-in ran out of memory), or 2 for a usage\n"
    "error, an output that can't be written, or memory the command itself can't have; 130\n"
    "when Ctrl-C ended export --follow.\n";

// A usage error: one line.
int Usage(const std::string& why) {
  return UsageError(why);
}

// The whole string must be the number: "12x" fails because ptr stops before the end, and so do "",
// " 12" and "+12", which from_chars does not take. *value may already hold the 12 of "12x" when
// false is returned, so callers must not use it after a failure.
template <typename T>
bool ParseNumber(const std::string& s, T* value) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, *value);
  return ec == std::errc() && ptr == end && !s.empty();
}

// Seconds as a decimal number (10, 2.5), 0 up to a day, in milliseconds.
std::optional<std::int64_t> ParseSeconds(const std::string& s) {
  // Without a dot, find gives npos and substr(0, npos) is the whole string, so one call below
  // reads the whole seconds of both "10" and "10.5".
  const std::size_t dot = s.find('.');
  std::int64_t whole = 0;
  // The whole part is required, so ".5" is refused. The range check also keeps the multiplication
  // by 1000 far from overflow.
  if (!ParseNumber(s.substr(0, dot), &whole) || whole < 0 || whole > 86400) return std::nullopt;
  std::int64_t ms = whole * 1000;
  if (dot != std::string::npos) {
    const std::string fraction = s.substr(dot + 1);
    // Digits are checked by hand because the loop below subtracts '0' from each character it uses.
    // A dot with nothing after it, as in "2.", is refused too.
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    // Three places make the milliseconds, with weights 100, 10 and 1, and missing digits count as
    // 0: "2.5" gives 2000 + 500 = 2500. Digits after the third are checked above but dropped, not
    // rounded.
    for (std::size_t k = 0; k < 3; ++k) {
      ms += (k < fraction.size() ? fraction[k] - '0' : 0) * (k == 0 ? 100 : k == 1 ? 10 : 1);
    }
  }
  return ms;
}

// Splits at the first x of either case, so "640x480" gives 640 and 480. A second x stays in the
// height's text, where ParseNumber refuses it. The width may have been stored when the height
// fails, so *size counts only on true.
bool ParseSize(const std::string& s, Size* size) {
  const std::size_t x = s.find_first_of("xX");
  return x != std::string::npos && ParseNumber(s.substr(0, x), &size->width) &&
         ParseNumber(s.substr(x + 1), &size->height);
}

// The commands. What options each takes is said by the options' rows
// (kOptions), by the commands' bits.
enum CommandBit : unsigned {
  // One bit for each command, so that an option's row can name several with |. A new command needs
  // a bit of its own, or it would share another's options.
  kInfo = 1u << 0,
  kRender = 1u << 1,
  kExport = 1u << 2,
  kResource = 1u << 3,
  kSample = 1u << 4,
  // All bits set, so an option with this mask also belongs to any command added later.
  kEveryCommand = ~0u,
};

// One row per sub-command. Main finds the row by name, uses the flags to check the operands and
// the output before anything runs, and then calls run, whose result becomes the exit status.
struct CommandEntry {
  const char* name;
  int (*run)(const Options&);
  const char* usage;  // its lines of the usage, and what it does
  unsigned bit;
  bool needsOutput = false;  // -o must be given
  bool clipFile = false;     // FILE is a clip: a pattern names its first file
  bool stream = false;       // -o - makes a stream, which alone takes --chroma and --fps
};

// The flags left out of a row keep their default of false. The order here is also the order in
// which CommandsTaking lists names in its messages.
constexpr CommandEntry kCommands[] = {
    {.name = "info",
     .run = RunInfo,
     .usage = "kvtiff info [OPTIONS] FILE\n"
              "What the plug-in answers about FILE: its size, coding and samples by name, the\n"
              "strips as a count, the frames, the frame rate assumed and the duration in\n"
              "seconds and host ticks (600 a frame).\n",
     .bit = kInfo,
     .clipFile = true},
    {.name = "render",
     .run = RunRender,
     .usage = "kvtiff render [OPTIONS] -o OUT.png|OUT.ppm FILE\n"
              "Draws one frame of the clip (default frame 0) to a picture file.\n",
     .bit = kRender,
     .needsOutput = true,
     .clipFile = true},
    {.name = "export",
     .run = RunExport,
     .usage =
         "kvtiff export [OPTIONS] -o PATTERN FILE     (PATTERN like frame%04d.png)\n"
         "kvtiff export [OPTIONS] -o CLIP.mp4 FILE    (.mkv, .mov, .webm: through ffmpeg)\n"
         "kvtiff export [OPTIONS] -o - FILE           (a YUV4MPEG2 stream)\n"
         "Draws every frame of the clip, or those --frames picks, to numbered picture\n"
         "files, to a video file or as a stream on standard output. A clip split into\n"
         "--frames ranges joins again: the files of each range keep the frames' numbers,\n"
         "and streams join after the first one's header line. Stopped by SIGTERM, SIGINT\n"
         "or SIGHUP, it leaves no part of a file and no temporary behind. Into H.264\n"
         "with the source's colours, for any encoder:\n"
         "  kvtiff export -o - 'CLIP%03d.TIF' | ffmpeg -i - -c:v libx264 -colorspace bt709 \\\n"
         "      -color_primaries bt709 -color_trc bt709 -color_range tv clip.mkv\n",
     .bit = kExport,
     .needsOutput = true,
     .clipFile = true,
     .stream = true},
    {.name = "resource",
     .run = RunResource,
     .usage = "kvtiff resource TYPE|XREF|XRFF|DRVS\n"
              "Prints the plug-in's registration resource, in hex.\n",
     .bit = kResource},
    {.name = "sample",
     .run = RunSample,
     .usage = "kvtiff sample [OPTIONS] DIR\n"
              "Writes a numbered sample sequence, DIR/CLIP000.TIF to DIR/CLIP011.TIF, and\n"
              "lists the files. DIR is made when it is missing; its parent must be there.\n",
     .bit = kSample},
};

// An option's parse action: takes its value (empty for an option without
// one) into *options; the exit status of a usage error (reported), or -1.
using TakeValue = int (*)(const std::string& value, Options* options);

// A value of a few words ("auto", "always", ...) and what each sets.
template <typename T>
struct Word {
  const char* word;
  T value;
};

// The value among words, into *out; false when it is none of them.
template <typename T, std::size_t N>
bool TakeWord(const std::string& value, const Word<T> (&words)[N], T* out) {
  // The match is exact and case counts, so "Auto" is not "auto". When no word fits, *out is left
  // alone and the caller reports the error.
  for (const Word<T>& w : words) {
    if (value == w.word) {
      *out = w.value;
      return true;
    }
  }
  return false;
}

// A number, 0 or more, no more than max.
bool TakeCount(const std::string& value, long long max, long long* out) {
  // ParseNumber accepts a minus sign, so the lower bound has to be checked here. *out may hold a
  // refused number, which is why callers pass a local variable and copy it into the options only
  // on success.
  return ParseNumber(value, out) && *out >= 0 && *out <= max;
}

// --frame N or --time T: kept as given until --fps is known (TakeTime).
int TakeFrameOrTime(const std::string& value, bool frame, Options* options) {
  // A non-empty timeText means that one of the two options came before, so this refuses --frame
  // with --time in either order, and also the same option given twice.
  if (!options->timeText.empty()) return Usage("give one of --frame and --time");
  options->frameGiven = frame;
  options->timeText = value;
  // An empty value has to be refused here, because TakeTime reads an empty timeText as neither
  // option given.
  if (value.empty()) return Usage(std::string(frame ? "--frame" : "--time") + " needs a value");
  return -1;
}

constexpr Word<ProgressMode> kProgressWords[] = {{"auto", ProgressMode::kAuto},
                                                 {"always", ProgressMode::kAlways},
                                                 {"never", ProgressMode::kNever}};
constexpr Word<PngCompression> kPngWords[] = {{"fast", PngCompression::kFast},
                                              {"default", PngCompression::kDefault},
                                              {"small", PngCompression::kSmall}};
constexpr Word<Chroma> kChromaWords[] = {{"420", Chroma::k420}, {"444", Chroma::k444}};
constexpr Word<EvenMode> kEvenWords[] = {{"pad", EvenMode::kPad}, {"crop", EvenMode::kCrop}};
// For this table and the next, the bool is what the option's field receives: "file" sets
// fileNumbers and "stored" sets storedOrientation, while the first word of each table sets false.
constexpr Word<bool> kNumbersWords[] = {{"clip", false}, {"file", true}};
constexpr Word<bool> kOrientationWords[] = {{"auto", false}, {"stored", true}};

// An option: its long name, its short one (or nullptr), the name of its
// value (nullptr for one that takes none), the commands that take it, its
// help, and its parse action.
struct OptionSpec {
  // The long name is the option's identity: Main compares it after parsing to note which options
  // were given, and kOwnHelp refers to it. Renaming an option means changing those places as well.
  const char* name;
  const char* shortName;
  const char* value;
  // A mask of CommandBit values. Main refuses the option for a command whose bit is missing, and
  // the help of that command leaves it out.
  unsigned commands;
  // May hold newlines; PrintCommandHelp indents what follows one to the help column, so the text
  // needs no padding of its own.
  const char* help;
  TakeValue take;
  // Has effect only with a value name set, because Main asks takesValue() first.
  bool valueOptional = false;  // the value may be left out (--follow)
  bool takesValue() const { return value != nullptr; }
};

// The single table behind parsing, help and the "it belongs to" message. Rows print in this order
// in a command's help. The parse actions are lambdas without captures, which convert to the plain
// function pointer TakeValue. An action sees one value at a time, so checks that need two options
// belong after the loop in Main, or in TakeTime.
constexpr OptionSpec kOptions[] = {
    {"--plugin", nullptr, "P", kEveryCommand, "the plug-in module",
     [](const std::string& v, Options* o) {
       o->modulePath = v;
       return -1;
     }},
    {"--quiet", "-q", nullptr, kEveryCommand, "errors only",
     [](const std::string&, Options* o) {
       o->verbosity = Verbosity::kQuiet;
       return -1;
     }},
    {"--verbose", "-v", nullptr, kEveryCommand, "what is imported and drawn, a line a frame",
     [](const std::string&, Options* o) {
       o->verbosity = Verbosity::kVerbose;
       return -1;
     }},
    {"--sequence", nullptr, nullptr, kInfo | kRender | kExport,
     "import FILE as a numbered sequence: FILE and the\n"
     "numbered files after it (implied by a pattern FILE)",
     [](const std::string&, Options* o) {
       o->sequence = true;
       return -1;
     }},
    {"--start-number", nullptr, "N", kInfo | kRender | kExport,
     "the number a pattern FILE (CLIP%03d.TIF) starts at\n"
     "(default: the lowest there is)",
     [](const std::string& v, Options* o) {
       // Parsed into a local, so options never holds a number that TakeCount refused.
       long long n = 0;
       if (!TakeCount(v, LLONG_MAX, &n)) {
         return Usage("--start-number takes a number, 0 or more, not " + v);
       }
       o->startNumber = n;
       return -1;
     }},
    {"--json", nullptr, nullptr, kInfo,
     "the answer as a JSON object (a name's bytes that are\n"
     "no UTF-8 as \\uDC80-\\uDCFF)",
     [](const std::string&, Options* o) {
       o->json = true;
       return -1;
     }},
    {"--strips", nullptr, nullptr, kInfo, "the strip table too",
     [](const std::string&, Options* o) {
       o->strips = true;
       return -1;
     }},
    {"--frame", nullptr, "N", kRender, "the frame to draw, from 0",
     [](const std::string& v, Options* o) { return TakeFrameOrTime(v, true, o); }},
    {"--time", nullptr, "T", kRender,
     "the frame at time T: host ticks (600 a frame), or\n"
     "seconds with an s (2.5s: the frame shown 2.5 seconds\n"
     "in, at --fps)",
     [](const std::string& v, Options* o) { return TakeFrameOrTime(v, false, o); }},
    {"--fps", nullptr, "R", kInfo | kRender | kExport,
     "the frame rate: N, N/D or a decimal (29.97), default\n"
     "25: a stream's rate, and the one info and --time assume",
     [](const std::string& v, Options* o) {
       // Stored at once, but --time is not worked out from it until TakeTime runs, so --fps may
       // stand before or after --time.
       if (!ParseFrameRate(v, &o->frameRate)) {
         return Usage("--fps takes N, N/D or a decimal (29.97), positive, not " + v);
       }
       return -1;
     }},
    {"--size", nullptr, "WxH", kRender | kExport, "the picture's size (scaled)",
     [](const std::string& v, Options* o) {
       // A local Size, since ParseSize may fill in the width and then fail on the height.
       Size size;
       if (!ParseSize(v, &size)) return Usage("--size takes WxH, not " + v);
       o->size = size;
       return -1;
     }},
    {"--output", "-o", "OUT", kRender | kExport,
     "the picture file, the pattern of numbered files\n"
     "(frame%04d.png), or - for a stream",
     [](const std::string& v, Options* o) {
       o->output = v;
       return -1;
     }},
    {"--overwrite", "-y", nullptr, kRender | kExport | kSample,
     "replace existing output files (otherwise refused,\n"
     "before any frame is drawn); never another frame's\n"
     "own file",
     [](const std::string&, Options* o) {
       o->overwrite = true;
       return -1;
     }},
    {"--frames", nullptr, "A-B", kExport,
     "the frames A to B (A-: to the end, -B: from the\n"
     "start; frames count from 0, up to 3579139, the\n"
     "last the host's time names)",
     [](const std::string& v, Options* o) {
       std::string why;
       const std::optional<FrameRange> range = ParseFrameRange(v, &why);
       if (!range) return Usage(why);
       o->frames = *range;
       return -1;
     }},
    {"--numbers", nullptr, "WHOSE", kExport,
     "what --frames and the output files count: clip\n"
     "(its frames from 0, the default) or file (the\n"
     "numbers on the files, as oiiotool counts)",
     [](const std::string& v, Options* o) {
       if (!TakeWord(v, kNumbersWords, &o->fileNumbers)) {
         return Usage("--numbers takes clip or file, not " + v);
       }
       return -1;
     }},
    {"--part", nullptr, "I/N", kExport,
     "the I-th of N near-equal parts of the frames (those\n"
     "of --frames, else the clip's), numbered so that the\n"
     "parts' files and streams join into the whole's",
     [](const std::string& v, Options* o) {
       std::string why;
       // Assigned before the check, which is harmless to later steps because a usage error ends
       // the command at once.
       o->part = ParseFramePart(v, &why);
       if (!o->part) return Usage(why);
       return -1;
     }},
    {"--output-start", nullptr, "N", kExport,
     "the number of the first file written (default: its\n"
     "frame's number, so that ranges never collide)",
     [](const std::string& v, Options* o) {
       long long n = 0;
       // The limit is that of a signed 32-bit number, 2147483647, although the value is carried as
       // long long.
       if (!TakeCount(v, INT32_MAX, &n)) {
         return Usage("--output-start takes a number, 0 or more, not " + v);
       }
       o->outputStart = n;
       return -1;
     }},
    {"--jobs", "-j", "N", kExport,
     "draw frames in N processes at once (default: one a\n"
     "core)",
     [](const std::string& v, Options* o) {
       // ParseNumber goes first: the range tests after it read o->jobs, which means something only
       // once the whole text has parsed.
       if (!ParseNumber(v, &o->jobs) || o->jobs < 1 || o->jobs > kMaxJobs) {
         return Usage("-j takes a number of processes, 1 to " + std::to_string(kMaxJobs) +
                      ", not " + v);
       }
       return -1;
     }},
    {"--progress", nullptr, "WHEN", kExport,
     "the progress bar: auto (when standard error is a\n"
     "terminal), always or never",
     [](const std::string& v, Options* o) {
       if (!TakeWord(v, kProgressWords, &o->progress)) {
         return Usage("--progress takes auto, always or never, not " + v);
       }
       return -1;
     }},
    {"--chroma", nullptr, "C", kExport, "a stream's chroma: 420 or 444",
     [](const std::string& v, Options* o) {
       if (!TakeWord(v, kChromaWords, &o->chroma)) {
         return Usage("--chroma takes 420 or 444, not " + v);
       }
       return -1;
     }},
    {"--even", nullptr, "HOW", kExport,
     "a stream or video file: an odd width or height made\n"
     "even for 4:2:0: pad (the last row or column\n"
     "repeated) or crop (dropped)",
     [](const std::string& v, Options* o) {
       if (!TakeWord(v, kEvenWords, &o->even)) return Usage("--even takes pad or crop, not " + v);
       return -1;
     }},
    {"--ffmpeg", nullptr, "PATH", kExport,
     "a video file (-o clip.mp4): the ffmpeg to run\n"
     "(default: ffmpeg on PATH)",
     [](const std::string& v, Options* o) {
       if (v.empty()) return Usage("--ffmpeg needs a value");
       o->ffmpeg = v;
       return -1;
     }},
    {"--codec", nullptr, "NAME", kExport,
     "a video file: ffmpeg's encoder (default: libx264\n"
     "for .mp4, .mkv and .mov, libvpx-vp9 for .webm)",
     [](const std::string& v, Options* o) {
       if (v.empty()) return Usage("--codec needs a value");
       o->codec = v;
       return -1;
     }},
    {"--ffmpeg-args", nullptr, "ARGS", kExport,
     "a video file: more ffmpeg output options, split\n"
     "at spaces with no shell expansion ('...' or \"...\"\n"
     "keep a space, \\ the next character)",
     [](const std::string& v, Options* o) {
       std::string why;
       std::optional<std::vector<std::string>> words = SplitWords(v, &why);
       if (!words) return Usage("--ffmpeg-args: " + why);
       // Appends instead of replacing, so --ffmpeg-args given twice passes the words of both, in
       // the order given.
       o->ffmpegArgs.insert(o->ffmpegArgs.end(), words->begin(), words->end());
       return -1;
     }},
    {"--png-compression", nullptr, "C", kRender | kExport,
     "PNG files: fast (stored, as large as the picture),\n"
     "default, or small (slower, a tenth smaller)",
     [](const std::string& v, Options* o) {
       if (!TakeWord(v, kPngWords, &o->pngCompression)) {
         return Usage("--png-compression takes fast, default or small, not " + v);
       }
       return -1;
     }},
    {"--orientation", nullptr, "O", kRender | kExport,
     "auto (the default): each frame turned upright by its\n"
     "file's Orientation tag; stored: rows as they lie",
     [](const std::string& v, Options* o) {
       if (!TakeWord(v, kOrientationWords, &o->storedOrientation)) {
         return Usage("--orientation takes auto or stored, not " + v);
       }
       return -1;
     }},
    {"--keep-going", nullptr, nullptr, kExport,
     "draw without first looking at every frame's file:\n"
     "the frames before the first that can't be drawn are\n"
     "written (by default such a file refuses the export)",
     [](const std::string&, Options* o) {
       o->keepGoing = true;
       return -1;
     }},
    {"--convert", nullptr, "WHEN", kInfo | kRender | kExport,
     "auto (the default): a file the plug-in's reader does\n"
     "not take but libtiff reads (Deflate, JPEG, tiles,\n"
     "16-bit, YCbCr, CMYK, ...) is read by the host and\n"
     "handed over as plain strips; never: the plug-in's own\n"
     "refusal",
     [](const std::string& v, Options* o) {
       if (v != "auto" && v != "never") return Usage("--convert takes auto or never, not " + v);
       // Asking for auto outright is an error in a build without libtiff. The check runs only when
       // the option is given, so leaving --convert out does not trigger it.
       if (v == "auto" && !HostConversionAvailable()) {
         return Usage("--convert auto: this build of kvtiff has no libtiff; it has never only");
       }
       o->convertNever = v == "never";
       return -1;
     }},
    {"--follow", nullptr, "[SECONDS]", kExport,
     "a sequence still being written: after the frames\n"
     "there are, wait for each next numbered file and draw\n"
     "it once whole, until none has come for SECONDS\n"
     "(default 10) or Ctrl-C (after the frame in hand)",
     [](const std::string& v, Options* o) {
       // The default stands when no value came, as with a bare --follow or "--follow=". A value
       // replaces it, and an unreadable one leaves the optional empty, which the check below
       // reports.
       o->followMilliseconds = kDefaultFollowMilliseconds;
       if (!v.empty()) {
         o->followMilliseconds = ParseSeconds(v);
         if (!o->followMilliseconds) {
           return Usage("--follow takes a number of seconds, 0 to 86400, not " + v);
         }
       }
       return -1;
     },
     true},
};

// An option's help where a command takes less than its general help
// says: each command's help tells only what that command takes.
struct OwnHelp {
  // Both this and option must equal the names in kCommands and kOptions exactly, with the option
  // in its long form; a row that matches nothing is simply never shown.
  const char* command;
  const char* option;
  const char* help;
};

constexpr OwnHelp kOwnHelp[] = {
    {"info", "--fps",
     "the frame rate the duration in seconds assumes: N,\n"
     "N/D or a decimal (29.97), default 25"},
    {"render", "--fps",
     "the frame rate --time in seconds assumes: N, N/D or\n"
     "a decimal (29.97), default 25"},
    {"export", "--fps",
     "the stream's frame rate, with -o - or a video file:\n"
     "N, N/D or a decimal (29.97), default 25"},
    {"render", "--output", "the picture file: OUT.png or OUT.ppm"},
    {"export", "--output",
     "the pattern of numbered picture files, one %d\n"
     "(frame%04d.png or .ppm), a video file (.mp4,\n"
     ".mkv, .mov, .webm), or - for a stream"},
    {"render", "--overwrite",
     "replace an existing output file (otherwise refused,\n"
     "before the frame is drawn)"},
    {"sample", "--overwrite",
     "replace CLIP000.TIF to CLIP011.TIF in DIR (otherwise\n"
     "refused, before any file is written)"},
};

// A row of kOwnHelp for this pair wins over the option's general help. The first match is taken,
// so a second row for the same pair would have no effect.
const char* HelpFor(const CommandEntry& command, const OptionSpec& option) {
  for (const OwnHelp& h : kOwnHelp) {
    if (std::strcmp(h.command, command.name) == 0 && std::strcmp(h.option, option.name) == 0) {
      return h.help;
    }
  }
  return option.help;
}

// Takes the full long name or the short one, with no abbreviations: "--out" finds nothing. Any
// attached value must have been cut off first, as Main does. The pointer returned leads into the
// static table and stays valid.
const OptionSpec* FindOption(const std::string& a) {
  for (const OptionSpec& o : kOptions) {
    if (a == o.name || (o.shortName != nullptr && a == o.shortName)) return &o;
  }
  return nullptr;
}

// The commands that take an option, as "render and export"; empty when
// none does.
std::string CommandsTaking(const OptionSpec& option) {
  std::vector<std::string> names;
  for (const CommandEntry& c : kCommands) {
    if ((option.commands & c.bit) != 0) names.emplace_back(c.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // " and " goes before the last name and ", " before the others: three names give "info, render
    // and export", two give "render and export", one stands alone.
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

void PrintCommandHelp(const CommandEntry& command) {
  std::string text = command.usage;
  text += "\nOptions (--name VALUE or --name=VALUE):\n";
  // The column where help text starts. It is also the indent of continued lines, so both uses
  // below must share it.
  constexpr std::size_t kHelpColumn = 26;
  for (const OptionSpec& o : kOptions) {
    if ((o.commands & command.bit) == 0) continue;
    // Six characters either way: "  -j, " with a short name or six spaces without one, so the long
    // names line up.
    std::string line = o.shortName != nullptr ? std::string("  ") + o.shortName + ", " : "      ";
    line += o.name;
    if (o.takesValue()) line += std::string(" ") + o.value;
    // "  -j, --jobs N" is 14 characters and gets 12 spaces. A line that already reaches the column
    // gets one space, so that the help never runs into the value's name.
    line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
    // Copied character by character, so that the indent can be put in after each newline within
    // the help.
    for (const char* h = HelpFor(command, o); *h != '\0'; ++h) {
      line += *h;
      if (*h == '\n') line.append(kHelpColumn, ' ');
    }
    text += line + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

// --frame N or --time T, once --fps is known.
int TakeTime(Options* options) {
  // Neither --frame nor --time was given, so options->time keeps the value it had and parsing goes
  // on; -1 means no error, as with the parse actions.
  if (options->timeText.empty()) return -1;
  const std::string& value = options->timeText;
  if (!options->frameGiven) {
    std::string why;
    // This is why the text was kept: a time in seconds depends on the rate, and frameRate is final
    // only after the last option is read.
    options->time = ParseClipTime(value, options->frameRate, &why);
    if (!options->time) return Usage(why);
    return -1;
  }
  std::int64_t n = 0;
  if (!ParseNumber(value, &n)) return Usage("--frame takes a frame number, not " + value);
  if (n < 0) return Usage("frame " + value + ": frames are numbered from 0");
  // Compared by division before multiplying, so that the product fits the 32-bit time. At 600
  // ticks a frame the limit is 2147483647 / 600 = 3579139: that frame's time is 2147483400, and
  // the next frame's would be too large.
  if (n > std::numeric_limits<std::int32_t>::max() / kTimeUnitsPerFrame) {
    return Usage("frame " + value + " lies beyond the host's time");
  }
  options->time = static_cast<std::int32_t>(n * kTimeUnitsPerFrame);
  return -1;
}

// Runs in stages that depend on each other: process setup, the arguments, --help and --version,
// the options one by one, the checks across options, then the command. A stage that fails returns
// its status at once, so the command does not start on a bad command line.
int Main(int argc, char** argv) {
  // A file that grows past the size limit is a write that fails, with its
  // message, like one on a full disk.
  IgnoreFileSizeLimit();
  // Stopped by a signal, the command leaves no temporary file behind.
  RemoveTemporariesOnTermination();
  std::string argumentError;
  const std::optional<std::vector<std::string>> arguments =
      CommandArguments(argc, argv, &argumentError);
  if (!arguments) return UsageError(argumentError);
  const std::vector<std::string>& args = *arguments;
  // Looked up before the --help scan so that "kvtiff export --help" can show that command's own
  // help. It may stay null until the check after the scan.
  const CommandEntry* command = nullptr;
  if (!args.empty()) {
    for (const CommandEntry& c : kCommands) {
      if (args[0] == c.name) command = &c;
    }
  }
  // Help and version are looked for in all arguments up to "--" before anything is checked, so
  // they work even when the rest of the line is wrong. The scan does not know which arguments are
  // values: "-o --help" prints the help too.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      if (command != nullptr) {
        PrintCommandHelp(*command);
      } else {
        std::fputs(kUsage, stdout);
      }
      return 0;
    }
    if (a == "--version") {
      std::printf("kvtiff %s\n", KVTIFF_VERSION_STRING);
      return 0;
    }
  }
  // args[0] is read in the next check, so the empty list has to be turned away first.
  if (args.empty()) return Usage("no command given (kvtiff --help shows the usage)");
  if (command == nullptr) {
    return Usage("unknown command: " + args[0] + " (kvtiff --help shows the usage)");
  }

  Options options;
  // Set before the options are read, so that --plugin overrides it. An empty KVTIFF_PLUGIN counts
  // as unset.
  if (const char* env = std::getenv("KVTIFF_PLUGIN"); env != nullptr && *env != '\0') {
    options.modulePath = env;
  } else {
    options.modulePath = DefaultModulePath();
  }
  const std::string commandName = "kvtiff " + std::string(command->name);
  std::vector<std::string> operands;
  // Points at a name in kOptions, which outlives the loop. With both options given it holds the
  // later one, and the message names that one.
  const char* streamOption = nullptr;  // --chroma or --even given
  bool rateGiven = false;
  bool pngOption = false;             // --png-compression given
  const char* videoOption = nullptr;  // --ffmpeg, --codec or --ffmpeg-args given
  bool optionsEnded = false;
  // Starts at 1, as args[0] is the command. Options and operands may be mixed in any order until
  // "--".
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    // The test for an empty argument must come before a[0]. A lone "-" is an operand here, but as
    // the value in "-o -" it is consumed with its option and never reaches this test.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // --name=value, and -jN, -oFILE for the short options with a value.
    std::optional<std::string> attached;
    if (a.starts_with("--")) {
      // Splits at the first '=', so a value may contain more of them: "--ffmpeg-args=-vf scale=2"
      // gives "-vf scale=2". An empty value, as in "--output=", still counts as attached.
      if (const std::size_t eq = a.find('='); eq != std::string::npos) {
        attached = a.substr(eq + 1);
        a.resize(eq);
      }
    } else if (a.size() > 2) {
      const OptionSpec* o = FindOption(a.substr(0, 2));
      // Split only when the short option takes a value: "-j8" becomes "-j" and "8". Short flags
      // are not bundled, so "-yq" stays whole and is reported as an unknown option.
      if (o != nullptr && o->takesValue()) {
        attached = a.substr(2);
        a.resize(2);
      }
    }
    const OptionSpec* option = FindOption(a);
    if (option == nullptr) return Usage(commandName + " takes no option " + a);
    if ((option->commands & command->bit) == 0) {
      return Usage(commandName + " takes no option " + a + " (it belongs to " +
                   CommandsTaking(*option) + ")");
    }
    std::string value;
    if (option->takesValue()) {
      if (attached) {
        value = *attached;
      } else if (option->valueOptional) {
        // The next argument is the value when it is one.
        if (i + 1 < args.size() && ParseSeconds(args[i + 1])) value = args[++i];
      } else if (i + 1 < args.size()) {
        // Taken whatever it looks like, even with a leading '-', which is what lets "-o -" name
        // the stream.
        value = args[++i];
      } else {
        return Usage(a + " needs a value");
      }
    } else if (attached) {
      return Usage(a + " takes no value");
    }
    // A status of 0 or more is an error already reported; -1 goes on.
    if (const int status = option->take(value, &options); status >= 0) return status;
    // The long name from the table, not the text typed, so that the comparisons below need not
    // know the short forms.
    const std::string name = option->name;
    if (name == "--chroma" || name == "--even") streamOption = option->name;
    rateGiven |= name == "--fps";
    pngOption |= name == "--png-compression";
    if (name == "--ffmpeg" || name == "--codec" || name == "--ffmpeg-args") {
      videoOption = option->name;
    }
  }
  SetQuiet(options.verbosity == Verbosity::kQuiet);
  // TakeClipOperands decides how many operands a clip command may have. The other commands take
  // exactly one, kept in options.file even when it is a resource type or a directory.
  if (command->clipFile) {
    if (const int status = TakeClipOperands(operands, commandName, &options); status >= 0) {
      return status;
    }
  } else if (operands.size() != 1) {
    return Usage(commandName + " takes one operand, not " + std::to_string(operands.size()));
  } else {
    options.file = operands[0];
  }
  // An output given as an empty string counts as missing as well.
  if (command->needsOutput && options.output.empty()) return Usage(commandName + " needs -o");
  const bool videoFile = VideoContainerOf(options.output) != nullptr;
  // The stream flag limits this check to export: "info --fps 30" passes, while "export --fps 30 -o
  // frame%04d.png" is refused because numbered pictures have no rate.
  if (command->stream && options.output != "-" && !videoFile && (streamOption || rateGiven)) {
    return Usage(commandName + " takes " + (streamOption != nullptr ? streamOption : "--fps") +
                 " only with -o - (a stream) or a video file (-o clip.mp4)");
  }
  // Stricter than the check above: -o - does not satisfy it, since no ffmpeg is run for a stream.
  if (videoOption != nullptr && !videoFile) {
    return Usage(commandName + " takes " + videoOption +
                 " only with a video file (-o clip.mp4, .mkv, .mov or .webm)");
  }
  // A null sink means that the output is no known picture format, which is refused like a known
  // format other than PNG. Without --png-compression nothing is checked here.
  if (const SinkFormat* sink = SinkForOutput(options.output);
      pngOption && (sink == nullptr || std::strcmp(sink->name, "png") != 0)) {
    return Usage(commandName + " takes --png-compression only with PNG output (.png)");
  }
  SetVerbose(options.verbosity == Verbosity::kVerbose);
  // Must come after the loop, when --fps is final, and before the command runs, since the command
  // reads options.time.
  if (const int status = TakeTime(&options); status >= 0) return status;
  // info --json resolves a pattern itself, to answer a failure in JSON.
  if (command->clipFile && !options.json) {
    if (const int status = ResolveClipFile(&options); status >= 0) return status;
  }
  // Memory short for what the command itself obtains (pictures, encoded
  // frames) is an answer like any other, not an abort.
  // The host's reading of the files its plug-in's reader refuses, for every
  // clip the command opens.
  InstallHostConversion(options);
  // Covers the command's run alone; the parsing above lies outside it.
  try {
    return command->run(options);
  } catch (const std::bad_alloc&) {
    // Flushes what was already printed, so that it comes before the message when both outputs go
    // to the same place. The message is a fixed string, so that it needs no new std::string when
    // memory has just run out.
    std::fflush(stdout);
    std::fputs("kvtiff: memory ran out\n", stderr);
    return kExitUsage;
  }
}

}  // namespace
}  // namespace kvtiff::tools

// Stands outside the namespaces because the language wants main at global scope; the value Main
// returns becomes the exit status.
int main(int argc, char** argv) {
  return kvtiff::tools::Main(argc, argv);
}
