// The ADPCM frame-size probe on real packets made by libavcodec's encoders, and the packet fetch
// around it: pass-through, counting, and the probe's failures.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Proc/Errors/Exceptions.h"
#include "host/DataPacket.h"
#include "tests/Proc/Codecs/EncoderLossless/EncoderTestSupport.h"
#include "tests/common/AdpcmPackets.h"

namespace Ombrix::Testing {
namespace {

using Testing::FakeParentStream;

// Tests compare this text whole with the ErrorDescription attached to the exception, so even
// punctuation counts: the next text ends in a full stop, this one does not.
constexpr const char* kUnchanged = "Can't determine frame size. It remained unchanged after decoding";
constexpr const char* kCantSend = "Can't determine frame size. Can't send packet to decoder.";

// A packet the ADPCM decoders refuse outright: probing it would throw.
boost::intrusive_ptr<Proc::DataPacket> GarbagePacket(std::int64_t pts)
{
    // One byte is shorter than a block header alone, which takes 4 bytes a channel in IMA WAV and
    // 7 in MS ADPCM.
    return MakePacket(Bytes{0x5a}, pts, 1);
}

class FrameSizeProbe : public testing::Test {
protected:
    // The libavutil log level is global to the process, so it stays lowered for suites that run
    // later. The parameterised fixtures below inherit this setup.
    static void SetUpTestSuite() { QuietFfmpeg(); }
};

struct ProbeCase {
    AVCodecID codecId;
    int channels;
    int blockAlign;
    // The WavDemuxer cases leave this 0, because there the demuxer decides how many blocks a
    // packet holds.
    int blocksPerPacket;
};

// Builds the test name, so it may hold only letters and digits and must differ between the cases
// of one suite. {AV_CODEC_ID_ADPCM_IMA_WAV, 2, 1024, 3} gives ImaWavStereoBlock1024x3. A codec
// other than MS is named ImaWav and a channel count other than 1 Stereo, so a further codec or
// layout needs its own branch.
std::string Describe(const ProbeCase& c)
{
    return std::string(c.codecId == AV_CODEC_ID_ADPCM_MS ? "Ms" : "ImaWav") + (c.channels == 1 ? "Mono" : "Stereo") +
           "Block" + std::to_string(c.blockAlign) + "x" + std::to_string(c.blocksPerPacket);
}

std::string ProbeCaseName(const testing::TestParamInfo<ProbeCase>& info)
{
    return Describe(info.param);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProbeCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* out)
{
    *out << Describe(c);
}

class RealPackets : public FrameSizeProbe, public testing::WithParamInterface<ProbeCase> {};

TEST_P(RealPackets, FirstPacketPublishesTheSamplesItHoldsAndPassesUnchanged)
{
    const ProbeCase& c = GetParam();
    const EncodedAdpcm media = EncodeAdpcm(c.codecId, c.channels, c.blockAlign, c.blocksPerPacket);
    const Bytes payload = JoinBlocks(media, 0, c.blocksPerPacket);
    // The duration 777 matches the sample count of none of the cases, so a frame size copied from
    // the packet's duration instead of decoded would fail below.
    const auto first = MakePacket(payload, 4410, 777);
    auto parent = ParentStating(*media.parameters);
    parent->AddPacket(first);
    // Were it probed, this packet would throw: a quiet second fetch shows the probe is over.
    parent->AddPacket(GarbagePacket(9000));

    const auto encoder = MakeEncoder(parent);
    // Making the encoder decodes nothing: the size stays 0 until the first fetch.
    EXPECT_EQ(PublishedFrameSize(*encoder), 0);

    const auto got = encoder->GetPacket();
    // The very same object must come back, not a copy. The field checks that follow then show that
    // decoding it left its timestamps and payload alone.
    ASSERT_EQ(got.get(), first.get());
    const AVPacket* record = got->GetAVPacket();
    EXPECT_EQ(record->pts, 4410);
    EXPECT_EQ(record->dts, 4410);
    EXPECT_EQ(record->duration, 777);
    ASSERT_EQ(record->size, static_cast<int>(payload.size()));
    EXPECT_EQ(std::memcmp(record->data, payload.data(), payload.size()), 0);

    // Samples are counted per channel over the whole packet: MS mono with 1024-byte blocks holds
    // 2036 a block, so three blocks publish 6108.
    const int expected = c.blocksPerPacket * media.samplesPerBlock;
    EXPECT_EQ(PublishedFrameSize(*encoder), expected);
    EXPECT_EQ(encoder->GetFormatAttribute("frame_size"), std::to_string(expected));
    // The encoder publishes the size in a format codec of its own. The parent's must still say 0,
    // since other readers of the parent may share it.
    EXPECT_EQ(parent->GetFormatCodec()->GetFormatAttribute("frame_size"), "0");
    EXPECT_EQ(PacketCount(*encoder), 1u);

    EXPECT_NO_THROW(encoder->GetPacket());
    EXPECT_EQ(PublishedFrameSize(*encoder), expected);
    EXPECT_EQ(PacketCount(*encoder), 2u);
}

std::vector<ProbeCase> AllProbeCases()
{
    // Two codecs, two channel counts, three block sizes and two packet sizes make 24 cases.
    std::vector<ProbeCase> cases;
    for (AVCodecID id : {AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_MS})
        for (int channels : {1, 2})
            for (int blockAlign : {256, 1024, 2048})
                for (int blocks : {1, 3})
                    cases.push_back(ProbeCase{id, channels, blockAlign, blocks});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Adpcm, RealPackets, testing::ValuesIn(AllProbeCases()), ProbeCaseName);

// The WAV demuxer cuts packets of several blocks and states their duration: the oracle of a real
// container. Every packet passes through as itself.
class WavDemuxer : public FrameSizeProbe, public testing::WithParamInterface<ProbeCase> {};

TEST_P(WavDemuxer, FrameSizeIsTheDemuxersFirstPacketDuration)
{
    const ProbeCase& c = GetParam();
    const WavReadBack wav = WriteAndReadWav(EncodeAdpcm(c.codecId, c.channels, c.blockAlign, 10));
    // The probe runs only for a stated frame size of 0. If the demuxer filled it in, the rest of
    // the test would pass without any probing.
    ASSERT_EQ(wav.parameters->frame_size, 0);
    ASSERT_GE(wav.packets.size(), 1u);
    auto parent = ParentStating(*wav.parameters);
    for (const auto& packet : wav.packets)
        parent->AddPacket(packet);

    const auto encoder = MakeEncoder(parent);
    for (const auto& packet : wav.packets)
        EXPECT_EQ(encoder->GetPacket().get(), packet.get());
    EXPECT_FALSE(encoder->GetPacket());
    // Only the first packet sets the size. A later one, such as the last of the file, may hold
    // fewer blocks and must not change it.
    EXPECT_EQ(PublishedFrameSize(*encoder), wav.packets.front()->GetDuration());
    // The fetch that found the end of the stream is not counted.
    EXPECT_EQ(PacketCount(*encoder), wav.packets.size());
}

INSTANTIATE_TEST_SUITE_P(Adpcm, WavDemuxer,
                         testing::Values(ProbeCase{AV_CODEC_ID_ADPCM_IMA_WAV, 1, 512, 0},
                                         ProbeCase{AV_CODEC_ID_ADPCM_IMA_WAV, 2, 1024, 0},
                                         ProbeCase{AV_CODEC_ID_ADPCM_MS, 1, 1024, 0},
                                         ProbeCase{AV_CODEC_ID_ADPCM_MS, 2, 512, 0}),
                         ProbeCaseName);

// Streams the probe must leave alone: garbage payloads pass without a single decode.
TEST_F(FrameSizeProbe, StatedFrameSizeOrOtherCodecIsNeverProbed)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_MS, 2, 512, 1);
    SharedCodecParameters stated = CopyParameters(*media.parameters);
    stated->frame_size = 321;
    SharedCodecParameters pcm = CopyParameters(*media.parameters);
    pcm->codec_id = AV_CODEC_ID_PCM_S16LE;  // frame size 0, but no ADPCM

