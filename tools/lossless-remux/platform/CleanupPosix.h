#pragma once
// What the output file (NewFilePosix.cpp) leaves for the handler of a fatal signal
// (SignalsPosix.cpp) to remove: the private folder beside OUTPUT and the temporary file in it.
// Internal to the POSIX platform files.

#include <sys/stat.h>

#include <string>

namespace Ombrix::Tools {

// The name of the temporary file in its private folder.
inline constexpr const char* TEMPORARY_FILE = "output";

// Records the private folder privateName in folder (identity: its stat) and its descriptor;
// file: it holds the temporary file. Replaces what was recorded before.
void SetCleanup(int folder, const std::string& privateName, const struct stat& identity, int privateFolder, bool file);
// Nothing left for the handler to remove.
void ClearCleanup();

}  // namespace Ombrix::Tools
