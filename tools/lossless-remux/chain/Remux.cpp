// The plain job (a copy, a clip) and the choice of job. A job is a choice of lanes and sinks
// around the one copy loop (CopyLoop.h); the steps they share live beside it (Lanes.h, Output.h,
// Finish.h).

#include "tools/lossless-remux/writing/StreamAdmission.h"
#include "tools/lossless-remux/chain/Remux.h"

#include <climits>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/CopyLoop.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/EncoderPlugin.h"
#include "tools/lossless-remux/chain/ExactCut.h"
#include "tools/lossless-remux/chain/Finish.h"
#include "tools/lossless-remux/chain/Join.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Output.h"
#include "tools/lossless-remux/chain/Split.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/Progress.h"
#include "tools/lossless-remux/writing/Chapters.h"

namespace Ombrix::Tools {

namespace {

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string PastTheEnd(const Options& options, const std::string& where)
{
    return options.input + ": --start " + SecondsText(*options.startSeconds) + " is at or past the end of the input (" +
           where + ")";
}

// A --start at or past the end would copy nothing, or (clamped) a tail nobody asked for. A duration
// guessed from the bit rate is no end to refuse by: such a start fails once nothing was read.
void CheckStartWithin(const Options& options, const AVFormatContext& file)
{
    if (!options.startSeconds || file.duration == AV_NOPTS_VALUE || file.duration <= 0 ||
        file.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return;
    const double end = static_cast<double>(file.duration) / AV_TIME_BASE;
    if (*options.startSeconds >= end)
        throw ToolError(PastTheEnd(options, "it ends at " + SecondsText(end)));
}

RemuxResult RemuxThrough(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                         bool showProgress, const BeforePlacing& beforePlacing)
{
    CheckNotSameFile(options.input, options.output);
    for (const std::string& added : options.addedInputs)
        CheckNotSameFile(added, options.output);
    for (const std::string* chapters : {&options.chaptersFile, &options.exportChapters})
        if (!chapters->empty())
            CheckNotSameFile(*chapters, options.output);
    if (!options.exportChapters.empty())
        CheckNotSameFile(options.input, options.exportChapters);
    RemuxResult result;
    InputLanes in(plugin, options.input, options, cancel, result.dropped);
    const AVFormatContext& file = in.File();
    const std::int64_t fileStart = in.FileStart();
    CheckStartWithin(options, file);
    if (options.plan)
        return PlanOf(options, in, std::move(result));

    const std::int64_t start =
        options.startSeconds ? static_cast<std::int64_t>(*options.startSeconds * AV_TIME_BASE) : 0;
    if (options.startSeconds)
        in.Seek(start);
    in.Peek(cancel);

    Output output;
    MakePackage(options.output, options, output);
    output.muxer = PrepareOutput(options.output, options, in, result, true, output.package.get());
    CheckCutFits(*output.muxer->Context().oformat, options.output,
                 options.startSeconds || options.endSeconds || options.durationSeconds);
    Muxer& muxer = *output.muxer;
    // --exact: the figures of the cut, and its 0 on the picture at --start (ExactCut.h).
    std::optional<ClipCut> cut;
    if (options.exact) {
        CheckExactInto(*muxer.Context().oformat);
        // The edit lists count on the input's times: a packet whose times need repair fails the run.
        muxer.RefuseRepairs(true, "--exact");
        cut = PlanClip(options, in, *muxer.Context().oformat);
    }
    // Its time line starts at 0 (unless --keep-times): one offset for every stream.
    const bool storesTimes = !(muxer.Context().oformat->flags & AVFMT_NOTIMESTAMPS);
    const TimeOrigin origin = options.keepTimes             ? TimeOrigin()
                              : cut && options.startSeconds ? TimeOrigin::Earliest({cut->origin})
                                                            : in.FindOrigin(storesTimes);
    muxer.SetOrigin(origin);
    // Without --start the output's 0 is the earliest stream's start, which the edit lists' ends count
    // from.
    if (cut && !options.startSeconds && cut->report.end)
        cut->presented = *cut->report.end - (origin.Seconds() - static_cast<double>(fileStart) / AV_TIME_BASE);
    in.StartAt(origin, options.strict);
    result.inputReport.offsetSeconds = origin.Seconds();
    // A clip's chapters are those of what it spans: from its restart point (the output's 0) to END.
    const std::optional<std::int64_t> end =
        ClipEndMicroseconds(options.startSeconds, options.endSeconds, options.durationSeconds, fileStart);
    const std::int64_t from =
        origin.Found() ? origin.In(AV_TIME_BASE_Q) : (options.startSeconds ? fileStart + start : INT64_MIN);
    DescribeOutput(options, in, true, from, origin, false, output, end.value_or(INT64_MAX));
    const std::vector<Chapter> chapters = ChaptersOf(muxer.Context(), 0);
    // A copy is about as large as what it copies: a clip, its share of INPUT.
    muxer.Open(ClipBytes(in.Bytes(), file.duration != AV_NOPTS_VALUE ? file.duration : 0, fileStart,
                         options.startSeconds, end));

    Progress progress(showProgress, fileStart, file.duration != AV_NOPTS_VALUE ? file.duration : 0,
                      options.progress == ProgressMode::Json, options.input);
    // --end, --duration: where each stream ends (Cut.h); the spans of what was written.
    std::vector<const AVStream*> laneStreams;
    std::vector<std::int64_t> shifts;
    for (std::size_t i = 0; i < in.Lanes().size(); ++i) {
        laneStreams.push_back(&in.StreamOf(i));
        shifts.push_back(in.Lanes()[i].shift);
    }
    ClipEnd clip(laneStreams, end, options.startSeconds ? ClipEnd::Start::Cut : ClipEnd::Start::AsInput, shifts);
    if (origin.Found())
        clip.StartAt(origin.In(AV_TIME_BASE_Q));
    OneOutput sink(output, in.Lanes());
    CopyCount count;
    CopyPackets(in, clip, sink, cancel, progress, 0, count);
    if (options.startSeconds && count.reached <= fileStart + start)
        throw ToolError(PastTheEnd(options, "it holds nothing from there on"));
    progress.Finish();

    // The report is read before the file is finished: once it is, only the file itself can fail.
    result.container = muxer.FormatName();
    result.streams = DescribeStreams(in);
    NoteRepairs(options.input, in.Source(), muxer, options.strict, result, &in);
    NoteShaping(output, in.Lanes(), result);
    NoteSpans(clip, fileStart, options, result);
    result.sync = output.EndPiece(options.output, clip.Spans(), fileStart);
    muxer.Finish();
    if (cut) {
        // Also without an end: a file whose edit lists do not hide what precedes START fails here.
        muxer.EndPresentation(PresentedLengths(in, cut->presented));
        result.cuts.push_back(cut->report);
    }
    PlaceOne(output, options, cancel, progress, result, beforePlacing);
    if (!result.mismatch && !options.exportChapters.empty())
        WriteChapterFile(options.exportChapters, chapters);
    return result;
}

}  // namespace

RemuxResult Remux(const Options& options, const std::atomic<bool>& cancel, bool showProgress,
                  const BeforePlacing& beforePlacing)
{
    // The plug-in outlives every object it made, exceptions it threw included: those are turned
    // into ToolErrors below, while it is still loaded.
    const EncoderPlugin plugin(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    try {
        if (options.exact || options.plan)
            CheckCutOptions(options);
        // A plan of a clip or of --keep's ranges reads the lanes as a clip would, and writes nothing.
        if (options.plan)
            return RemuxThrough(plugin, options, cancel, showProgress, beforePlacing);
        if (options.split.by != Options::Split::By::None)
            return SplitInput(plugin, options, cancel, showProgress, beforePlacing);
        if (options.join || !options.keeps.empty())
            return JoinPieces(plugin, options, cancel, showProgress, beforePlacing);
        return RemuxThrough(plugin, options, cancel, showProgress, beforePlacing);
    } catch (const ToolError&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        throw ToolError(options.input + ": " + DescribeCurrentFailure());
    }
}

}  // namespace Ombrix::Tools