    // Each pair breaks just one condition for probing: the first is ADPCM with a size already
    // stated, the second has size 0 but another codec. Either would throw on the garbage if its
    // condition were dropped.
    for (const auto& [parameters, frameSize] : {std::pair{stated, 321}, std::pair{pcm, 0}}) {
        auto parent = ParentStating(*parameters);
        for (int i = 0; i < 3; ++i)
            parent->AddPacket(GarbagePacket(i));
        const auto encoder = MakeEncoder(parent);
        for (int i = 0; i < 3; ++i)
            EXPECT_NO_THROW(EXPECT_TRUE(encoder->GetPacket()));
        EXPECT_EQ(PublishedFrameSize(*encoder), frameSize);
        EXPECT_EQ(PacketCount(*encoder), 3u);
    }
}

TEST_F(FrameSizeProbe, EmptyParentStreamProbesNothing)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 1, 256, 1);
    auto parent = ParentStating(*media.parameters);
    const auto encoder = MakeEncoder(parent);
    // The end of the stream is an empty pointer, not an exception, and asking again gives the same
    // answer.
    EXPECT_FALSE(encoder->GetPacket());
    EXPECT_FALSE(encoder->GetPacket());
    EXPECT_EQ(PublishedFrameSize(*encoder), 0);
    EXPECT_EQ(PacketCount(*encoder), 0u);
}

