#pragma once
// The FFmpeg calls whose form differs between the series this code builds against: the 4 series
// (libavcodec 58, libavutil 56), which the host is built with, and the 5 series and later, the
// system's FFmpeg of the native builds. This is the only place that asks which series it has.
//
// The difference that reaches our code is the channel layout: the 4 series keeps a channel count
// (`channels`) and a mask (`channel_layout`) in each record, later series one AVChannelLayout
// (`ch_layout`), which may own memory (a custom channel map). The holders below are
// AVCodecParameters, AVCodecContext and AVFrame, which carry the same fields within one series.
//
// The 4 series also keeps a packet's duration a second time (`convergence_duration`), which its
// Matroska reader fills for subtitles and its writer prefers to `duration` when set.
//
// Const-ness needs no bridge: the 4 series returns `AVCodec*` and `AVOutputFormat*` where later
// ones return pointers to const, and we hold them as pointers to const in both.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
}

#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
#define OMBRIX_FFMPEG_CH_LAYOUT 1
#else
#define OMBRIX_FFMPEG_CH_LAYOUT 0
#endif

#include <climits>

namespace Ombrix::FfmpegCompat {

// libavcodec's major version as built, for messages and for tests that state per-build figures.
constexpr int CODEC_MAJOR = LIBAVCODEC_VERSION_MAJOR;

// FFmpeg's default layout for that many channels (an unordered one where FFmpeg has no default).
template <class Holder>
void SetDefaultChannelLayout(Holder& holder, int channels)
{
#if OMBRIX_FFMPEG_CH_LAYOUT
    av_channel_layout_uninit(&holder.ch_layout);
    av_channel_layout_default(&holder.ch_layout, channels);
#else
    holder.channels = channels;
    holder.channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(channels));
#endif
}

template <class Holder>
int ChannelCount(const Holder& holder)
{
#if OMBRIX_FFMPEG_CH_LAYOUT
    return holder.ch_layout.nb_channels;
#else
    return holder.channels;
#endif
}

// Gives `to` the channel layout of `from`; 0, or a negative AVERROR when the copy cannot be made.
template <class To, class From>
int CopyChannelLayout(To& to, const From& from)
{
#if OMBRIX_FFMPEG_CH_LAYOUT
    return av_channel_layout_copy(&to.ch_layout, &from.ch_layout);
#else
    to.channels = from.channels;
    to.channel_layout = from.channel_layout;
    return 0;
#endif
}

template <class A, class B>
bool SameChannelLayout(const A& a, const B& b)
{
#if OMBRIX_FFMPEG_CH_LAYOUT
    return av_channel_layout_compare(&a.ch_layout, &b.ch_layout) == 0;
#else
    return a.channels == b.channels && a.channel_layout == b.channel_layout;
#endif
}

// Gives the parameters a channel layout that avcodec_parameters_to_context cannot copy (a custom
// channel map too large to allocate), still freeable by avcodec_parameters_free. False, and the
// parameters unchanged, where the layout owns no memory and so every copy succeeds.
inline bool MakeChannelLayoutUncopyable(AVCodecParameters& parameters)
{
#if OMBRIX_FFMPEG_CH_LAYOUT
    av_channel_layout_uninit(&parameters.ch_layout);
    parameters.ch_layout.order = AV_CHANNEL_ORDER_CUSTOM;
    parameters.ch_layout.nb_channels = INT_MAX;
    // A real (small) map, so that freeing the parameters frees what they own.
    parameters.ch_layout.u.map = static_cast<AVChannelCustom*>(av_mallocz(sizeof(AVChannelCustom)));
    return true;
#else
    (void)parameters;
    return false;
#endif
}

// Gives the packet a duration (in its time base) that every muxer of the series reads: a copy of a
// 4-series packet keeps its second duration, which its Matroska writer would store instead.
inline void SetPacketDuration(AVPacket& packet, int64_t duration)
{
    packet.duration = duration;
#if defined(FF_API_CONVERGENCE_DURATION) && FF_API_CONVERGENCE_DURATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    if (packet.convergence_duration > 0)
        packet.convergence_duration = duration;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif
}

}  // namespace Ombrix::FfmpegCompat
