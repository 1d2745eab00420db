// A split: one pass over the input, each packet to its part.

#include "tools/lossless-remux/chain/Split.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/reading/DemuxSource.h"
#include "tools/lossless-remux/reading/ReadAheadSource.h"
#include "tools/lossless-remux/report/Progress.h"
#include "tools/lossless-remux/verify/Verify.h"
#include "tools/lossless-remux/writing/ContainerMetadata.h"
#include "tools/lossless-remux/writing/JoinParts.h"

namespace Ombrix::Tools {

namespace {

using By = Options::Split::By;

std::int64_t Micro(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * AV_TIME_BASE));
}

// One part being written.
struct Part {
    std::string path;
    std::unique_ptr<Muxer> muxer;
    std::optional<PacketLog> log;
    GivenMetadata given;  // what its muxer was handed besides packets
    std::vector<StreamSpan> spans;
    std::vector<std::int64_t> laneOffsets;  // per lane, in its time base
    std::int64_t start = 0;                 // microseconds of the input: where the part begins
    std::int64_t offset = 0;                // added to its input times, microseconds
    std::uint64_t bytes = 0;
    bool finished = false;
};

// The targets of duration:, at: and chapters, increasing, in microseconds of the input.
std::vector<std::int64_t> Targets(const Options::Split& split, const AVFormatContext& file, std::int64_t fileStart)
{
    std::vector<std::int64_t> targets;
    const std::int64_t end =
        file.duration != AV_NOPTS_VALUE && file.duration > 0 ? fileStart + file.duration : INT64_MAX;
    if (split.by == By::Duration)
        for (std::int64_t k = 1; fileStart + Micro(split.seconds * static_cast<double>(k)) < end; ++k)
            targets.push_back(fileStart + Micro(split.seconds * static_cast<double>(k)));
    if (split.by == By::At)
        for (const double time : split.times)
            targets.push_back(fileStart + Micro(time));
    if (split.by == By::Chapters)
        for (unsigned i = 0; i < file.nb_chapters; ++i) {
            const AVChapter& chapter = *file.chapters[i];
            const std::int64_t start = av_rescale_q(chapter.start, chapter.time_base, AV_TIME_BASE_Q);
            if (start > fileStart)
                targets.push_back(start);
        }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

bool IsPicture(const AVStream& stream)
{
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

}  // namespace

std::string PartPath(const std::string& output, std::size_t number)
{
    const std::filesystem::path path(output);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%03zu", number);
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string())).string();
}

