// An existing output checked against the run that would make it.

#include "tools/lossless-remux/chain/Existing.h"

#include <cerrno>
#include <limits>
#include <memory>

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
#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/reading/FileReader.h"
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

// The existing OUTPUT as an AVIO context over the file RegularFile::Open checked: what is compared
// is the file that was found regular, whatever the name holds by then.
class CheckedReader {
public:
    explicit CheckedReader(std::unique_ptr<RegularFile> file) : file(std::move(file))
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(FileReader::BUFFER));
        if (buffer != nullptr)
            io.reset(avio_alloc_context(buffer, FileReader::BUFFER, 0, this, &Read, nullptr, &Seek));
        if (!io)
            av_free(buffer);
    }
    CheckedReader(const CheckedReader&) = delete;
    CheckedReader& operator=(const CheckedReader&) = delete;

    AVIOContext* Context() const { return io.get(); }

private:
    static int Read(void* opaque, std::uint8_t* buffer, int size)
    {
        auto& reader = *static_cast<CheckedReader*>(opaque);
        const std::int64_t got = reader.file->ReadAt(buffer, static_cast<std::size_t>(size), reader.position);
        if (got < 0)
            return static_cast<int>(AVERROR(-got));
        if (got == 0)
            return AVERROR_EOF;
        reader.position += got;
        return static_cast<int>(got);
    }

    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
    {
        auto& reader = *static_cast<CheckedReader*>(opaque);
        const std::int64_t size = reader.file->Size();
        if (whence & AVSEEK_SIZE)
            return size;
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = reader.position;
            break;
        case SEEK_END:
            if (size < 0)
                return AVERROR(EIO);
            base = size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0 ? base + offset < 0 : base > std::numeric_limits<std::int64_t>::max() - offset)
            return AVERROR(EINVAL);
        reader.position = base + offset;
        return reader.position;
    }

    std::unique_ptr<RegularFile> file;
    std::int64_t position = 0;
    Proc::Ffmpeg::IoContextPtr io;  // after file: it goes first
};

bool IsOutputFile(const std::string& path)
{
    return RegularFile::Exists(path);
}

bool HoldsWhatARunWrites(const EncoderPlugin& plugin, const Options& options, const CheckedReader& existing,
                         const std::atomic<bool>& cancel)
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
        ReadBack(options.output, existing.Context(), muxer->FormatName(), GivenMetadata::Of(in.File()), &log, cancel);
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
        // Opened before the comparison starts: a name swapped for a link or a FIFO since the look
        // above is not read, and a FIFO is never waited on.
        std::unique_ptr<RegularFile> file = RegularFile::Open(options.output);
        if (!file)
            return false;
        const CheckedReader existing(std::move(file));
        if (existing.Context() == nullptr)
            throw ToolError(options.output + ": " + AvErrorText(AVERROR(ENOMEM)));
        return HoldsWhatARunWrites(plugin, options, existing, cancel);
    } catch (const ToolError&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        throw ToolError(options.input + ": " + DescribeCurrentFailure());
    }
}

}  // namespace Ombrix::Tools