TEST_F(FrameSizeProbe, DecoderThatCannotOpenGivesUpSilentlyAndTheNextPacketIsProbedAgain)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 2, 512, 2);
    SharedCodecParameters unopenable = CopyParameters(*media.parameters);
    unopenable->bits_per_coded_sample = 0;  // the IMA WAV decoder refuses to open
    auto parent = ParentStating(*unopenable);
    parent->AddPacket(MakePacket(media.blocks[0], 0, 505));
    parent->AddPacket(GarbagePacket(505));

    const auto encoder = MakeEncoder(parent);
    // A decoder that fails to open is no error for the caller: the packet is still handed out and
    // counted, and the size stays 0. The garbage packet passes too, as there is no open decoder to
    // refuse it.
    EXPECT_NO_THROW(EXPECT_TRUE(encoder->GetPacket()));
    EXPECT_NO_THROW(EXPECT_TRUE(encoder->GetPacket()));
    EXPECT_EQ(PublishedFrameSize(*encoder), 0);
    EXPECT_EQ(PacketCount(*encoder), 2u);
}

// A packet flagged for discarding decodes to no samples at all.
boost::intrusive_ptr<Proc::DataPacket> DiscardedPacket(const Bytes& payload, std::int64_t pts)
{
    auto packet = MakePacket(payload, pts, 1);
    // The payload stays a valid block, so the decoder accepts the packet and merely returns no
    // frame. That leads to the kUnchanged failure rather than kCantSend.
    packet->GetMutableAVPacket()->flags |= AV_PKT_FLAG_DISCARD;
    return packet;
}

TEST_F(FrameSizeProbe, PacketDecodingToNothingIsLostUncountedAndTheNextOneIsProbed)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_MS, 1, 1024, 3);
    auto parent = ParentStating(*media.parameters);
    parent->AddPacket(DiscardedPacket(media.blocks[0], 0));
    // An MS mono block of 1024 bytes holds 2036 samples, so blocks 1 and 2 start at 2036 and last
    // 4072.
    const auto second = MakePacket(JoinBlocks(media, 1, 2), 2036, 4072);
    parent->AddPacket(second);

    const auto encoder = MakeEncoder(parent);
    try {
        encoder->GetPacket();
        FAIL() << "a packet without samples was accepted";
    } catch (const Proc::EncoderException& e) {
        const std::string* description = boost::get_error_info<ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, kUnchanged);
    }
    // A packet is counted only once its probe has succeeded, so the failed one leaves no trace in
    // the statistics.
    EXPECT_EQ(PacketCount(*encoder), 0u);
    EXPECT_EQ(PublishedFrameSize(*encoder), 0);

    // The failed packet is not kept for a retry: this fetch takes the next one from the parent and
    // probes it afresh.
    EXPECT_EQ(encoder->GetPacket().get(), second.get());
    EXPECT_EQ(PublishedFrameSize(*encoder), 2 * media.samplesPerBlock);
    EXPECT_EQ(PacketCount(*encoder), 1u);
}

