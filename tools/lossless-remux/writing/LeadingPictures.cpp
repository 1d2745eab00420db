// Leading pictures of a cut.

#include "tools/lossless-remux/writing/LeadingPictures.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace Ombrix::Tools {

LeadingPictures::LeadingPictures(bool active) : state(active ? State::BeforeKey : State::Off) {}

bool LeadingPictures::Skip(const AVPacket& packet)
{
    switch (state) {
    case State::Off:
        return false;
    case State::BeforeKey:
        if ((packet.flags & AV_PKT_FLAG_KEY) && packet.pts != AV_NOPTS_VALUE) {
            keyPts = packet.pts;
            state = State::Leading;
        }
        return false;
    case State::Leading:
        // Leading pictures come before every picture shown after the key frame (HEVC requires it;
        // H.264 encoders order them so): until one is shown later, a packet without a time is one.
        if (packet.pts != AV_NOPTS_VALUE && packet.pts >= keyPts) {
            state = State::Trailing;
            return false;
        }
        break;
    case State::Trailing:
        if (packet.pts == AV_NOPTS_VALUE || packet.pts >= keyPts)
            return false;
        break;
    }
    ++skipped;
    return true;
}

}  // namespace Ombrix::Tools
