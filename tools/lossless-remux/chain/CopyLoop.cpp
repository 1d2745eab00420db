// The one copy loop.

#include "tools/lossless-remux/chain/CopyLoop.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace Ombrix::Tools {

// Each round picks one lane, pulls one packet from its encoder and offers it to the clip's end
// rule, which calls back for whatever may go out now: nothing, this packet, or held ones before
// it. The counts sit in that callback, so a held packet is counted only once it reaches the sink.
// A lane closes when its encoder runs dry or the clip refuses its packet.
void CopyPackets(InputLanes& in, ClipEnd& clip, Sink& sink, const std::atomic<bool>& cancel, Progress& progress,
                 std::int64_t progressOffset, CopyCount& count)
{
    std::vector<Lane>& lanes = in.Lanes();
    for (std::size_t open = lanes.size(); open > 0 && !clip.Done();) {
        in.StopIfCancelled(cancel);
        const std::optional<Sink::Hold> hold = sink.Holding();
        Lane& lane = hold ? PickNext(in.Input(), lanes, count.packets, hold->lane, hold->from)
                          : PickNext(in.Input(), lanes, count.packets);
        // The lane's index, taken from its address, is the stream number for clip and sink, so
        // PickNext must return an element of lanes itself.
        const auto place = static_cast<unsigned>(&lane - lanes.data());
        const boost::intrusive_ptr<Proc::IDataPacket> packet =
            OnStream(in.Input(), lane, [&] { return lane.encoder->GetPacket(); });
        if (!packet) {
            clip.EndOfStream(place);
            lane.ended = true;
            --open;
            continue;
        }
        // A frame a negative delay moves before the output's start goes whole, never cut.
        if (lane.dropBefore != Proc::NO_TIME && packet->GetTimeStamp() != Proc::NO_TIME &&
            packet->GetTimeStamp() < lane.dropBefore) {
            // Dropped ahead of Offer, so the end rule's state never sees it.
            ++lane.leftOut;
            continue;
        }
        const bool more = clip.Offer(place, packet, [&](const Proc::IDataPacket& out) {
            sink.Take(place, lane, out);
            ++lane.written;
            ++count.packets;
            if (const AVPacket* data = out.GetAVPacket())
                count.bytes += static_cast<std::uint64_t>(data->size);
            if (out.GetTimeStamp() == Proc::NO_TIME)
                return;
            progress.Update(av_rescale_q(out.GetTimeStamp(), lane.timeBase, AV_TIME_BASE_Q) + progressOffset,
                            count.packets, count.bytes);
            // Stays on the input's time line, without the progressOffset added above.
            count.reached = std::max(count.reached, av_rescale_q(Proc::PacketEnd(out), lane.timeBase, AV_TIME_BASE_Q));
        });
        if (!more) {
            lane.ended = true;
            --open;
        }
    }
    in.StopIfCancelled(cancel);
}

}  // namespace Ombrix::Tools
