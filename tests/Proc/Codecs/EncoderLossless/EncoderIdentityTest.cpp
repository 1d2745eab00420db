// What an EncoderLossless says about itself: its codec identity along a chain of encoders, and
// its answers to the host's stream visitors.

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <boost/exception/exception.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/StreamVisitor.h"
#include "tests/Proc/Codecs/EncoderLossless/EncoderTestSupport.h"

namespace Ombrix::Testing {
namespace {

using Testing::FakeParentEncoder;
using Testing::FakeParentStream;

// depth encoders stacked on base; the top one is returned, the lower ones live through it.
boost::intrusive_ptr<Proc::IEncoder> Stack(const boost::intrusive_ptr<Proc::IStreamRaw>& base, int depth)
{
    boost::intrusive_ptr<Proc::IStreamRaw> top = base;
    boost::intrusive_ptr<Proc::IEncoder> encoder;
    // Reassigning top and encoder drops the local references to the level below, but the encoder
    // just built holds its parent, so the chain stays alive. A depth of 0 would return an empty
    // pointer.
    for (int i = 0; i < depth; ++i) {
        encoder = MakeEncoder(top);
        top = encoder;
    }
    return encoder;
}

// The media type is subtitle, neither audio nor video, which covers the encoder's fallback choice
// of codec id.
boost::intrusive_ptr<Conf::IFormatCodec> DataFormatCodec()
{
    const Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_SUBTITLE;
    parameters->codec_id = AV_CODEC_ID_SUBRIP;
    return Conf::MakeFormatCodec(*parameters);
}

// Only audio gets the audio id; the subtitle case shows that every other type tried here shares
// the video one.
TEST(EncoderIdentity, CodecIdFollowsTheMediaTypeAndTheFlagIsFalse)
{
    struct Case {
        const char* name;
        boost::intrusive_ptr<const Conf::IFormatCodec> format;
        const std::string& codecId;
    };
    const Case cases[] = {
        {"audio", FakeParentStream::MakeAudioFormatCodec(), Conf::IFormatCodecAudio::ENCODER_LOSSLESS},
        {"video", FakeParentStream::MakeVideoFormatCodec(), Conf::IFormatCodecVideo::ENCODER_LOSSLESS},
        {"subtitle", DataFormatCodec(), Conf::IFormatCodecVideo::ENCODER_LOSSLESS},
    };
    // If the two ids were equal, the table could not tell a right choice from a wrong one, so the
    // test stops here.
    ASSERT_NE(Conf::IFormatCodecAudio::ENCODER_LOSSLESS, Conf::IFormatCodecVideo::ENCODER_LOSSLESS);
    for (const Case& c : cases) {
        auto parent = FakeParentStream::Make();
        parent->SetFormatCodec(c.format);
        const auto encoder = MakeEncoder(parent);
        EXPECT_EQ(encoder->GetCodecId(), c.codecId) << c.name;
        // With no encoder below, the encoder is its own origin.
        EXPECT_EQ(encoder->GetOriginCodecId(), c.codecId) << c.name;
        EXPECT_FALSE(encoder->GetOriginEncoderObject()) << c.name;
        EXPECT_FALSE(encoder->GetEncoderFlag()) << c.name;
    }
}

// Covers both ends of the recursion: a chain that ends in a plain stream takes its origin from the
// lowest EncoderLossless, while one that ends in an encoder takes that encoder's answer. Parents
// are made anew for each depth so that the call counts start at zero.
TEST(EncoderIdentity, StackedEncodersAnswerWhatTheLowestSays)
{
    for (int depth : {1, 2, 3}) {
        // Over a plain stream, the lowest EncoderLossless is the origin.
        auto parent = FakeParentStream::Make();
        const auto top = Stack(parent, depth);
        EXPECT_EQ(top->GetOriginCodecId(), Conf::IFormatCodecAudio::ENCODER_LOSSLESS) << depth;
        EXPECT_FALSE(top->GetOriginEncoderObject()) << depth;

        // Over a host encoder, the question reaches it through every level.
        auto hostEncoder = FakeParentEncoder::Make();
        // Any reference-counted object will do as the origin, since only its address is compared.
        const boost::intrusive_ptr<IRefCountable> origin = FakeParentStream::Make();
        hostEncoder->SetOriginEncoderObject(origin);
        const auto onHost = Stack(hostEncoder, depth);
        EXPECT_EQ(onHost->GetOriginCodecId(), FakeParentEncoder::kOriginCodecId) << depth;
        EXPECT_EQ(onHost->GetOriginEncoderObject().get(), origin.get()) << depth;
        EXPECT_EQ(onHost->GetCodecId(), Conf::IFormatCodecAudio::ENCODER_LOSSLESS) << depth;
        // One call at every depth means that each level asks its parent just once. The zero for
        // getCodecId shows that an encoder answers its own id without asking below.
        EXPECT_EQ(hostEncoder->calls.getOriginCodecId.load(), 1u);
        EXPECT_EQ(hostEncoder->calls.getOriginEncoderObject.load(), 1u);
        EXPECT_EQ(hostEncoder->calls.getCodecId.load(), 0u);
    }
}

TEST(EncoderVisitors, EachEncoderAppendsItsEntryBeforeItsParents)
{
    auto parent = FakeParentStream::Make();
    const auto top = Stack(parent, 2);

    Proc::Visitors::InfoCollector info;
    // An entry placed beforehand shows that the encoders append to the visitor's list and do not
    // replace it.
    info.names.push_back("host");
    top->Accept(info);
    EXPECT_EQ(info.names,
              (std::vector<std::string>{"host", "EncoderLossless", "EncoderLossless", FakeParentStream::kName}));

    Proc::Visitors::FrameTypeCollector frameTypes;
    top->Accept(frameTypes);
    EXPECT_EQ(frameTypes.frameTypes,
              (std::vector<int>{Proc::FRAME_TYPE_ENCODER_LOSSLESS, Proc::FRAME_TYPE_ENCODER_LOSSLESS,
                                FakeParentStream::kFrameType}));
    // Two visitors were sent down the chain, and each reached the parent once.
    EXPECT_EQ(parent->calls.accept.load(), 2u);
}

// A visitor of a kind this module does not know.
class OtherVisitor : public Proc::IStreamVisitor {
public:
    // Reports whatever kind it is given while being neither collector class, so it serves both as
    // an unknown visitor and as one whose kind does not match its class.
    explicit OtherVisitor(int kind) : kind(kind) {}
    int GetVisitorType() const override { return kind; }

private:
    int kind;
};

TEST(EncoderVisitors, UnknownKindThrowsAPlainLogicErrorAndVisitsNothing)
{
    auto parent = FakeParentStream::Make();
    const auto encoder = MakeEncoder(parent);
    OtherVisitor visitor(2);
    try {
        encoder->Accept(visitor);
        FAIL() << "the visitor was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unknown visitor type");
        // The null result means that the error was thrown without Boost's exception data, unlike
        // the refusals at construction, which carry it.
        EXPECT_EQ(dynamic_cast<const boost::exception*>(&e), nullptr);
    }
    // The encoder must reject the kind before it forwards the visitor, or the parent would have
    // been visited already.
    EXPECT_EQ(parent->calls.accept.load(), 0u);
}

// A known kind is not taken on trust: the encoder's cast to the matching collector throws
// std::bad_cast, again before the parent is visited.
TEST(EncoderVisitors, KindThatLiesAboutItsClassFailsTheCast)
{
    auto parent = FakeParentStream::Make();
    const auto encoder = MakeEncoder(parent);
    for (int kind : {Proc::VISITOR_INFO_COLLECTOR, Proc::VISITOR_FRAME_TYPE_COLLECTOR}) {
        OtherVisitor visitor(kind);
        EXPECT_THROW(encoder->Accept(visitor), std::bad_cast) << kind;
    }
    EXPECT_EQ(parent->calls.accept.load(), 0u);
}

}  // namespace
}  // namespace Ombrix::Testing
