// A split: the one copy loop into a router that starts each part at its key frame.

#include "tools/lossless-remux/writing/StreamAdmission.h"
#include "tools/lossless-remux/chain/Split.h"
#include "tools/lossless-remux/writing/Package.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/CopyLoop.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Finish.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Output.h"
#include "tools/lossless-remux/chain/Parts.h"
#include "tools/lossless-remux/reading/AdpcmBlocks.h"
#include "tools/lossless-remux/report/Progress.h"
#include "tools/lossless-remux/writing/JoinParts.h"
#include "tools/lossless-remux/writing/LeadingPictures.h"

namespace Ombrix::Tools {

namespace {

using By = Options::Split::By;

std::int64_t Micro(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * AV_TIME_BASE));
}

bool IsPicture(const AVStream& stream)
{
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// H.264's recovery points and HEVC's CRA pictures: a part that starts at one would begin with
// pictures whose references lie in the part before (decoders report them) at times before its 0
// (which Matroska cannot store). MPEG-2's open GOPs are kept whole: its decoders pass over the
// first B-frames after a cut without a word, and the parts joined give back every packet.
bool HasLeadingPictures(const AVStream& stream)
{
    return stream.codecpar->codec_id == AV_CODEC_ID_H264 || stream.codecpar->codec_id == AV_CODEC_ID_HEVC;
}

// Where parts are due, in microseconds of the input, made as they are reached: every SECONDS of
// duration: is the next multiple past the last one, so that an input of unknown length holds no
// list of them; at: and chapters name few.
class Targets {
public:
    Targets(const Options::Split& split, const AVFormatContext& file, std::int64_t fileStart)
        : split(split), fileStart(fileStart)
    {
        end = file.duration != AV_NOPTS_VALUE && file.duration > 0 ? fileStart + file.duration : INT64_MAX;
        if (split.by == By::At)
            for (const double time : split.times)
                listed.push_back(fileStart + Micro(time));
        if (split.by == By::Chapters)
            for (unsigned i = 0; i < file.nb_chapters; ++i) {
                const AVChapter& chapter = *file.chapters[i];
                const std::int64_t start = av_rescale_q(chapter.start, chapter.time_base, AV_TIME_BASE_Q);
                if (start > fileStart)
                    listed.push_back(start);
            }
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    }

    // The first target after time (INT64_MIN: the first of all); INT64_MAX: none is left.
    std::int64_t After(std::int64_t time)
    {
        if (split.by != By::Duration) {
            const auto next = std::upper_bound(listed.begin(), listed.end(), time);
            return next == listed.end() ? INT64_MAX : *next;
        }
        for (;; ++step) {
            const std::int64_t target = fileStart + Micro(split.seconds * static_cast<double>(step));
            if (target >= end)
                return INT64_MAX;
            if (target > time)
                return target;
        }
    }

private:
    const Options::Split& split;
    std::int64_t fileStart;
    std::int64_t end;
    std::vector<std::int64_t> listed;
    std::uint64_t step = 1;  // duration:'s next multiple; only ever grows, as the times do
};

// Thrown out of the copy loop once a part compared with what stands differs (compareOnly).
struct PartDiffers {};

// One part being written.
struct Part {
    Output output;
    std::vector<StreamSpan> spans;
    std::vector<std::int64_t> shifts;  // per lane, in its time base
    std::int64_t start = 0;            // microseconds of the input: where the part begins
    std::int64_t offset = 0;           // added to its input times, microseconds
    std::uint64_t bytes = 0;
    // The leading pictures of the key frame a later part starts at (LeadingPictures.h): shown
    // before it and referencing the part before, they decode in neither part.
    LeadingPictures leading{false};
    bool finished = false;
};

// The sink of a split: each packet to its part; the next part opens at the video's key frame that
// is due (or, without video, at the due time itself), and a part every stream has left is
// finished. Every other stream's packets go to the part in whose time they start.
class SplitRouter : public Sink {
public:
    // formatName: the container of every part, as OUTPUT's name or --format chose it (the parts
    // are written in a private folder under numbers, which tell none).
    SplitRouter(const Options& given, InputLanes& in, RemuxResult& result, std::int64_t firstStart,
                const std::string& formatName, const std::atomic<bool>& cancel, bool compareOnly)
        : options(given),
          compareOnly(compareOnly),
          in(in),
          result(result),
          targets(options.split, in.File(), in.FileStart()),
          staged(options.output),
          cancel(cancel)
    {
        options.format = formatName;
        generated.assign(in.Lanes().size(), 0);
        adjusted.assign(in.Lanes().size(), 0);
        Open(options.keepTimes ? in.FileStart() : firstStart);
        parts.front()->start = in.FileStart();
        for (std::size_t i = 0; i < in.Lanes().size() && video < 0; ++i)
            if (in.StreamOf(i).codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsPicture(in.StreamOf(i)))
                video = static_cast<int>(i);
        partOf.assign(in.Lanes().size(), 0);
        due = targets.After(INT64_MIN);
    }

    std::optional<Hold> Holding() const override
    {
        // While a part is due the video decides where it starts: the other streams wait at the due
        // time, so that none of their packets goes to a part before the video's key frame is seen.
        if (video < 0 || in.Lanes()[static_cast<std::size_t>(video)].ended || due == INT64_MAX)
            return std::nullopt;
        return Hold{static_cast<std::size_t>(video), due};
    }

    void Take(std::size_t place, const Lane& lane, const Proc::IDataPacket& packet) override
    {
        const AVPacket* data = packet.GetAVPacket();
        const std::int64_t time = data != nullptr && data->pts != AV_NOPTS_VALUE
                                      ? av_rescale_q(data->pts, lane.timeBase, AV_TIME_BASE_Q)
                                      : Proc::NO_TIME;
        const bool isVideo = static_cast<int>(place) == video;
        if (IsPicture(in.StreamOf(place))) {
            TakeCover(place, packet);
            return;
        }
        // size: without video, the packet that would take the last part past the size asked for
        // begins the next one (a part holds more only when a single packet does).
        const Part& last = *parts.back();
        if (options.split.by == By::Size && video < 0 && due == INT64_MAX && data != nullptr && time != Proc::NO_TIME &&
            last.bytes > 0 && last.bytes + static_cast<std::uint64_t>(data->size) > options.split.bytes)
            due = time;
        if (time != Proc::NO_TIME && time >= due) {
            const bool key = data != nullptr && (data->flags & AV_PKT_FLAG_KEY);
            // With video, only its key frames start parts (after its last one the rest stays in
            // the last part); targets that fall before the same key frame make one part.
            if (isVideo ? key : video < 0) {
                Open(time);
                due = targets.After(parts.back()->start);
            }
        }
        if (isVideo)
            partOf[place] = parts.size() - 1;
        else if (time != Proc::NO_TIME)
            while (partOf[place] + 1 < parts.size() && time >= parts[partOf[place] + 1]->start)
                ++partOf[place];
        Part& part = *parts[partOf[place]];
        if (isVideo && data != nullptr && part.leading.Skip(*data))
            return;
        part.output.Write(static_cast<unsigned>(place), lane, part.shifts[place], packet);
        if (data != nullptr) {
            part.spans[place].Note(*data);
            part.bytes += static_cast<std::uint64_t>(data->size);
        }
        // size: with video, the next part is due once this one holds the size asked for.
        if (options.split.by == By::Size && video >= 0 && due == INT64_MAX && part.bytes >= options.split.bytes &&
            &part == parts.back().get() && time != Proc::NO_TIME)
            due = time + 1;
        // Parts every stream has left are finished.
        std::size_t lowest = parts.size() - 1;
        for (std::size_t i = 0; i < partOf.size(); ++i)
            if (!in.Lanes()[i].ended && i != place)
                lowest = std::min(lowest, partOf[i]);
        lowest = std::min(lowest, partOf[place]);
        for (; finishedBelow < lowest; ++finishedBelow)
            Finish(finishedBelow);
    }

    // Once the copy ended: every part finished and described in result (its streams described
    // already).
    void End()
    {
        for (std::size_t i = 0; i < parts.size(); ++i)
            Finish(i);
        result.sync = result.parts.front().sync;
        result.container = options.format;
        for (std::size_t s = 0; s < result.streams.size(); ++s) {
            StreamReport& stream = result.streams[s];
            stream.outputIndex = static_cast<unsigned>(s);
            stream.timestampsGenerated = generated[s];
            stream.timestampsAdjusted = adjusted[s];
            stream.samplesPerBlock =
                SamplesPerBlock(*in.StreamOf(s).codecpar, stream.frameSize, in.Source().FirstPacketSize(stream.index));
        }
    }
    // Every part its name, or none (StagedParts::PlaceAll); only after End found no mismatch.
    void Place() { staged.PlaceAll(options.fsync); }

private:
    // A cover belongs to every part: written into those open (the file gives it once, at its
    // start) and kept for those to come.
    void TakeCover(std::size_t place, const Proc::IDataPacket& packet)
    {
        covers.emplace_back(place, boost::intrusive_ptr<const Proc::IDataPacket>(&packet));
        for (const std::unique_ptr<Part>& part : parts)
            if (!part->finished)
                WriteCover(*part, place, packet);
    }

    void WriteCover(Part& part, std::size_t place, const Proc::IDataPacket& packet)
    {
        part.output.Write(static_cast<unsigned>(place), in.Lanes()[place], part.shifts[place], packet);
        if (const AVPacket* data = packet.GetAVPacket()) {
            part.spans[place].Note(*data);
            part.bytes += static_cast<std::uint64_t>(data->size);
        }
    }

    void Open(std::int64_t start)
    {
        auto part = std::make_unique<Part>();
        // Compared with what stands, a part is only described and logged, never written.
        part->output.muxer = PrepareOutput(compareOnly ? PartPath(options.output, parts.size() + 1)
                                                       : staged.StagingPath(parts.size() + 1),
                                           options, in, result, false);
        part->output.logOnly = compareOnly;
        // The input's tags; its chapters go in as they fall in the part (Finish).
        DescribeOutput(options, in, false, 0, TimeOrigin(), false, part->output);
        if (parts.empty())
            NoteShaping(part->output, {}, result);
        if (!compareOnly)
            part->output.muxer->Open();
        part->start = start;
        part->offset = options.keepTimes ? 0 : -start;
        part->leading = LeadingPictures(!parts.empty() && video >= 0 && HasLeadingPictures(in.StreamOf(video)));
        for (std::size_t i = 0; i < in.Lanes().size(); ++i) {
            const Lane& lane = in.Lanes()[i];
            part->shifts.push_back(av_rescale_q_rnd(part->offset, AV_TIME_BASE_Q, lane.timeBase,
                                                    static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)));
            part->output.muxer->Retime(static_cast<unsigned>(i), lane.timeBase, part->shifts.back());
            StreamSpan span;
            span.timeBase = lane.timeBase;
            const AVMediaType media = in.StreamOf(i).codecpar->codec_type;
            span.video = media == AVMEDIA_TYPE_VIDEO && !IsPicture(in.StreamOf(i));
            span.audio = media == AVMEDIA_TYPE_AUDIO;
            part->spans.push_back(span);
        }
        for (const auto& [place, cover] : covers)
            WriteCover(*part, place, *cover);
        parts.push_back(std::move(part));
    }

    // A part all of whose streams have moved on: its chapters (now that its end is known), its
    // trailer, its repairs into the report, read back, and placed in the private folder, which
    // closes it; all it held goes.
    void Finish(std::size_t index)
    {
        Part& part = *parts[index];
        if (part.finished)
            return;
        part.finished = true;
        const std::string name = PartPath(options.output, index + 1);
        Muxer& muxer = *part.output.muxer;
        const std::int64_t to = index + 1 < parts.size() ? parts[index + 1]->start : INT64_MAX;
        // The first part's chapters from its 0 on: a first stream that starts late (a video
        // chosen alone) moves the input's first chapter before 0, where no container takes it.
        const std::int64_t from = index > 0 ? part.start : options.keepTimes ? INT64_MIN : -part.offset;
        if (!options.noChapters)
            AddChapters(in.File(), from, to, part.offset, muxer.Context(), name);
        if (!compareOnly)
            muxer.Finish();
        result.parts.push_back(DescribePiece(in.Input(), name, part.offset, in.FileStart(), part.spans, in.Lanes()));
        if (compareOnly) {
            const bool same = CompareWithStanding(part.output, name, cancel, result, true);
            part.output.muxer.reset();
            part.output.log.reset();
            // One part that differs decides: the rest of the input need not be read.
            if (!same)
                throw PartDiffers{};
            return;
        }
        // What the muxer was given, against the input (a part compared only was given nothing).
        result.parts.back().sync = part.output.EndPiece(name, part.spans, in.FileStart());
        RemuxResult repairs;
        for (const Lane& lane : in.Lanes()) {
            repairs.streams.emplace_back();
            repairs.streams.back().index = lane.index;
        }
        NoteRepairs(name, in.Source(), muxer, options.strict, repairs);
        for (std::size_t s = 0; s < repairs.streams.size(); ++s) {
            generated[s] += repairs.streams[s].timestampsGenerated;
            adjusted[s] += repairs.streams[s].timestampsAdjusted;
        }
        for (const std::string& warning : repairs.warnings)
            if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
                result.warnings.push_back(warning);
        if (!repairs.inputReport.complete)
            result.inputReport = repairs.inputReport;
        if (!result.mismatch && ReadBackOne(part.output, options, cancel, quiet, result, name)) {
            muxer.Commit(options.fsync);
            staged.Staged(index + 1);
        }
        part.output.muxer.reset();
        part.output.log.reset();
    }

    Options options;
    bool compareOnly;
    InputLanes& in;
    RemuxResult& result;
    Targets targets;
    // Before the parts: an unfinished part's file (where it has a name, in a private folder of its
    // own inside the parts' folder) goes before the parts' folder, which can then go too.
    StagedParts staged;
    std::vector<std::unique_ptr<Part>> parts;
    std::vector<std::size_t> partOf;  // per lane, the part its packets go to
    // The covers taken so far, by lane: each goes into every part.
    std::vector<std::pair<std::size_t, boost::intrusive_ptr<const Proc::IDataPacket>>> covers;
    std::size_t finishedBelow = 0;
    const std::atomic<bool>& cancel;
    // A part is read back while the copy goes on: the progress line stays the copy's.
    Progress quiet{false, 0, 0};
    std::vector<std::uint64_t> generated;  // per lane, over the parts
    std::vector<std::uint64_t> adjusted;
    int video = -1;                // the lane whose key frames start the parts
    std::int64_t due = INT64_MAX;  // the time from which the next part is due (INT64_MAX: none is)
};

}  // namespace

