// The pictures around a cut point.

#include "tools/lossless-remux/reading/CutScan.h"

#include <algorithm>
#include <climits>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// The most video packets read per cut point: far beyond a GOP of any real file.
constexpr int MAX_PACKETS = 4096;
// How far before a point a key frame is looked for, where a seek lands after it (a file without an
// index of its key frames: MPEG-TS, PS).
constexpr std::int64_t MAX_SEEK_BACK = 64 * std::int64_t{AV_TIME_BASE};

// Without a decoding time to trust (none stated, or ones that go back: older FFmpeg's Matroska
// reader gives HEVC packets their pts as dts) a picture shown later can still be followed by one
// shown earlier: so many packets on, none is, for any codec (H.264 reorders at most 16 pictures);
// the end rule holds as many (ClipEnd::MAX_HELD).
constexpr std::size_t MAX_REORDER = 16;
constexpr std::size_t MAX_HELD = 64;

struct Picture {
    std::int64_t pts;
    std::int64_t dts;  // AV_NOPTS_VALUE when the container states none
    std::int64_t duration;
    bool key;
};

std::int64_t InBase(std::int64_t microseconds, AVRational timeBase)
{
    return av_rescale_q_rnd(microseconds, AV_TIME_BASE_Q, timeBase,
                            static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
}

}  // namespace

struct CutScan::State {
    Proc::Ffmpeg::InputFormatPtr context;
    Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    std::int64_t fileStart = 0;

    // Seeks to microseconds (no later) and reads stream's packets in decode order until stop says
    // the last one read is enough, or MAX_PACKETS, or the file's end.
    template <class Stop>
    std::vector<Picture> Read(unsigned stream, std::int64_t microseconds, Stop stop)
    {
        std::vector<Picture> pictures;
        bool untimed = false;
        if (avformat_seek_file(context.get(), -1, INT64_MIN, microseconds, microseconds, 0) < 0)
            avformat_seek_file(context.get(), -1, INT64_MIN, fileStart, fileStart, 0);
        while (pictures.size() < MAX_PACKETS && av_read_frame(context.get(), packet.get()) >= 0) {
            const AVPacket& read = *packet;
            const bool ours = read.stream_index == static_cast<int>(stream);
            if (ours && (read.pts != AV_NOPTS_VALUE || read.dts != AV_NOPTS_VALUE)) {
                const std::int64_t pts = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
                pictures.push_back(Picture{pts, read.dts, std::max<std::int64_t>(read.duration, 0),
                                           (read.flags & AV_PKT_FLAG_KEY) != 0});
            }
            av_packet_unref(packet.get());
            // Decoding times that go back say nothing: the scan goes without them, as the end rule does.
            if (pictures.size() > 1 && pictures.back().dts != AV_NOPTS_VALUE &&
                pictures[pictures.size() - 2].dts != AV_NOPTS_VALUE &&
                pictures.back().dts < pictures[pictures.size() - 2].dts)
                untimed = true;
            if (untimed)
                for (Picture& picture : pictures)
                    picture.dts = AV_NOPTS_VALUE;
            if (ours && !pictures.empty() && stop(pictures))
                break;
        }
        return pictures;
    }

    // The pictures from the latest key frame at or before target (stream's time base), read from a
    // seek to microseconds or, where that lands after such a key frame, from further back; the
    // first key frame read when there is none before target.
    template <class Stop>
    std::vector<Picture> FromKeyFrame(unsigned stream, std::int64_t microseconds, std::int64_t target, Stop stop)
    {
        std::vector<Picture> pictures;
        for (std::int64_t back = 0; back <= MAX_SEEK_BACK; back = back == 0 ? AV_TIME_BASE : back * 2) {
            pictures = Read(stream, microseconds - back, stop);
            std::optional<std::size_t> key;
            for (std::size_t i = 0; i < pictures.size(); ++i)
                if (pictures[i].key && pictures[i].pts <= target)
                    key = i;
            if (key) {
                pictures.erase(pictures.begin(), pictures.begin() + static_cast<std::ptrdiff_t>(*key));
                return pictures;
            }
            if (microseconds - back <= fileStart)
                break;
        }
        const auto first = std::find_if(pictures.begin(), pictures.end(), [](const Picture& p) { return p.key; });
        pictures.erase(pictures.begin(), first);
        return pictures;
    }
};

CutScan::CutScan(const std::string& path) : state(std::make_unique<State>())
{
    Proc::Ffmpeg::InputOptions options;
    options.protocols = "file";
    int result = 0;
    state->context = Proc::Ffmpeg::OpenInput("file:" + path, result, options);
    if (!state->context || avformat_find_stream_info(state->context.get(), nullptr) < 0)
        throw ToolError(path + ": cannot read it again to find the cut's pictures");
    if (state->context->start_time != AV_NOPTS_VALUE)
        state->fileStart = state->context->start_time;
}

CutScan::~CutScan() = default;

AVRational CutScan::TimeBase(unsigned stream) const
{
    return state->context->streams[stream]->time_base;
}

