// libavformat output.

#include "tools/lossless-remux/writing/Muxer.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/FfmpegLog.h"
#include "tools/lossless-remux/writing/ContainerForms.h"
#include "tools/lossless-remux/writing/EditList.h"
#include "tools/lossless-remux/writing/MovTextSetup.h"
#include "tools/lossless-remux/writing/StreamAdmission.h"

namespace Ombrix::Tools {

namespace {

// The rate of a container that counts frames. The average rate is a count over the stated length,
// which a writer may state short (FFmpeg 4's MP4 writer leaves the last frames out of the track's
// length: 885000/29029 for 30000/1001); the timestamps' own grid (r_frame_rate) is exact. Where
// the grid is finer than a frame (variable rates, fields) the average stays.
AVRational FrameTickRate(const AVStream& input, AVRational average)
{
    const AVRational grid = input.r_frame_rate;
    if (grid.num <= 0 || grid.den <= 0)
        return average;
    const double ratio = av_q2d(grid) / av_q2d(average);
    return ratio > 2.0 / 3 && ratio < 1.5 ? grid : average;
}

// QuickTime carries the WAV audio codecs under "ms" tags it does not list as its own.
bool MovTakesWavTag(const AVOutputFormat& format, AVCodecID codec)
{
    const AVCodecTag* const wavTags[] = {avformat_get_riff_audio_tags(), nullptr};
    return RulesOf(format.name).quickTimeAudio && av_codec_get_tag(wavTags, codec) != 0;
}

// Only a container written front to back can go to standard output (ContainerRules.h). Others (mp4
// and mov refuse a stream; wav and avi would leave sizes unstated and no index) need a file.
bool Streams(const AVOutputFormat& format)
{
    return RulesOf(format.name).streams;
}

}  // namespace

Muxer::Muxer(const std::string& path, const std::string& formatName) : path(path), output(path)
{
    // Else its name would be taken for a container's (and refused as none) or opened as a file.
    std::error_code ignored;
    if (path != STANDARD_OUTPUT &&
        (!std::filesystem::path(path).has_filename() || std::filesystem::is_directory(path, ignored)))
        throw ToolError(path + ": is a folder; OUTPUT names a file (into a folder: --output-dir DIR INPUT...)",
                        EXIT_USAGE);
    toStandardOutput = path == STANDARD_OUTPUT;
    if (toStandardOutput && formatName.empty())
        throw ToolError("-: standard output has no name to take the container from; name it with --format "
                        "(matroska, nut, mpegts, webm)",
                        EXIT_USAGE);
    int result = 0;
    context = Proc::Ffmpeg::OpenOutput(formatName, path, result);
    if (!context) {
        if (!formatName.empty())
            throw ToolError("--format: '" + formatName + "' is no container FFmpeg can write", EXIT_USAGE);
        throw ToolError(path + ": no container known for this name; name one with --format", EXIT_USAGE);
    }
    if (toStandardOutput && !Streams(*context->oformat))
        throw ToolError(std::string("-: the ") + context->oformat->name +
                            " muxer seeks back into its file, which standard output cannot; write a file, or "
                            "stream matroska, nut, mpegts or webm",
                        EXIT_USAGE);
    packet = Proc::Ffmpeg::AllocPacket();
}

Muxer::~Muxer()
{
    Abort();
}

const char* Muxer::FormatName() const
{
    return context->oformat->name;
}

void Muxer::AddStream(const boost::intrusive_ptr<const Conf::IFormatCodec>& formatCodec, const AVStream& input,
                      int samplesPerBlock, int blocksPerPacket)
{
    const unsigned index = context->nb_streams;
    AVStream* output = avformat_new_stream(context.get(), nullptr);
    if (output == nullptr)
        throw ToolError(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    Conf::FormatCodecToCodecParameters(formatCodec, output->codecpar);
    TrimMovTextSetup(*output->codecpar);
    const std::string name = "stream " + std::to_string(input.index);
    // QuickTime times an ADPCM packet as one block: a file of longer packets would be read as a
    // fraction of its sound.
    if (samplesPerBlock > 0 && blocksPerPacket > 1 && RulesOf(context->oformat->name).quickTimeAudio)
        throw ToolError(path + ": the " + context->oformat->name + " container takes ADPCM one block per packet; " +
                        name + " holds " + std::to_string(blocksPerPacket) +
                        " per packet (carry it in mkv, avi or wav)");
    if (samplesPerBlock > 0) {
        AVCodecParameters& parameters = *output->codecpar;
        parameters.frame_size = samplesPerBlock;
        // The byte rate WAV writers state for ADPCM is wrong, and AVI readers time the file by it.
        if (parameters.block_align > 0 && parameters.sample_rate > 0)
            parameters.bit_rate = av_rescale(8LL * parameters.block_align, parameters.sample_rate, samplesPerBlock);
    }
    // The stream's timing stays the input's; the published interlaced rate is a field rate, not
    // the container's frame rate.
    output->time_base = input.time_base;
    output->avg_frame_rate = input.avg_frame_rate;
    output->r_frame_rate = input.r_frame_rate;
    CarryAspectRatio(input, *output);
    output->disposition = input.disposition;
    if (av_dict_copy(&output->metadata, input.metadata, 0) < 0)
        throw ToolError(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    Stream stream{static_cast<unsigned>(input.index), input.time_base,
                  input.avg_frame_rate.num > 0 ? input.avg_frame_rate : input.r_frame_rate};
    // One frame a tick where the container counts frames: a finer base (the input's 1/12800) would
    // be reduced to one that fills most ticks with empty frames, which decoders count as errors.
    if (RulesOf(context->oformat->name).framesAsTicks && output->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(input.disposition & AV_DISPOSITION_ATTACHED_PIC) && stream.frameRate.num > 0 && stream.frameRate.den > 0)
        output->time_base = av_inv_q(FrameTickRate(input, stream.frameRate));
    if (input.disposition & AV_DISPOSITION_ATTACHED_PIC) {
        stream.timed = false;
        if (!PictureAsAttachment(*context->oformat, output->codecpar->codec_id))
            MakeAttachedPicture(*output);
        else if (!MakePictureAttachment(input, *output))
            throw ToolError(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    }
    stream.takesPackets = output->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT;
    // Matroska's reader subtracts an Opus stream's codec delay from its times and its writer (of this
    // FFmpeg) does not add it back: added here, the stream keeps its place against the others.
    if (RulesOf(context->oformat->name).codecDelayOffTimes)
        stream.codecDelay = SkippedAtStart(*output->codecpar, input.time_base);
    reorderGuesses.emplace_back();
    if (!CodecTablesAccept(*context->oformat, *output) &&
        !MovTakesWavTag(*context->oformat, output->codecpar->codec_id))
        refusedByCodecTables.push_back(index);
    ChooseCodecTag(*context->oformat, *output->codecpar);
    streams.push_back(stream);
}

void Muxer::AddAttachment(const std::string& name, const std::string& mime, const std::string& bytes)
{
    const ToolError outOfMemory(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    AVStream* output = avformat_new_stream(context.get(), nullptr);
    if (output == nullptr)
        throw outOfMemory;
    AVCodecParameters& parameters = *output->codecpar;
    parameters.codec_type = AVMEDIA_TYPE_ATTACHMENT;
    parameters.codec_id = mime == "font/ttf"   ? AV_CODEC_ID_TTF
                          : mime == "font/otf" ? AV_CODEC_ID_OTF
                                               : AV_CODEC_ID_BIN_DATA;
    parameters.extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters.extradata == nullptr)
        throw outOfMemory;
    std::memcpy(parameters.extradata, bytes.data(), bytes.size());
    parameters.extradata_size = static_cast<int>(bytes.size());
    if (av_dict_set(&output->metadata, "filename", name.c_str(), 0) < 0 ||
        av_dict_set(&output->metadata, "mimetype", mime.c_str(), 0) < 0)
        throw outOfMemory;
    Stream stream{output->index < 0 ? 0u : static_cast<unsigned>(output->index), AVRational{1, 1000}, AVRational{0, 1}};
    stream.timed = false;
    stream.takesPackets = false;
    reorderGuesses.emplace_back();
    streams.push_back(stream);
}

std::vector<unsigned> Muxer::UnfitStreams(bool wholeHeader) const
{
    std::vector<unsigned> unfit = refusedByCodecTables;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (NeedsTrialHeader(*context->streams[i]) && !TakesStream(*context, i))
            unfit.push_back(i);
    std::sort(unfit.begin(), unfit.end());
    if (!wholeHeader)
        return unfit;
    std::vector<unsigned> rest;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (!std::binary_search(unfit.begin(), unfit.end(), i))
            rest.push_back(i);
    for (const unsigned index : StreamsRefusedByHeader(*context, rest))
        unfit.push_back(index);
    std::sort(unfit.begin(), unfit.end());
    return unfit;
}

std::string Muxer::Refusal(const std::vector<unsigned>& unfit) const
{
    std::vector<unsigned> names;
    for (const Stream& stream : streams)
        names.push_back(stream.inputIndex);
    return RefusalMessage(*context, unfit, names);
}

void Muxer::SetOrigin(const TimeOrigin& origin)
{
    for (Stream& stream : streams)
        stream.offset = stream.codecDelay - origin.In(stream.inputTimeBase);
}

void Muxer::Retime(unsigned index, AVRational timeBase, std::int64_t offset)
{
    streams[index].inputTimeBase = timeBase;
    streams[index].offset = streams[index].codecDelay + offset;
    // The sample grid starts again from the new piece's own times.
    if (index < grids.size())
        grids[index] = SampleGrid(context->streams[index]->codecpar, timeBase, context->streams[index]->time_base);
    reorderGuesses[index].active = true;
    reorderGuesses[index].filled = 0;
}

void Muxer::GuessDts(unsigned index, AVPacket& target)
{
    // libavformat's own guess (compute_muxer_pkt_fields): the smallest of the last delay + 1 pts,
    // the missing ones counted back from the first by its duration.
    ReorderGuess& guess = reorderGuesses[index];
    const int delay = std::min(std::max(context->streams[index]->codecpar->video_delay, 0), MAX_REORDER);
    if (guess.filled == 0)
        for (int i = 1; i <= delay; ++i)
            guess.pts[i] = target.pts + (i - delay - 1) * target.duration;
    guess.filled = 1;
    guess.pts[0] = target.pts;
    for (int i = 0; i < delay && guess.pts[i] > guess.pts[i + 1]; ++i)
        std::swap(guess.pts[i], guess.pts[i + 1]);
    target.dts = guess.pts[0];
}

void Muxer::WriteFilesAt(const std::string& url)
{
    av_freep(&context->url);
    context->url = av_strdup(url.c_str());
    if (context->url == nullptr)
        throw ToolError(path + ": " + AvErrorText(AVERROR(ENOMEM)));
}

void Muxer::SetOption(const std::string& key, const std::string& value)
{
    AVDictionary* dictionary = options.release();
    const int result = av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
    options.reset(dictionary);
    if (result < 0)
        throw ToolError(path + ": " + AvErrorText(result));
}

void Muxer::Open(std::uint64_t expectedBytes)
{
    // Every stream the container cannot hold, named at once, before anything is created.
    if (const std::vector<unsigned> refused = UnfitStreams(false); !refused.empty())
        throw ToolError(path + ": " + Refusal(refused));
    if (toStandardOutput) {
        // Not atomic: what was written is gone to the reader; the exit status says whether it is whole.
        const int result = avio_open(&context->pb, "pipe:1", AVIO_FLAG_WRITE);
        if (result < 0)
            throw ToolError(path + ": cannot write to standard output: " + AvErrorText(result));
    } else if (!(context->oformat->flags & AVFMT_NOFILE)) {
        context->pb = &output.Create(expectedBytes);
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Written in place, OUTPUT is a stream as standard output is, with the same rule.
        if (output.InPlace() && !Streams(*context->oformat)) {
            output.Discard();
            throw ToolError(
                path + ": is a device, FIFO or descriptor written in place, and the " + context->oformat->name +
                    " muxer seeks back into its file; write a file, or stream matroska, nut, mpegts or webm",
                EXIT_USAGE);
        }
        // Nothing reads the file while it is written: its packets need no flush one by one, which
        // libavformat would otherwise do on a caller's AVIO context (a write call per packet).
        context->flush_packets = 0;
    }
    created = true;
    const std::uint64_t mark = FfmpegLogMark();
    // A WAV past 4 GiB cannot state its sizes in RIFF's 32-bit fields: it becomes RF64 then.
    if (RulesOf(context->oformat->name).rf64)
        SetOption("rf64", "auto");
    AVDictionary* muxerOptions = options.release();
    const int result = avformat_write_header(context.get(), &muxerOptions);
    options.reset(muxerOptions);
    if (result < 0) {
        // The usual cause is a codec the container does not hold: name the first doubtful stream.
        std::string doubtful;
        for (unsigned i = 0; i < context->nb_streams && doubtful.empty(); ++i) {
            const AVCodecID codec = context->streams[i]->codecpar->codec_id;
            if (avformat_query_codec(context->oformat, codec, FF_COMPLIANCE_NORMAL) == 0)
                doubtful = " (the container may not hold stream " + std::to_string(streams[i].inputIndex) + ", " +
                           avcodec_get_name(codec) + ")";
        }
        // A muxer also refuses a stream for what its parameters lack (a picture size): its own
        // reason comes first, then the streams it would not take alone.
        const std::string reason = FfmpegReasonSince(mark);
        std::vector<unsigned> all;
        std::vector<unsigned> names;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            all.push_back(i);
            names.push_back(streams[i].inputIndex);
        }
        if (const std::vector<unsigned> alone = StreamsRefusedByHeader(*context, all); !alone.empty())
            doubtful = " (it refuses " + RefusedStreams(*context, alone, names) + ")";
        throw ToolError(path + ": cannot write the " + context->oformat->name + " header: " + AvErrorText(result) +
                        reason + doubtful);
    }
    // The time bases are final once the header is written.
    const TimestampRules rules = TimestampRules::For(*context->oformat);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        TimestampRules streamRules = rules;
        // libavformat asks subtitles and data only not to go back.
        const AVMediaType media = context->streams[i]->codecpar->codec_type;
        if (media == AVMEDIA_TYPE_SUBTITLE || media == AVMEDIA_TYPE_DATA)
            streamRules.strictDts = false;
        repairs.emplace_back(streamRules, context->streams[i]->time_base, streams[i].frameRate);
        grids.emplace_back(context->streams[i]->codecpar, streams[i].inputTimeBase, context->streams[i]->time_base);
        StreamSpan span;
        span.timeBase = context->streams[i]->time_base;
        span.video = media == AVMEDIA_TYPE_VIDEO && streams[i].timed;
        span.audio = media == AVMEDIA_TYPE_AUDIO;
        written.push_back(span);
    }
}

void Muxer::RestartSpans()
{
    for (StreamSpan& span : written) {
        StreamSpan fresh;
        fresh.timeBase = span.timeBase;
        fresh.video = span.video;
        fresh.audio = span.audio;
        span = fresh;
    }
}

void Muxer::Write(unsigned index, const Proc::IDataPacket& source)
{
    const Stream& stream = streams[index];
    if (!stream.takesPackets)
        return;
    int result = av_packet_ref(packet.get(), source.GetAVPacket());
    if (result < 0)
        throw ToolError(path + ": " + AvErrorText(result));
    packet->stream_index = static_cast<int>(index);
    packet->pos = -1;
    TimestampRepair::Change change = TimestampRepair::Change::None;
    if (stream.timed) {
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += stream.offset;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += stream.offset;
        grids[index].Rescale(*packet);
        if (reorderGuesses[index].active && packet->dts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
            GuessDts(index, *packet);
        change = repairs[index].Repair(*packet);
        written[index].Note(*packet);
    } else if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
        // A picture is no point in time: the muxer only wants some time stamp.
        packet->pts = packet->dts = 0;
    } else {
        av_packet_rescale_ts(packet.get(), stream.inputTimeBase, context->streams[index]->time_base);
    }
    if (change != TimestampRepair::Change::None && refuseRepairs) {
        av_packet_unref(packet.get());
        throw ToolError(path + ": stream " + std::to_string(stream.inputIndex) + ": " +
                        (change == TimestampRepair::Change::Generated ? "a packet without time stamps"
                                                                      : "time stamps that do not increase") +
                        " (" + refusedFor + ": no repair)");
    }
    // Takes over the reference in every case and leaves packet blank for the next write.
    const std::uint64_t mark = FfmpegLogMark();
    result = av_interleaved_write_frame(context.get(), packet.get());
    if (result < 0)
        throw WriteFailure("cannot write a packet of stream", index, result, mark);
}

ToolError Muxer::WriteFailure(const char* what, unsigned submitted, int result, std::uint64_t mark) const
{
    // The interleaving queue writes packets of other streams than the one just submitted: the
    // stream FFmpeg's message names is the one concerned.
    const std::string message = FfmpegErrorSince(mark);
    const int named = StreamNamedIn(message);
    const unsigned stream =
        named >= 0 && static_cast<unsigned>(named) < context->nb_streams ? static_cast<unsigned>(named) : submitted;
    return ToolError(path + ": " + what + " " + std::to_string(streams[stream].inputIndex) + ": " +
                     AvErrorText(result) + (message.empty() ? "" : " (" + message + ")"));
}

void Muxer::Finish()
{
    const std::uint64_t mark = FfmpegLogMark();
    int result = av_write_trailer(context.get());
    if (result < 0) {
        const std::string message = FfmpegErrorSince(mark);
        const int named = StreamNamedIn(message);
        throw ToolError(path + ": cannot finish the file" +
                        (named >= 0 && static_cast<unsigned>(named) < streams.size()
                             ? " (stream " + std::to_string(streams[static_cast<unsigned>(named)].inputIndex) + ")"
                             : std::string()) +
                        ": " + AvErrorText(result) + (message.empty() ? "" : " (" + message + ")"));
    }
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) {
        avio_flush(context->pb);
        if (context->pb->error < 0)
            throw ToolError(path + ": cannot finish the file: " + AvErrorText(context->pb->error));
    }
}

void Muxer::EndPresentation(const std::vector<std::optional<double>>& seconds)
{
    NewFile* file = toStandardOutput ? nullptr : output.File();
    if (file == nullptr || !file->Seekable() || !EndEditLists(*file, seconds))
        throw ToolError(path + ": the " + std::string(FormatName()) +
                        " muxer wrote no edit list that trims every track (its file is fragmented, or a track "
                        "has none); write a plain mp4 or mov");
}

void Muxer::Commit(bool sync)
{
    if (toStandardOutput)
        return;
    context->pb = nullptr;
    output.Commit(sync);
}

void Muxer::Abort() noexcept
{
    if (!created)
        return;
    // Standard output's AVIO context is the context's own, closed with it; the file's is OutputFile's.
    if (!toStandardOutput && !(context->oformat->flags & AVFMT_NOFILE))
        context->pb = nullptr;
    output.Discard();
    created = false;
}

}  // namespace Ombrix::Tools
