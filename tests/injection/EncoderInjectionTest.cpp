// Every FFmpeg call the encoder makes that can fail, made to fail through the link seam while it
// probes the frame size of real ADPCM packets (or while it is built): the documented exception
// with its text reaches the caller (or, for a decoder that cannot be opened, nothing does), the
// failed packet is dropped and released, nothing is counted or published, nothing leaks
// (LeakSanitizer in the asan build), and the next packet is probed and delivered normally.

#include <ostream>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "Proc/Codecs/EncoderLossless/Factory.h"
#include "Proc/Errors/Exceptions.h"
#include "tests/common/AdpcmPackets.h"
#include "tests/common/FakeParentStream.h"
#include "host/CoreException.h"
#include "host/FormatCodecImpl.h"
#include "tests/injection/FfmpegFaults.h"

namespace Ombrix::Testing {
namespace {

using Proc::IDataPacket;
using Proc::IStreamRaw;
using Testing::FakeParentStream;

// Feeds the encoder real ADPCM blocks from a fake parent stream and makes one chosen FFmpeg call
// fail. Each row of the table names the call, which occurrence of it fails and what the caller
// must see. The parameterised test arms the fault, asks for the first packet, checks the outcome,
// then disarms and asks for the second. SilentGiveUp is the one outcome without an exception: the
// packet is delivered and the frame size stays 0. A separate test covers a failure while the
// encoder is being built.
enum class Expect { Parser, Encoder, Memory, SilentGiveUp };

// One row of the table. Its name becomes the end of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct ProbeFault {
    const char* name;
    FfmpegCall call;
    int nth;  // which call of the probe fails
    Expect expect;
    const char* text;      // description, or the MemoryException message
    const char* thrownIn;  // source file that must be named as the throw place
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProbeFault. Without it a failure would print the raw bytes of the row.
void PrintTo(const ProbeFault& fault, std::ostream* os)
{
    *os << fault.name;
}

// Reads the last child of the statistics tree as the encoder's own entry, so the tree must have at
// least one child. A count stored as anything but an unsigned 64-bit number makes std::get throw.
std::uint64_t PacketCount(const boost::intrusive_ptr<IStreamRaw>& encoder)
{
    const Core::Property statistics = encoder->GetStatistic();
    for (const auto& [key, value] : statistics.GetChildren().back().GetValues())
        if (key == "count")
            return std::get<std::uint64_t>(value);
    ADD_FAILURE() << "no count in the encoder's statistics entry";
    return 0;
}

// Answers -1 when there is no audio format codec, which keeps that case apart from 0, the value
// expected while no probe has succeeded.
int PublishedFrameSize(const boost::intrusive_ptr<IStreamRaw>& encoder)
{
    const auto audio = boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(encoder->GetFormatCodec());
    return audio ? audio->GetFrameSize() : -1;
}

// The place is matched as part of the path, because the stored file name depends on how the build
// names its sources. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectCarriesStackAndPlace(const boost::exception& e, const char* thrownIn)
{
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(std::string(*file).find(thrownIn), std::string::npos) << *file;
    EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
    EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    EXPECT_NE(boost::get_error_info<ErrorCallStack>(e), nullptr);
}

class EncoderProbeFault : public ::testing::TestWithParam<ProbeFault> {
protected:
    void SetUp() override
    {
        // Everything FFmpeg has to make for the fixture is made before the seam is armed.
        media = EncodeAdpcm(AV_CODEC_ID_ADPCM_MS, 2, 512, 2);
        parent = FakeParentStream::Make();
        parent->SetFormatCodec(Conf::MakeFormatCodec(*media.parameters));
        parent->AddPacket(0, media.samplesPerBlock, media.blocks[0]);
        // The second block starts where the first one ends. The test tells the two packets apart
        // by these time stamps.
        parent->AddPacket(media.samplesPerBlock, media.samplesPerBlock, media.blocks[1]);
        encoder = Proc::Codec::CreateEncoderLossless(parent);
    }

