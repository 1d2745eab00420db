#pragma once
// One file a job writes, and the steps every job takes with it: one output stream per lane, what
// the container cannot hold refused or (--drop-unfit) left out, the container's tags, the packet
// log --verify compares, and the report of what was written.

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/lossless-remux/chain/CopyLoop.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Remux.h"
#include "tools/lossless-remux/verify/Verify.h"
#include "tools/lossless-remux/writing/ContainerMetadata.h"
#include "tools/lossless-remux/writing/Muxer.h"
#include "tools/lossless-remux/writing/Package.h"

namespace Ombrix::Tools {

struct Output {
    // A streaming package (OUTPUT NAME.m3u8 or NAME.mpd): its private folder, made before the
    // muxer, which then writes the package's files there; placed by the finish instead of the file.
    std::unique_ptr<Package> package;
    std::unique_ptr<Muxer> muxer;
    std::optional<PacketLog> log;  // --verify
    GivenMetadata given;           // what the muxer was handed besides packets
    // The time base the log holds each output stream's times in: the first lanes'.
    std::vector<AVRational> loggedBases;
    // What the track settings could not give this container (Tracks.h), for the job's report.
    std::vector<std::string> dropped;
    std::vector<std::string> warnings;
    // --skip-existing --verify: the muxer is never opened and packets are only logged, to be
    // compared with the file that stands (CompareWithStanding, Finish.h).
    bool logOnly = false;

    // Writes lane's packet to output stream index; with a log, notes it there as it was read,
    // moved by shift (in lane's time base) into the logged time base (the muxer repairs a copy; a
    // repaired time is counted, not compared). logOnly: only noted.
    void Write(unsigned index, const Lane& lane, std::int64_t shift, const Proc::IDataPacket& packet);

    // The piece (a join's, or the whole of a clip or a part) just written: its sync measured on what
    // the muxer was given against spans (the input's, from fileStart), for the report; how far its
    // streams moved against each other is kept for the read-back (--verify fails past one audio
    // frame), and the muxer's spans start again for the next piece. name: the piece in a failure.
    SyncReport EndPiece(const std::string& name, const std::vector<StreamSpan>& spans, std::int64_t fileStart);
    std::vector<std::pair<std::string, SyncShift>> shifts;
    double writtenEnd = 0;  // the latest end given to the muxer, seconds of the output
};

// The output at path for lanes, not yet opened: one stream per lane. What the container cannot hold
// is refused before anything is written, or with --drop-unfit taken out of lanes (named in
// result's dropped and one warning). The first of a job's outputs decides: later ones (a split's
// parts) are made for the lanes that are left.
// package, when not null, is the streaming package the muxer writes (MakePackage).
std::unique_ptr<Muxer> PrepareOutput(const std::string& path, const Options& options, InputLanes& lanes,
                                     RemuxResult& result, bool decideUnfit, const Package* package = nullptr);
// The package of output when path names one (IsPackage): checked and its private folder made, before
// anything else is written.
void MakePackage(const std::string& path, const Options& options, Output& output);
// The container's tags (not with --no-metadata), the chapters from fromMicroseconds on moved by
// origin when chapters is set (a piece adds its own: AddChapters), the default stream of each kind,
// the track settings (ShapeTracks: what they could not give into output.dropped and warnings);
// into output.given. Then the packet log, with --verify; asBytes for PCM pieces of a join.
void DescribeOutput(const Options& options, const InputLanes& lanes, bool chapters, std::int64_t fromMicroseconds,
                    const TimeOrigin& origin, bool asBytes, Output& output, std::int64_t toMicroseconds = INT64_MAX);

// The timing repairs and a file shorter than it states, into result (its warnings, its streams,
// in output order); with --strict a shortfall fails the run (a repair already did, at its packet).
// With lanes, each stream is looked up in its own input's demuxer (several inputs); the shortfall
// is demuxer's.
void NoteRepairs(const std::string& input, const Demuxer& demuxer, const Muxer& muxer, bool strict, RemuxResult& result,
                 const InputLanes* lanes = nullptr);
// What the track settings could not give output, and each lane's frames a negative delay left out
// (lanes: those written), into result's dropped and warnings.
void NoteShaping(const Output& output, const std::vector<Lane>& lanes, RemuxResult& result);
// The streams' spans into result's streams, their sync, and the warning of a clip that starts more
// than a second before --start.
void NoteSpans(const ClipEnd& clip, std::int64_t fileStart, const Options& options, RemuxResult& result);
// One piece of a join or one part of a split for the report: each lane's span in the input (from
// fileStart), their union, their sync, and the offset (microseconds) its times moved by.
PieceReport DescribePiece(const std::string& input, const std::string& output, std::int64_t offset,
                          std::int64_t fileStart, const std::vector<StreamSpan>& spans, const std::vector<Lane>& lanes);
// The report of each lane's stream, with written packets.
std::vector<StreamReport> DescribeStreams(InputLanes& lanes);

}  // namespace Ombrix::Tools

namespace Ombrix::Tools {

// The sink of one output: a plain run's or a clip's (the end rule is the loop's), or a join's,
// whose every piece moves its times by one offset.
class OneOutput : public Sink {
public:
    explicit OneOutput(Output& output) : output(output) {}
    // A plain run's: each lane's times move by its shift (Lane), after the origin's offset.
    OneOutput(Output& output, const std::vector<Lane>& lanes);
    // The next piece: its lanes' times move by offset (microseconds), the same for all of them.
    void BeginPiece(const std::vector<Lane>& lanes, std::int64_t offset);
    void Take(std::size_t lane, const Lane& from, const Proc::IDataPacket& packet) override;

private:
    Output& output;
    std::vector<std::int64_t> shifts;  // per lane, in its time base
};

}  // namespace Ombrix::Tools
