#pragma once
// Batch mode: many inputs, each remuxed to DIR/NAME.EXT by a run of this same program in a process
// of its own, several at a time. A process per file keeps each file's chain, its failure (a crash
// included), its Ctrl-C handling and its output removal to itself: one file never stops or spoils
// another.

#include <atomic>
#include <string>

#include "tools/lossless-remux/cli/Options.h"

namespace Ombrix::Tools {

// Runs the batch options describe and answers the exit status: 0 when every file was remuxed (or
// skipped), EXIT_FAILED when any failed (they are listed at the end, on stderr), EXIT_USAGE when two
// inputs would share an output or --format names no muxer, 128 + the signal's number when cancel was
// set by a stop request (running files are interrupted, no new one starts). With --json, one JSON line per file on stdout
// as it ends: its report, or {"schema", "input", "output", "error"} or {..., "skipped": true}; a
// file the stop ended or came before has "stopped" (the signal's name) beside its "error".
int RunBatch(const Options& options, const std::atomic<bool>& cancel);

// DIR/NAME.EXT: NAME is input's file name without its extension, EXT the first extension FFmpeg
// lists for the muxer format names (matroska when empty). With keepFolders DIR/PATH/NAME.EXT, PATH
// input's folder relative to the current one. Throws ToolError (EXIT_USAGE) for an unknown muxer,
// an input without a file name, or with keepFolders one that is absolute or climbs out with "..".
std::string BatchOutputPath(const std::string& dir, const std::string& input, const std::string& format,
                            bool keepFolders = false);

// The JSON line of a file that was skipped because its output exists (and, verified, was found to
// hold the input's packets).
std::string SkippedJson(const std::string& input, const std::string& output, bool verified);

}  // namespace Ombrix::Tools
