// The few operating-system calls the command makes beyond the standard
// library: whole reads and writes on a descriptor, the terminal test, worker
// processes joined to this one by a pipe, memory they share, and the cores
// to run them on; the clock, a file's state, a folder's changes and the
// interrupt, for following a growing clip. One implementation per system;
// nothing else in the command calls the system directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvtiff::tools {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Writes all of data to fd; false with errno set when it can't.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size);

// Reads exactly size bytes from fd; false at an error or an early end.
[[nodiscard]] bool ReadAll(int fd, void* data, std::size_t size);

bool IsTerminal(int fd);

void CloseDescriptor(int fd);

// A process started by StartWorker: its id and the read end of the pipe it
// writes to.
struct WorkerProcess {
  long id = -1;
  int fd = -1;
};

// Starts a process that runs body with the write end of a new pipe and then
// ends with status 0; the process has a copy of this one's memory and ends
// when this one does, whatever ends it. A pipe buffer of pipeBuffer bytes is
// asked for (best effort) when it is not 0. On failure, nullopt with the
// reason in *error.
std::optional<WorkerProcess> StartWorker(const std::function<void(int fd)>& body,
                                         std::size_t pipeBuffer, std::string* error);

// Waits for a started process to end; StopWorker ends it first, at once.
// Neither closes the pipe.
void WaitWorker(const WorkerProcess& worker);
void StopWorker(const WorkerProcess& worker);

// A new pipe, its read end in ends[0] and its write end in ends[1]; false
// when it can't be made, with errno set.
[[nodiscard]] bool MakePipe(int ends[2]);

// Asks that the pipe at fd hold bytes (the kernel may give less, or more);
// nothing for a descriptor that is no pipe, or where pipes can't be sized.
void EnlargePipe(int fd, std::size_t bytes);

// A program started by StartProgram: its id and the write end of the pipe
// that is its standard input.
struct ProgramProcess {
  long id = -1;
  int input = -1;
};

// The program's path: program itself when it names a folder (holds a '/'),
// else the first executable file of that name in a folder of PATH; empty
// when there is none.
std::string FindProgram(const std::string& program);

// Starts the program at path with the arguments (args[0] is its name), no
// shell between, its standard input a new pipe and its standard output and
// error this process's, in a process group of its own (so that an
// interrupt at the terminal reaches this process alone, which ends the
// program's input in good order). On failure, nullopt with the reason in
// *error; on Windows always so.
std::optional<ProgramProcess> StartProgram(const std::string& path,
                                           const std::vector<std::string>& args,
                                           std::string* error);

// Waits for a started program to end: its exit status, or 128 + the
// signal that ended it. Does not close its input.
int WaitProgram(const ProgramProcess& program);

// From now on a write to a pipe or socket whose reader has gone fails with
// EPIPE rather than ending the process (processes started afterwards too).
void IgnoreBrokenPipe();

// From now on a write past the largest file size the process may write
// fails with EFBIG, as a full disk fails with ENOSPC, rather than ending
// the process (processes started afterwards too).
void IgnoreFileSizeLimit();

// Memory of size bytes, zero-filled, that this process and the processes
// it starts afterwards share (what following a growing clip keeps, the
// workers' frames), each page taken only when it is first written; nullptr
// with the reason in *error.
void* MapShared(std::size_t size, std::string* error);
void UnmapShared(void* memory, std::size_t size);

// Milliseconds on a clock that never goes back.
std::int64_t MonotonicMilliseconds();

// What the file system says of a file: its size, when it was last modified
// (nanoseconds, on the file system's clock) and how long ago that was (0
// when the clock puts it in the future). Nothing when it can't be looked at.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t ageMilliseconds = 0;
};
std::optional<FileState> StateOfFile(const std::string& path);

// A watch on the files of one folder, as the system reports their changes
// (inotify on Linux); -1 where the system reports none, and the wait below
// then only sleeps.
int WatchFolder(const std::string& folder);
void CloseFolderWatch(int watch);

// What ended a wait for a folder's change.
enum class FolderChange {
  kNone,     // timeout, or a signal
  kOther,    // changes to other files only
  kAwaited,  // a change to the awaited file (or changes the system lost count of)
};

