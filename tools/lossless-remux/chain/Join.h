#pragma once
// Joins: --join INPUT1 INPUT2 ... OUTPUT writes the inputs one after another; --keep START-END
// (repeatable) writes those ranges of one input one after another. Each is a piece.
//
// The join rule: the inputs match stream for stream (kind, codec, what a decoder needs: picture
// size, sample rate, channel layout, extradata), which is checked on all of them before anything
// is written. A piece's times continue from the previous piece's end: its offset is the latest
// end over the previous piece's streams, applied to every stream of the piece alike, so that every
// stream keeps its distance to the others inside each piece and none drifts against another,
// however many pieces there are. (A stream that ended earlier than the others in a piece leaves
// that gap, as the input has it.) A --keep range is cut by the clip rules (Cut.h). The first
// piece starts at 0 unless --keep-times; chapters of every piece go in, moved with it.

#include <atomic>

#include "tools/lossless-remux/chain/EncoderPlugin.h"
#include "tools/lossless-remux/chain/Remux.h"

namespace Ombrix::Tools {

// compareOnly (--skip-existing --verify): nothing is written; the pieces' packets are compared
// with the OUTPUT that stands, and result.mismatch says whether it differs.
RemuxResult JoinPieces(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                       bool showProgress, const BeforePlacing& beforePlacing, bool compareOnly = false);

}  // namespace Ombrix::Tools
