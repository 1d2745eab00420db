#pragma once
// One run of the tool: INPUT's streams through one encoder each into OUTPUT.
//
//   DemuxSource (one per input stream, one shared demuxer)
//     [-> ReadAheadSource, with --read-ahead]
//       -> EncoderLossless (the plug-in, made by its registered factory)
//         -> Muxer (packets in time order, as they are)

#include <atomic>
#include <string>
#include <vector>

#include "tools/lossless-remux/Options.h"
#include "tools/lossless-remux/Report.h"

namespace Ombrix::Tools {

struct RemuxResult {
    std::string container;  // the output's FFmpeg muxer name
    std::vector<StreamReport> streams;
    InputReport inputReport;
    // One line per stream whose timing was repaired, and one for a file shorter than it states.
    std::vector<std::string> warnings;
};

// Runs the remux that options describe. cancel is polled between packets (and by blocking reads):
// once set, the chain is interrupted, the partial output removed, and Interrupted thrown.
// Every failure leaves as a ToolError whose message is the one line to print; OUTPUT then does
// not exist (unless it existed before and the failure came before it was created).
RemuxResult Remux(const Options& options, const std::atomic<bool>& cancel, bool showProgress);

}  // namespace Ombrix::Tools
