#pragma once
// The lanes of one input, opened as every job opens them:
//
//   demuxer (a local file through the megabyte FileReader) -> DemuxSource per carried stream
//     [-> ReadAheadSource, with --read-ahead] -> EncoderLossless
//
// A job is a choice of lanes and sinks (Sink.h) around the one copy loop (CopyLoop.h). A later lane
// (a second input's tracks on the same time line) is one more InputLanes whose lanes the loop takes
// beside the first's, not another way of opening a file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "host/FormatCodec.h"
#include "host/IEncoder.h"
#include "tools/lossless-remux/chain/EncoderPlugin.h"
#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/reading/DemuxSource.h"
#include "tools/lossless-remux/reading/Demuxer.h"
#include "tools/lossless-remux/reading/FileReader.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/TimeOrigin.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace Ombrix::Tools {

struct Lane {
    unsigned index = 0;  // the input stream
    AVRational timeBase{1, 1};
    boost::intrusive_ptr<Proc::IEncoder> encoder;
    std::uint64_t written = 0;
    bool ended = false;
    unsigned input = 0;  // the input it reads: 0 INPUT, N the Nth --add
    std::string file;    // that input's name, for messages
    // Added to its packets' times (in timeBase) to place them on INPUT's time line: the difference
    // of the two inputs' starts (alignMicroseconds; 0 for INPUT's), and the lane's --delay.
    std::int64_t shift = 0;
    std::int64_t alignMicroseconds = 0;
    std::int64_t delayMicroseconds = 0;
    // Packets that start before this input time (timeBase; NO_TIME: none) are left out whole: a
    // negative delay's frames before the output's 0. Counted in leftOut.
    std::int64_t dropBefore = Proc::NO_TIME;
    std::uint64_t leftOut = 0;
    boost::intrusive_ptr<DemuxSource> source{};  // the lowest stream of the chain
};

// Runs one call into a stream's chain; a failure there becomes one line naming the stream.
template <class Call>
auto OnStream(const std::string& input, const Lane& lane, Call call) -> decltype(call())
{
    try {
        return call();
    } catch (const ToolError&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        // A lane of an added input is named by its own file.
        throw ToolError((lane.file.empty() ? input : lane.file) + ": stream " + std::to_string(lane.index) + ": " +
                        DescribeCurrentFailure());
    }
}

class InputLanes {
public:
    // Opens input and one lane per stream carried: those --map chooses, in output order (an MP4's
    // chapter track goes as the chapters it holds, named in dropped unless --no-chapters), or
    // exactly the input streams only names (a join's later piece carries what its first did). The
    // demuxer is told to skip the rest. Without only, the inputs --add names are opened too, and
    // their lanes placed among INPUT's as --map orders them, each input's start on INPUT's start
    // and each lane moved by its --delay. Throws ToolError.
    InputLanes(const EncoderPlugin& plugin, const std::string& input, const Options& options,
               const std::atomic<bool>& cancel, std::vector<std::string>& dropped,
               const std::vector<unsigned>* only = nullptr);
    InputLanes(const InputLanes&) = delete;
    InputLanes& operator=(const InputLanes&) = delete;
    ~InputLanes();

    // INPUT's: its name, its demuxer and its context; the input's own start (microseconds), 0 when
    // it states none.
    const std::string& Input() const { return input; }
    Demuxer& Source() { return *demuxer; }
    const Demuxer& Source() const { return *demuxer; }
    const AVFormatContext& File() const { return demuxer->Context(); }
    std::int64_t FileStart() const { return fileStart; }
    // The demuxer lane reads (INPUT's or an added input's).
    const Demuxer& SourceOf(std::size_t lane) const;
    bool SeveralInputs() const { return !added.empty(); }
    std::vector<Lane>& Lanes() { return lanes; }
    const std::vector<Lane>& Lanes() const { return lanes; }
    // The input streams of the lanes, in output order.
    std::vector<unsigned> Streams() const;
    const AVStream& StreamOf(std::size_t lane) const;

    // Every lane to microseconds after the input's start, through the encoders (which clamp to the
    // duration and pass the seek down). INPUT's lanes go first; an added input's then restart
    // where INPUT's did (its video's key frame), less their delay, so that they stay in sync.
    void Seek(std::int64_t microseconds);
    // Peeks each lane's first packet: the encoder learns an ADPCM frame size from it, which must be
    // known before an output's header is written.
    void Peek(const std::atomic<bool>& cancel);
    // Takes out the lanes at these places (output streams: --drop-unfit); their demuxers skip them.
    void LeaveOut(const std::vector<unsigned>& places);
    // Interrupts every chain and throws Interrupted once cancel is set.
    void StopIfCancelled(const std::atomic<bool>& cancel);
    // The output's 0 (TimeOrigin.h): the earliest first time of the lanes' streams that have time (a
    // cover has none), each lane's position before its first packet being that packet's time; with
    // streamStarts no earlier than each stream's own start, which leaves out what an encoder puts
    // in front to be skipped (AAC's priming): for a file that begins there in a container that
    // stores times. A join's later piece follows by its packets. Not found when no stream has one.
    TimeOrigin FindOrigin(bool streamStarts);
    // Once the output's 0 is known: a lane a negative --delay moves before it leaves out its packets
    // that start before 0 (whole frames; dropBefore). Refuses (usage status) a video so moved, and
    // with strict any stream.
    void StartAt(const TimeOrigin& origin, bool strict);
    // Where each audio and video lane begins to decode, its first packet peeked (Peek): its dts, or
    // for one without (Matroska), its pts less the stream's reorder delay, where the muxer counts
    // it back to; NO_TIME for the other lanes. In each lane's time base.
    std::vector<StreamTime> FirstDecodeTimes();
    // The inputs' size when they are regular files; 0 (unknown) when one is anything else.
    std::uint64_t Bytes() const;

private:
    std::string input;
    // The reader outlives every holder of the demuxer, and the demuxer every lane: members go in
    // the reverse of this order.
    std::optional<FileReader> reader;
    std::shared_ptr<Demuxer> demuxer;
    std::int64_t fileStart = 0;
    // The inputs --add names, numbered from 1 (added[0] is input 1), each as INPUT's members are.
    struct Added {
        std::string path;
        std::optional<FileReader> reader;
        std::shared_ptr<Demuxer> demuxer;
    };
    std::vector<std::unique_ptr<Added>> added;
    std::vector<Lane> lanes;
};

// The lane whose next packet comes first in time (or one whose queue runs deep). While holdLane
// is given, no other lane hands out a packet at or after holdFrom (microseconds of the input): a
// split's next part waits for that lane's key frame.
Lane& PickNext(const std::string& input, std::vector<Lane>& lanes, std::uint64_t written,
               std::optional<std::size_t> holdLane = std::nullopt, std::int64_t holdFrom = 0);

// Refuses OUTPUT that is input itself (under any of its names), usage status.
void CheckNotSameFile(const std::string& input, const std::string& output);

}  // namespace Ombrix::Tools
