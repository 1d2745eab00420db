#pragma once
// One stream's chain in a run (source [-> read-ahead] -> encoder), and the steps of Remux.cpp that
// a join (Join.h) takes too.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "host/FormatCodec.h"
#include "host/IEncoder.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Remux.h"
#include "tools/lossless-remux/reading/Demuxer.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/Muxer.h"
#include "tools/lossless-remux/writing/TimeOrigin.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace Ombrix::Tools {

struct Lane {
    unsigned index;
    AVRational timeBase;
    boost::intrusive_ptr<Proc::IEncoder> encoder;
    std::uint64_t written = 0;
    bool ended = false;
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
        throw ToolError(input + ": stream " + std::to_string(lane.index) + ": " + DescribeCurrentFailure());
    }
}

std::uint64_t RepairCount(const Muxer& muxer, unsigned index);
// Refuses OUTPUT that is input itself (under any of its names).
void CheckNotSameFile(const std::string& input, const std::string& output);
// Interrupts every chain and throws Interrupted once cancel is set.
void StopIfCancelled(const std::atomic<bool>& cancel, std::vector<Lane>& lanes);
// Adds the output stream of input stream index, described by format (the encoder's).
void AddOutputStream(Muxer& muxer, const boost::intrusive_ptr<const Conf::IFormatCodec>& format, const Demuxer& demuxer,
                     unsigned index);
// The timing repairs and a file shorter than it states, into result (its warnings, its streams).
void NoteRepairs(const std::string& input, const Demuxer& demuxer, const Muxer& muxer, bool strict,
                 RemuxResult& result);
// The lane whose next packet comes first in time (or one whose queue runs deep).
Lane& PickNext(const std::string& input, std::vector<Lane>& lanes, std::uint64_t written);
// The output's 0 (TimeOrigin.h): the earliest first time of the lanes' streams that have time (a
// cover has none), each lane's position before its first packet being that packet's time; with
// streamStarts no earlier than each stream's own start, which leaves out what an encoder puts in
// front to be skipped (AAC's priming, before 0 with an edit list that skips it): for a file that
// begins there in a container that stores times. A join's later piece follows by its packets. Not
// found when no stream has a time.
TimeOrigin FindOrigin(const std::string& input, std::vector<Lane>& lanes, const Demuxer& demuxer, bool streamStarts);
// The streams' spans into result's streams, their sync, and the warning of a clip that starts
// more than a second before --start.
void NoteSpans(const ClipEnd& clip, std::int64_t fileStart, const Options& options, RemuxResult& result);
// One piece of a join or one part of a split for the report: each lane's span in the input (from
// fileStart), their union, their sync, and the offset (microseconds) its times moved by.
PieceReport DescribePiece(const std::string& input, const std::string& output, std::int64_t offset,
                          std::int64_t fileStart, const std::vector<StreamSpan>& spans, const std::vector<Lane>& lanes);

}  // namespace Ombrix::Tools
