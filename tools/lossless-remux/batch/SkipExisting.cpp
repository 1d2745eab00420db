// An existing output checked against its input: INPUT read as the chain reads it, into the same
// packet log --verify keeps while writing, then OUTPUT read back against it.

#include "tools/lossless-remux/batch/SkipExisting.h"

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/IDataPacket.h"
#include "tools/lossless-remux/batch/Batch.h"
#include "tools/lossless-remux/reading/DemuxSource.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/verify/Verify.h"
#include "tools/lossless-remux/writing/ContainerForms.h"
#include "tools/lossless-remux/writing/StreamSelection.h"

namespace Ombrix::Tools {

namespace {

// The muxer a run would choose, whose demuxer of the same name reads the file back.
const char* MuxerName(const Options& options)
{
    const AVOutputFormat* format = options.format.empty() ? av_guess_format(nullptr, options.output.c_str(), nullptr)
                                                          : av_guess_format(options.format.c_str(), nullptr, nullptr);
    return format != nullptr ? format->name : nullptr;
}

}  // namespace

bool ExistingOutputStands(const Options& options, const std::atomic<bool>& cancel)
{
    if (!OutputExists(options.output))
        return false;
    if (!options.verify)
        return true;

    Demuxer demuxer(options.input, &cancel, options.inputProtocols);
    const AVFormatContext& file = demuxer.Context();
    const unsigned count = demuxer.StreamCount();
    // The streams a run carries (--map; an MP4's chapter track goes as chapters), logged as the
    // output streams they become, in the output's order.
    std::vector<unsigned> carried;
    for (const unsigned index : SelectStreams(file, options.maps, options.input))
        if (!IsChapterTrack(file, index))
            carried.push_back(index);
    std::vector<int> outputOf(count, -1);
    std::vector<LoggedStream> streams;
    for (unsigned i = 0; i < carried.size(); ++i) {
        outputOf[carried[i]] = static_cast<int>(i);
        streams.push_back({demuxer.Stream(carried[i]).time_base, demuxer.Stream(carried[i]).codecpar->codec_id});
    }
    for (unsigned i = 0; i < count; ++i)
        if (outputOf[i] < 0)
            demuxer.Discard(i);
    PacketLog log(streams);
    if (options.startSeconds) {
        // Every stream passes the same seek down, as the chain's encoders do.
        const std::int64_t fileStart = file.start_time != AV_NOPTS_VALUE ? file.start_time : 0;
        const auto start = static_cast<std::int64_t>(*options.startSeconds * AV_TIME_BASE);
        for (unsigned i = 0; i < count; ++i)
            demuxer.Seek(i, av_rescale_q(fileStart + start, AV_TIME_BASE_Q, demuxer.Stream(i).time_base));
    }

    std::vector<bool> ended(count, false);
    for (unsigned i = 0; i < count; ++i)
        ended[i] = outputOf[i] < 0;
    unsigned turn = 0;
    for (auto open = static_cast<unsigned>(carried.size()); open > 0;) {
        if (cancel.load(std::memory_order_relaxed))
            throw Interrupted();
        // A stream with packets waiting first, so that no queue grows while another stream is read.
        unsigned pick = count;
        std::size_t most = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (!ended[i] && demuxer.QueuedPackets(i) > most) {
                most = demuxer.QueuedPackets(i);
                pick = i;
            }
        }
        if (pick == count) {
            while (ended[turn])
                turn = (turn + 1) % count;
            pick = turn;
            turn = (turn + 1) % count;
        }
        const boost::intrusive_ptr<Proc::IDataPacket> packet = demuxer.NextPacket(pick);
        if (!packet) {
            ended[pick] = true;
            --open;
            continue;
        }
        log.Record(static_cast<unsigned>(outputOf[pick]), *packet->GetAVPacket());
    }
    if (cancel.load())
        throw Interrupted();
    const ReadBackResult check =
        ReadBack(options.output, nullptr, MuxerName(options), GivenMetadata::Of(file), &log, cancel);
    return check.opened && !check.mismatch;
}

}  // namespace Ombrix::Tools
