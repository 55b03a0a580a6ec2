// A progress bar on standard error, shown only on a terminal.
#pragma once

namespace kvtiff::tools {

class Progress {
 public:
  explicit Progress(int total);
  ~Progress() { End(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Ends the bar's line, so that what follows starts on a line of its own.
  void End();
  // Shows done of the total; a done past the total becomes the total.
  void Show(int done);

 private:
  int total_;
  bool shown_;
  bool drawn_ = false;
};

}  // namespace kvtiff::tools
