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
#include "tools/lossless-remux/writing/LeadingPictures.h"
#include "tools/lossless-remux/writing/StreamSpan.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

struct AVStream;

namespace Ombrix::Tools {

class ClipEnd {
public:
    // The most packets a video stream holds while it decides: far beyond any codec's reordering
    // (H.264 reorders at most 16 frames). Past it the stream ends.
    static constexpr std::size_t MAX_HELD = 64;

    // How the copy starts: as the input does; at a cut (--start, a --keep range), where the video's
    // first key frame's leading pictures are left out (LeadingPictures.h); or as a whole input
    // joined after another, where the video pictures the input itself hides (an MP4 edit list's
    // leading pictures of a clip, flagged for discarding) are left out, as a player leaves them.
    enum class Start { AsInput, Cut, Joined };

    // endMicroseconds: the input time (AV_TIME_BASE) at which the clip ends; none: no end, every
    // packet goes. shifts (empty: none), per stream in its time base, move each onto INPUT's time
    // line (an added input's, a delay): its end comes that much earlier in its own times.
    ClipEnd(const std::vector<const AVStream*>& streams, std::optional<std::int64_t> endMicroseconds,
            Start start = Start::AsInput, const std::vector<std::int64_t>& shifts = {});

    // Offers the next packet of stream index: write is called for each packet that goes out now, in
    // order (held ones first). Answers false once the stream has ended; it is then offered no more.
    template <class Write>
    bool Offer(unsigned index, const boost::intrusive_ptr<Proc::IDataPacket>& packet, Write write);
    // The copy starts at originMicroseconds (the input time that becomes the output's 0, or a
    // piece's first time): a subtitle event that begins before it is cut to begin there, or left
    // out where it ends by then or its payload carries its own timing (a picture subtitle).
    void StartAt(std::int64_t originMicroseconds);
    // A later piece of a join: its covers are left out (the output holds the first piece's; the
    // input gives its own again at each seek).
    void DropCovers();
    // The stream reached its last packet: what it still holds is after the end.
    void EndOfStream(unsigned index);
    // With an end, once every audio and video stream has ended the others are done too.
    bool Done() const;
    bool Ended(unsigned index) const { return lanes[index].ended; }
    // The leading pictures left out of stream index.
    std::uint64_t LeftOut(unsigned index) const { return lanes[index].leading.Skipped(); }
    const std::vector<StreamSpan>& Spans() const { return spans; }

private:
    enum class Verdict { Write, Hold, End };
    Verdict Judge(unsigned index, const AVPacket& packet) const;
    // A subtitle packet before the start: packet itself, a copy cut to the start, or none.
    boost::intrusive_ptr<Proc::IDataPacket> AtStart(unsigned index,
                                                    const boost::intrusive_ptr<Proc::IDataPacket>& packet);
    void Finish(unsigned index);
    // Notes packet's decoding time: one that goes back makes the lane's untrusted.
    void NoteDecoding(unsigned index, const AVPacket& packet);

    struct Lane {
        bool video = false;
        bool dense = false;                // audio or video: ends on its own packets
        std::int64_t end = Proc::NO_TIME;  // in the stream's time base
        bool ended = false;
        // Decoding times that went back (older FFmpeg's Matroska reader gives HEVC packets their
        // pts as dts) settle nothing: the packets shown at or after END are held as without any.
        std::int64_t lastDts = Proc::NO_TIME;
        bool untimed = false;
        std::vector<boost::intrusive_ptr<Proc::IDataPacket>> held;
        LeadingPictures leading{false};
        bool dropHidden = false;
        // The latest time of a reference written from past the end (NO_TIME: none yet), in the
        // stream's time base: pictures shown before it are written.
        std::int64_t shownTo = Proc::NO_TIME;
        bool cover = false;
        bool dropCover = false;
        bool subtitle = false;
        bool text = false;                   // a text subtitle: its packets' times are all it has
        std::int64_t floor = Proc::NO_TIME;  // StartAt's, in the stream's time base, until passed
    };
    // reference, shown at or after the end, came along for a picture shown before it: the pictures
    // shown before it go too, so that the clip's last pictures have no hole.
    static void CameAlong(Lane& lane, const AVPacket& reference);
    std::vector<Lane> lanes;
    std::vector<StreamSpan> spans;
    bool hasEnd = false;
};

template <class Write>
bool ClipEnd::Offer(unsigned index, const boost::intrusive_ptr<Proc::IDataPacket>& offered, Write write)
{
    Lane& lane = lanes[index];
    boost::intrusive_ptr<Proc::IDataPacket> packet = offered;
    if (lane.floor != Proc::NO_TIME && !(packet = AtStart(index, offered)))
        return true;
    const AVPacket* data = packet->GetAVPacket();
    if (lane.dropCover ||
        (data != nullptr && (lane.leading.Skip(*data) || (lane.dropHidden && (data->flags & AV_PKT_FLAG_DISCARD)))))
        return true;
    if (data != nullptr)
        NoteDecoding(index, *data);
    switch (data == nullptr ? Verdict::Write : Judge(index, *data)) {
    case Verdict::Write:
        for (boost::intrusive_ptr<Proc::IDataPacket>& held : lane.held) {
            CameAlong(lane, *held->GetAVPacket());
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

// The end of the copy in microseconds of the input (its start_time included), from --end or
// --duration after the start asked for; none without either.
std::optional<std::int64_t> ClipEndMicroseconds(std::optional<double> start, std::optional<double> end,
                                                std::optional<double> duration, std::int64_t fileStart);

// About what a copy of INPUT (inputBytes, lasting fileDuration microseconds from fileStart; 0 or
// less: not known) from start to clipEnd (ClipEndMicroseconds; none: to its end) writes: its share
// of the bytes by time, rounded; all of them when the duration is not known. What the output's
// space is reserved for (NewFile): a clip of 2 s of an hour holds room for 2 s.
std::uint64_t ClipBytes(std::uint64_t inputBytes, std::int64_t fileDuration, std::int64_t fileStart,
                        std::optional<double> start, std::optional<std::int64_t> clipEnd);

// "the clip starts 1.84 s before --start (at the key frame at 3.16 s)" when the streams restart
// more than a second before the start asked for; empty otherwise. Times from the input's start.
// what names the start asked for ("--start", "its START").
std::string EarlyStartWarning(double askedSeconds, double restartSeconds, const char* what = "--start");

}  // namespace Ombrix::Tools
