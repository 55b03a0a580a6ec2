#include "command/video_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "command/messages.h"
#include "outputs/frame_sink.h"
#include "system/file_bytes.h"

namespace kvtiff::tools {

const char* VideoContainerOf(const std::string& name) {
  const SinkFormat* format = SinkForOutput(name);
  return format != nullptr && format->video ? format->name : nullptr;
}

const char* DefaultVideoCodec(const std::string& container) {
  return container == "webm" ? "libvpx-vp9" : "libx264";
}

std::optional<std::vector<std::string>> SplitWords(const std::string& text, std::string* why) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
    } else if (c == '\'' || c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (c == '"' && text[i] == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
      if (i >= text.size()) {
        *why = std::string("an unclosed ") + c + " at character " + std::to_string(start);
        return std::nullopt;
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::vector<std::string> VideoEncoderArguments(const VideoEncoderSetup& setup,
                                               const std::string& written) {
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin",     "-nostats",     "-loglevel",
      "error",  "-f",           "yuv4mpegpipe", "-i",           "pipe:0",
      "-c:v",   setup.codec,    "-colorspace",  "bt709",        "-color_primaries",
      "bt709",  "-color_trc",   "bt709",        "-color_range", "tv"};
  args.insert(args.end(), setup.extra.begin(), setup.extra.end());
  // The temporary name has no extension ffmpeg knows: the container is
  // named, and the file, made new for it, is ffmpeg's to write over.
  const char* container = VideoContainerOf(setup.output);
  const std::string name = container != nullptr ? container : "";
  args.insert(args.end(), {"-f", name == "mkv" ? "matroska" : name, "-y"});
  // "file:" keeps a name like "-x.mp4" or "a:b.mp4" a file's.
  args.push_back("file:" + written);
  return args;
}

VideoEncoder::~VideoEncoder() {
  if (process_.id >= 0) (void)Finish(0);
}

int VideoEncoder::Start(const VideoEncoderSetup& setup) {
  const std::string path = FindProgram(setup.program);
  if (path.empty()) {
    return UsageError(setup.program.find('/') != std::string::npos
                          ? setup.program + ": no program there (--ffmpeg names ffmpeg)"
                          : setup.program +
                                " is not on PATH: install it (apt-get install ffmpeg), give "
                                "--ffmpeg PATH, or write a stream with -o - for another encoder");
  }
  name_ = setup.program;
  output_ = setup.output;
  overwrite_ = setup.overwrite;
  std::string error;
  // Made, kept for removal, and ffmpeg started and kept to be ended first,
  // with no termination in between.
  const TerminationHold hold;
  std::FILE* f = CreateTemporaryBeside(setup.output, &part_);
  if (f == nullptr) return UsageError("can't create " + output_ + ": " + std::strerror(errno));
  std::fclose(f);
  kept_ = KeepTemporary(part_);
  std::optional<ProgramProcess> process =
      StartProgram(path, VideoEncoderArguments(setup, part_), &error);
  if (!process) {
    DropPart();
    return UsageError(error);
  }
  process_ = *process;
  EndProgramOnTermination(process_.id);
  return -1;
}

void VideoEncoder::DropPart() {
  std::remove(part_.c_str());
  ForgetTemporary(kept_);
  kept_ = -1;
}

// Puts the finished file in place: over the output with -y, else only
// where nothing is there (another writer may have made it meanwhile).
bool VideoEncoder::PlacePart() {
  const TerminationHold hold;
  std::error_code ec;
  if (overwrite_) {
    std::filesystem::rename(PathOfName(part_), PathOfName(output_), ec);
  } else {
    std::filesystem::create_hard_link(PathOfName(part_), PathOfName(output_), ec);
  }
  if (ec) {
    Say(output_ + ": " +
        (ec == std::errc::file_exists ? std::string("exists already (-y replaces it)")
                                      : "can't write it: " + ec.message()));
  }
  if (ec || !overwrite_) std::remove(part_.c_str());
  ForgetTemporary(kept_);
  kept_ = -1;
  return !ec;
}

int VideoEncoder::Finish(int status) {
  if (process_.id < 0) return status;
  CloseDescriptor(process_.input);
  const int ended = WaitProgram(process_);
  process_ = ProgramProcess{};
  if (ended == 0) {
    // The frames drawn are a whole file, even when the export stopped
    // early: it is kept, as the picture files drawn before a failure are.
    if (PlacePart()) return status;
    return status != 0 ? status : kExitUsage;
  }
  DropPart();
  Say(name_ + " failed (exit status " + std::to_string(ended) + ") making " + output_ +
      ": its lines above say why");
  return status != 0 ? status : kExitUsage;
}

}  // namespace kvtiff::tools
