#pragma once
// The one copy loop of every job: the next packet across the lanes in time order, through the
// end rule (ClipEnd, Cut.h), to a sink that decides where it goes.
//
// A sink is one class: one output (with its end rule, or a join's piece with its offset: OneOutput,
// Sinks.h) or a split's router (the next part at a key frame: SplitRouter, Split.cpp). A segmenter
// of a stream, or cut edges, would be one more sink; a second input's tracks on the same time line
// one more set of lanes handed to the loop.

#include <atomic>
#include <cstdint>
#include <optional>

#include "host/IDataPacket.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/report/Progress.h"

namespace Ombrix::Tools {

class Sink {
public:
    virtual ~Sink() = default;
    // While a sink holds the lanes back, no lane but lane hands out a packet at or after from
    // (microseconds of the input): a split's next part waits for its video's key frame.
    struct Hold {
        std::size_t lane;
        std::int64_t from;
    };
    virtual std::optional<Hold> Holding() const { return std::nullopt; }
    // Takes lane's next packet (lane: its place among the lanes, the output stream it feeds).
    virtual void Take(std::size_t lane, const Lane& from, const Proc::IDataPacket& packet) = 0;
};

// What the loop counts for the progress line and the report, across the pieces of a job.
struct CopyCount {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    // The latest end of a packet written, on the input's time line (microseconds).
    std::int64_t reached = INT64_MIN;
};

// Copies lanes' packets to sink until every lane or the clip ended; progress is told each time,
// moved by progressOffset (microseconds). Throws Interrupted once cancel is set (the streams may have
// ended early then: that is no complete result), ToolError on a failure.
void CopyPackets(InputLanes& lanes, ClipEnd& clip, Sink& sink, const std::atomic<bool>& cancel, Progress& progress,
                 std::int64_t progressOffset, CopyCount& count);

}  // namespace Ombrix::Tools
