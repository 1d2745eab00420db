#pragma once
// Splits: --split writes INPUT as parts NAME-001.EXT, NAME-002.EXT, ... beside OUTPUT (NAME.EXT),
// in one pass.
//
// Where a part starts: duration:SECONDS and at:T1,T2,... name target times (every SECONDS from the
// input's start; the times given), chapters the chapters' starts, size:BYTES the moment a part's
// packets reach BYTES. With video a part starts at the first video key frame at or after its
// target (targets that fall before the same key frame make one part); every other stream's
// packets go to the part in whose time they start, so that each part ends as a clip does (Cut.h)
// and the next takes up with the following packet. Without video a part starts at its target,
// each stream with its first packet starting there or later.
//
// Each part starts at 0 unless --keep-times, carries the input's tags and the chapters that fall
// in it (cut to it), and every part is written in a private folder (StagedParts, Parts.h): they
// take their names only once all are finished (and with --verify read back), and a failure removes
// every one.

#include <atomic>

#include "tools/lossless-remux/chain/EncoderPlugin.h"
#include "tools/lossless-remux/chain/Parts.h"
#include "tools/lossless-remux/chain/Remux.h"

namespace Ombrix::Tools {

// compareOnly (--skip-existing --verify): nothing is written; each part's packets are compared with
// the part that stands at its name, and result.mismatch names the first that differs or is missing.
RemuxResult SplitInput(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                       bool showProgress, const BeforePlacing& beforePlacing, bool compareOnly = false);

}  // namespace Ombrix::Tools
