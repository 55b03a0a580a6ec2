// A progress bar on standard error: one line, redrawn from its start for
// each frame. It is erased before any other line of the command is written
// (messages.h) and drawn again at the next frame; at the end it stays with a
// newline after it, or, beside a stream that another program reads and
// reports on in the same terminal, it is erased.
#pragma once

#include <string>

namespace kvtiff::tools {

class Progress {
 public:
  // shown: whether to draw at all; keepAtEnd: leave the bar's last state
  // with a newline at the end, rather than erasing it.
  Progress(int total, bool shown, bool keepAtEnd);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Ends the bar: its line kept and ended, or erased.
  void End();
  // Shows done of the total; a done past the total becomes the total.
  void Show(int done);
  // Erases the bar's line, if it is drawn; the next Show draws it again.
  void Erase();

 private:
  int total_;
  bool shown_;
  bool keepAtEnd_;
  bool terminal_;
  std::size_t drawnLength_ = 0;  // 0: nothing drawn on the line
};

}  // namespace kvtiff::tools
