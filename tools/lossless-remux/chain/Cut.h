#pragma once
// Where a clip ends (--end, --duration), and the times each stream of the copy spans.
//
// The end rule, the same in every container: the video ends with the last frame shown before END,
// with every packet that frame needs (a reference frame decoded before it and shown at or after
// END comes along, as a decoder cannot show the frame without it); every other stream ends with its
// packet holding END (the first packet starting at or after END is the first one left out).
//
// In decode order a video packet shown at or after END may still be followed by one shown before
// it (a B-frame): such packets are held until the stream shows which. One decoded at or after END
// settles it, since no later packet can be shown earlier. The held packets sit in storage reserved
// up front, so that deciding allocates nothing.
//
// A subtitle or data stream has no packet near END to end on: once every audio and video stream has
// ended, so has it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "host/IDataPacket.h"
#include "tools/lossless-remux/report/Report.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVStream;

namespace Ombrix::Tools {

// The span of one stream as written, in its time base: the first packet's time (a video's key
// frame) and the latest packet end (NO_TIME while nothing with a time was written).
struct StreamSpan {
    std::int64_t first = Proc::NO_TIME;
    std::int64_t end = Proc::NO_TIME;
    AVRational timeBase{1, 1};
    // Added to the times it reports (in timeBase): a lane's shift onto INPUT's time line.
    std::int64_t shift = 0;
    bool video = false;
    bool audio = false;

    void Note(const AVPacket& packet);
    bool Empty() const { return first == Proc::NO_TIME; }
    double FirstSeconds(std::int64_t originMicroseconds) const;
    double EndSeconds(std::int64_t originMicroseconds) const;
};

class ClipEnd {
public:
    // The most packets a video stream holds while it decides: far beyond any codec's reordering
    // (H.264 reorders at most 16 frames). Past it the stream ends.
    static constexpr std::size_t MAX_HELD = 64;

    // endMicroseconds: the input time (AV_TIME_BASE) at which the clip ends; none: no end, every
    // packet goes. shifts (empty: none), per stream in its time base, move each onto INPUT's time
    // line (an added input's, a delay): its end comes that much earlier in its own times.
    ClipEnd(const std::vector<const AVStream*>& streams, std::optional<std::int64_t> endMicroseconds,
            const std::vector<std::int64_t>& shifts = {});

    // Offers the next packet of stream index: write is called for each packet that goes out now, in
    // order (held ones first). Answers false once the stream has ended; it is then offered no more.
    template <class Write>
    bool Offer(unsigned index, const boost::intrusive_ptr<Proc::IDataPacket>& packet, Write write);
    // The stream reached its last packet: what it still holds is after the end.
    void EndOfStream(unsigned index);
    // With an end, once every audio and video stream has ended the others are done too.
    bool Done() const;
    bool Ended(unsigned index) const { return lanes[index].ended; }
    const std::vector<StreamSpan>& Spans() const { return spans; }

private:
    enum class Verdict { Write, Hold, End };
    Verdict Judge(unsigned index, const AVPacket& packet) const;
    void Finish(unsigned index);

    struct Lane {
        bool video = false;
        bool dense = false;                // audio or video: ends on its own packets
        std::int64_t end = Proc::NO_TIME;  // in the stream's time base
        bool ended = false;
        std::vector<boost::intrusive_ptr<Proc::IDataPacket>> held;
    };
    std::vector<Lane> lanes;
    std::vector<StreamSpan> spans;
    bool hasEnd = false;
};

template <class Write>
bool ClipEnd::Offer(unsigned index, const boost::intrusive_ptr<Proc::IDataPacket>& packet, Write write)
{
    Lane& lane = lanes[index];
    const AVPacket* data = packet->GetAVPacket();
    switch (data == nullptr ? Verdict::Write : Judge(index, *data)) {
    case Verdict::Write:
        for (boost::intrusive_ptr<Proc::IDataPacket>& held : lane.held) {
            spans[index].Note(*held->GetAVPacket());
            write(*held);
        }
        lane.held.clear();
        if (data != nullptr)
            spans[index].Note(*data);
        write(*packet);
        return true;
    case Verdict::Hold:
        if (lane.held.size() < MAX_HELD) {
            lane.held.push_back(packet);
            return true;
        }
        Finish(index);
        return false;
    case Verdict::End:
        break;
    }
    Finish(index);
    return false;
}

// The spread of the audio and video streams' first times and ends (Report.h); originMicroseconds
// is where the spans' times count from. The input's spread at the start is the spans' own: the
// packets keep their times.
SyncReport MeasureSync(const std::vector<StreamSpan>& spans, std::int64_t originMicroseconds);

// The end of the copy in microseconds of the input (its start_time included), from --end or
// --duration after the start asked for; none without either.
std::optional<std::int64_t> ClipEndMicroseconds(std::optional<double> start, std::optional<double> end,
                                                std::optional<double> duration, std::int64_t fileStart);

// "the clip starts 1.84 s before --start (at the key frame at 3.16 s)" when the streams restart
// more than a second before the start asked for; empty otherwise. Times from the input's start.
// what names the start asked for ("--start", "its START").
std::string EarlyStartWarning(double askedSeconds, double restartSeconds, const char* what = "--start");

}  // namespace Ombrix::Tools
