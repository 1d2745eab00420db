#pragma once
// The exact cut of a clip (--exact): every packet from the key frame at or before START is carried
// untouched, and the output's presentation starts on the first picture shown at or after START
// and ends with the last one shown before END. The container hides the rest: the output's 0 is
// that picture, so what is carried before it has negative times, which the QuickTime family's
// muxer turns into an edit list skipping them (sample-exact for audio too); the end is the edit
// list's length, set once the file is written (EditList.h). A container without edit lists would
// show those pictures, so the cut is refused there.
//
// --plan gives the same figures without writing anything.

#include <optional>
#include <string>
#include <vector>

#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Remux.h"
#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/report/Cuts.h"
#include "tools/lossless-remux/writing/TimeOrigin.h"

struct AVOutputFormat;

namespace Ombrix::Tools {

struct ClipCut {
    CutReport report;
    // The input time that becomes the output's 0 in an exact cut: the first picture shown (START
    // itself without video).
    StreamTime origin{0, {1, 1}};
    // How long the exact cut is presented from its 0 (seconds); none without an end.
    std::optional<double> presented;
};

// Refuses (one line, usage status) what --exact and --plan cannot take, before anything is read:
// no cut; a join or a split (--exact: --keep too); --keep-times
// with --exact; INPUT that is not a
// file (the cut's pictures are found by reading it twice); with --exact, a fragmented MP4 or a
// package, whose fragments carry no such edit list.
void CheckCutOptions(const Options& options);
// Refuses an exact cut into format (one line naming what works), before anything is written.
void CheckExactInto(const AVOutputFormat& format);
// The figures of the clip options asks for from in (whose lanes are those carried): reads the
// input near START and END once more.
ClipCut PlanClip(const Options& options, const InputLanes& in, const AVOutputFormat& format);
// The lengths EndPresentation (Muxer.h) is given: presented for the lanes' audio and video streams
// (without an end, an infinite one: they must still have the edit list that hides what precedes
// START), none for the others (subtitles end as they are timed).
std::vector<std::optional<double>> PresentedLengths(const InputLanes& in, std::optional<double> presented);
// --plan: result with the cut's figures as a run on in's lanes would have them (its cuts, one per
// --keep range, planned), nothing written.
RemuxResult PlanOf(const Options& options, const InputLanes& in, RemuxResult result);

}  // namespace Ombrix::Tools