std::optional<VideoAtStart> CutScan::AtStart(unsigned video, std::int64_t microseconds)
{
    const std::int64_t target = InBase(microseconds, TimeBase(video));
    // Enough once a picture shown at or after the target is known and one decoded no earlier than
    // it was read: no later packet is shown before its own decoding (without decoding times: once
    // MAX_REORDER packets followed the last that lowered it).
    const auto stop = [target](const std::vector<Picture>& read) {
        std::int64_t shown = INT64_MAX;
        std::size_t lowered = 0;
        for (std::size_t i = 0; i < read.size(); ++i)
            if (read[i].pts >= target && read[i].pts < shown) {
                shown = read[i].pts;
                lowered = i;
            }
        if (shown == INT64_MAX)
            return false;
        return read.back().dts != AV_NOPTS_VALUE ? read.back().dts >= shown : read.size() - 1 - lowered >= MAX_REORDER;
    };
    const std::vector<Picture> pictures = state->FromKeyFrame(video, microseconds, target, stop);
    if (pictures.empty())
        return std::nullopt;
    VideoAtStart at{pictures.front().pts, AV_NOPTS_VALUE};
    std::int64_t shown = INT64_MAX;
    for (const Picture& picture : pictures)
        if (picture.pts >= target)
            shown = std::min(shown, picture.pts);
    if (shown == INT64_MAX)
        return std::nullopt;
    at.firstShown = shown;
    // The key frame's leading pictures (shown before it) are left out at a cut (LeadingPictures.h):
    // carried are those from it on.
    const std::int64_t key = at.keyFrame;
    at.hidden = static_cast<unsigned>(std::count_if(
        pictures.begin(), pictures.end(), [key, shown](const Picture& p) { return p.pts >= key && p.pts < shown; }));
    return at;
}

std::optional<VideoAtEnd> CutScan::AtEnd(unsigned video, std::int64_t microseconds)
{
    const std::int64_t end = InBase(microseconds, TimeBase(video));
    // The end rule (Cut.h): a packet decoded at or after END settles what comes along, but for the
    // pictures shown before a reference that came along (read MAX_REORDER further); without
    // decoding times, MAX_HELD packets in a row shown at or after it.
    const auto stop = [end](const std::vector<Picture>& read) {
        const auto settled = std::find_if(read.begin(), read.end(),
                                          [end](const Picture& p) { return p.dts != AV_NOPTS_VALUE && p.dts >= end; });
        if (settled != read.end())
            return static_cast<std::size_t>(read.end() - settled) > MAX_REORDER;
        std::size_t after = 0;
        for (auto picture = read.rbegin(); picture != read.rend() && picture->pts >= end; ++picture)
            ++after;
        return after >= MAX_HELD;
    };
    const std::vector<Picture> pictures = state->FromKeyFrame(video, microseconds, end, stop);
    VideoAtEnd at{AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    // As ClipEnd judges: held from END on until one shown before it (or before the latest reference
    // that came along, shown too) sends them out, or one decoded at or after END ends the stream.
    unsigned held = 0;
    std::int64_t heldLatest = AV_NOPTS_VALUE;
    std::int64_t shownTo = AV_NOPTS_VALUE;
    for (const Picture& picture : pictures) {
        if (picture.pts < end || (shownTo != AV_NOPTS_VALUE && picture.pts < shownTo)) {
            at.pastEnd += held;
            held = 0;
            if (heldLatest != AV_NOPTS_VALUE)
                shownTo = std::max(shownTo, heldLatest);
            heldLatest = AV_NOPTS_VALUE;
            if (picture.pts >= end) {
                ++at.pastEnd;
            } else if (at.lastShown == AV_NOPTS_VALUE || picture.pts > at.lastShown) {
                at.lastShown = picture.pts;
                at.shownEnd = picture.pts + picture.duration;
            }
        } else if ((picture.dts != AV_NOPTS_VALUE && picture.dts >= end) || held == MAX_HELD) {
            break;
        } else {
            ++held;
            heldLatest = std::max(heldLatest, picture.pts);
        }
    }
    if (at.lastShown == AV_NOPTS_VALUE)
        return std::nullopt;
    // A packet without a duration is shown until the next picture.
    if (at.shownEnd == at.lastShown) {
        std::int64_t next = INT64_MAX;
        for (const Picture& picture : pictures)
            if (picture.pts > at.lastShown)
                next = std::min(next, picture.pts);
        if (next != INT64_MAX)
            at.shownEnd = next;
    }
    return at;
}

std::optional<AudioAt> CutScan::AudioHolding(unsigned audio, std::int64_t microseconds)
{
    const std::int64_t target = InBase(microseconds, TimeBase(audio));
    const auto stop = [target](const std::vector<Picture>& read) {
        return read.back().pts + read.back().duration > target;
    };
    for (std::int64_t back = 0; back <= MAX_SEEK_BACK; back = back == 0 ? AV_TIME_BASE : back * 2) {
        const std::vector<Picture> packets = state->Read(audio, microseconds - back, stop);
        if (packets.empty())
            return std::nullopt;
        if (packets.front().pts <= target || microseconds - back <= state->fileStart)
            return AudioAt{packets.back().pts};
    }
    return std::nullopt;
}

}  // namespace Ombrix::Tools
