#pragma once
// --skip-existing: whether what a run would write stands already, so that a run (or a batch) that
// was stopped resumes without doing finished files again. What stands is OUTPUT, or for --split
// its first part (a split's parts take their names together); it counts only as a regular file,
// not a link (whatever a link names is no output of this tool's).
//
// Alone, that is enough: the tool only ever leaves complete outputs behind. With --verify OUTPUT
// must also read back holding every packet the run would write: the same lanes (--map,
// --drop-unfit, --start) through the same copy loop and end rule (--end, --duration) into a sink
// that only logs them, compared as --verify compares a new output. An output that cannot be read,
// or differs in anything, is made again. A split or a join is compared by the job itself, run
// without writing (SplitInput, JoinPieces): with --verify a split stands only when every part the
// run would write stands at its name and holds that part's packets.

#include <atomic>

#include "tools/lossless-remux/cli/Options.h"

namespace Ombrix::Tools {

// Reads INPUT (and OUTPUT) only with --verify. Throws ToolError when INPUT cannot be read, and
// Interrupted once cancel is set.
bool ExistingOutputStands(const Options& options, const std::atomic<bool>& cancel);

}  // namespace Ombrix::Tools