namespace {

// OUTPUT only names the parts: it must be a name in a folder, never standard output, a device or
// a FIFO (whose name with a number is no such thing). No part may be INPUT: every file already
// named as a part is checked, before anything is written.
void CheckPartNames(const Options& options)
{
    std::error_code error;
    const auto status = std::filesystem::status(options.output, error);
    if (options.output == STANDARD_OUTPUT ||
        (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)))
        throw ToolError(options.output + ": --split writes parts named after OUTPUT; give a file name, not '-', a "
                                         "device or a FIFO",
                        EXIT_USAGE);
    // A package is cut into segments already; parts of packages would be packages of packages.
    if (IsPackage(options.output, options.format))
        throw ToolError(options.output + ": --split writes files; a package (NAME.m3u8, NAME.mpd) is segmented by "
                                         "--segment-duration",
                        EXIT_USAGE);
    CheckNotSameFile(options.input, options.output);
    for (std::size_t number = 1; std::filesystem::exists(PartPath(options.output, number), error); ++number)
        CheckNotSameFile(options.input, PartPath(options.output, number));
}

// Parts an earlier run numbered past this run's last are not this run's to remove: named.
void NoteEarlierParts(const Options& options, std::size_t parts, RemuxResult& result)
{
    std::error_code error;
    std::size_t last = parts;
    while (std::filesystem::exists(PartPath(options.output, last + 1), error))
        ++last;
    if (last > parts)
        result.warnings.push_back(PartPath(options.output, parts + 1) +
                                  (last > parts + 1 ? " to " + PartPath(options.output, last) : "") +
                                  ": an earlier run's parts, past this run's last; left as they were");
}

}  // namespace

