#pragma once
// Where a clip starts and ends, in each way of cutting: what --plan says before a run and the
// report says after it, from the same figures (ExactCut.h).
//
//   copy:  from the video's key frame at or before START (every stream restarts there);
//   exact: from the first picture shown at or after START, the packets before it carried but
//          hidden by the edit list (MP4, MOV), and, with an end, to the end of the last picture
//          shown before END, the pictures after it that it needs carried but hidden too.
// A copy ends by the end rule (Cut.h): the pictures shown at or after END that the last one before
// it needs are carried and shown.

#include <optional>
#include <string>
#include <vector>

namespace Ombrix::Tools {

struct CutReport {
    std::string output;
    std::optional<double> askedStart;  // START, seconds from the input's start
    std::optional<double> askedEnd;    // END
    bool video = true;                 // false: the figures are the audio's (no pictures)
    double keyFrame = 0;               // where a copy starts (without video: the packet holding START)
    double startFrame = 0;             // the first picture shown at or after START: where an exact cut starts
    unsigned hidden = 0;               // pictures carried before it, decoded but not shown (exact)
    std::optional<double> end;         // the end of the last picture shown before END
    unsigned pastEnd = 0;              // pictures shown at or after END carried for one before it
    // The audio's first time less the video's in a copy (seconds): its packet holding the key
    // frame's time; none without both. An exact cut starts the audio on the video's first time, to
    // the sample.
    std::optional<double> copyOffset;
    bool exactPossible = false;  // the container writes edit lists, and the job is one clip
    std::string exactRefused;    // else why not, for the summary
    bool exact = false;          // the run cut exactly
};

// "[{...}, ...]" (docs/report.schema.json's cut).
std::string CutsJson(const std::vector<CutReport>& cuts);
// A few lines per cut for the summary and --plan.
std::string CutsText(const std::vector<CutReport>& cuts);
// --plan --json: the envelope and "plan": the cuts.
std::string PlanJson(const std::string& input, const std::string& output, const std::vector<CutReport>& cuts);

}  // namespace Ombrix::Tools
