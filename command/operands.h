// The clip's operand as a video person writes it: several files a shell
// expanded from "shots/*.tif", a folder holding one numbered run, a name
// with a '#' or '@' run (shot.####.tif), a single file with numbered
// files beside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/commands.h"

namespace kvtiff::tools {

// Takes the operands of a command that imports a clip into options->file:
// one as it stands; several that form one numbered run as that run's
// pattern from its first file, with a note. The exit status of a usage
// error (reported: for other lists, one line saying to quote a pattern),
// or -1.
int TakeClipOperands(const std::vector<std::string>& operands, const std::string& commandName,
                     Options* options);

// Before a pattern is resolved: a folder holding one numbered run of TIFF
// files becomes that run's pattern, and a name with a '#' or '@' run that
// names no file its printf pattern. The exit status of a failure (a folder
// with none or several runs; reported, or put in *error when it is not
// null), or -1.
int TakeToolNames(Options* options, std::string* error);

// The line that says where the numbered files are when a pattern matches
// none in folder: the nearest numbered run there, with the command that
// takes it; empty when the folder holds none.
std::string NearestRunHint(const std::string& folder, const std::string& pattern);

// The note for a single numbered file imported as a still while numbered
// files like it lie beside it: --sequence and the pattern that takes them.
// Empty otherwise.
std::string NumberedSiblingsNote(const std::string& file);

// The number on a numbered file's name (shot.1001.tif: 1001), or nothing.
std::optional<long long> FileNumberOf(const std::string& path);

}  // namespace kvtiff::tools
