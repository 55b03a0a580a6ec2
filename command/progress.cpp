#include "command/progress.h"

#include <cstdio>

#include "command/messages.h"
#include "system/system_io.h"

namespace kvtiff::tools {
namespace {

// The one bar that shows, for the messages' eraser.
Progress* active = nullptr;

void EraseActive() {
  if (active != nullptr) active->Erase();
}

}  // namespace

Progress::Progress(int total, bool shown, bool keepAtEnd)
    : total_(total), shown_(shown), keepAtEnd_(keepAtEnd), terminal_(IsTerminal(kStandardError)) {
  if (shown_) {
    active = this;
    SetLineEraser(EraseActive);
  }
}

Progress::~Progress() {
  End();
  if (active == this) {
    active = nullptr;
    SetLineEraser(nullptr);
  }
}

void Progress::Erase() {
  if (drawnLength_ == 0) return;
  // A terminal clears to the end of the line, which also takes whatever
  // another program wrote after the bar; elsewhere the bar is blanked.
  if (terminal_) {
    std::fputs("\r\033[K", stderr);
  } else {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawnLength_), "");
  }
  std::fflush(stderr);
  drawnLength_ = 0;
}

void Progress::End() {
  if (drawnLength_ == 0) return;
  if (keepAtEnd_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    drawnLength_ = 0;
  } else {
    Erase();
  }
}

void Progress::Show(int done) {
  if (!shown_) return;
  // A clip that is followed grows past the count it had at the start.
  if (done > total_) total_ = done;
  constexpr int kBarWidth = 40;
  const int filled =
      total_ > 0 ? static_cast<int>(static_cast<long long>(done) * kBarWidth / total_) : kBarWidth;
  char line[128];
  const int n = std::snprintf(line, sizeof line, "[%.*s%*s] %d/%d", filled,
                              "########################################", kBarWidth - filled, "",
                              done, total_);
  if (n <= 0) return;
  std::fputs(terminal_ ? "\r\033[K" : "\r", stderr);
  std::fputs(line, stderr);
  std::fflush(stderr);
  drawnLength_ = static_cast<std::size_t>(n);
}

}  // namespace kvtiff::tools
