#pragma once
// Audio time stamps on the sample grid, where the input states them more coarsely than one sample.
//
// Matroska times every packet in milliseconds: AAC packets of 1024 samples at 48 kHz (21.33 ms)
// are stamped 21 or 22 ms apart. Rescaled as they are into a container that counts samples (MP4),
// they would last 1008 or 1056 samples each: a table of irregular durations (MP4's stts) many times
// larger than it need be. Here each packet starts where the previous one ended, counted in the
// samples the packet holds, as long as that stays within one tick of the time the input states
// (a stamp can be a whole tick off: Matroska's writer rounds a time, then the offset that keeps it
// from being negative); otherwise (a gap, a jump) the stated time is taken. ffmpeg's stream copy
// keeps to half a tick (av_rescale_delta), which shifts such a stream's grid by a few samples at
// its second packet. The output's times thus stay within one input tick of the input's, and the
// streams' sync with them. Nothing is allocated.

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;
struct AVPacket;

namespace Ombrix::Tools {

class SampleGrid {
public:
    // parameters: the output stream's (they tell the samples of a packet; kept by pointer and read
    // at each packet). The grid is active for audio whose inputTimeBase is coarser than one sample
    // when outputTimeBase is finer than inputTimeBase; otherwise Rescale only rescales.
    SampleGrid(AVCodecParameters* parameters, AVRational inputTimeBase, AVRational outputTimeBase);

    bool Active() const { return active; }
    // Rescales packet's time stamps (and duration) from the input's time base to the output's.
    void Rescale(AVPacket& packet);

private:
    AVCodecParameters* parameters;
    AVRational inputTimeBase;
    AVRational outputTimeBase;
    AVRational sampleTimeBase{1, 1};
    bool active = false;
    std::int64_t last;  // where the previous packet ended, in samples (AV_NOPTS_VALUE: none yet)
};

}  // namespace Ombrix::Tools
