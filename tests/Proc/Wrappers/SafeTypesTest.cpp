// The FFmpeg guards: what they own, what they leave to the caller, and codes passed through
// unchanged. Leaks on any path show under the leak checker of the sanitizer builds.

#include <climits>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "Proc/Errors/Exceptions.h"
#include "Proc/Wrappers/SafeTypes.h"
#include "host/FfmpegCompat.h"

namespace Ombrix::Proc {
namespace {

// Mono 16-bit PCM, which FFmpeg's pcm_s16le decoder opens without further data.
void DescribePcm(AVCodecParameters& p)
{
    p.codec_type = AVMEDIA_TYPE_AUDIO;
    p.codec_id = AV_CODEC_ID_PCM_S16LE;
    p.sample_rate = 8000;
    FfmpegCompat::SetDefaultChannelLayout(p, 1);
}

TEST(SafeCodecParameters, WithoutARecordAllocatesOneWithFfmpegDefaults)
{
    const SafeCodecParameters parameters;
    ASSERT_NE(parameters.Get(), nullptr);
    EXPECT_EQ(parameters->codec_type, AVMEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(parameters->codec_id, AV_CODEC_ID_NONE);
    EXPECT_EQ(parameters->format, -1);
    EXPECT_EQ(parameters->extradata, nullptr);
}

TEST(SafeCodecParameters, AdoptsTheRecordItIsGivenAndFreesIt)
{
    AVCodecParameters* record = avcodec_parameters_alloc();
    ASSERT_NE(record, nullptr);
    record->extradata = static_cast<uint8_t*>(av_mallocz(16 + AV_INPUT_BUFFER_PADDING_SIZE));
    ASSERT_NE(record->extradata, nullptr);
    record->extradata_size = 16;
    const SafeCodecParameters parameters(record);
    EXPECT_EQ(parameters.Get(), record);
    // The guard's destructor frees record and its extradata; nothing else does.
}

TEST(SafeCodecContext, FromNullParametersKeepsFfmpegDefaults)
{
    const SafeCodecContext context(nullptr);
    ASSERT_NE(context.Get(), nullptr);
    EXPECT_EQ(context.Get()->codec_type, AVMEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(context.Get()->codec_id, AV_CODEC_ID_NONE);
    EXPECT_EQ(context.Get()->codec, nullptr);
    EXPECT_EQ(context.Get()->sample_rate, 0);
}

TEST(SafeCodecContext, CopiesTheParametersIn)
{
    SafeCodecParameters parameters;
    DescribePcm(*parameters.Get());
    parameters->block_align = 2;
    const SafeCodecContext context(parameters.Get());
    EXPECT_EQ(context.Get()->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(context.Get()->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(context.Get()->sample_rate, 8000);
    EXPECT_EQ(FfmpegCompat::ChannelCount(*context.Get()), 1);
    EXPECT_EQ(context.Get()->block_align, 2);
}

// avcodec_parameters_to_context fails when it cannot allocate the context's copy of the channel
// map or of the extradata; sizes FFmpeg's allocator refuses reach both failures without a seam.
// (FFmpeg 4's channel layout owns no memory, so there the first case cannot arise.)
TEST(SafeCodecContext, ParametersFfmpegRefusesToCopyThrowAndLeaveNoContext)
{
    struct Case {
        const char* name;
        bool (*spoil)(AVCodecParameters&);  // false: this FFmpeg has no such failure
    };
    const Case cases[] = {
        {"custom channel map too large to allocate", &FfmpegCompat::MakeChannelLayoutUncopyable},
        {"extradata size negative",
         [](AVCodecParameters& p) {
             p.extradata = static_cast<uint8_t*>(av_mallocz(AV_INPUT_BUFFER_PADDING_SIZE));
             p.extradata_size = -1000;
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SafeCodecParameters parameters;
        DescribePcm(*parameters.Get());
        if (!c.spoil(*parameters.Get()))
            continue;
        try {
            const SafeCodecContext context(parameters.Get());
            ADD_FAILURE() << "no exception";
        } catch (const ParserException& e) {
            const std::string* description = boost::get_error_info<ErrorDescription>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, "Can't fill codec context params");
            EXPECT_NE(boost::get_error_info<ErrorCallStack>(e), nullptr);
            const char* const* file = boost::get_error_info<boost::throw_file>(e);
            ASSERT_NE(file, nullptr);
            EXPECT_NE(std::string(*file).find("Proc/Wrappers/SafeTypes"), std::string::npos) << *file;
        }
        if (parameters->extradata_size < 0)
            parameters->extradata_size = 0;
    }
}

TEST(SafeCodecContext, OpenByAnIdWithoutADecoderFailsWithACode)
{
    const AVCodecID ids[] = {AV_CODEC_ID_NONE, AV_CODEC_ID_A64_MULTI /* encoder only */};
    for (const AVCodecID id : ids) {
        SafeCodecContext context(nullptr);
        int code = 0;
        EXPECT_NO_THROW(code = context.Open(id, nullptr));
        EXPECT_LT(code, 0) << "codec id " << id;
    }
}

TEST(SafeCodecContext, OperationsPassFfmpegCodesThrough)
{
    SafeCodecParameters parameters;
    DescribePcm(*parameters.Get());
    SafeCodecContext context(parameters.Get());
    SafeFrame frame;
    // Before opening, FFmpeg refuses both directions.
    EXPECT_EQ(context.SendPacket(nullptr), AVERROR(EINVAL));
    EXPECT_EQ(context.ReceiveFrame(frame.Get()), AVERROR(EINVAL));

    ASSERT_EQ(context.Open(AV_CODEC_ID_PCM_S16LE, nullptr), 0);
    EXPECT_EQ(context.ReceiveFrame(frame.Get()), AVERROR(EAGAIN));
    // The first null packet starts draining, the second meets the drained decoder.
    EXPECT_EQ(context.SendPacket(nullptr), 0);
    EXPECT_EQ(context.SendPacket(nullptr), AVERROR_EOF);
    EXPECT_EQ(context.ReceiveFrame(frame.Get()), AVERROR_EOF);
}

TEST(SafeCodecContext, OpenWithACodecDecodesAPacket)
{
    SafeCodecParameters parameters;
    DescribePcm(*parameters.Get());
    SafeCodecContext context(parameters.Get());
    ASSERT_EQ(context.Open(avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE), nullptr), 0);

    {
        const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
        ASSERT_EQ(av_new_packet(packet.get(), 200), 0);
        std::memset(packet->data, 0, 200);
        EXPECT_EQ(context.SendPacket(packet.get()), 0);
    }

    SafeFrame frame;
    ASSERT_EQ(context.ReceiveFrame(frame.Get()), 0);
    EXPECT_EQ(frame->nb_samples, 100);
}

TEST(SafeFrame, WithoutAFrameAllocatesAnEmptyOne)
{
    const SafeFrame frame;
    ASSERT_NE(frame.Get(), nullptr);
    EXPECT_EQ(frame->nb_samples, 0);
    EXPECT_EQ(frame->buf[0], nullptr);
}

TEST(SafeFrame, ABorrowedFrameSurvivesEmptied)
{
    const Ffmpeg::FramePtr record = Ffmpeg::AllocFrame();
    AVFrame* const own = record.get();
    own->format = AV_SAMPLE_FMT_S16;
    own->nb_samples = 64;
    own->sample_rate = 8000;
    FfmpegCompat::SetDefaultChannelLayout(*own, 2);
    ASSERT_EQ(av_frame_get_buffer(own, 0), 0);
    ASSERT_NE(own->buf[0], nullptr);
    {
        const SafeFrame frame(own);
        EXPECT_EQ(frame.Get(), own);
    }
    // The record is still the caller's (its owner's free must be its only one) and holds no
    // buffers any more.
    EXPECT_EQ(own->buf[0], nullptr);
    EXPECT_EQ(own->data[0], nullptr);
    EXPECT_EQ(own->nb_samples, 0);
}

}  // namespace
}  // namespace Ombrix::Proc
