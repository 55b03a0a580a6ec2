#include "session/frame_part.h"

#include <charconv>

namespace kvtiff::tools {
namespace {

std::optional<std::int32_t> ReadCount(const std::string& s) {
  std::int32_t n = 0;
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, n);
  if (s.empty() || s[0] == '-' || s[0] == '+' || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return n;
}

template <typename T>
std::optional<T> Refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<FramePart> ParseFramePart(const std::string& text, std::string* why) {
  const std::size_t slash = text.find('/');
  const std::optional<std::int32_t> index =
      slash == std::string::npos ? std::nullopt : ReadCount(text.substr(0, slash));
  const std::optional<std::int32_t> count =
      slash == std::string::npos ? std::nullopt : ReadCount(text.substr(slash + 1));
  if (!index || !count || *count < 1) {
    return Refuse<FramePart>(why,
                             "--part takes I/N, the I-th of N parts from 1 (3/8), not " + text);
  }
  if (*index < 1 || *index > *count) {
    return Refuse<FramePart>(why, "--part " + text + ": the parts of " + std::to_string(*count) +
                                      " are numbered 1 to " + std::to_string(*count));
  }
  return FramePart{*index, *count};
}

std::optional<FrameRange> PartOfRange(const FrameRange& range, FramePart part,
                                      std::int32_t frameCount, std::string* why) {
  const std::optional<FrameSpan> whole = ResolveFrameRange(range, frameCount, why);
  if (!whole) return std::nullopt;
  const std::int64_t frames = std::int64_t{whole->last} - whole->first + 1;
  if (part.count > frames) {
    return Refuse<FrameRange>(why, "--part " + std::to_string(part.index) + "/" +
                                       std::to_string(part.count) + ": " + std::to_string(frames) +
                                       " frame" + (frames == 1 ? "" : "s") + " can't make " +
                                       std::to_string(part.count) + " parts");
  }
  const auto boundary = [&](std::int64_t k) {
    return static_cast<std::int32_t>(whole->first + k * frames / part.count);
  };
  FrameRange piece;
  piece.first = boundary(part.index - 1);
  if (part.index < part.count || range.last) piece.last = boundary(part.index) - 1;
  return piece;
}

}  // namespace kvtiff::tools
