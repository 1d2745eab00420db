// The figures and the checks of an exact cut.

#include "tools/lossless-remux/chain/ExactCut.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/reading/CutScan.h"
#include "tools/lossless-remux/writing/Muxer.h"
#include "tools/lossless-remux/writing/Package.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/EditList.h"

namespace Ombrix::Tools {

namespace {

// Works out where a cut of the input really falls and refuses option sets for which no such cut
// exists. CheckCutOptions looks at the options alone, and CheckExactInto needs the output format
// as well. PlanClip then scans the input around the asked times and fills a ClipCut: figures for
// the report, the input time that becomes the output's 0, and the length shown from there. PlanOf
// runs PlanClip once for a clip or once per --keep range and keeps only the reports, while
// PresentedLengths spreads one length over the lanes.
const char* Asking(const Options& options)
{
    return options.exact ? "--exact" : "--plan";
}

std::optional<std::size_t> FirstLane(const InputLanes& in, AVMediaType media)
{
    for (std::size_t i = 0; i < in.Lanes().size(); ++i) {
        const AVStream& stream = in.StreamOf(i);
        if (stream.codecpar->codec_type == media && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            return i;
    }
    return std::nullopt;
}

}  // namespace

void CheckCutOptions(const Options& options)
{
    // With both options set the messages name --exact, the stricter of the two.
    const std::string what = Asking(options);
    const bool clip = options.startSeconds || options.endSeconds || options.durationSeconds;
    if (options.exact && (options.join || !options.keeps.empty() || options.split.by != Options::Split::By::None))
        throw ToolError(what + " cuts one clip (--start, --end, --duration): not a join, --keep or --split",
                        EXIT_USAGE);
    // Only --plan can still get here with a join or a split, since the check above has thrown for
    // --exact. --keep passes, because PlanOf plans each range on its own.
    if (options.join || options.split.by != Options::Split::By::None)
        throw ToolError(what + " plans a clip or --keep's ranges: not a join or --split", EXIT_USAGE);
    if (!clip && options.keeps.empty())
        throw ToolError(what + (options.exact ? " needs --start, --end or --duration: there is no cut without"
                                              : " needs --start, --end, --duration or --keep: there is no cut without"),
                        EXIT_USAGE);
    if (options.exact && options.keepTimes)
        throw ToolError("--exact starts the output's time at the picture at --start: not with --keep-times",
                        EXIT_USAGE);
    if (options.exact && (options.fragmentSeconds || IsPackage(options.output, options.format)))
        throw ToolError("--exact: the fragments of a fragmented MP4 or a package keep no edit list to hide the "
                        "pictures before --start's: write a plain mp4 or mov",
                        EXIT_USAGE);
    if (options.input == "-" || !options.inputProtocols.empty())
        throw ToolError(what + " reads INPUT twice to find the cut's pictures: INPUT must be a file, not a pipe or URL",
                        EXIT_USAGE);
}

void CheckExactInto(const AVOutputFormat& format)
{
    if (!WritesEditLists(format))
        throw ToolError(std::string("--exact: the ") + format.name +
                            " container has no edit lists to hide the pictures before --start's: write mp4 or mov, "
                            "or leave out --exact to start at the key frame",
                        EXIT_USAGE);
}

// Times come in three forms here: microseconds on the input's own clock, ticks of a stream's time
// base, and report seconds counted from the file's start. With a file start of 1,400,000 and
// --start 10, the scan is asked for 11,400,000; a picture found at tick 1,029,000 of 1/90000
// (11.433 s) is reported as 10.033 s.
ClipCut PlanClip(const Options& options, const InputLanes& in, const AVOutputFormat& format)
{
    ClipCut cut;
    CutReport& report = cut.report;
    report.output = options.output;
    report.askedStart = options.startSeconds;
    const std::int64_t fileStart = in.FileStart();
    const std::optional<std::int64_t> endMicroseconds =
        ClipEndMicroseconds(options.startSeconds, options.endSeconds, options.durationSeconds, fileStart);
    if (endMicroseconds)
        report.askedEnd = static_cast<double>(*endMicroseconds - fileStart) / AV_TIME_BASE;
    // Reported for --plan too, so a plan can say whether --exact would work. The container is one
    // condition and a single clip the other; PlanOf clears keeps for each range and has to set
    // both fields again.
    report.exactPossible = WritesEditLists(format) && options.keeps.empty();
    if (!report.exactPossible)
        report.exactRefused = options.keeps.empty() ? "not into this container (it has no edit lists)"
                                                    : "not for --keep's ranges (one clip at a time)";
    report.exact = options.exact;
    // Rounded, not truncated, so a product that lands a hair under a whole microsecond does not
    // slip to the one before. No --start counts as 0, which gives the file's start.
    const std::int64_t startMicroseconds =
        fileStart + static_cast<std::int64_t>(std::llround(options.startSeconds.value_or(0) * AV_TIME_BASE));
    const auto seconds = [fileStart](std::int64_t time, AVRational timeBase) {
        return time * av_q2d(timeBase) - static_cast<double>(fileStart) / AV_TIME_BASE;
    };

    CutScan scan(in.Input());
    const std::optional<std::size_t> video = FirstLane(in, AVMEDIA_TYPE_VIDEO);
    const std::optional<std::size_t> audio = FirstLane(in, AVMEDIA_TYPE_AUDIO);
    // The figures that stand when there is no video or the scan finds no picture: the cut begins
    // exactly at START, and the end is the one asked for. The video scan below overwrites them
    // with real picture times.
    cut.origin = StreamTime{startMicroseconds, AV_TIME_BASE_Q};
    report.keyFrame = report.startFrame = seconds(startMicroseconds, AV_TIME_BASE_Q);
    if (endMicroseconds)
        report.end = seconds(*endMicroseconds, AV_TIME_BASE_Q);
    // Stays empty unless the scan found a key frame, which keeps the audio offset below from being
    // measured against a guess.
    std::optional<std::int64_t> keyMicroseconds;
    if (video) {
        const unsigned index = in.Lanes()[*video].index;
        const AVRational timeBase = scan.TimeBase(index);
        // Without --start nothing is sought: the clip starts where the video does.
        const std::int64_t from = options.startSeconds ? startMicroseconds : fileStart;
        if (const std::optional<VideoAtStart> at = scan.AtStart(index, from)) {
            report.keyFrame = seconds(at->keyFrame, timeBase);
            report.startFrame = seconds(at->firstShown, timeBase);
            report.hidden = at->hidden;
            cut.origin = StreamTime{at->firstShown, timeBase};
            // Brought to microseconds because the audio lane has a time base of its own and is
            // searched on the common clock.
            keyMicroseconds = av_rescale_q(at->keyFrame, timeBase, AV_TIME_BASE_Q);
        }
        // Looked up apart from the start, so an end can be corrected even if no starting picture
        // was found.
        if (endMicroseconds) {
            if (const std::optional<VideoAtEnd> at = scan.AtEnd(index, *endMicroseconds)) {
                report.end = seconds(at->shownEnd, timeBase);
                report.pastEnd = at->pastEnd;
            }
        }
    }
    report.video = video.has_value();
    // Without video a copy restarts at the audio's packet holding START.
    if (!video && audio && options.startSeconds) {
        const unsigned index = in.Lanes()[*audio].index;
        if (const std::optional<AudioAt> at = scan.AudioHolding(index, startMicroseconds))
            report.keyFrame = seconds(at->pts, scan.TimeBase(index));
    }
    // How far the audio of a plain copy begins from its key frame, negative when the audio comes
    // first: a key frame at 8.000 s inside an audio packet that starts at 7.985 s gives -0.015.
    if (video && audio && keyMicroseconds) {
        const unsigned index = in.Lanes()[*audio].index;
        if (const std::optional<AudioAt> at = scan.AudioHolding(index, *keyMicroseconds))
            report.copyOffset = seconds(at->pts, scan.TimeBase(index)) - report.keyFrame;
    }
    // Counted from the first picture shown, not from the START asked for: pictures from 10.033 s
    // to 20.000 s give 9.967 s. Without an end it stays empty, which PresentedLengths turns into
    // an infinite length.
    if (report.end)
        cut.presented = *report.end - report.startFrame;
    return cut;
}

// One entry per lane in lane order, so the index of a length is the index of its lane.
std::vector<std::optional<double>> PresentedLengths(const InputLanes& in, std::optional<double> presented)
{
    std::vector<std::optional<double>> lengths;
    for (std::size_t i = 0; i < in.Lanes().size(); ++i) {
        const AVStream& stream = in.StreamOf(i);
        const AVMediaType media = stream.codecpar->codec_type;
        const bool timed = (media == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
                           media == AVMEDIA_TYPE_AUDIO;
        // Infinity and no value mean different things here: an infinite length still marks the
        // lane as one to be presented from the cut's 0, while an empty one leaves its timing
        // alone.
        lengths.push_back(timed ? std::optional<double>(presented.value_or(HUGE_VAL)) : std::nullopt);
    }
    return lengths;
}

RemuxResult PlanOf(const Options& options, const InputLanes& in, RemuxResult result)
{
    result.planned = true;
    // The container OUTPUT names, as the run would choose it; nothing is created.
    Muxer muxer(options.output, options.format);
    result.container = muxer.FormatName();
    if (options.keeps.empty()) {
        result.cuts.push_back(PlanClip(options, in, *muxer.Context().oformat).report);
        return result;
    }
    // --keep: each range as the clip it is cut as, one after another.
    for (const Options::Range& range : options.keeps) {
        // A copy of all options with the range put in as a plain clip. keeps must be emptied, or
        // PlanClip would take the piece for a --keep job.
        Options piece = options;
        piece.startSeconds = range.start;
        piece.endSeconds = range.end;
        piece.keeps.clear();
        CutReport report = PlanClip(piece, in, *muxer.Context().oformat).report;
        // PlanClip saw a single clip and may have called an exact cut possible; the run as a whole
        // has --keep, so that answer is replaced for each range.
        report.exactRefused = "not for --keep's ranges (one clip at a time)";
        report.exactPossible = false;
        result.cuts.push_back(report);
    }
    return result;
}

}  // namespace Ombrix::Tools
