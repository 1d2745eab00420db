// A join: the pieces one after another into one output, each through chains of its own.

#include "tools/lossless-remux/chain/Join.h"

#include <algorithm>
#include <climits>
#include <cstring>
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
#include "tools/lossless-remux/writing/PiecePlacement.h"

namespace Ombrix::Tools {

namespace {

struct Piece {
    std::size_t input;  // into the inputs
    std::optional<double> start;
    std::optional<double> end;
};

std::int64_t StartOf(const AVFormatContext& file)
{
    return file.start_time != AV_NOPTS_VALUE ? file.start_time : 0;
}

std::int64_t Micro(double seconds)
{
    return static_cast<std::int64_t>(seconds * AV_TIME_BASE + (seconds >= 0 ? 0.5 : -0.5));
}

// The piece's origin (FindOrigin, Lanes.h) in microseconds, by its packets (every one of them
// follows the previous piece's end); the input's start when no stream has a time.
std::int64_t PieceOrigin(const std::string& input, std::vector<Lane>& lanes, const Demuxer& demuxer)
{
    const TimeOrigin origin = FindOrigin(input, lanes, demuxer, false);
    return origin.Found() ? origin.In(AV_TIME_BASE_Q) : StartOf(demuxer.Context());
}

// Where each audio and video stream of a piece begins to decode (the first packet its chain peeked):
// a packet without a dts decodes where the muxer will count it back to, its reorder delay in frames
// before its pts.
std::vector<StreamTime> FirstDecodeTimes(const std::string& input, std::vector<Lane>& lanes,
                                         const std::vector<boost::intrusive_ptr<DemuxSource>>& sources,
                                         const Demuxer& demuxer)
{
    std::vector<StreamTime> times;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const AVStream& stream = demuxer.Stream(lanes[i].index);
        const AVMediaType media = stream.codecpar->codec_type;
        std::int64_t time = Proc::NO_TIME;
        const bool video = media == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (video || media == AVMEDIA_TYPE_AUDIO)
            time = sources[i]->FirstDecodeTime();
        const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        if (time == Proc::NO_TIME && video && rate.num > 0 && rate.den > 0) {
            time = OnStream(input, lanes[i], [&] { return lanes[i].encoder->GetPosition(); });
            if (time != Proc::NO_TIME)
                time -= av_rescale_q(std::max(stream.codecpar->video_delay, 0), av_inv_q(rate), lanes[i].timeBase);
        }
        times.push_back({time, lanes[i].timeBase});
    }
    return times;
}

}  // namespace

