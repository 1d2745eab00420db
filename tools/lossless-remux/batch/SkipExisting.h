#pragma once
// --skip-existing: whether an OUTPUT that exists already stands, so that a run (or a batch) that was
// stopped resumes without doing finished files again.
//
// Alone, existence is enough: the tool only ever leaves complete outputs behind. With --verify the
// file must also read back holding every packet of INPUT as the chain reads them (from --start when
// given), compared as --verify compares a new output; an output that cannot be read, or differs in
// anything, is made again.

#include <atomic>

#include "tools/lossless-remux/cli/Options.h"

namespace Ombrix::Tools {

// Reads INPUT (and OUTPUT) only with --verify. Throws ToolError when INPUT cannot be read, and
// Interrupted once cancel is set.
bool ExistingOutputStands(const Options& options, const std::atomic<bool>& cancel);

}  // namespace Ombrix::Tools
