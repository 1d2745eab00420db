// An existing output checked against the run that would make it.

#include "tools/lossless-remux/chain/Existing.h"

#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/CopyLoop.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/EncoderPlugin.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Output.h"
#include "tools/lossless-remux/chain/Join.h"
#include "tools/lossless-remux/chain/Parts.h"
#include "tools/lossless-remux/chain/Split.h"
#include "tools/lossless-remux/verify/Verify.h"

namespace Ombrix::Tools {

namespace {

// The sink of the check: every packet into the log, as Output::Write notes it.
class LogOnly : public Sink {
public:
    explicit LogOnly(PacketLog& log) : log(log) {}
    void Take(std::size_t lane, const Lane&, const Proc::IDataPacket& packet) override
    {
        if (const AVPacket* data = packet.GetAVPacket())
            log.Record(static_cast<unsigned>(lane), *data);
    }

private:
    PacketLog& log;
};

bool IsOutputFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

bool HoldsWhatARunWrites(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel)
{
    RemuxResult result;
    InputLanes in(plugin, options.input, options, cancel, result.dropped);
    if (options.startSeconds)
        in.Seek(static_cast<std::int64_t>(*options.startSeconds * AV_TIME_BASE));
    in.Peek(cancel);
    // The streams the run would carry (what --drop-unfit leaves out goes here too); nothing is made.
    const std::unique_ptr<Muxer> muxer = PrepareOutput(options.output, options, in, result, true);
    std::vector<LoggedStream> logged;
    std::vector<const AVStream*> laneStreams;
    for (std::size_t i = 0; i < in.Lanes().size(); ++i) {
        logged.push_back({in.Lanes()[i].timeBase, in.StreamOf(i).codecpar->codec_id});
        laneStreams.push_back(&in.StreamOf(i));
    }
    PacketLog log(logged);
    ClipEnd clip(laneStreams, ClipEndMicroseconds(options.startSeconds, options.endSeconds, options.durationSeconds,
                                                  in.FileStart()));
    LogOnly sink(log);
    Progress quiet(false, 0, 0);
    CopyCount count;
    CopyPackets(in, clip, sink, cancel, quiet, 0, count);
    const ReadBackResult check =
        ReadBack(options.output, nullptr, muxer->FormatName(), GivenMetadata::Of(in.File()), &log, cancel);
    return check.opened && !check.mismatch;
}

// A comparison places nothing, so nothing is reported before it.
const BeforePlacing NothingBeforePlacing = [](const RemuxResult&) {};

}  // namespace

bool ExistingOutputStands(const Options& options, const std::atomic<bool>& cancel)
{
    const bool split = options.split.by != Options::Split::By::None;
    if (!IsOutputFile(split ? PartPath(options.output, 1) : options.output))
        return false;
    if (!options.verify)
        return true;
    // The plug-in outlives every object it made.
    const EncoderPlugin plugin(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    try {
        // A split's parts and a join's pieces: the job itself, writing nothing, compared part by part.
        if (split)
            return !SplitInput(plugin, options, cancel, false, NothingBeforePlacing, true).mismatch;
        if (options.join || !options.keeps.empty())
            return !JoinPieces(plugin, options, cancel, false, NothingBeforePlacing, true).mismatch;
        return HoldsWhatARunWrites(plugin, options, cancel);
    } catch (const ToolError&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        throw ToolError(options.input + ": " + DescribeCurrentFailure());
    }
}

}  // namespace Ombrix::Tools