RemuxResult SplitInput(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                       bool showProgress)
{
    const std::string& input = options.input;
    CheckNotSameFile(input, options.output);
    const auto demuxer = std::make_shared<Demuxer>(input, &cancel, options.inputProtocols);
    const AVFormatContext& file = demuxer->Context();
    const std::int64_t fileStart = file.start_time != AV_NOPTS_VALUE ? file.start_time : 0;
    if (options.split.by == By::Chapters && file.nb_chapters == 0)
        throw ToolError(input + ": --split chapters: the input holds no chapters");

    std::vector<Lane> lanes;
    int video = -1;  // the lane whose key frames start the parts
    for (unsigned i = 0; i < demuxer->StreamCount(); ++i) {
        Lane lane{i, demuxer->Stream(i).time_base, {}};
        boost::intrusive_ptr<Proc::IStreamRaw> source(new DemuxSource(demuxer, i));
        if (options.readAhead)
            source = ReadAheadSource::Make(source);
        lane.encoder = OnStream(input, lane, [&] { return plugin.CreateEncoder(source); });
        if (video < 0 && demuxer->Stream(i).codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !IsPicture(demuxer->Stream(i)))
            video = static_cast<int>(lanes.size());
        lanes.push_back(std::move(lane));
    }
    // The first part's 0 (FindOrigin, Lanes.h); the input's start when no stream has a time.
    const TimeOrigin firstTimes = FindOrigin(input, lanes, *demuxer, true);
    const std::int64_t origin = firstTimes.Found() ? firstTimes.In(AV_TIME_BASE_Q) : fileStart;
    StopIfCancelled(cancel, lanes);

    const std::vector<std::int64_t> targets = Targets(options.split, file, fileStart);
    std::size_t nextTarget = 0;
    // The time from which the next part is due (INT64_MAX: none is).
    std::int64_t due = targets.empty() ? INT64_MAX : targets.front();

    std::vector<std::unique_ptr<Part>> parts;
    std::vector<std::size_t> partOf(lanes.size(), 0);  // per lane, the part its packets go to
    auto openPart = [&](std::int64_t start) {
        auto part = std::make_unique<Part>();
        part->path = PartPath(options.output, parts.size() + 1);
        part->muxer = std::make_unique<Muxer>(part->path, options.format);
        part->muxer->RefuseRepairs(options.strict);
        for (Lane& lane : lanes)
            OnStream(input, lane,
                     [&] { AddOutputStream(*part->muxer, lane.encoder->GetFormatCodec(), *demuxer, lane.index); });
        // The input's tags; its chapters go in as they fall in the part (AddChapters).
        MetadataChoice tags;
        tags.tags = !options.noMetadata;
        tags.chapters = false;
        CopyContainerMetadata(file, tags, part->muxer->Context(), part->path);
        part->given = GivenMetadata::Of(part->muxer->Context());
        part->muxer->Open();
        part->start = start;
        part->offset = options.keepTimes ? 0 : -start;
        std::vector<LoggedStream> logged;
        for (const Lane& lane : lanes) {
            const std::int64_t offset =
                av_rescale_q_rnd(part->offset, AV_TIME_BASE_Q, lane.timeBase,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            part->laneOffsets.push_back(offset);
            part->muxer->Retime(lane.index, lane.timeBase, offset);
            logged.push_back({lane.timeBase, demuxer->Stream(lane.index).codecpar->codec_id});
            StreamSpan span;
            span.timeBase = lane.timeBase;
            const AVMediaType media = demuxer->Stream(lane.index).codecpar->codec_type;
            span.video = media == AVMEDIA_TYPE_VIDEO && !IsPicture(demuxer->Stream(lane.index));
            span.audio = media == AVMEDIA_TYPE_AUDIO;
            part->spans.push_back(span);
        }
        if (options.verify)
            part->log.emplace(logged);
        parts.push_back(std::move(part));
    };
    // A part all of whose streams have moved on: its chapters (now that its end is known) and its
    // trailer; the file stays a temporary until every part is done.
    auto finishPart = [&](std::size_t index) {
        Part& part = *parts[index];
        if (part.finished)
            return;
        const std::int64_t from = index == 0 ? INT64_MIN : part.start;
        const std::int64_t to = index + 1 < parts.size() ? parts[index + 1]->start : INT64_MAX;
        AddChapters(file, from, to, part.offset, part.muxer->Context(), part.path);
        part.muxer->Finish();
        part.finished = true;
    };
    // Moves the targets past time (targets before the same key frame make one part).
    auto passTargets = [&](std::int64_t time) {
        while (nextTarget < targets.size() && targets[nextTarget] <= time)
            ++nextTarget;
        due = nextTarget < targets.size() ? targets[nextTarget] : INT64_MAX;
    };
    openPart(options.keepTimes ? fileStart : origin);
    parts.front()->start = fileStart;

    Progress progress(showProgress, fileStart, file.duration != AV_NOPTS_VALUE ? file.duration : 0,
                      options.progress == ProgressMode::Json, input);
    std::uint64_t written = 0;
    std::uint64_t bytes = 0;
    std::size_t open = lanes.size();
    while (open > 0) {
        StopIfCancelled(cancel, lanes);
        // While a part is due the video decides where it starts: the other streams wait at the due
        // time, so that none of their packets goes to a part before the video's key frame is seen.
        const bool videoDecides = video >= 0 && !lanes[static_cast<std::size_t>(video)].ended && due != INT64_MAX;
        Lane* next = nullptr;
        if (videoDecides) {
            std::int64_t bestPosition = 0;
            for (Lane& lane : lanes) {
                if (lane.ended)
                    continue;
                const std::int64_t position = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
                const bool waits = &lane != &lanes[static_cast<std::size_t>(video)] && position != Proc::NO_TIME &&
                                   av_rescale_q(position, lane.timeBase, AV_TIME_BASE_Q) >= due;
                if (waits)
                    continue;
                if (position == Proc::NO_TIME) {
                    next = &lane;
                    break;
                }
                if (next == nullptr || av_compare_ts(position, lane.timeBase, bestPosition, next->timeBase) < 0) {
                    next = &lane;
                    bestPosition = position;
                }
            }
        } else {
            next = &PickNext(input, lanes, written);
        }
        Lane& lane = *next;
        const auto place = static_cast<std::size_t>(&lane - lanes.data());
        const boost::intrusive_ptr<Proc::IDataPacket> packet =
            OnStream(input, lane, [&] { return lane.encoder->GetPacket(); });
        if (!packet) {
            lane.ended = true;
            --open;
            continue;
        }
        const AVPacket* data = packet->GetAVPacket();
        const std::int64_t time = data != nullptr && data->pts != AV_NOPTS_VALUE
                                      ? av_rescale_q(data->pts, lane.timeBase, AV_TIME_BASE_Q)
                                      : Proc::NO_TIME;
        // Which part: a new one at the video's key frame that is due (or, without video, at the
        // due time itself); else the latest one that started at or before the packet's time.
        if (time != Proc::NO_TIME && time >= due) {
            const bool key = data != nullptr && (data->flags & AV_PKT_FLAG_KEY);
            // With video, only its key frames start parts (after its last one the rest stays in
            // the last part).
            if (static_cast<int>(place) == video ? key : video < 0) {
                openPart(static_cast<int>(place) == video ? time : due);
                passTargets(parts.back()->start);
            }
        }
        if (static_cast<int>(place) == video)
            partOf[place] = parts.size() - 1;
        else if (time != Proc::NO_TIME)
            while (partOf[place] + 1 < parts.size() && time >= parts[partOf[place] + 1]->start)
                ++partOf[place];
        Part& part = *parts[partOf[place]];
        const std::uint64_t repairsBefore = part.log ? RepairCount(*part.muxer, lane.index) : 0;
        part.muxer->Write(lane.index, *packet);
        if (data != nullptr) {
            part.spans[place].Note(*data);
            part.bytes += static_cast<std::uint64_t>(data->size);
            bytes += static_cast<std::uint64_t>(data->size);
            if (part.log) {
                AVPacket moved = *data;
                if (moved.pts != AV_NOPTS_VALUE)
                    moved.pts += part.laneOffsets[place];
                if (moved.dts != AV_NOPTS_VALUE)
                    moved.dts += part.laneOffsets[place];
                part.log->Record(lane.index, moved, RepairCount(*part.muxer, lane.index) != repairsBefore);
            }
        }
        ++lane.written;
        ++written;
        if (showProgress && time != Proc::NO_TIME)
            progress.Update(time, written, bytes);
        // size: the next part is due once this one holds the size asked for.
        if (options.split.by == By::Size && due == INT64_MAX && part.bytes >= options.split.bytes &&
            &part == parts.back().get() && time != Proc::NO_TIME)
            due = time + 1;
        // Parts every stream has left are finished.
        std::size_t lowest = parts.size() - 1;
        for (std::size_t i = 0; i < lanes.size(); ++i)
            if (!lanes[i].ended)
                lowest = std::min(lowest, partOf[i]);
        for (std::size_t i = 0; i < lowest; ++i)
            finishPart(i);
    }
    StopIfCancelled(cancel, lanes);
    progress.Finish();

    RemuxResult result;
    result.container = parts.front()->muxer->FormatName();
    for (Lane& lane : lanes)
        result.streams.push_back(
            OnStream(input, lane, [&] { return DescribeStream(lane.index, *lane.encoder, lane.written); }));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Part& part = *parts[i];
        PieceReport report = DescribePiece(input, part.path, part.offset, fileStart, part.spans, lanes);
        report.sync = MeasureWrittenSync(part.spans, fileStart, part.muxer->WrittenSpans());
        result.parts.push_back(report);
    }
    result.sync = result.parts.front().sync;
    // Repairs of every part; the first part's muxer stands for the container's rules.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        RemuxResult partResult;
        partResult.streams = result.streams;
        NoteRepairs(parts[i]->path, *demuxer, *parts[i]->muxer, options.strict, partResult);
        for (std::size_t s = 0; s < result.streams.size(); ++s) {
            result.streams[s].timestampsGenerated += partResult.streams[s].timestampsGenerated;
            result.streams[s].timestampsAdjusted += partResult.streams[s].timestampsAdjusted;
            result.streams[s].samplesPerBlock = partResult.streams[s].samplesPerBlock;
        }
        for (const std::string& warning : partResult.warnings)
            if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
                result.warnings.push_back(warning);
        result.inputReport = partResult.inputReport;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        finishPart(i);

    // Every part read back (with --verify, every packet); then all take their names, or none.
    result.verifyAsked = options.verify;
    for (const std::unique_ptr<Part>& part : parts) {
        AVIOContext* written = part->muxer->OpenWritten();
        if (written == nullptr)
            continue;
        part->given.chapters = part->muxer->Context().nb_chapters;
        ReadBackResult check = ReadBack(part->path, written, part->muxer->FormatName(), part->given,
                                        part->log ? &*part->log : nullptr, cancel);
        for (const std::string& what : check.dropped)
            if (std::find(result.dropped.begin(), result.dropped.end(), what) == result.dropped.end())
                result.dropped.push_back(what);
        if (part->log && !check.mismatch)
            check.mismatch = SyncMismatch(part->path, MeasureShift(part->spans, part->muxer->WrittenSpans()));
        if (part->log && !check.mismatch)
            check.mismatch = ChapterMismatch(part->muxer->Context(), LatestEnd(part->muxer->WrittenSpans()));
        if (check.mismatch) {
            result.mismatch = check.mismatch;
            result.mismatch->detail = part->path + ": " + result.mismatch->detail;
            for (const std::unique_ptr<Part>& each : parts)
                each->muxer->Abort();
            return result;
        }
    }
    std::size_t committed = 0;
    try {
        for (; committed < parts.size(); ++committed)
            parts[committed]->muxer->Commit(options.fsync);
    } catch (const ToolError&) {
        // Complete or absent: the parts already in place go again.
        for (std::size_t i = 0; i < committed; ++i) {
            std::error_code ignored;
            std::filesystem::remove(parts[i]->path, ignored);
        }
        throw;
    }
    return result;
}

}  // namespace Ombrix::Tools