    // Declared first, so it is constructed before the other members and destroyed after them: the
    // encoder and its packets are released while the scope still exists.
    FfmpegFaultScope scope;
    EncodedAdpcm media;
    boost::intrusive_ptr<FakeParentStream> parent;
    boost::intrusive_ptr<IStreamRaw> encoder;
};

TEST_P(EncoderProbeFault, ReportsTheFailureDropsThePacketAndRecoversOnTheNext)
{
    const ProbeFault& fault = GetParam();
    // Armed only now, after SetUp has made its own FFmpeg calls, so that the occurrence in the row
    // refers to calls of the probe.
    FailNthCall(fault.call, fault.nth);

    if (fault.expect == Expect::SilentGiveUp) {
        // A decoder that cannot be opened costs only the frame size: the packet still comes
        // through with its time stamp and is counted.
        const boost::intrusive_ptr<IDataPacket> first = encoder->GetPacket();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetTimeStamp(), 0);
        EXPECT_EQ(PublishedFrameSize(encoder), 0);
        EXPECT_EQ(PacketCount(encoder), 1u);
    } else {
        try {
            encoder->GetPacket();
            FAIL() << "no exception";
        } catch (const Proc::ParserException& e) {
            // Each handler compares its own type with the row, so an exception of one of the other
            // two types fails here instead of passing unnoticed.
            EXPECT_EQ(fault.expect, Expect::Parser);
            ASSERT_NE(boost::get_error_info<ErrorDescription>(e), nullptr);
            EXPECT_EQ(*boost::get_error_info<ErrorDescription>(e), fault.text);
            ExpectCarriesStackAndPlace(e, fault.thrownIn);
        } catch (const Proc::EncoderException& e) {
            EXPECT_EQ(fault.expect, Expect::Encoder);
            ASSERT_NE(boost::get_error_info<ErrorDescription>(e), nullptr);
            EXPECT_EQ(*boost::get_error_info<ErrorDescription>(e), fault.text);
            ExpectCarriesStackAndPlace(e, fault.thrownIn);
        } catch (const Core::MemoryException& e) {
            EXPECT_EQ(fault.expect, Expect::Memory);
            ASSERT_NE(boost::get_error_info<Core::ErrorMemoryMessage>(e), nullptr);
            EXPECT_EQ(*boost::get_error_info<Core::ErrorMemoryMessage>(e), fault.text);
            ASSERT_NE(boost::get_error_info<Core::ErrorMemorySize>(e), nullptr);
            // The exception must report the size of the struct that could not be allocated, not
            // just the text.
            EXPECT_EQ(*boost::get_error_info<Core::ErrorMemorySize>(e), sizeof(AVFrame));
            ExpectCarriesStackAndPlace(e, fault.thrownIn);
        }
        EXPECT_EQ(PublishedFrameSize(encoder), 0);
        EXPECT_EQ(PacketCount(encoder), 0u);
        EXPECT_EQ(parent->LivePackets(), 0) << "the dropped packet is still held";
    }
    // Exactly one failure shows that the armed call was really reached and that the result above
    // does not come from somewhere else.
    EXPECT_EQ(FailedCount(fault.call), 1) << FfmpegCallName(fault.call) << " was not reached";