RemuxResult JoinPieces(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                       bool showProgress)
{
    const std::vector<std::string> inputs = options.join ? options.joinInputs : std::vector<std::string>{options.input};
    for (const std::string& input : inputs)
        CheckNotSameFile(input, options.output);

    // Every input opened and compared with the first before anything is written.
    std::vector<std::shared_ptr<Demuxer>> demuxers;
    for (const std::string& input : inputs) {
        demuxers.push_back(std::make_shared<Demuxer>(input, &cancel, options.inputProtocols));
        if (demuxers.size() > 1)
            CheckSameStreams(demuxers.front()->Context(), inputs.front(), demuxers.back()->Context(), input);
    }
    std::vector<Piece> pieces;
    if (options.join)
        for (std::size_t i = 0; i < inputs.size(); ++i)
            pieces.push_back({i, std::nullopt, std::nullopt});
    for (const Options::Range& range : options.keeps)
        pieces.push_back({0, range.start, range.end});
    std::int64_t total = 0;
    for (const Piece& piece : pieces) {
        const AVFormatContext& file = demuxers[piece.input]->Context();
        const std::int64_t length = file.duration != AV_NOPTS_VALUE ? file.duration : 0;
        total += piece.end ? Micro(*piece.end - piece.start.value_or(0)) : length;
    }

    RemuxResult result;
    Muxer muxer(options.output, options.format);
    // A raw FLAC file is timed by the sample numbers its frames carry, which start again in each
    // piece: played back, the second piece would overlay the first.
    if (pieces.size() > 1 && std::strcmp(muxer.FormatName(), "flac") == 0)
        throw ToolError(options.output + ": the flac container times its frames by the numbers they carry, which "
                                         "start again in every piece; join into Matroska (.mka) instead",
                        EXIT_USAGE);
    muxer.RefuseRepairs(options.strict);
    std::optional<PacketLog> log;
    GivenMetadata given;  // what the muxer was handed besides packets
    std::vector<AVRational> loggedBases;
    std::vector<std::uint64_t> writtenPerStream;
    Progress progress(showProgress, 0, total, options.progress == ProgressMode::Json, options.output);
    std::uint64_t written = 0;
    std::uint64_t bytes = 0;
    std::vector<SyncShift> shifts;  // per piece: how far its streams moved against each other
    double outputEnd = 0;           // the latest end written, seconds
    PiecePlacement placement(demuxers.front()->StreamCount(), options.keepTimes);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        const std::string& input = inputs[piece.input];
        Demuxer& demuxer = *demuxers[piece.input];
        const AVFormatContext& file = demuxer.Context();
        const std::int64_t fileStart = StartOf(file);

        std::vector<Lane> lanes;
        std::vector<boost::intrusive_ptr<DemuxSource>> sources;
        for (unsigned i = 0; i < demuxer.StreamCount(); ++i) {
            Lane lane{i, demuxer.Stream(i).time_base, {}};
            sources.emplace_back(new DemuxSource(demuxers[piece.input], i));
            boost::intrusive_ptr<Proc::IStreamRaw> source = sources.back();
            if (options.readAhead)
                source = ReadAheadSource::Make(source);
            lane.encoder = OnStream(input, lane, [&] { return plugin.CreateEncoder(source); });
            lanes.push_back(std::move(lane));
        }
        if (piece.start)
            for (Lane& lane : lanes) {
                const std::int64_t target =
                    av_rescale_q(fileStart + Micro(*piece.start), AV_TIME_BASE_Q, lane.timeBase);
                OnStream(input, lane, [&] { lane.encoder->Seek(target, nullptr); });
            }
        for (Lane& lane : lanes)
            OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        StopIfCancelled(cancel, lanes);

        // The piece's times move by one offset for all its streams: the first starts at 0 (or keeps
        // its times), every later one where the one before ended.
        const std::int64_t origin = PieceOrigin(input, lanes, demuxer);
        const std::int64_t offset = placement.Place(origin, FirstDecodeTimes(input, lanes, sources, demuxer));
        // Its chapters are those of what it spans, from its restart point (a chapter that begins
        // before its first packet begins with it) to its END.
        const std::int64_t from = origin;
        const std::int64_t to = piece.end ? fileStart + Micro(*piece.end) : INT64_MAX;
        if (k == 0) {
            for (Lane& lane : lanes)
                OnStream(input, lane,
                         [&] { AddOutputStream(muxer, lane.encoder->GetFormatCodec(), demuxer, lane.index); });
            // The first input's tags; the chapters of every piece go in as it comes (AddChapters).
            MetadataChoice tags;
            tags.tags = !options.noMetadata;
            tags.chapters = false;
            CopyContainerMetadata(file, tags, muxer.Context(), options.output);
            given = GivenMetadata::Of(muxer.Context());
            muxer.Open();
            std::vector<LoggedStream> logged;
            const bool wav = std::strcmp(muxer.FormatName(), "wav") == 0 && pieces.size() > 1;
            for (const Lane& lane : lanes) {
                logged.push_back({lane.timeBase, demuxer.Stream(lane.index).codecpar->codec_id, wav});
                loggedBases.push_back(lane.timeBase);
            }
            if (options.verify)
                log.emplace(logged);
            writtenPerStream.assign(lanes.size(), 0);
        }
        // Every piece's chapters as it comes, all after the header: Matroska then writes them with
        // its trailer (it writes them once, in the header when it has some then), as MP4 does.
        AddChapters(file, from, to, offset, muxer.Context(), options.output);
        std::vector<std::int64_t> laneOffsets;
        for (Lane& lane : lanes) {
            laneOffsets.push_back(av_rescale_q_rnd(offset, AV_TIME_BASE_Q, lane.timeBase,
                                                   static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)));
            muxer.Retime(lane.index, lane.timeBase, laneOffsets.back());
        }
        muxer.RestartSpans();

        std::vector<const AVStream*> laneStreams;
        for (const Lane& lane : lanes)
            laneStreams.push_back(&demuxer.Stream(lane.index));
        ClipEnd clip(laneStreams, piece.end ? std::optional<std::int64_t>(to) : std::nullopt,
                     piece.start ? ClipEnd::Start::Cut : ClipEnd::Start::Joined);
        clip.StartAt(origin);
        for (std::size_t open = lanes.size(); open > 0 && !clip.Done();) {
            StopIfCancelled(cancel, lanes);
            Lane& lane = PickNext(input, lanes, written);
            const auto place = static_cast<unsigned>(&lane - lanes.data());
            const boost::intrusive_ptr<Proc::IDataPacket> packet =
                OnStream(input, lane, [&] { return lane.encoder->GetPacket(); });
            if (!packet) {
                clip.EndOfStream(place);
                lane.ended = true;
                --open;
                continue;
            }
            const bool more = clip.Offer(place, packet, [&](const Proc::IDataPacket& out) {
                const std::uint64_t repairsBefore = log ? RepairCount(muxer, lane.index) : 0;
                muxer.Write(lane.index, out);
                if (log) {
                    // The log holds the times as written, in the first piece's time base: moved by
                    // the piece's offset, they compare with the file's as a plain copy's do.
                    AVPacket moved = *out.GetAVPacket();
                    const std::int64_t shift = laneOffsets[place];
                    const AVRational logged = loggedBases[place];
                    if (moved.pts != AV_NOPTS_VALUE)
                        moved.pts = av_rescale_q(moved.pts + shift, lane.timeBase, logged);
                    if (moved.dts != AV_NOPTS_VALUE)
                        moved.dts = av_rescale_q(moved.dts + shift, lane.timeBase, logged);
                    log->Record(lane.index, moved, RepairCount(muxer, lane.index) != repairsBefore);
                }
                ++lane.written;
                ++writtenPerStream[place];
                ++written;
                if (const AVPacket* data = out.GetAVPacket())
                    bytes += static_cast<std::uint64_t>(data->size);
                if (showProgress && out.GetTimeStamp() != Proc::NO_TIME)
                    progress.Update(av_rescale_q(out.GetTimeStamp(), lane.timeBase, AV_TIME_BASE_Q) + offset, written,
                                    bytes);
            });
            if (!more) {
                lane.ended = true;
                --open;
            }
        }
        StopIfCancelled(cancel, lanes);

        // The piece in the report; the next starts at the latest end of its streams.
        PieceReport report = DescribePiece(input, options.output, offset, fileStart, clip.Spans(), lanes);
        report.sync = MeasureWrittenSync(clip.Spans(), fileStart, muxer.WrittenSpans());
        shifts.push_back(MeasureShift(clip.Spans(), muxer.WrittenSpans()));
        outputEnd = std::max(outputEnd, LatestEnd(muxer.WrittenSpans()));
        std::vector<StreamTime> ends;
        std::vector<StreamTime> decodeEnds;
        for (const StreamSpan& span : clip.Spans()) {
            ends.push_back({span.end, span.timeBase});
            decodeEnds.push_back({span.decodeEnd, span.timeBase});
        }
        placement.Written(ends, decodeEnds);
        result.joins.push_back(report);
        // A range that restarts well before its START says so, as a clip does.
        for (std::size_t i = 0; piece.start && i < clip.Spans().size(); ++i)
            if (clip.Spans()[i].video && !clip.Spans()[i].Empty()) {
                const std::string early =
                    EarlyStartWarning(*piece.start, clip.Spans()[i].FirstSeconds(fileStart), "its START");
                if (!early.empty())
                    result.warnings.push_back(input + ": --keep " + std::to_string(k + 1) + ": " + early);
                break;
            }

        if (k + 1 == pieces.size()) {
            // The streams as the last piece's encoders describe them, with every piece's packets.
            result.container = muxer.FormatName();
            for (std::size_t i = 0; i < lanes.size(); ++i) {
                Lane& lane = lanes[i];
                StreamReport stream =
                    OnStream(input, lane, [&] { return DescribeStream(lane.index, *lane.encoder, lane.written); });
                stream.packets = writtenPerStream[i];
                result.streams.push_back(stream);
            }
            NoteRepairs(input, demuxer, muxer, options.strict, result);
        }
    }
    progress.Finish();
    // The output's own sync: its first piece's start, its last piece's end.
    if (!result.joins.empty()) {
        result.sync = result.joins.front().sync;
        result.sync.endSpread = result.joins.back().sync.endSpread;
    }
    muxer.Finish();

    if (AVIOContext* written = muxer.OpenWritten()) {
        given.chapters = muxer.Context().nb_chapters;
        ReadBackResult check =
            ReadBack(options.output, written, muxer.FormatName(), given, log ? &*log : nullptr, cancel);
        result.dropped = std::move(check.dropped);
        result.mismatch = std::move(check.mismatch);
        if (log && !result.mismatch)
            result.mismatch = ChapterMismatch(muxer.Context(), outputEnd);
        for (std::size_t k = 0; log && !result.mismatch && k < shifts.size(); ++k)
            result.mismatch =
                SyncMismatch("piece " + std::to_string(k + 1) + " (" + inputs[pieces[k].input] + ")", shifts[k]);
    } else if (log) {
        result.mismatch = Mismatch{0, 0, "unreadable", "the " + result.container + " muxer writes files of its own"};
    }
    result.verifyAsked = options.verify;
    if (result.mismatch) {
        muxer.Abort();
        return result;
    }
    muxer.Commit(options.fsync);
    return result;
}

}  // namespace Ombrix::Tools
