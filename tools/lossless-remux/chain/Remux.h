#pragma once
// One run of the tool: INPUT's streams through one encoder each into OUTPUT.
//
//   DemuxSource (one per input stream, one shared demuxer)
//     [-> ReadAheadSource, with --read-ahead]
//       -> EncoderLossless (the plug-in, made by its registered factory)
//         -> Muxer (packets in time order, as they are)

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/report/Cuts.h"
#include "tools/lossless-remux/report/Report.h"
#include "tools/lossless-remux/verify/Verify.h"
#include "tools/lossless-remux/writing/Package.h"

namespace Ombrix::Tools {

struct RemuxResult {
    std::string container;  // the output's FFmpeg muxer name
    std::vector<StreamReport> streams;
    InputReport inputReport;  // its offsetSeconds: the input time that became the output's 0
    SyncReport sync;
    // --join, --keep: the pieces of OUTPUT; --split: the parts written.
    std::vector<PieceReport> joins;
    std::vector<PieceReport> parts;
    // One line per stream whose timing was repaired, and one for a file shorter than it states.
    std::vector<std::string> warnings;
    // What the output did not keep as it was ("chapters", "tag 'album'", a stream --drop-unfit left
    // out, an MP4's chapter track carried as chapters), for the report.
    std::vector<std::string> dropped;
    // Those of them that the written file, read back, lacks: one warning line, not a failure.
    std::vector<std::string> notKept;
    // A streaming package (OUTPUT NAME.m3u8 or NAME.mpd): its manifests and segments.
    std::optional<PackageReport> package;
    // --exact, --plan: where the clip starts and ends in each way of cutting; with --plan nothing
    // was written and the rest of the result is empty.
    std::vector<CutReport> cuts;
    bool planned = false;
    bool verifyAsked = false;
    // --verify found the output differing: it was removed, and the run fails with this.
    std::optional<Mismatch> mismatch;
};

// Called with the finished result just before OUTPUT takes its name (never after a mismatch): what
// must reach the user with the file, the --json report, is written there, and what it throws fails
// the run with OUTPUT as it was.
using BeforePlacing = std::function<void(const RemuxResult&)>;

// Runs the remux that options describe. cancel is polled between packets (and by blocking reads):
// once set, the chain is interrupted, the partial output removed, and Interrupted thrown.
// Every failure leaves as a ToolError whose message is the one line to print; OUTPUT is then as it
// was before the run (absent, or its old contents). So it is after a verification mismatch, which
// is answered in the result.
RemuxResult Remux(
    const Options& options, const std::atomic<bool>& cancel, bool showProgress,
    const BeforePlacing& beforePlacing = [](const RemuxResult&) {});

}  // namespace Ombrix::Tools
