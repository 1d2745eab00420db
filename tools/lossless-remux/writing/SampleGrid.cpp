// Audio times on the sample grid.

#include "tools/lossless-remux/writing/SampleGrid.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace Ombrix::Tools {

// Converts packet times to the output's time base, counting audio in whole samples where the
// input's ticks are too coarse to do so. The constructor decides once whether the grid applies,
// and Rescale then works packet by packet. Packets must arrive in stream order, because last
// carries the end of one to the start of the next.
SampleGrid::SampleGrid(AVCodecParameters* parameters, AVRational inputTimeBase, AVRational outputTimeBase)
    : parameters(parameters), inputTimeBase(inputTimeBase), outputTimeBase(outputTimeBase), last(AV_NOPTS_VALUE)
{
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->sample_rate <= 0)
        return;
    sampleTimeBase = AVRational{1, parameters->sample_rate};
    active = av_cmp_q(inputTimeBase, sampleTimeBase) > 0 && av_cmp_q(outputTimeBase, inputTimeBase) < 0;
}

void SampleGrid::Rescale(AVPacket& packet)
{
    const std::int64_t stated = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    int samples = 0;
    if (active && stated != AV_NOPTS_VALUE) {
        samples = av_get_audio_frame_duration2(parameters, packet.size);
        if (samples <= 0)
            samples = parameters->frame_size;
        if (samples <= 0 && packet.duration > 0)
            samples = static_cast<int>(av_rescale_q(packet.duration, inputTimeBase, sampleTimeBase));
    }
    if (samples <= 0) {
        av_packet_rescale_ts(&packet, inputTimeBase, outputTimeBase);
        last = AV_NOPTS_VALUE;
        return;
    }
    // Audio whose pts and dts differ keeps that difference.
    const std::int64_t delay = packet.pts != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE
                                   ? av_rescale_q(packet.pts - packet.dts, inputTimeBase, outputTimeBase)
                                   : 0;
    // Within one input tick: a Matroska stamp can be a whole millisecond off, rounded twice (its
    // writer rounds the time and then the offset that keeps it from being negative).
    const std::int64_t statedSamples = av_rescale_q(stated, inputTimeBase, sampleTimeBase);
    const std::int64_t tick = std::max<std::int64_t>(1, av_rescale_q(1, inputTimeBase, sampleTimeBase));
    const std::int64_t start =
        last != AV_NOPTS_VALUE && std::llabs(last - statedSamples) <= tick ? last : statedSamples;
    last = start + samples;
    const std::int64_t time = av_rescale_q(start, sampleTimeBase, outputTimeBase);
    packet.dts = time;
    packet.pts = time + delay;
    packet.duration = av_rescale_q(samples, sampleTimeBase, outputTimeBase);
}

}  // namespace Ombrix::Tools