    // The next packet is probed afresh and goes through.
    DisarmAllCalls();
    const boost::intrusive_ptr<IDataPacket> next = encoder->GetPacket();
    ASSERT_NE(next, nullptr);
    // One block's length and not 0: the packet that failed is gone and is not offered again.
    EXPECT_EQ(next->GetTimeStamp(), media.samplesPerBlock);
    EXPECT_EQ(PublishedFrameSize(encoder), media.samplesPerBlock);
    // After a silent give-up the first packet was delivered as well, which makes two. A packet
    // dropped with an exception is not counted, which leaves one.
    EXPECT_EQ(PacketCount(encoder), fault.expect == Expect::SilentGiveUp ? 2u : 1u);
    // One complete probe sends twice, the packet and then the drain, so the successful second
    // probe alone brings the count to two.
    EXPECT_GE(CallCount(FfmpegCall::SendPacket), 2) << "the seam does not see the encoder's calls";
}

// Shared by the rows for the packet and for the drain. The text does not tell the two sends apart;
// only the occurrence in the row does.
constexpr const char* kSendFailure = "Can't determine frame size. Can't send packet to decoder.";

// SendPacket and FrameAlloc appear with occurrences 1 and 2 because one probe makes each call more
// than once. The function at the end supplies the last part of the test name, so the drain row can
// be run alone as the one ending in /SendDrain.
INSTANTIATE_TEST_SUITE_P(
    EveryProbeCall, EncoderProbeFault,
    ::testing::Values(ProbeFault{"AllocContext", FfmpegCall::AllocContext3, 1, Expect::Parser,
                                 "Can't create empty context", "Proc/Wrappers/SafeTypes"},
                      ProbeFault{"ParametersToContext", FfmpegCall::ParametersToContext, 1, Expect::Parser,
                                 "Can't fill codec context params", "Proc/Wrappers/SafeTypes"},
                      ProbeFault{"OpenDecoder", FfmpegCall::Open2, 1, Expect::SilentGiveUp, "", ""},
                      ProbeFault{"SendPacket", FfmpegCall::SendPacket, 1, Expect::Encoder, kSendFailure,
                                 "Proc/Codecs/EncoderLossless/EncoderLossless"},
                      ProbeFault{"SendDrain", FfmpegCall::SendPacket, 2, Expect::Encoder, kSendFailure,
                                 "Proc/Codecs/EncoderLossless/EncoderLossless"},
                      // The first frame receives the decoded block, the second one would receive the end.
                      ProbeFault{"FirstFrame", FfmpegCall::FrameAlloc, 1, Expect::Memory,
                                 "Unable to allocate memory for AVFrame struct", "Proc/Wrappers/SafeTypes"},
                      ProbeFault{"SecondFrame", FfmpegCall::FrameAlloc, 2, Expect::Memory,
                                 "Unable to allocate memory for AVFrame struct", "Proc/Wrappers/SafeTypes"}),
    [](const ::testing::TestParamInfo<ProbeFault>& info) { return info.param.name; });

TEST(EncoderConstructionFault, ParametersAllocationFailsWithMemoryExceptionAndLeavesNothing)
{
    FfmpegFaultScope scope;
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 1, 256, 1);
    const boost::intrusive_ptr<FakeParentStream> parent = FakeParentStream::Make();
    parent->SetFormatCodec(Conf::MakeFormatCodec(*media.parameters));
    parent->AddPacket(0, media.samplesPerBlock, media.blocks[0]);
    // Taken after the parent is fully set up, so any difference later comes from the failed
    // construction.
    const std::uint32_t parentReferences = parent->GetRefCount();

    // The codec parameters and the format codec above are made first, so the allocation that fails
    // is the encoder's own.
    FailNthCall(FfmpegCall::ParametersAlloc, 1);
    try {
        Proc::Codec::CreateEncoderLossless(parent);
        FAIL() << "no exception";
    } catch (const Core::MemoryException& e) {
        ASSERT_NE(boost::get_error_info<Core::ErrorMemoryMessage>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<Core::ErrorMemoryMessage>(e), "Unable to allocate memory");
        ASSERT_NE(boost::get_error_info<Core::ErrorMemorySize>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<Core::ErrorMemorySize>(e), sizeof(AVCodecParameters));
        // A memory failure carries its text under ErrorMemoryMessage; the general description must
        // be absent.
        EXPECT_EQ(boost::get_error_info<ErrorDescription>(e), nullptr);
        ExpectCarriesStackAndPlace(e, "Proc/Wrappers/SafeTypes");
    }
    EXPECT_EQ(FailedCount(FfmpegCall::ParametersAlloc), 1);
    EXPECT_EQ(parent->GetRefCount(), parentReferences) << "the half-built encoder kept its parent";

    // The next encoder on the same parent is built and probes normally.
    const boost::intrusive_ptr<IStreamRaw> encoder = Proc::Codec::CreateEncoderLossless(parent);
    // Nothing was disarmed in between, as only the first allocation was set to fail. The parent
    // had a single packet, so getting one here also shows that the failed construction did not
    // take it.
    ASSERT_NE(encoder->GetPacket(), nullptr);
    EXPECT_EQ(PublishedFrameSize(encoder), media.samplesPerBlock);
}

}  // namespace
}  // namespace Ombrix::Testing
