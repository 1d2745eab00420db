// Opening one input's lanes, and choosing the next packet across them.

#include "tools/lossless-remux/chain/Lanes.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/Tracks.h"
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

bool IsPicture(const AVStream& stream)
{
    return stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// --detach: an attachment named so, or of that MIME type ("image/*": of that kind). A picture
// attached to a Matroska file is read as a cover (an attached picture), and is one too.
bool Detached(const Options& options, const AVStream& stream)
{
    if (!IsPicture(stream))
        return false;
    const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
    const AVDictionaryEntry* mime = av_dict_get(stream.metadata, "mimetype", nullptr, 0);
    for (const std::string& asked : options.detach) {
        if ((name != nullptr && asked == name->value) || (mime != nullptr && asked == mime->value))
            return true;
        const bool kind = asked.size() > 2 && asked.compare(asked.size() - 2, 2, "/*") == 0;
        if (kind && mime != nullptr && std::string(mime->value).rfind(asked.substr(0, asked.size() - 1), 0) == 0)
            return true;
    }
    return false;
}

std::vector<ChosenStream> ChooseStreams(const Options& options, const std::vector<const AVFormatContext*>& files,
                                        const std::vector<std::string>& paths, std::vector<std::string>& dropped)
{
    std::vector<ChosenStream> carried;
    for (const ChosenStream& chosen : SelectStreams(files, options.maps, paths)) {
        const AVFormatContext& file = *files[chosen.input];
        if (Detached(options, *file.streams[chosen.index]))
            continue;
        if (!IsChapterTrack(file, chosen.index))
            carried.push_back(chosen);
        else if (!options.noChapters)
            dropped.push_back((chosen.input == 0 ? "" : paths[chosen.input] + ": ") + StreamName(file, chosen.index) +
                              ": carried as chapters");
    }
    if (carried.empty())
        throw ToolError(paths.front() + ": --map leaves no stream to carry");
    return carried;
}

std::int64_t Rescale(std::int64_t microseconds, AVRational timeBase)
{
    return av_rescale_q_rnd(microseconds, AV_TIME_BASE_Q, timeBase,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::string DelayText(std::int64_t microseconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.3f s", static_cast<double>(microseconds) / AV_TIME_BASE);
    return text;
}

}  // namespace

InputLanes::InputLanes(const EncoderPlugin& plugin, const std::string& path, const Options& options,
                       const std::atomic<bool>& cancel, std::vector<std::string>& dropped,
                       const std::vector<unsigned>* only)
    : input(path)
{
    // Opened as any FFmpeg-based host opens it; a local file read a megabyte at a time.
    const auto open = [&](const std::string& name, std::optional<FileReader>& reader) {
        if (options.inputProtocols.empty() && name != "-" && IsRegularFile(name))
            reader.emplace(name);
        return std::make_shared<Demuxer>(name, &cancel, options.inputProtocols, reader ? reader->Context() : nullptr);
    };
    demuxer = open(input, reader);
    const AVFormatContext& file = demuxer->Context();
    fileStart = file.start_time != AV_NOPTS_VALUE ? file.start_time : 0;
    std::vector<const AVFormatContext*> files{&file};
    std::vector<std::string> paths{input};
    for (const std::string& more : only == nullptr ? options.addedInputs : std::vector<std::string>{}) {
        auto next = std::make_unique<Added>();
        next->path = more;
        next->demuxer = open(more, next->reader);
        files.push_back(&next->demuxer->Context());
        paths.push_back(more);
        added.push_back(std::move(next));
    }

    std::vector<ChosenStream> carried;
    if (only != nullptr)
        for (const unsigned index : *only)
            carried.push_back({0, index});
    else
        carried = ChooseStreams(options, files, paths, dropped);
    for (unsigned n = 0; n < files.size(); ++n) {
        Demuxer& source = n == 0 ? *demuxer : *added[n - 1]->demuxer;
        for (unsigned i = 0; i < source.StreamCount(); ++i)
            if (std::find(carried.begin(), carried.end(), ChosenStream{n, i}) == carried.end())
                source.Discard(i);
    }
    std::vector<const AVStream*> streams;
    for (const ChosenStream& chosen : carried) {
        const std::shared_ptr<Demuxer>& source = chosen.input == 0 ? demuxer : added[chosen.input - 1]->demuxer;
        if (chosen.index >= source->StreamCount())
            throw ToolError(paths[chosen.input] + ": has no stream " + std::to_string(chosen.index));
        streams.push_back(&source->Stream(chosen.index));
    }
    const std::vector<std::int64_t> delays = StreamDelays(options, streams);
    for (std::size_t c = 0; c < carried.size(); ++c) {
        const ChosenStream& chosen = carried[c];
        const std::shared_ptr<Demuxer>& source = chosen.input == 0 ? demuxer : added[chosen.input - 1]->demuxer;
        Lane lane;
        lane.index = chosen.index;
        lane.timeBase = source->Stream(chosen.index).time_base;
        lane.input = chosen.input;
        lane.file = paths[chosen.input];
        // An added input's start is INPUT's: as each input's own 0 is the output's for ffmpeg.
        const AVFormatContext& own = source->Context();
        lane.alignMicroseconds = fileStart - (own.start_time != AV_NOPTS_VALUE ? own.start_time : 0);
        lane.delayMicroseconds = delays[c];
        lane.shift = Rescale(lane.alignMicroseconds + lane.delayMicroseconds, lane.timeBase);
        lane.source = new DemuxSource(source, chosen.index);
        boost::intrusive_ptr<Proc::IStreamRaw> stream = lane.source;
        if (options.readAhead)
            stream = ReadAheadSource::Make(stream);
        lane.encoder = OnStream(input, lane, [&] { return plugin.CreateEncoder(stream); });
        lanes.push_back(std::move(lane));
    }
}

InputLanes::~InputLanes() = default;

const Demuxer& InputLanes::SourceOf(std::size_t lane) const
{
    return lanes[lane].input == 0 ? *demuxer : *added[lanes[lane].input - 1]->demuxer;
}

const AVStream& InputLanes::StreamOf(std::size_t lane) const
{
    return SourceOf(lane).Stream(lanes[lane].index);
}

std::vector<unsigned> InputLanes::Streams() const
{
    std::vector<unsigned> streams;
    for (const Lane& lane : lanes)
        streams.push_back(lane.index);
    return streams;
}

void InputLanes::Seek(std::int64_t microseconds)
{
    for (Lane& lane : lanes)
        if (lane.input == 0) {
            const std::int64_t target = av_rescale_q(fileStart + microseconds, AV_TIME_BASE_Q, lane.timeBase);
            OnStream(input, lane, [&] { lane.encoder->Seek(target, nullptr); });
        }
    if (added.empty())
        return;
    // Where INPUT restarted (its first position now: a key frame's time), on its time line.
    std::optional<std::int64_t> restart;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        Lane& lane = lanes[i];
        if (lane.input != 0 || IsPicture(StreamOf(i)))
            continue;
        const std::int64_t first = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        if (first != Proc::NO_TIME)
            restart = std::min(restart.value_or(INT64_MAX), av_rescale_q(first, lane.timeBase, AV_TIME_BASE_Q));
    }
    const std::int64_t from = restart.value_or(fileStart + microseconds);
    for (Lane& lane : lanes)
        if (lane.input != 0) {
            const std::int64_t target = av_rescale_q(from - lane.alignMicroseconds, AV_TIME_BASE_Q, lane.timeBase);
            OnStream(input, lane, [&] { lane.encoder->Seek(target, nullptr); });
        }
}

void InputLanes::Peek(const std::atomic<bool>& cancel)
{
    for (Lane& lane : lanes)
        OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
    StopIfCancelled(cancel);
}

void InputLanes::LeaveOut(const std::vector<unsigned>& places)
{
    std::vector<Lane> kept;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (std::find(places.begin(), places.end(), i) == places.end()) {
            kept.push_back(std::move(lanes[i]));
            continue;
        }
        (lanes[i].input == 0 ? *demuxer : *added[lanes[i].input - 1]->demuxer).Discard(lanes[i].index);
    }
    lanes = std::move(kept);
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
        const AVStream& stream = StreamOf(static_cast<std::size_t>(&lane - lanes.data()));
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
        // On INPUT's time line; a delay moves its stream, not the output's 0.
        if (first != Proc::NO_TIME)
            first += Rescale(lane.alignMicroseconds, lane.timeBase);
        firstTimes.push_back({first, lane.timeBase, media == AVMEDIA_TYPE_SUBTITLE || media == AVMEDIA_TYPE_DATA});
    }
    return TimeOrigin::Earliest(firstTimes);
}

