#include "tools/progress.h"

#include <cstdio>

#include "tools/system_io.h"

namespace kvtiff::tools {

Progress::Progress(int total) : total_(total), shown_(IsTerminal(kStandardError)) {}

void Progress::End() {
  if (shown_ && drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void Progress::Show(int done) {
  if (!shown_) return;
  // A clip that is followed grows past the count it had at the start.
  if (done > total_) total_ = done;
  constexpr int kBarWidth = 40;
  const int filled =
      total_ > 0 ? static_cast<int>(static_cast<long long>(done) * kBarWidth / total_) : kBarWidth;
  std::fprintf(stderr, "\r[%.*s%*s] %d/%d", filled, "########################################",
               kBarWidth - filled, "", done, total_);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace kvtiff::tools