TEST_F(FrameSizeProbe, PacketTheDecoderRefusesThrowsTheSendFailure)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 1, 256, 1);
    auto parent = ParentStating(*media.parameters);
    parent->AddPacket(GarbagePacket(0));
    // An IMA WAV mono block of 256 bytes holds 505 samples: one in the header and two in each of
    // the 252 bytes after it.
    parent->AddPacket(MakePacket(media.blocks[0], 505, 505));

    const auto encoder = MakeEncoder(parent);
    try {
        encoder->GetPacket();
        FAIL() << "the refused packet was accepted";
    } catch (const Proc::EncoderException& e) {
        const std::string* description = boost::get_error_info<ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, kCantSend);
    }
    EXPECT_EQ(PacketCount(*encoder), 0u);
    // The refusal does not end probing or spoil the stream, so the valid block is probed and sets
    // the size.
    EXPECT_TRUE(encoder->GetPacket());
    EXPECT_EQ(PublishedFrameSize(*encoder), media.samplesPerBlock);
}

// What a host's handler gets from a failed probe.
TEST_F(FrameSizeProbe, ProbeFailureIsCatchableAsEveryBaseAndCarriesItsPlace)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 2, 512, 1);
    auto parent = ParentStating(*media.parameters);
    // Each failed fetch uses up one packet: four for the EXPECT_THROW lines and one for the try
    // block. With fewer, a later fetch would reach the end of the stream and return empty instead
    // of throwing.
    for (int i = 0; i < 5; ++i)
        parent->AddPacket(DiscardedPacket(media.blocks[0], i));
    const auto encoder = MakeEncoder(parent);

    EXPECT_THROW(encoder->GetPacket(), Proc::ProcException);
    EXPECT_THROW(encoder->GetPacket(), Exception);
    EXPECT_THROW(encoder->GetPacket(), std::exception);
    EXPECT_THROW(encoder->GetPacket(), boost::exception);
    try {
        encoder->GetPacket();
        FAIL() << "no exception";
    } catch (const Proc::EncoderException& e) {
        const std::string* description = boost::get_error_info<ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, kUnchanged);
        EXPECT_NE(boost::get_error_info<ErrorCallStack>(e), nullptr);
        // One value per tag: a second attachment would have replaced, never added.
        const std::string diagnostic = boost::diagnostic_information(e);
        // The first and last occurrence coincide only if the text appears once; the description
        // check above has already shown that it is there.
        EXPECT_EQ(diagnostic.find(kUnchanged), diagnostic.rfind(kUnchanged)) << diagnostic;
        // Boost stores the function and file as const char*, and get_error_info returns a pointer
        // to the stored value, hence the double pointers.
        const char* const* function = boost::get_error_info<boost::throw_function>(e);
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        const int* line = boost::get_error_info<boost::throw_line>(e);
        ASSERT_TRUE(function && file && line);
        // Function and path are searched for a part only, because the full signature and the
        // leading directories depend on the compiler and the build.
        EXPECT_NE(std::string(*function).find("DetermineFrameSize"), std::string::npos) << *function;
        EXPECT_NE(std::string(*file).find("Proc/Codecs/EncoderLossless/EncoderLossless"), std::string::npos) << *file;
        EXPECT_GT(*line, 0);
        // The text travels only as attached error information, so a handler that logs what() alone
        // will not show it.
        EXPECT_EQ(std::string(e.what()).find(kUnchanged), std::string::npos) << e.what();
    }
    EXPECT_EQ(PacketCount(*encoder), 0u);
}

