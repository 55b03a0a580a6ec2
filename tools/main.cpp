// kvtiff: imports TIFF files through the plug-in on the emulated host and
// draws their frames. The command line is parsed here; the sub-commands
// live in a file each (info_command.cpp, ...).

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/types.h"
#include "kvtiff_version.h"
#include "tools/commands.h"

namespace kvtiff::tools {
namespace {

// Numbers such as the 600 time units a frame and the 10 seconds of --follow are written out here
// by hand, so a change to the constants the parser uses has to be made in this text too.
constexpr const char kUsage[] =
    "usage:\n"
    "  kvtiff info [--sequence] [--json] FILE\n"
    "  kvtiff render [--sequence] [--frame N | --time T] [--size WxH] [--orientation O]\n"
    "                -o OUT.png|OUT.ppm FILE\n"
    "  kvtiff export [--sequence] [--size WxH] [-j N] [--orientation O] [--follow [SECONDS]]\n"
    "                -o PATTERN FILE   (PATTERN like frame%04d.png)\n"
    "  kvtiff export [--sequence] [--size WxH] [-j N] [--orientation O] [--follow [SECONDS]]\n"
    "                [--chroma 420|444] [--fps R] -o - FILE\n"
    "  kvtiff resource TYPE|XREF|XRFF|DRVS\n"
    "  kvtiff sample DIR\n"
    "\n"
    "info      what the plug-in answers about FILE, and the description it keeps\n"
    "render    draws one frame (default frame 0) at the clip's size or WxH\n"
    "export    draws every frame, to the names PATTERN gives frame numbers 0, 1, ...\n"
    "resource  the plug-in's registration resource, in hex\n"
    "sample    writes a numbered sample sequence, DIR/CLIP000.TIF to DIR/CLIP011.TIF\n"
    "\n"
    "export -o - writes a YUV4MPEG2 stream (BT.709, limited range) on standard output, for\n"
    "a video encoder to read from a pipe; alpha is dropped, and 4:2:0 needs an even size.\n"
    "\n"
    "--sequence  import FILE as a numbered sequence: FILE and the numbered files after it\n"
    "--frame N   the frame at time N x 600; --time T: the frame at time T\n"
    "--plugin P  the plug-in module (default: $KVTIFF_PLUGIN, else kv-tiff.so beside kvtiff,\n"
    "            else the installed one)\n"
    "-j N        draw frames in N processes at once (default: one per core)\n"
    "--orientation O  auto (the default): each frame turned upright by its file's Orientation\n"
    "            tag; stored: rows drawn as they lie in the file\n"
    "--follow [SECONDS]  a sequence still being written: after the frames there are, wait for\n"
    "            each next numbered file and draw it once it is whole, until none has come for\n"
    "            SECONDS (default 10) or Ctrl-C, which ends after the frame in hand\n"
    "--chroma C  420 (the default) or 444\n"
    "--fps R     the stream's frame rate: N or N/D (default 25)\n"
    "--version   prints the version\n"
    "\n"
    "Exit status: the plug-in's result (0 done, 1 refused or failed, 3 not a TIFF file the\n"
    "plug-in takes, 4 memory ran out), or 2 for a usage error or an output that can't be "
    "written;\n130 when Ctrl-C ended export --follow.\n";

// Returns the exit status so that a caller can report and leave in one statement. Printable keeps
// a control character in an argument from breaking up the message.
int Usage(const std::string& why) {
  std::fprintf(stderr, "kvtiff: %s\n(kvtiff --help shows the usage)\n", Printable(why).c_str());
  return kExitUsage;
}

// Takes the whole string or fails: from_chars skips no spaces and accepts no plus sign, and "12x"
// stops short of the end. The value may already have been written when this returns false, so
// callers use it only on success.
template <typename T>
bool ParseNumber(const std::string& s, T* value) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, *value);
  return ec == std::errc() && ptr == end && !s.empty();
}

