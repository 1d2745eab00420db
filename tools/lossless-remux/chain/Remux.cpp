// The flow of one run, top to bottom: load the plug-in, open the input, build one chain per stream,
// seek, probe, open the output, copy the packets in time order, finish, report.

#include "tools/lossless-remux/chain/Remux.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/FormatCodec.h"
#include "host/IEncoder.h"
#include "tools/lossless-remux/reading/AdpcmBlocks.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Join.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Split.h"
#include "tools/lossless-remux/writing/ContainerForms.h"
#include "tools/lossless-remux/writing/ContainerMetadata.h"
#include "tools/lossless-remux/reading/DemuxSource.h"
#include "tools/lossless-remux/reading/FileReader.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/Muxer.h"
#include "tools/lossless-remux/chain/EncoderPlugin.h"
#include "tools/lossless-remux/report/Progress.h"
#include "tools/lossless-remux/reading/ReadAheadSource.h"
#include "tools/lossless-remux/verify/Verify.h"
#include "tools/lossless-remux/writing/StreamSelection.h"
#include "tools/lossless-remux/writing/TimeOrigin.h"

namespace Ombrix::Tools {

namespace {

// A stream whose source holds more packets than this is written next, ahead of time order: on a
// badly interleaved file that bounds the packets waiting in the demuxer's queues (the muxer's own
// interleaving then orders them), and nothing is ever dropped.
constexpr std::int64_t MAX_QUEUED_PACKETS = 512;
constexpr std::uint64_t QUEUE_CHECK_INTERVAL = 64;

}  // namespace

// The steps a join shares (Lanes.h).

std::uint64_t RepairCount(const Muxer& muxer, unsigned index)
{
    return muxer.Repairs(index).Generated() + muxer.Repairs(index).Adjusted();
}

void CheckNotSameFile(const std::string& input, const std::string& output)
{
    // The file system's own identity (device and file number), so that a second name of the same
    // file is caught too; a name that does not exist yet is never the same file.
    std::error_code error;
    if (std::filesystem::equivalent(input, output, error))
        throw ToolError(output + ": is INPUT itself; choose another OUTPUT", EXIT_USAGE);
}

// The input's size when it is a regular file; 0 (unknown) for anything else.
std::uint64_t InputBytes(const std::string& input)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(input, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

void StopIfCancelled(const std::atomic<bool>& cancel, std::vector<Lane>& lanes)
{
    if (!cancel.load(std::memory_order_relaxed))
        return;
    for (Lane& lane : lanes)
        lane.encoder->Interrupt();
    throw Interrupted();
}

// ADPCM in WAV: the output states the samples of one block as its frame size (muxers time the
// packets by it), derived from the published frame size and the first packet's blocks.
void AddOutputStream(Muxer& muxer, const boost::intrusive_ptr<const Conf::IFormatCodec>& format, const Demuxer& demuxer,
                     unsigned index)
{
    const AVCodecParameters& input = *demuxer.Stream(index).codecpar;
    const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(format.get());
    const int samplesPerBlock =
        audio != nullptr ? SamplesPerBlock(input, audio->GetFrameSize(), demuxer.FirstPacketSize(index)) : 0;
    const int blocks =
        samplesPerBlock > 0 ? (demuxer.FirstPacketSize(index) + input.block_align - 1) / input.block_align : 0;
    muxer.AddStream(format, demuxer.Stream(index), samplesPerBlock, blocks);
}

// The timing repairs and a file shorter than it states, into the report and its warnings; with
// --strict a shortfall fails the run (a repair already did, at its packet). result.streams are in
// output order.
void NoteRepairs(const std::string& input, const Demuxer& demuxer, const Muxer& muxer, bool strict, RemuxResult& result)
{
    for (unsigned output = 0; output < result.streams.size(); ++output) {
        StreamReport& stream = result.streams[output];
        const TimestampRepair& repairs = muxer.Repairs(output);
        stream.outputIndex = output;
        stream.samplesPerBlock = SamplesPerBlock(*demuxer.Stream(stream.index).codecpar, stream.frameSize,
                                                 demuxer.FirstPacketSize(stream.index));
        stream.timestampsGenerated = repairs.Generated();
        stream.timestampsAdjusted = repairs.Adjusted();
        if (repairs.Generated() > 0 || repairs.Adjusted() > 0)
            result.warnings.push_back(input + ": stream " + std::to_string(stream.index) + ": time stamps repaired: " +
                                      std::to_string(repairs.Generated()) + " packets given missing ones, " +
                                      std::to_string(repairs.Adjusted()) + " raised to increase (payload unchanged)");
    }
    const std::int64_t missing = demuxer.MissingMicroseconds();
    if (missing <= 0)
        return;
    const double stated = static_cast<double>(demuxer.StatedMicroseconds()) / AV_TIME_BASE;
    char text[128];
    std::snprintf(text, sizeof text, "truncated: the file ends %.2f s before the %.2f s it states",
                  static_cast<double>(missing) / AV_TIME_BASE, stated);
    if (strict)
        throw ToolError(input + ": " + text + " (--strict)");
    result.inputReport.complete = false;
    result.inputReport.missingSeconds = static_cast<double>(missing) / AV_TIME_BASE;
    result.warnings.push_back(input + ": " + text + "; carried what it holds");
}

// The stream whose next packet comes first in time; GetPosition is the end of the packet each
// stream handed out last (before the first, the time stamp of its first packet).
Lane& PickNext(const std::string& input, std::vector<Lane>& lanes, std::uint64_t written)
{
    Lane* best = nullptr;
    std::int64_t bestPosition = 0;
    const bool checkQueues = written % QUEUE_CHECK_INTERVAL == 0;
    for (Lane& lane : lanes) {
        if (lane.ended)
            continue;
        if (checkQueues && lane.encoder->Control(Proc::CONTROL_QUEUE_DEPTH, 0) > MAX_QUEUED_PACKETS)
            return lane;
        const std::int64_t position = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        // No position (a packet without time stamps) cannot be ordered: hand it on at once.
        if (position == Proc::NO_TIME)
            return lane;
        if (best == nullptr || av_compare_ts(position, lane.timeBase, bestPosition, best->timeBase) < 0) {
            best = &lane;
            bestPosition = position;
        }
    }
    return *best;
}

// The times each stream spans, in seconds from the input's start; a clip that starts well before
// the --start asked for says so.
PieceReport DescribePiece(const std::string& input, const std::string& output, std::int64_t offset,
                          std::int64_t fileStart, const std::vector<StreamSpan>& spans, const std::vector<Lane>& lanes)
{
    PieceReport report;
    report.input = input;
    report.output = output;
    report.offsetSeconds = static_cast<double>(offset + fileStart) / AV_TIME_BASE;
    bool any = false;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const StreamSpan& span = spans[i];
        if (span.Empty())
            continue;
        const SpanReport spanReport{lanes[i].index, span.FirstSeconds(fileStart), span.EndSeconds(fileStart)};
        report.streams.push_back(spanReport);
        report.firstSeconds = any ? std::min(report.firstSeconds, spanReport.firstSeconds) : spanReport.firstSeconds;
        report.endSeconds = any ? std::max(report.endSeconds, spanReport.endSeconds) : spanReport.endSeconds;
        any = true;
    }
    report.sync = MeasureSync(spans, fileStart);
    return report;
}

void NoteSpans(const ClipEnd& clip, std::int64_t fileStart, const Options& options, RemuxResult& result)
{
    // Where the copy restarted: the video's key frame, else the earliest stream.
    std::optional<double> restart;
    bool byVideo = false;
    for (std::size_t i = 0; i < result.streams.size() && i < clip.Spans().size(); ++i) {
        const StreamSpan& span = clip.Spans()[i];
        if (span.Empty())
            continue;
        StreamReport& stream = result.streams[i];
        stream.firstSeconds = span.FirstSeconds(fileStart);
        stream.endSeconds = span.EndSeconds(fileStart);
        if (span.video && !byVideo)
            restart = *stream.firstSeconds;
        else if (span.audio && !byVideo)
            restart = restart ? std::min(*restart, *stream.firstSeconds) : *stream.firstSeconds;
        byVideo = byVideo || span.video;
    }
    result.sync = MeasureSync(clip.Spans(), fileStart);
    if (options.startSeconds && restart) {
        const std::string early = EarlyStartWarning(*options.startSeconds, *restart);
        if (!early.empty())
            result.warnings.push_back(options.input + ": " + early);
    }
}

TimeOrigin FindOrigin(const std::string& input, std::vector<Lane>& lanes, const Demuxer& demuxer, bool streamStarts)
{
    std::vector<StreamTime> firstTimes;
    for (Lane& lane : lanes) {
        const AVStream& stream = demuxer.Stream(lane.index);
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
            (stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        std::int64_t first = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        // A container that stores no times (MP3) starts at its first packet, whatever it holds.
        if (streamStarts && first != Proc::NO_TIME && stream.start_time != AV_NOPTS_VALUE)
            first = std::max(first, stream.start_time);
        const AVMediaType media = stream.codecpar->codec_type;
        firstTimes.push_back({first, lane.timeBase, media == AVMEDIA_TYPE_SUBTITLE || media == AVMEDIA_TYPE_DATA});
    }
    return TimeOrigin::Earliest(firstTimes);
}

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

std::string StreamName(const AVFormatContext& file, unsigned index)
{
    return "stream " + std::to_string(index) + " (" + avcodec_get_name(file.streams[index]->codecpar->codec_id) + ")";
}

// The streams --map chooses, in output order; an MP4's chapter track goes as the chapters it holds
// (noted in the report). The demuxer is told to skip the rest.
std::vector<unsigned> ChooseStreams(const Options& options, Demuxer& demuxer, RemuxResult& result)
{
    const AVFormatContext& file = demuxer.Context();
    std::vector<unsigned> carried;
    for (const unsigned index : SelectStreams(file, options.maps, options.input)) {
        if (!IsChapterTrack(file, index))
            carried.push_back(index);
        else if (!options.noChapters)
            result.dropped.push_back(StreamName(file, index) + ": carried as chapters");
    }
    if (carried.empty())
        throw ToolError(options.input + ": --map leaves no stream to carry");
    for (unsigned i = 0; i < demuxer.StreamCount(); ++i)
        if (std::find(carried.begin(), carried.end(), i) == carried.end())
            demuxer.Discard(i);
    return carried;
}

// Streams the output container cannot hold (unfit, output indexes): a refusal that names the --map
// which carries the rest, or with --drop-unfit their lanes taken out, each named in the report and
// all in one warning line.
void LeaveOutUnfit(const Options& options, const Muxer& muxer, const std::vector<unsigned>& unfit,
                   const std::vector<unsigned>& carried, std::vector<Lane>& lanes, Demuxer& demuxer,
                   RemuxResult& result)
{
    const AVFormatContext& file = demuxer.Context();
    std::vector<unsigned> refused;
    for (const unsigned output : unfit)
        refused.push_back(lanes[output].index);
    if (!options.dropUnfit)
        throw ToolError(options.output + ": " + muxer.Refusal(unfit) + "; " + RemovalHint(file, carried, refused) +
                        " (or --drop-unfit) carries the rest");
    std::string names;
    for (const unsigned index : refused) {
        result.dropped.push_back(StreamName(file, index));
        names += (names.empty() ? "" : ", ") + StreamName(file, index);
        demuxer.Discard(index);
    }
    result.warnings.push_back(options.output + ": the " + muxer.FormatName() + " container cannot hold " + names +
                              "; left out (--drop-unfit)");
    lanes.erase(std::remove_if(lanes.begin(), lanes.end(),
                               [&](const Lane& lane) {
                                   return std::find(refused.begin(), refused.end(), lane.index) != refused.end();
                               }),
                lanes.end());
    if (lanes.empty())
        throw ToolError(options.output + ": the " + std::string(muxer.FormatName()) +
                        " container can hold none of the streams");
}

// The output with one stream per lane, not yet opened.
std::unique_ptr<Muxer> PrepareOutput(const Options& options, const std::string& input, std::vector<Lane>& lanes,
                                     const Demuxer& demuxer)
{
    auto muxer = std::make_unique<Muxer>(options.output, options.format);
    muxer->RefuseRepairs(options.strict);
    for (Lane& lane : lanes)
        OnStream(input, lane, [&] { AddOutputStream(*muxer, lane.encoder->GetFormatCodec(), demuxer, lane.index); });
    return muxer;
}

// The container's tags and the chapters cut to [fromMicroseconds, toMicroseconds) (what the copy
// spans on the input's time line), moved by origin, as chosen; the default stream of each kind.
// Answers what the muxer was handed.
GivenMetadata AddMetadata(const Options& options, const AVFormatContext& file, std::int64_t fromMicroseconds,
                          std::int64_t toMicroseconds, const TimeOrigin& origin, const std::vector<Lane>& lanes,
                          Muxer& muxer)
{
    MetadataChoice metadata;
    metadata.tags = !options.noMetadata;
    metadata.chapters = !options.noChapters;
    metadata.fromMicroseconds = fromMicroseconds;
    metadata.toMicroseconds = toMicroseconds;
    metadata.origin = origin;
    CopyContainerMetadata(file, metadata, muxer.Context(), options.output);
    if (options.noMetadata)
        LeaveOutStreamTags(muxer.Context());
    MarkDefaultStreams(muxer.Context());
    std::vector<unsigned> names;
    for (const Lane& lane : lanes)
        names.push_back(lane.index);
    return GivenMetadata::Of(muxer.Context(), names);
}

RemuxResult RemuxThrough(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                         bool showProgress)
{
    const std::string& input = options.input;
    CheckNotSameFile(input, options.output);

    // The input, opened as any FFmpeg-based host opens it; a local file read a megabyte at a time
    // (FileReader). The reader outlives every holder of the demuxer: they all go before this
    // function returns, in the reverse order of what is made below.
    std::optional<FileReader> reader;
    if (options.inputProtocols.empty() && input != "-" && IsRegularFile(input))
        reader.emplace(input);
    const auto demuxer =
        std::make_shared<Demuxer>(input, &cancel, options.inputProtocols, reader ? reader->Context() : nullptr);
    const AVFormatContext& file = demuxer->Context();
    const std::int64_t fileStart = file.start_time != AV_NOPTS_VALUE ? file.start_time : 0;
    CheckStartWithin(options, file);
    RemuxResult result;

    // The streams --map chooses; the demuxer skips the rest.
    const std::vector<unsigned> carried = ChooseStreams(options, *demuxer, result);

    // One chain per carried stream: source [-> read-ahead] -> encoder.
    std::vector<Lane> lanes;
    for (const unsigned i : carried) {
        Lane lane{i, demuxer->Stream(i).time_base, {}};
        boost::intrusive_ptr<Proc::IStreamRaw> source(new DemuxSource(demuxer, i));
        if (options.readAhead)
            source = ReadAheadSource::Make(source);
        lane.encoder = OnStream(input, lane, [&] { return plugin.CreateEncoder(source); });
        lanes.push_back(std::move(lane));
    }

    // --start: through the encoders, which clamp to the duration and pass the seek down.
    const std::int64_t start =
        options.startSeconds ? static_cast<std::int64_t>(*options.startSeconds * AV_TIME_BASE) : 0;
    if (options.startSeconds) {
        for (Lane& lane : lanes) {
            const std::int64_t target = av_rescale_q(fileStart + start, AV_TIME_BASE_Q, lane.timeBase);
            OnStream(input, lane, [&] { lane.encoder->Seek(target, nullptr); });
        }
    }

    // The first position query peeks each stream's first packet: the encoder learns an ADPCM frame
    // size from it, which must be known before the output's header is written.
    for (Lane& lane : lanes)
        OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
    StopIfCancelled(cancel, lanes);

    // The output: one stream per encoder, from its published format codec. What the container
    // cannot hold is refused before anything is written, or with --drop-unfit left out.
    std::unique_ptr<Muxer> muxer = PrepareOutput(options, input, lanes, *demuxer);
    if (const std::vector<unsigned> unfit = muxer->UnfitStreams(options.dropUnfit); !unfit.empty()) {
        LeaveOutUnfit(options, *muxer, unfit, carried, lanes, *demuxer, result);
        muxer = PrepareOutput(options, input, lanes, *demuxer);
    }
    // Its time line starts at 0 (unless --keep-times): one offset for every stream.
    const bool storesTimes = !(muxer->Context().oformat->flags & AVFMT_NOTIMESTAMPS);
    const TimeOrigin origin = options.keepTimes ? TimeOrigin() : FindOrigin(input, lanes, *demuxer, storesTimes);
    muxer->SetOrigin(origin);
    result.inputReport.offsetSeconds = origin.Seconds();
    // The container's tags and chapters, as chosen; what the muxer is handed is kept, to compare
    // with what the written file holds.
    // A clip's chapters are those of what it spans: from its restart point (the output's 0) to END.
    const std::optional<std::int64_t> end =
        ClipEndMicroseconds(options.startSeconds, options.endSeconds, options.durationSeconds, fileStart);
    const GivenMetadata given =
        AddMetadata(options, file,
                    origin.Found() ? origin.In(AV_TIME_BASE_Q) : (options.startSeconds ? fileStart + start : INT64_MIN),
                    end.value_or(INT64_MAX), origin, lanes, *muxer);
    // A copy is about as large as what it copies.
    muxer->Open(InputBytes(input));
    // --verify: a digest of every packet as it goes to the muxer, compared once the file is written.
    std::optional<PacketLog> log;
    if (options.verify) {
        std::vector<LoggedStream> logged;
        for (const Lane& lane : lanes)
            logged.push_back({lane.timeBase, demuxer->Stream(lane.index).codecpar->codec_id});
        log.emplace(logged);
    }

    // Every packet, in time order, as it is.
    Progress progress(showProgress, fileStart, file.duration != AV_NOPTS_VALUE ? file.duration : 0,
                      options.progress == ProgressMode::Json, input);
    std::uint64_t written = 0;
    std::uint64_t bytes = 0;
    // With --start: the latest end of a packet written, on the input's time line (microseconds).
    std::int64_t reached = INT64_MIN;
    // --end, --duration: where each stream ends (Cut.h); the spans of what was written.
    std::vector<const AVStream*> laneStreams;
    for (const Lane& lane : lanes)
        laneStreams.push_back(&demuxer->Stream(lane.index));
    ClipEnd clip(laneStreams, end, options.startSeconds ? ClipEnd::Start::Cut : ClipEnd::Start::AsInput);
    if (origin.Found())
        clip.StartAt(origin.In(AV_TIME_BASE_Q));
    for (std::size_t open = lanes.size(); open > 0 && !clip.Done();) {
        StopIfCancelled(cancel, lanes);
        Lane& lane = PickNext(input, lanes, written);
        const auto output = static_cast<unsigned>(&lane - lanes.data());
        const boost::intrusive_ptr<Proc::IDataPacket> packet =
            OnStream(input, lane, [&] { return lane.encoder->GetPacket(); });
        if (!packet) {
            clip.EndOfStream(output);
            lane.ended = true;
            --open;
            continue;
        }
        const bool more = clip.Offer(output, packet, [&](const Proc::IDataPacket& out) {
            const std::uint64_t repairsBefore = log ? RepairCount(*muxer, output) : 0;
            muxer->Write(output, out);
            // As it was read (the muxer repairs a copy); a repaired time is counted, not compared.
            if (log)
                log->Record(output, *out.GetAVPacket(), RepairCount(*muxer, output) != repairsBefore);
            ++lane.written;
            ++written;
            if (const AVPacket* data = out.GetAVPacket())
                bytes += static_cast<std::uint64_t>(data->size);
            if (showProgress && out.GetTimeStamp() != Proc::NO_TIME)
                progress.Update(av_rescale_q(out.GetTimeStamp(), lane.timeBase, AV_TIME_BASE_Q), written, bytes);
            if (options.startSeconds && out.GetTimeStamp() != Proc::NO_TIME)
                reached = std::max(reached, av_rescale_q(Proc::PacketEnd(out), lane.timeBase, AV_TIME_BASE_Q));
        });
        if (!more) {
            lane.ended = true;
            --open;
        }
    }
    // An interruption can end the streams early: that is no complete result.
    StopIfCancelled(cancel, lanes);
    if (options.startSeconds && reached <= fileStart + start)
        throw ToolError(PastTheEnd(options, "it holds nothing from there on"));
    progress.Finish();

    // The report is read before the file is finished: once it is, only the file itself can fail.
    result.container = muxer->FormatName();
    for (Lane& lane : lanes)
        result.streams.push_back(
            OnStream(input, lane, [&] { return DescribeStream(lane.index, *lane.encoder, lane.written); }));
    NoteRepairs(input, *demuxer, *muxer, options.strict, result);
    NoteSpans(clip, fileStart, options, result);
    result.sync = MeasureWrittenSync(clip.Spans(), fileStart, muxer->WrittenSpans());
    muxer->Finish();

    // The finished file, read back once through its own descriptor: what its container did not
    // keep of what it was given, and with --verify every packet. It takes OUTPUT's name only when it
    // holds what was read.
    if (AVIOContext* written = muxer->OpenWritten()) {
        if (log)
            progress.BeginVerify();
        ReadBackResult check =
            ReadBack(options.output, written, muxer->FormatName(), given, log ? &*log : nullptr, cancel);
        progress.Finish();
        result.dropped.insert(result.dropped.end(), check.dropped.begin(), check.dropped.end());
        result.notKept = std::move(check.dropped);
        result.mismatch = std::move(check.mismatch);
        if (log && !result.mismatch)
            result.mismatch = SyncMismatch(options.output, MeasureShift(clip.Spans(), muxer->WrittenSpans()));
        if (log && !result.mismatch)
            result.mismatch = ChapterMismatch(muxer->Context(), LatestEnd(muxer->WrittenSpans()));
    } else if (log) {
        const bool ownFiles = (muxer->Context().oformat->flags & AVFMT_NOFILE) != 0;
        result.mismatch = Mismatch{0, 0, "unreadable",
                                   ownFiles ? "the " + result.container + " muxer writes files of its own"
                                            : "OUTPUT is a device or FIFO, which cannot be read back"};
    }
    result.verifyAsked = options.verify;
    if (result.mismatch) {
        muxer->Abort();
        return result;
    }
    muxer->Commit(options.fsync);
    return result;
}

}  // namespace

RemuxResult Remux(const Options& options, const std::atomic<bool>& cancel, bool showProgress)
{
    // The plug-in outlives every object it made, exceptions it threw included: those are turned
    // into ToolErrors below, while it is still loaded.
    const EncoderPlugin plugin(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    try {
        if (options.split.by != Options::Split::By::None)
            return SplitInput(plugin, options, cancel, showProgress);
        if (options.join || !options.keeps.empty())
            return JoinPieces(plugin, options, cancel, showProgress);
        return RemuxThrough(plugin, options, cancel, showProgress);
    } catch (const ToolError&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        throw ToolError(options.input + ": " + DescribeCurrentFailure());
    }
}

}  // namespace Ombrix::Tools