// Sleeps until a file of the watched folder changes, a signal arrives or
// timeoutMilliseconds pass, whichever is first, and says which: awaited is
// the name (the last component) of the file the caller waits for. The
// names of files renamed into the folder meanwhile are added to
// *renamedIn, and those made, removed or renamed away under a name are
// taken out of it. With no watch (-1) it only sleeps, and says kNone.
FolderChange AwaitFolderChange(int watch, std::int64_t timeoutMilliseconds,
                               const std::string& awaited, std::set<std::string>* renamedIn);

// From now on an interrupt (Ctrl-C: SIGINT) sets *flag rather than ending
// the process; processes started afterwards keep the handler, so the flag
// may lie in memory they share. A system call the interrupt comes in
// restarts, but for the wait above, which returns. A flag of nullptr puts
// back the interrupt's default: it ends the process.
void CatchInterrupts(std::atomic<int>* flag);

// From now on a termination signal (SIGTERM, SIGINT, SIGHUP) removes the
// temporary files this process has under way (KeepTemporary) and then ends
// it as the signal would have; CatchInterrupts(nullptr) puts this back for
// SIGINT. Processes started afterwards keep it, with none of this one's
// temporaries. Nothing on Windows.
void RemoveTemporariesOnTermination();

// While it lives, this thread takes no termination signal: one that comes
// waits until the hold ends. So a temporary file is made and kept, or
// renamed and forgotten, with no end of the process in between.
class TerminationHold {
 public:
  TerminationHold();
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

 private:
  unsigned char saved_[256];  // the thread's signal mask before
};

// Keeps path, a temporary file this process has made, to be removed should
// a termination signal end the process (RemoveTemporariesOnTermination);
// the returned slot is for ForgetTemporary once the file is renamed or
// removed. -1 when path can't be kept (too long, or too many at once):
// ForgetTemporary takes that too.
int KeepTemporary(const std::string& path);
void ForgetTemporary(int slot);

// The program with this id (StartProgram's) writes one of the temporaries:
// a termination signal ends it (SIGKILL) before they are removed, so that
// it makes none of them anew; -1 for none. Nothing on Windows.
void EndProgramOnTermination(long id);

// Whether StartWorker can start a worker here (not on Windows).
bool CanStartWorkers();

// The cores this process may run on, 1 to most. On Windows, which has no
// fork, always 1: there export runs in this process alone.
int AvailableCores(int most);

// A new file at path, opened to write bytes; null, with errno set, when it
// can't be made, and EEXIST when anything is at path already, which is
// then left as it is.
std::FILE* CreateNewFile(const std::string& path);

// The command's arguments, the program's name left out, as the command
// holds names: on Linux argv's bytes; on Windows the wide command line
// turned into the ANSI code page, which is what the plug-in's OpenFile
// takes. Nothing, with the reason in *error, for an argument that code page
// can't spell.
std::optional<std::vector<std::string>> CommandArguments(int argc, char** argv, std::string* error);

// A name as the command holds it (as CommandArguments gives it) as the
// standard library's path, and back: on Windows the name is in the ANSI
// code page, which neither direction of the library's own conversion takes.
std::filesystem::path PathOfName(const std::string& name);
std::string NameOfPath(const std::filesystem::path& path);

// The path of the running program, or empty when it can't be told.
std::string ExecutablePath();

// Path as the host's drive table can name it: absolute and without "." or
// "..", with '/' between its parts on Linux; on Windows, with its drive
// letter and '\'.
std::string AbsoluteLocalPath(const std::string& path);

// Makes the local file system reachable through the drive table: on Linux
// its root is drive C:; on Windows the system's own drives serve.
void MapLocalDrives();

// Gives the folder that holds the file at localPath (absolute) a drive of
// its own on Linux, D: for the first folder, E: for the next, ..., so that
// the file's drive-letter name, and its numbered neighbours', stay short
// wherever the folder lies: OpenFile finds no name of 128 characters or
// more. Nothing on Windows, whose names are the system's own.
void MapFolderDrive(const std::string& localPath);

}  // namespace kvtiff::tools
