// The steps every job takes with a file it writes.

#include "tools/lossless-remux/chain/Output.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/Tracks.h"
#include "tools/lossless-remux/reading/AdpcmBlocks.h"
#include "tools/lossless-remux/writing/Chapters.h"
#include "tools/lossless-remux/writing/ContainerForms.h"
#include "tools/lossless-remux/writing/ContainerRules.h"
#include "tools/lossless-remux/reading/StreamSelection.h"
#include "tools/lossless-remux/report/PlainText.h"

namespace Ombrix::Tools {

namespace {

// Builds a muxer with one stream per lane, settles what happens to streams the container refuses,
// adds metadata and track changes, and after the copy turns the counters of lanes and muxer into
// reports and warnings. MakeOutput adds streams in lane order, so a lane's place is also its
// output stream index and its index in loggedBases, result.streams and shifts. During the copy
// OneOutput::Take hands each packet with its lane's shift to Output::Write, which writes it and,
// if there is a log, records it. DescribeOutput has to run before a logged Write, because it
// creates the log and fills loggedBases.
std::uint64_t RepairCount(const Muxer& muxer, unsigned index)
{
    return muxer.Repairs(index).Generated() + muxer.Repairs(index).Adjusted();
}

std::string StreamName(const AVFormatContext& file, unsigned index)
{
    // Gives for example "stream 2 (aac)"; the number is the one the stream has in its own input
    // file.
    return "stream " + std::to_string(index) + " (" + avcodec_get_name(file.streams[index]->codecpar->codec_id) + ")";
}

// ADPCM in WAV: the output states the samples of one block as its frame size (muxers time the
// packets by it), derived from the published frame size and the first packet's blocks.
void AddOutputStream(Muxer& muxer, const boost::intrusive_ptr<const Conf::IFormatCodec>& format, const Demuxer& demuxer,
                     unsigned index)
{
    const AVCodecParameters& input = *demuxer.Stream(index).codecpar;
    // Null for a format that is not audio; both counts below then stay 0.
    const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(format.get());
    const int samplesPerBlock =
        audio != nullptr ? SamplesPerBlock(input, audio->GetFrameSize(), demuxer.FirstPacketSize(index)) : 0;
    // Rounded up, so a short last block counts as one: a first packet of 2500 bytes with 1024-byte
    // blocks gives (2500 + 1023) / 1024 = 3. The division is reached only when a positive sample
    // count was found.
    const int blocks =
        samplesPerBlock > 0 ? (demuxer.FirstPacketSize(index) + input.block_align - 1) / input.block_align : 0;
    muxer.AddStream(format, demuxer.Stream(index), samplesPerBlock, blocks);
}

// A streaming package's packager, or a fragmented MP4's fragments, as the muxer's options.
void ShapeOutput(const Options& options, const Package* package, Muxer& muxer)
{
    // Reads the streams from the muxer's own context, so it has to run after they have been added.
    const AVFormatContext& context = muxer.Context();
    bool hasVideo = false;
    // An attached picture is a video stream to FFmpeg but brings no run of key frames, so a file
    // with sound and a cover counts as having no video.
    for (unsigned i = 0; i < context.nb_streams; ++i)
        hasVideo = hasVideo || (context.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                                !(context.streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC));
    if (package != nullptr) {
        muxer.WriteFilesAt(package->MuxerUrl());
        for (const auto& [key, value] : package->MuxerOptions(hasVideo))
            muxer.SetOption(key, value);
    }
    if (options.fragmentSeconds) {
        const std::string name = context.oformat->name;
        if (name != "mp4" && name != "mov")
            throw ToolError("--fragment: fragments are MP4's (OUTPUT NAME.mp4 or --format mp4), not " + name + "'s",
                            EXIT_USAGE);
        // FFmpeg takes these durations in microseconds: 2.5 s becomes "2500000".
        const std::string micro = std::to_string(static_cast<std::int64_t>(*options.fragmentSeconds * AV_TIME_BASE));
        // A fragment starts at a video key frame once the one before lasts the time asked; without
        // video, at the packet that reaches it. The header waits for the first fragment, so that
        // its edit lists keep what starts before 0 (AAC's priming) where it was.
        muxer.SetOption("movflags", hasVideo ? "+frag_keyframe+empty_moov+default_base_moof+delay_moov"
                                             : "+empty_moov+default_base_moof+delay_moov");
        // With video this is a minimum, since only a key frame may open a fragment: key frames
        // every 2 s and 5 s asked give fragments of 6 s. Without video it is the length that ends
        // a fragment.
        muxer.SetOption(hasVideo ? "min_frag_duration" : "frag_duration", micro);
    }
}

std::unique_ptr<Muxer> MakeOutput(const std::string& path, const Options& options, InputLanes& lanes,
                                  const Package* package)
{
    // A package names its own muxer, which takes the place of --format.
    auto muxer = std::make_unique<Muxer>(path, package != nullptr ? package->MuxerName() : options.format);
    muxer->RefuseRepairs(options.strict);
    for (std::size_t i = 0; i < lanes.Lanes().size(); ++i) {
        Lane& lane = lanes.Lanes()[i];
        // Runs inside OnStream so that a failure to add the stream names the file and stream it
        // came from. SourceOf(i) matters with --add: the lane's index counts only within its own
        // input.
        OnStream(lanes.Input(), lane,
                 [&] { AddOutputStream(*muxer, lane.encoder->GetFormatCodec(), lanes.SourceOf(i), lane.index); });
    }
    ShapeOutput(options, package, *muxer);
    return muxer;
}

}  // namespace

void Output::Write(unsigned index, const Lane& lane, std::int64_t shift, const Proc::IDataPacket& packet)
{
    // A repair is known only once the muxer wrote the packet; a log-only output cannot tell one.
    const bool written = !logOnly;
    // Counted before and after the write; a difference means that this very packet was repaired.
    const std::uint64_t repairsBefore = log && written ? RepairCount(*muxer, index) : 0;
    if (written)
        muxer->Write(index, packet);
    if (!log)
        return;
    // A shallow copy: it shares the payload with the packet and owns nothing, so only its time
    // fields may be changed and it must not be unreferenced. The caller's packet keeps its own
    // times.
    AVPacket moved = *packet.GetAVPacket();
    const AVRational logged = loggedBases[index];
    if (shift != 0 || av_cmp_q(logged, lane.timeBase) != 0) {
        // A missing time stays missing; adding the shift to AV_NOPTS_VALUE would make it look like
        // a real time. Otherwise the shift is added in the lane's units before conversion: pts
        // 1000 plus shift 500 in 1/1000 is 135000 in 1/90000.
        if (moved.pts != AV_NOPTS_VALUE)
            moved.pts = av_rescale_q(moved.pts + shift, lane.timeBase, logged);
        if (moved.dts != AV_NOPTS_VALUE)
            moved.dts = av_rescale_q(moved.dts + shift, lane.timeBase, logged);
    }
    // A container that stores no times (raw MP3, ADTS) has them read back from the packets' sizes:
    // a --keep seam's gap is not in it, and its times are not compared. One that counts video in
    // frames (AVI) stores the order they are decoded in, and no other time: their decoding times
    // are compared.
    const AVFormatContext& context = muxer->Context();
    const bool storesTimes = !(context.oformat->flags & AVFMT_NOTIMESTAMPS);
    // The pts is cleared only when there is a dts, so that one time is left to compare.
    if (RulesOf(context.oformat->name).framesAsTicks && moved.dts != AV_NOPTS_VALUE &&
        context.streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        moved.pts = AV_NOPTS_VALUE;
    // The last argument marks a packet whose times cannot be expected to match: the muxer repaired
    // them, or the container stores none.
    log->Record(index, moved, (written && RepairCount(*muxer, index) != repairsBefore) || !storesTimes);
}

void MakePackage(const std::string& path, const Options& options, Output& output)
{
    // For a plain file output.package is left as it is; the functions above take a null package to
    // mean one ordinary file.
    if (IsPackage(path, options.format))
        output.package = std::make_unique<Package>(
            path, options.format, PackageChoice{options.segmentSeconds, options.tsSegments, options.hlsAndDash});
}

std::unique_ptr<Muxer> PrepareOutput(const std::string& path, const Options& options, InputLanes& lanes,
                                     RemuxResult& result, bool decideUnfit, const Package* package)
{
    // The muxer has to exist with its streams before it can say which of them it cannot hold, so
    // this one may turn out to be only a trial.
    std::unique_ptr<Muxer> muxer = MakeOutput(path, options, lanes, package);
    if (!decideUnfit)
        return muxer;
    const std::vector<unsigned> unfit = muxer->UnfitStreams(options.dropUnfit);
    if (unfit.empty())
        return muxer;
    const AVFormatContext& file = lanes.File();
    const std::vector<unsigned> carried = lanes.Streams();
    std::vector<unsigned> refused;
    std::vector<std::string> refusedNames;
    std::string hint;
    // The unfit numbers are output places, not input streams: with input streams 0, 2 and 3
    // carried, place 1 is input stream 2.
    for (const unsigned output : unfit) {
        const Lane& lane = lanes.Lanes()[output];
        refused.push_back(carried[output]);
        refusedNames.push_back((lane.input == 0 ? "" : lane.file + ": ") +
                               StreamName(lanes.SourceOf(output).Context(), lane.index));
        // Stream 3 of INPUT and stream 1 of the second --add give "--map -3 --map -2:1".
        hint += (hint.empty() ? "--map -" : " --map -") + (lane.input == 0 ? "" : std::to_string(lane.input) + ":") +
                std::to_string(lane.index);
    }
    // With one input a kind's letter may name them all; an added input's by its number.
    if (!lanes.SeveralInputs())
        hint = RemovalHint(file, carried, refused);
    if (!options.dropUnfit)
        throw ToolError(path + ": " + muxer->Refusal(unfit) + "; " + hint + " (or --drop-unfit) carries the rest");
    std::string names;
    for (const std::string& name : refusedNames) {
        result.dropped.push_back(name);
        names += (names.empty() ? "" : ", ") + name;
    }
    result.warnings.push_back(path + ": the " + muxer->FormatName() + " container cannot hold " + names +
                              "; left out (--drop-unfit)");
    // Has to follow the loops above: it closes the gaps in the lanes, after which the numbers in
    // unfit no longer point at the refused ones.
    lanes.LeaveOut(unfit);
    if (lanes.Lanes().empty())
        throw ToolError(path + ": the " + std::string(muxer->FormatName()) + " container can hold none of the streams");
    // The first muxer still has streams for the lanes just removed, so a new one is built from
    // those left. With place 1 gone, the lane that was at place 2 is now output stream 1.
    return MakeOutput(path, options, lanes, package);
}

void DescribeOutput(const Options& options, const InputLanes& lanes, bool chapters, std::int64_t fromMicroseconds,
                    const TimeOrigin& origin, bool asBytes, Output& output, std::int64_t toMicroseconds)
{
    AVFormatContext& context = output.muxer->Context();
    MetadataChoice metadata;
    metadata.tags = !options.noMetadata;
    metadata.chapters = chapters && !options.noChapters;
    metadata.fromMicroseconds = fromMicroseconds;
    metadata.toMicroseconds = toMicroseconds;
    metadata.origin = origin;
    // Reads INPUT's context alone; the inputs of --add are not passed here.
    CopyContainerMetadata(lanes.File(), metadata, context, output.muxer->Path());
    if (chapters && (!options.chaptersFile.empty() || options.chaptersEverySeconds)) {
        // The output lasts about as long as INPUT from the start of the copy on.
        const AVFormatContext& file = lanes.File();
        // Both times count from the file's own zero, so the file's start is taken off first: a 100
        // s file that starts at 5 s, copied from 35 s, leaves 100 - (35 - 5) = 70 s. The result is
        // 0 when the duration is unknown or the start lies past the end.
        const std::int64_t end = file.duration != AV_NOPTS_VALUE
                                     ? std::max<std::int64_t>(file.duration - (fromMicroseconds - lanes.FileStart()), 0)
                                     : 0;
        // A chapters file wins over the fixed interval when both are given.
        SetChapters(context,
                    options.chaptersFile.empty()
                        ? EveryChapters(static_cast<std::int64_t>(*options.chaptersEverySeconds * AV_TIME_BASE), end)
                        : ReadChapters(options.chaptersFile, end),
                    output.muxer->Path());
    }
    // Comes before files are attached and tracks shaped, so that tags those steps set are not
    // removed with the input's.
    if (options.noMetadata)
        LeaveOutStreamTags(context);
    MarkDefaultStreams(context);
    AttachFiles(options, *output.muxer, output.dropped, output.warnings);
    std::vector<int> asked = ShapeTracks(options, context, output.muxer->Path(), output.dropped, output.warnings);
    // Taken after the steps above, so that it sees the context as they left it.
    output.given = GivenMetadata::Of(context, lanes.Streams());
    // Set after the assignment above, which would otherwise overwrite it.
    output.given.askedFlags = std::move(asked);
    std::vector<LoggedStream> logged;
    for (std::size_t i = 0; i < lanes.Lanes().size(); ++i) {
        logged.push_back({lanes.Lanes()[i].timeBase, lanes.StreamOf(i).codecpar->codec_id, asBytes});
        // Filled even without --verify, and appended to, so a second call for the same Output
        // would put later entries at the wrong index.
        output.loggedBases.push_back(lanes.Lanes()[i].timeBase);
    }
    if (options.verify)
        output.log.emplace(logged);
}

void NoteRepairs(const std::string& input, const Demuxer& demuxer, const Muxer& muxer, bool strict, RemuxResult& result,
                 const InputLanes* lanes)
{
    // Needs result.streams filled beforehand in output order, as DescribeStreams returns it, since
    // the position there is used as the muxer's stream index.
    for (unsigned output = 0; output < result.streams.size(); ++output) {
        StreamReport& stream = result.streams[output];
        const TimestampRepair& repairs = muxer.Repairs(output);
        const Demuxer& source = lanes != nullptr ? lanes->SourceOf(output) : demuxer;
        stream.outputIndex = output;
        stream.samplesPerBlock = SamplesPerBlock(*source.Stream(stream.index).codecpar, stream.frameSize,
                                                 source.FirstPacketSize(stream.index));
        stream.timestampsGenerated = repairs.Generated();
        stream.timestampsAdjusted = repairs.Adjusted();
        if (repairs.Generated() > 0 || repairs.Adjusted() > 0)
            result.warnings.push_back(
                (stream.file.empty() ? input : stream.file) + ": stream " + std::to_string(stream.index) +
                ": time stamps repaired: " + Counted(repairs.Generated(), "packet") + " given missing ones, " +
                std::to_string(repairs.Adjusted()) + " raised to increase (payload unchanged)");
    }
    // Checked on the demuxer passed in alone, not on each lane's source.
    const std::int64_t missing = demuxer.MissingMicroseconds();
    if (missing <= 0)
        return;
    const double stated = static_cast<double>(demuxer.StatedMicroseconds()) / AV_TIME_BASE;
    char text[128];
    std::snprintf(text, sizeof text, "truncated: the file ends %.2f s before the %.2f s it states",
                  static_cast<double>(missing) / AV_TIME_BASE, stated);
    // Strict ends the job here, before the report is marked incomplete.
    if (strict)
        throw ToolError(input + ": " + text + " (--strict)");
    result.inputReport.complete = false;
    result.inputReport.missingSeconds = static_cast<double>(missing) / AV_TIME_BASE;
    result.warnings.push_back(input + ": " + text + "; carried what it holds");
}

// The times each stream spans, in seconds from the input's start.
PieceReport DescribePiece(const std::string& input, const std::string& output, std::int64_t offset,
                          std::int64_t fileStart, const std::vector<StreamSpan>& spans, const std::vector<Lane>& lanes)
{
    PieceReport report;
    report.input = input;
    report.output = output;
    // The offset is what is added to the file's own times, so the file's start is put back: a file
    // starting at 1.4 s and moved by 8.6 s begins at 10 s.
    report.offsetSeconds = static_cast<double>(offset + fileStart) / AV_TIME_BASE;
    // The first span that is not empty sets both ends outright; a minimum taken against the
    // initial value could report a start that no stream has.
    bool any = false;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const StreamSpan& span = spans[i];
        if (span.Empty())
            continue;
        // Empty spans are skipped, so a position in report.streams need not be a lane's place; the
        // input stream number is stored with each entry.
        const SpanReport spanReport{lanes[i].index, span.FirstSeconds(fileStart), span.EndSeconds(fileStart)};
        report.streams.push_back(spanReport);
        report.firstSeconds = any ? std::min(report.firstSeconds, spanReport.firstSeconds) : spanReport.firstSeconds;
        report.endSeconds = any ? std::max(report.endSeconds, spanReport.endSeconds) : spanReport.endSeconds;
        any = true;
    }
    report.sync = MeasureSync(spans, fileStart);
    return report;
}

void NoteShaping(const Output& output, const std::vector<Lane>& lanes, RemuxResult& result)
{
    result.dropped.insert(result.dropped.end(), output.dropped.begin(), output.dropped.end());
    result.warnings.insert(result.warnings.end(), output.warnings.begin(), output.warnings.end());
    for (const Lane& lane : lanes) {
        if (lane.leftOut == 0)
            continue;
        char text[192];
        std::snprintf(text, sizeof text,
                      ": stream %u: --delay %+.3f s: %llu packets before the output's start left out whole", lane.index,
                      static_cast<double>(lane.delayMicroseconds) / AV_TIME_BASE,
                      static_cast<unsigned long long>(lane.leftOut));
        // The file name is joined outside the fixed buffer, so a long path cannot cut the message
        // short.
        result.warnings.push_back(lane.file + text);
    }
}

void NoteSpans(const ClipEnd& clip, std::int64_t fileStart, const Options& options, RemuxResult& result)
{
    // Where the copy restarted: the video's key frame, else the earliest stream.
    std::optional<double> restart;
    // Once set, later streams no longer change restart. Audio at 9.8 s, video at 8.0 s, then audio
    // at 7.9 s gives 9.8, then 8.0, and stays 8.0. A span that is neither video nor audio has no
    // say.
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
        // Updated after the choice above, or the first video itself would be passed over.
        byVideo = byVideo || span.video;
    }
    result.sync = MeasureSync(clip.Spans(), fileStart);
    // An exact cut is shown from the picture at the start, whatever it carries before it.
    if (options.startSeconds && restart && !options.exact) {
        const std::string early = EarlyStartWarning(*options.startSeconds, *restart);
        if (!early.empty())
            result.warnings.push_back(options.input + ": " + early);
    }
}