RemuxResult SplitInput(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                       bool showProgress, const BeforePlacing& beforePlacing, bool compareOnly)
{
    CheckPartNames(options);
    RemuxResult result;
    InputLanes in(plugin, options.input, options, cancel, result.dropped);
    const AVFormatContext& file = in.File();
    const std::int64_t fileStart = in.FileStart();
    if (options.split.by == By::Chapters && file.nb_chapters == 0)
        throw ToolError(options.input + ": --split chapters: the input holds no chapters");
    in.Peek(cancel);
    // What the container cannot hold is decided once, for every part, before any is written.
    const std::unique_ptr<Muxer> first = PrepareOutput(PartPath(options.output, 1), options, in, result, true);
    CheckCutFits(*first->Context().oformat, options.output, true);
    const std::string formatName = first->FormatName();
    // The first part's 0 (FindOrigin); the input's start when no stream has a time.
    const TimeOrigin firstTimes = in.FindOrigin(true);
    const std::int64_t origin = firstTimes.Found() ? firstTimes.In(AV_TIME_BASE_Q) : fileStart;
    in.StopIfCancelled(cancel);

    Progress progress(showProgress, fileStart, file.duration != AV_NOPTS_VALUE ? file.duration : 0,
                      options.progress == ProgressMode::Json, options.input);
    SplitRouter router(options, in, result, origin, formatName, cancel, compareOnly);
    std::vector<const AVStream*> laneStreams;
    for (std::size_t i = 0; i < in.Lanes().size(); ++i)
        laneStreams.push_back(&in.StreamOf(i));
    ClipEnd whole(laneStreams, std::nullopt);
    CopyCount count;
    try {
        CopyPackets(in, whole, router, cancel, progress, 0, count);
        progress.Finish();
        result.streams = DescribeStreams(in);
        router.End();
    } catch (const PartDiffers&) {
        return result;  // result.mismatch names the part
    }
    if (result.mismatch || compareOnly)
        return result;
    NoteEarlierParts(options, result.parts.size(), result);
    beforePlacing(result);
    router.Place();
    return result;
}

}  // namespace Ombrix::Tools