void InputLanes::StartAt(const TimeOrigin& origin, bool strict)
{
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        Lane& lane = lanes[i];
        lane.dropBefore = Proc::NO_TIME;
        if (lane.delayMicroseconds >= 0 || IsPicture(StreamOf(i)))
            continue;
        // The input time that becomes the output's 0 once the lane is moved.
        const std::int64_t zero = origin.In(lane.timeBase) - lane.shift;
        const std::int64_t first = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        if (first == Proc::NO_TIME || first >= zero)
            continue;
        const std::string what = lane.file + ": stream " + std::to_string(lane.index) + ": --delay " +
                                 DelayText(lane.delayMicroseconds) + " moves it before the output's start";
        // A video's frames before its first key frame after 0 could not be decoded.
        if (StreamOf(i).codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            throw ToolError(what + "; its frames cannot be left out (delay the other streams instead)", EXIT_USAGE);
        if (strict)
            throw ToolError(what + " (--strict)", EXIT_USAGE);
        lane.dropBefore = zero;
    }
}

std::vector<StreamTime> InputLanes::FirstDecodeTimes()
{
    std::vector<StreamTime> times;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        Lane& lane = lanes[i];
        const AVStream& stream = StreamOf(i);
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
    std::uint64_t total = 0;
    for (const std::string* name : [&] {
             std::vector<const std::string*> names{&input};
             for (const auto& more : added)
                 names.push_back(&more->path);
             return names;
         }()) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(*name, error);
        if (error)
            return 0;
        total += static_cast<std::uint64_t>(size);
    }
    return total;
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
        std::int64_t position = OnStream(input, lane, [&] { return lane.encoder->GetPosition(); });
        if (position != Proc::NO_TIME)
            position += lane.shift;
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