// N or N/D, both positive.
[[nodiscard]] bool ParseFrameRate(const std::string& s, FrameRate* rate) {
  // Either separator will do, so 30000/1001 and 30000:1001 give the same rate. Without one, the
  // denominator keeps FrameRate's default.
  const std::size_t slash = s.find_first_of("/:");
  FrameRate r;
  if (slash == std::string::npos) {
    if (!ParseNumber(s, &r.numerator)) return false;
  } else if (!ParseNumber(s.substr(0, slash), &r.numerator) ||
             !ParseNumber(s.substr(slash + 1), &r.denominator)) {
    return false;
  }
  // Checked before the caller's rate is touched, so a refused value leaves it as it was.
  if (r.numerator < 1 || r.denominator < 1) return false;
  *rate = r;
  return true;
}

// Seconds as a decimal number (10, 2.5), 0 up to a day, in milliseconds.
std::optional<std::int64_t> ParseSeconds(const std::string& s) {
  const std::size_t dot = s.find('.');
  std::int64_t whole = 0;
  // Without a dot, substr up to npos is the whole string. The part before the dot must be a
  // number, so ".5" is refused.
  if (!ParseNumber(s.substr(0, dot), &whole) || whole < 0 || whole > 86400) return std::nullopt;
  std::int64_t ms = whole * 1000;
  if (dot != std::string::npos) {
    const std::string fraction = s.substr(dot + 1);
    // The loop below turns characters into digits by subtraction, so anything but a digit has to
    // be refused first. "10." is refused for its empty fraction.
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    // Only three digits count, as hundreds, tens and ones of milliseconds, and missing ones count
    // as 0: 2.5 gives 2000 + 500, and 2.0567 gives 2056.
    for (std::size_t k = 0; k < 3; ++k) {
      ms += (k < fraction.size() ? fraction[k] - '0' : 0) * (k == 0 ? 100 : k == 1 ? 10 : 1);
    }
  }
  return ms;
}

bool ParseSize(const std::string& s, Size* size) {
  // Splits at the first x, so in 640x480x2 the second part is "480x2", which ParseNumber refuses.
  const std::size_t x = s.find_first_of("xX");
  return x != std::string::npos && ParseNumber(s.substr(0, x), &size->width) &&
         ParseNumber(s.substr(x + 1), &size->height);
}

// The options a command takes, beyond --plugin, which every command takes.
struct CommandSpec {
  const char* name;
  int (*run)(const Options&);
  // These default to false, so a command's row names just the options it takes.
  bool sequence = false;     // --sequence
  bool json = false;         // --json
  bool time = false;         // --frame, --time
  bool size = false;         // --size
  bool output = false;       // -o, which it needs
  bool jobs = false;         // -j
  bool stream = false;       // --chroma, --fps, for -o -
  bool orientation = false;  // --orientation
  bool follow = false;       // --follow
};

// Main finds the command here by name, and both the option check and the text of its refusals read
// these rows. Letting a command take an existing option means setting its field here, besides
// handling it in the command.
constexpr CommandSpec kCommands[] = {
    {.name = "info", .run = RunInfo, .sequence = true, .json = true},
    {.name = "render",
     .run = RunRender,
     .sequence = true,
     .time = true,
     .size = true,
     .output = true,
     .orientation = true},
    {.name = "export",
     .run = RunExport,
     .sequence = true,
     .size = true,
     .output = true,
     .jobs = true,
     .stream = true,
     .orientation = true,
     .follow = true},
    {.name = "resource", .run = RunResource},
    {.name = "sample", .run = RunSample},
};