TEST_F(FrameSizeProbe, FirstPositionPeekProbesAndTheNextGetPacketHandsThePeekedPacketOut)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 2, 1024, 1);
    const auto first = MakePacket(media.blocks[0], 6000, media.samplesPerBlock);
    auto parent = ParentStating(*media.parameters);
    parent->AddPacket(first);

    const auto encoder = MakeEncoder(parent);
    // The position comes from the timestamp of the first packet, so the encoder must fetch that
    // packet, probe it and hold it back for the next GetPacket.
    EXPECT_EQ(encoder->GetPosition(), 6000);
    EXPECT_EQ(PublishedFrameSize(*encoder), media.samplesPerBlock);
    // The packet is counted when it is fetched for the peek. Handing it out later must not count
    // it again.
    EXPECT_EQ(PacketCount(*encoder), 1u);
    EXPECT_EQ(parent->calls.getPacket.load(), 1u);

    EXPECT_EQ(encoder->GetPacket().get(), first.get());
    EXPECT_EQ(parent->calls.getPacket.load(), 1u);
    EXPECT_EQ(PacketCount(*encoder), 1u);
    EXPECT_EQ(parent->calls.getPosition.load(), 0u);
}

// The codec parameters learn the frame size even where the output format cannot show it.
TEST_F(FrameSizeProbe, OutputFormatThatIsNoAudioFormatStillEndsTheProbe)
{
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_MS, 2, 256, 1);
    auto parent = FakeParentStream::Make();
    parent->SetFormatCodec(
        boost::intrusive_ptr<const Conf::IFormatCodec>(new Conf::FormatCodec(*media.parameters, 0, false)));
    parent->AddPacket(MakePacket(media.blocks[0], 0, media.samplesPerBlock));
    parent->AddPacket(GarbagePacket(1));

    const auto encoder = MakeEncoder(parent);
    EXPECT_NO_THROW(EXPECT_TRUE(encoder->GetPacket()));
    EXPECT_EQ(PublishedFrameSize(*encoder), -1);
    // The garbage packet passes only because the probe is over. If its end were judged by the
    // published format, which never shows a size, this packet would be probed and throw.
    EXPECT_NO_THROW(EXPECT_TRUE(encoder->GetPacket()));
    EXPECT_EQ(PacketCount(*encoder), 2u);
}

// The count is read without the stream's lock while another thread fetches (ThreadSanitizer
// watches this one).
TEST_F(FrameSizeProbe, StatisticsReadWhileAnotherThreadFetches)
{
    constexpr unsigned kPackets = 2000;
    auto parent = FakeParentStream::Make();
    parent->AddPackets(kPackets, 0, 10);
    const auto encoder = MakeEncoder(parent);

    std::atomic<bool> finished{false};
    std::thread reader([&] {
        // Drains the parent until the empty pointer at its end, then raises the flag that stops
        // the reading loop.
        while (encoder->GetPacket()) {
        }
        finished = true;
    });
    std::uint64_t last = 0;
    while (!finished) {
        const std::uint64_t now = PacketCount(*encoder);
        // The count may lag behind the fetching thread, but it must never fall or pass the 2000
        // packets the parent holds.
        if (now < last || now > kPackets) {
            ADD_FAILURE() << "count went from " << last << " to " << now;
            // Leaves the loop rather than the test, because destroying a thread that is still
            // joinable would terminate the program.
            break;
        }
        last = now;
    }
    reader.join();
    // Exact only after the join, when every fetch has finished. The loop above may have missed the
    // last packets, or not have run at all.
    EXPECT_EQ(PacketCount(*encoder), kPackets);
}

}  // namespace
}  // namespace Ombrix::Testing
