// The drive table: drive letters standing for local directories.
//
// Drive-letter paths separate their components with '\' (a '/' is taken as
// a separator too, as the Windows file calls take it); local paths use '/'.
// Names are mapped as they stand: no case folding, no resolution of "." or
// "..", so a name reaches exactly the local file whose name it spells.

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "platform/control.h"

namespace kvtiff::platform {
namespace {

// A drive-letter name, with its terminating zero, fits 260 bytes.
constexpr std::size_t kMaxDosPathLength = 259;

// Index 0 is A:. An unmapped drive has no value; a mapped one holds its
// directory without a trailing '/' (the root maps to "").
std::array<std::optional<std::string>, 26>& Drives() {
  static std::array<std::optional<std::string>, 26> drives;
  return drives;
}

int DriveIndex(char letter) {
  const unsigned char c = static_cast<unsigned char>(letter);
  if (!std::isalpha(c)) return -1;
  const int upper = std::toupper(c);
  if (upper < 'A' || upper > 'Z') return -1;
  return upper - 'A';
}

std::string WithoutTrailingSlashes(std::string directory) {
  while (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

// True when local path p lies at or below directory d (d without a trailing
// '/'); *rest receives what follows d, starting with '/' or empty.
bool Covers(const std::string& d, const std::string& p, std::string* rest) {
  if (p.compare(0, d.size(), d) != 0) return false;
  if (p.size() > d.size() && p[d.size()] != '/') return false;
  *rest = p.substr(d.size());
  return true;
}

}  // namespace

void MapDrive(char letter, const std::string& directory) {
  const int index = DriveIndex(letter);
  if (index < 0) return;
  Drives()[index] = WithoutTrailingSlashes(directory);
}

void ClearDrives() {
  for (auto& drive : Drives()) drive.reset();
}

std::optional<std::string> LocalPath(const char* dosPath) {
  if (dosPath == nullptr || dosPath[0] == '\0' || dosPath[1] != ':') return std::nullopt;
  const int index = DriveIndex(dosPath[0]);
  if (index < 0) return std::nullopt;
#if defined(_WIN32)
  // The system's own drives are the local file system here.
  if (!Drives()[index]) return std::string(dosPath);
#endif
  if (!Drives()[index]) return std::nullopt;
  std::string local = *Drives()[index];
  const char* rest = dosPath + 2;
  // "C:name" and "C:\name" both name the file at the drive's root: the
  // drive has no current directory here.
  if (*rest != '\\' && *rest != '/' && *rest != '\0') local += '/';
  for (; *rest != '\0'; ++rest) local += (*rest == '\\') ? '/' : *rest;
  if (local.empty()) local.push_back('/');
  return local;
}

std::optional<std::string> DosPath(const std::string& localPath) {
#if defined(_WIN32)
  // A local path with a drive letter is already one.
  if (localPath.size() >= 3 && DriveIndex(localPath[0]) >= 0 && localPath[1] == ':' &&
      (localPath[2] == '\\' || localPath[2] == '/')) {
    std::string dos = localPath;
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    if (dos.size() > kMaxDosPathLength) return std::nullopt;
    return dos;
  }
#endif
  if (localPath.empty() || localPath[0] != '/') return std::nullopt;
  // The most specific drive wins when several cover the path.
  int best = -1;
  std::string bestRest;
  for (int i = 0; i < 26; ++i) {
    const auto& drive = Drives()[i];
    std::string rest;
    if (!drive || !Covers(*drive, localPath, &rest)) continue;
    if (best < 0 || drive->size() > Drives()[best]->size()) {
      best = i;
      bestRest = rest;
    }
  }
  if (best < 0) return std::nullopt;
  std::string dos;
  dos += static_cast<char>('A' + best);
  dos += ':';
  bool lastWasSeparator = false;
  for (char c : bestRest) {
    if (c == '\\') return std::nullopt;  // no drive-letter name can spell it
    if (c == '/') {
      if (!lastWasSeparator) dos += '\\';
      lastWasSeparator = true;
      continue;
    }
    dos += c;
    lastWasSeparator = false;
  }
  if (dos.size() == 2) dos += '\\';
  if (dos.size() > kMaxDosPathLength) return std::nullopt;
  return dos;
}

}  // namespace kvtiff::platform