// The commands that take an option, by the field that says so, as
// "render and export"; empty when none does.
std::string CommandsTaking(bool CommandSpec::*takes) {
  // The names are gathered first because the joining word depends on how many there are.
  std::vector<std::string> names;
  for (const CommandSpec& c : kCommands) {
    if (c.*takes) names.emplace_back(c.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "and", earlier ones with a comma: for --sequence this gives
    // "info, render and export".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// The field of CommandSpec that says whether a command takes option a, or
// nullptr for an option no command takes (--plugin aside).
bool CommandSpec::*OptionField(const std::string& a) {
  // A pointer to the field, not its value, lets the caller test its own command and then list the
  // others that have it. A new option needs a line here and, if it has a value, a place in
  // takesValue in Main.
  if (a == "--sequence") return &CommandSpec::sequence;
  if (a == "--json") return &CommandSpec::json;
  if (a == "--frame" || a == "--time") return &CommandSpec::time;
  if (a == "--size") return &CommandSpec::size;
  if (a == "-o") return &CommandSpec::output;
  if (a == "-j") return &CommandSpec::jobs;
  if (a == "--chroma" || a == "--fps") return &CommandSpec::stream;
  if (a == "--orientation") return &CommandSpec::orientation;
  if (a == "--follow") return &CommandSpec::follow;
  return nullptr;
}

// Answers --help and --version, finds the command, splits -jN, reads the options in order, and
// then checks what depends on all of them together. The first error found is reported and ends the
// run before the command starts.
int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    // Looked for across all arguments before "--", ahead of any other check, so help is shown even
    // when the rest of the line is wrong or no command is given.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kvtiff %s\n", KVTIFF_VERSION_STRING);
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");
  const CommandSpec* command = nullptr;
  for (const CommandSpec& c : kCommands) {
    // The command has to be the first argument; an option placed before it is reported as an
    // unknown command.
    if (args[0] == c.name) command = &c;
  }
  if (command == nullptr) return Usage("unknown command: " + args[0]);

  Options options;
  // A variable set to nothing counts as unset. Either choice is only a start, since --plugin
  // replaces it below.
  if (const char* env = std::getenv("KVTIFF_PLUGIN"); env != nullptr && *env != '\0') {
    options.modulePath = env;
  } else {
    options.modulePath = DefaultModulePath();
  }
  // -jN is -j N.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    // "-j4" becomes "-j" and "4", so the main loop knows one form. Something like "-jx" stays
    // whole and is refused there as an unknown option.
    if (args[i].size() > 2 && args[i].starts_with("-j") &&
        args[i].find_first_not_of("0123456789", 2) == std::string::npos) {
      std::string value = args[i].substr(2);
      args[i] = "-j";
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(value));
      // Steps over the value just inserted.
      ++i;
    }
  }
  const std::string commandName = "kvtiff " + std::string(command->name);
  std::vector<std::string> operands;
  std::string streamOption;  // the last stream-only option given
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The reference stays good through the body because args no longer changes from here on.
    const std::string& a = args[i];
    // A lone "-" is an operand here, not an option; after -o it is taken as that option's value
    // and never gets here.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // Options that take a value.
    const bool takesValue = a == "--plugin" || a == "--frame" || a == "--time" || a == "--size" ||
                            a == "-o" || a == "-j" || a == "--chroma" || a == "--fps" ||
                            a == "--orientation";
    // Every command takes --plugin, so it has no field in CommandSpec and must pass by this check.
    if (a != "--plugin") {
      bool CommandSpec::*field = OptionField(a);
      // Two different refusals: an option nobody takes, and one that belongs to other commands,
      // which are then named.
      if (field == nullptr) return Usage(commandName + " takes no option " + a);
      if (!(command->*field)) {
        return Usage(commandName + " takes no option " + a + " (it belongs to " +
                     CommandsTaking(field) + ")");
      }
    }
    if (takesValue && i + 1 >= args.size()) return Usage(a + " needs a value");
    // The value is taken whatever it looks like, so "--frame -1" and "-o -" work. The step of i
    // keeps it from being read as an argument of its own.
    const std::string value = takesValue ? args[++i] : std::string();
    if (a == "--plugin") {
      options.modulePath = value;
    } else if (a == "--sequence") {
      options.sequence = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--frame" || a == "--time") {
      // Both options set the same field, so giving one of them twice is refused as well.
      if (options.time) return Usage("give one of --frame and --time");
      std::int32_t n = 0;
      if (!ParseNumber(value, &n)) return Usage(a + " takes an integer, not " + value);
      if (a == "--frame") {
        // Multiplied in 64 bits so that the range can be tested afterwards. At 600 units a frame,
        // 3579139 gives 2147483400 and fits, while 3579140 gives 2147484000 and is refused.
        const std::int64_t t = static_cast<std::int64_t>(n) * kTimeUnitsPerFrame;
        if (t < std::numeric_limits<std::int32_t>::min() ||
            t > std::numeric_limits<std::int32_t>::max()) {
          return Usage("frame " + value + " lies beyond the host's time");
        }
        n = static_cast<std::int32_t>(t);
      }
      options.time = n;
    } else if (a == "--size") {
      Size size;
      if (!ParseSize(value, &size)) return Usage("--size takes WxH, not " + value);
      options.size = size;
    } else if (a == "-o") {
      options.output = value;
    } else if (a == "-j") {
      if (!ParseNumber(value, &options.jobs) || options.jobs < 1 || options.jobs > kMaxJobs) {
        return Usage("-j takes a number of processes, 1 to " + std::to_string(kMaxJobs) + ", not " +
                     value);
      }
    } else if (a == "--orientation") {
      if (value != "auto" && value != "stored") {
        return Usage("--orientation takes auto or stored, not " + value);
      }
      options.storedOrientation = value == "stored";
    } else if (a == "--follow") {
      // Set before looking at the next argument, so a bare --follow at the end of the line still
      // has its time.
      options.followMilliseconds = kDefaultFollowMilliseconds;
      // The value is optional: the next argument is taken when it is a
      // number of seconds.
      if (i + 1 < args.size()) {
        // In "--follow 5 clip.tif" the 5 is taken; in "--follow clip.tif" the name is no number
        // and stays the operand. A file whose name is a number needs "--" in front of it.
        if (const std::optional<std::int64_t> ms = ParseSeconds(args[i + 1])) {
          options.followMilliseconds = *ms;
          ++i;
        }
      }
    } else if (a == "--chroma") {
      if (value == "420") {
        options.chroma = Chroma::k420;
      } else if (value == "444") {
        options.chroma = Chroma::k444;
      } else {
        return Usage("--chroma takes 420 or 444, not " + value);
      }
      // Remembered only for the check after the loop, since -o may come later on the line than
      // this option.
      streamOption = a;
    } else if (a == "--fps") {
      if (!ParseFrameRate(value, &options.frameRate)) {
        return Usage("--fps takes N or N/D, positive, not " + value);
      }
      streamOption = a;
    }
  }
  // Counted after the loop, when operands on both sides of the options and after "--" have been
  // gathered.
  if (operands.size() != 1) {
    return Usage(commandName + " takes one operand, not " + std::to_string(operands.size()));
  }
  options.file = operands[0];
  if (command->output && options.output.empty()) return Usage(commandName + " needs -o");
  // Tests the final output, so "--fps 30 -o -" and "-o - --fps 30" are treated alike.
  if (!streamOption.empty() && options.output != "-") {
    return Usage(commandName + " takes " + streamOption + " only with -o - (a stream)");
  }
  // Memory short for what the command itself obtains (pictures, encoded
  // frames) is an answer like any other, not an abort.
  try {
    return command->run(options);
  } catch (const std::bad_alloc&) {
    // Sends out what the command had already printed before the message. The message is a fixed
    // string, so showing it builds no new std::string when memory is short.
    std::fflush(stdout);
    std::fputs("kvtiff: memory ran out\n", stderr);
    return kExitUsage;
  }
}

}  // namespace
}  // namespace kvtiff::tools

int main(int argc, char** argv) {
  return kvtiff::tools::Main(argc, argv);
}
