// Opening one input's lanes, and choosing the next packet across them.

#include "tools/lossless-remux/chain/Lanes.h"

#include <algorithm>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/reading/DemuxSource.h"
#include "tools/lossless-remux/reading/ReadAheadSource.h"
#include "tools/lossless-remux/writing/ContainerForms.h"
#include "tools/lossless-remux/reading/StreamSelection.h"

namespace Ombrix::Tools {

namespace {

// A stream whose source holds more packets than this is written next, ahead of time order: on a
// badly interleaved file that bounds the packets waiting in the demuxer's queues (the muxer's own
// interleaving then orders them), and nothing is ever dropped.
constexpr std::int64_t MAX_QUEUED_PACKETS = 512;
constexpr std::uint64_t QUEUE_CHECK_INTERVAL = 64;

std::string StreamName(const AVFormatContext& file, unsigned index)
{
    return "stream " + std::to_string(index) + " (" + avcodec_get_name(file.streams[index]->codecpar->codec_id) + ")";
}

std::vector<unsigned> ChooseStreams(const Options& options, const std::string& input, const AVFormatContext& file,
                                    std::vector<std::string>& dropped)
{
    std::vector<unsigned> carried;
    for (const unsigned index : SelectStreams(file, options.maps, input)) {
        if (!IsChapterTrack(file, index))
            carried.push_back(index);
        else if (!options.noChapters)
            dropped.push_back(StreamName(file, index) + ": carried as chapters");
    }
    if (carried.empty())
        throw ToolError(input + ": --map leaves no stream to carry");
    return carried;
}

}  // namespace

InputLanes::InputLanes(const EncoderPlugin& plugin, const std::string& path, const Options& options,
                       const std::atomic<bool>& cancel, std::vector<std::string>& dropped,
                       const std::vector<unsigned>* only)
    : input(path)
{
    // Opened as any FFmpeg-based host opens it; a local file read a megabyte at a time.
    if (options.inputProtocols.empty() && input != "-" && IsRegularFile(input))
        reader.emplace(input);
    demuxer = std::make_shared<Demuxer>(input, &cancel, options.inputProtocols, reader ? reader->Context() : nullptr);
    const AVFormatContext& file = demuxer->Context();
    fileStart = file.start_time != AV_NOPTS_VALUE ? file.start_time : 0;

    const std::vector<unsigned> carried = only != nullptr ? *only : ChooseStreams(options, input, file, dropped);
    for (unsigned i = 0; i < demuxer->StreamCount(); ++i)
        if (std::find(carried.begin(), carried.end(), i) == carried.end())
            demuxer->Discard(i);
    for (const unsigned i : carried) {
        if (i >= demuxer->StreamCount())
            throw ToolError(input + ": has no stream " + std::to_string(i));
        Lane lane{i, demuxer->Stream(i).time_base, {}};
        lane.source = new DemuxSource(demuxer, i);
        boost::intrusive_ptr<Proc::IStreamRaw> source = lane.source;
        if (options.readAhead)
            source = ReadAheadSource::Make(source);
        lane.encoder = OnStream(input, lane, [&] { return plugin.CreateEncoder(source); });
        lanes.push_back(std::move(lane));
    }
}

InputLanes::~InputLanes() = default;

std::vector<unsigned> InputLanes::Streams() const
{
    std::vector<unsigned> streams;
    for (const Lane& lane : lanes)
        streams.push_back(lane.index);
    return streams;
}

void InputLanes::Seek(std::int64_t microseconds)
{
    for (Lane& lane : lanes) {
        const std::int64_t target = av_rescale_q(fileStart + microseconds, AV_TIME_BASE_Q, lane.timeBase);
        OnStream(input, lane, [&] { lane.encoder->Seek(target, nullptr); });
    }
}

void InputLanes::Peek(const std::atomic<bool>& cancel)
{
    for (Lane& lane : lanes)
        OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
    StopIfCancelled(cancel);
}

void InputLanes::LeaveOut(const std::vector<unsigned>& streams)
{
    for (const unsigned index : streams)
        demuxer->Discard(index);
    lanes.erase(std::remove_if(lanes.begin(), lanes.end(),
                               [&](const Lane& lane) {
                                   return std::find(streams.begin(), streams.end(), lane.index) != streams.end();
                               }),
                lanes.end());
}

void InputLanes::StopIfCancelled(const std::atomic<bool>& cancel)
{
    if (!cancel.load(std::memory_order_relaxed))
        return;
    for (Lane& lane : lanes)
        lane.encoder->Interrupt();
    throw Interrupted();
}

TimeOrigin InputLanes::FindOrigin(bool streamStarts)
{
    std::vector<StreamTime> firstTimes;
    for (Lane& lane : lanes) {
        const AVStream& stream = demuxer->Stream(lane.index);
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
            (stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        std::int64_t first = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        // A container that stores no times (MP3) starts at its first packet, whatever it holds.
        if (streamStarts && first != Proc::NO_TIME && stream.start_time != AV_NOPTS_VALUE)
            first = std::max(first, stream.start_time);
        const AVMediaType media = stream.codecpar->codec_type;
        // Audio whose first samples its decoder skips sounds from after them (TimeOrigin.h).
        if (media == AVMEDIA_TYPE_AUDIO && first != Proc::NO_TIME && stream.start_time != AV_NOPTS_VALUE &&
            first <= stream.start_time)
            first += SkippedAtStart(*stream.codecpar, lane.timeBase);
        firstTimes.push_back({first, lane.timeBase, media == AVMEDIA_TYPE_SUBTITLE || media == AVMEDIA_TYPE_DATA});
    }
    return TimeOrigin::Earliest(firstTimes);
}

std::vector<StreamTime> InputLanes::FirstDecodeTimes()
{
    std::vector<StreamTime> times;
    for (Lane& lane : lanes) {
        const AVStream& stream = demuxer->Stream(lane.index);
        const AVMediaType media = stream.codecpar->codec_type;
        const bool video = media == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
        std::int64_t time = Proc::NO_TIME;
        if (video || media == AVMEDIA_TYPE_AUDIO)
            time = lane.source->FirstDecodeTime();
        const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        if (time == Proc::NO_TIME && video && rate.num > 0 && rate.den > 0) {
            time = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
            if (time != Proc::NO_TIME)
                time -= av_rescale_q(std::max(stream.codecpar->video_delay, 0), av_inv_q(rate), lane.timeBase);
        }
        times.push_back({time, lane.timeBase});
    }
    return times;
}

std::uint64_t InputLanes::Bytes() const
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(input, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// GetPosition is the end of the packet each stream handed out last (before the first, the time
// stamp of its first packet).
Lane& PickNext(const std::string& input, std::vector<Lane>& lanes, std::uint64_t written,
               std::optional<std::size_t> holdLane, std::int64_t holdFrom)
{
    Lane* best = nullptr;
    std::int64_t bestPosition = 0;
    // A hold orders by time alone: a deep queue must not carry a packet past the part being decided.
    const bool checkQueues = !holdLane && written % QUEUE_CHECK_INTERVAL == 0;
    for (Lane& lane : lanes) {
        if (lane.ended)
            continue;
        if (checkQueues && lane.encoder->Control(Proc::CONTROL_QUEUE_DEPTH, 0) > MAX_QUEUED_PACKETS)
            return lane;
        const std::int64_t position = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        const bool waits = holdLane && &lane != &lanes[*holdLane] && position != Proc::NO_TIME &&
                           av_rescale_q(position, lane.timeBase, AV_TIME_BASE_Q) >= holdFrom;
        if (waits)
            continue;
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

void CheckNotSameFile(const std::string& input, const std::string& output)
{
    // The file system's own identity (device and file number), so that a second name of the same
    // file is caught too; a name that does not exist yet is never the same file.
    std::error_code error;
    if (std::filesystem::equivalent(input, output, error))
        throw ToolError(output + ": is INPUT itself; choose another OUTPUT", EXIT_USAGE);
}

}  // namespace Ombrix::Tools
