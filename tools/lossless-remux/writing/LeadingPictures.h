#pragma once
// The leading pictures of the key frame a cut copy starts at, left out.
//
// An open GOP's recovery point (an H.264 I picture that is no IDR, HEVC's CRA) is followed in
// decoding order by pictures shown before it that may reference pictures before it: the cut took
// those away, so a decoder meets "missing reference" errors there, and their times fall before the
// copy's 0 (negative, or none at all where a container cannot store them). They are the packets
// after that first key frame whose pts is below its pts (or, before the first one shown after it,
// that have none); they belong to the part before the cut. After an IDR there are none. Nothing is
// allocated.

#include <cstdint>

struct AVPacket;

namespace Ombrix::Tools {

class LeadingPictures {
public:
    // active: the stream is video and its copy starts at a cut; otherwise nothing is left out.
    explicit LeadingPictures(bool active);

    // Whether packet, the stream's next in decoding order, is a leading picture of the first key
    // frame (and is to be left out).
    bool Skip(const AVPacket& packet);
    std::uint64_t Skipped() const { return skipped; }

private:
    enum class State { Off, BeforeKey, Leading, Trailing };
    State state;
    std::int64_t keyPts = 0;
    std::uint64_t skipped = 0;
};

}  // namespace Ombrix::Tools