// Meant for after the copy, as it reads each lane's counts of written and left out packets.
std::vector<StreamReport> DescribeStreams(InputLanes& lanes)
{
    std::vector<StreamReport> streams;
    for (Lane& lane : lanes.Lanes()) {
        streams.push_back(
            OnStream(lanes.Input(), lane, [&] { return DescribeStream(lane.index, *lane.encoder, lane.written); }));
        StreamReport& stream = streams.back();
        stream.input = lane.input;
        // Left empty with a single input; NoteRepairs then falls back to the input's name.
        if (lanes.SeveralInputs())
            stream.file = lane.file;
        stream.delaySeconds = static_cast<double>(lane.delayMicroseconds) / AV_TIME_BASE;
        stream.leftOut = lane.leftOut;
    }
    return streams;
}

}  // namespace Ombrix::Tools

namespace Ombrix::Tools {

SyncReport Output::EndPiece(const std::string& name, const std::vector<StreamSpan>& spans, std::int64_t fileStart)
{
    // Bound by reference to what the muxer hands out, so everything that needs these spans is
    // worked out before RestartSpans clears the way for the next piece.
    const std::vector<StreamSpan>& written = muxer->WrittenSpans();
    const SyncReport sync = MeasureWrittenSync(spans, fileStart, written);
    shifts.emplace_back(name, MeasureShift(spans, written));
    // Keeps the latest end so far, so a piece that ends earlier than the one before cannot move it
    // back.
    writtenEnd = std::max(writtenEnd, LatestEnd(written));
    muxer->RestartSpans();
    return sync;
}

void OneOutput::BeginPiece(const std::vector<Lane>& lanes, std::int64_t offset)
{
    // Replaces the shifts of the constructor or of the previous piece; they do not add up, so
    // offset must be the piece's whole distance.
    shifts.clear();
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        // The same offset in each lane's own units, to the nearest tick: 10 s is 480000 in 1/48000
        // and 10000 in 1/1000. The lowest and highest 64-bit values pass through unscaled.
        shifts.push_back(av_rescale_q_rnd(offset, AV_TIME_BASE_Q, lanes[i].timeBase,
                                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)));
        // The muxer gets the same shift that Take later gives to Write, so that written and logged
        // times agree.
        output.muxer->Retime(static_cast<unsigned>(i), lanes[i].timeBase, shifts.back());
    }
}

OneOutput::OneOutput(Output& output, const std::vector<Lane>& lanes) : output(output)
{
    // Each lane on INPUT's time line: the origin's offset and then its own shift.
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        shifts.push_back(lanes[i].shift);
        // The muxer and the log have to move by the same amount: Move shifts what is written, the
        // stored value what Write records.
        output.muxer->Move(static_cast<unsigned>(i), lanes[i].shift);
    }
}

void OneOutput::Take(std::size_t lane, const Lane& from, const Proc::IDataPacket& packet)
{
    // The lane's place serves as output stream index and as index into shifts, so the lanes must
    // keep the order they had when the shifts were set.
    output.Write(static_cast<unsigned>(lane), from, shifts.empty() ? 0 : shifts[lane], packet);
}

}  // namespace Ombrix::Tools
