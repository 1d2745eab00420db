// Construction of EncoderLossless: the published output format, the refusals, and the references
// the encoder takes and gives back.

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/rational.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"
#include "Proc/Wrappers/FfmpegOwners.h"
#include "tests/Proc/Codecs/EncoderLossless/EncoderTestSupport.h"

namespace Ombrix::Testing {
namespace {

using Testing::FakeParentStream;
using Rate = boost::rational<std::int64_t>;

struct RateCase {
    Rate parentRate;
    bool interlaced;
    Rate publishedRate;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing case.
void PrintTo(const RateCase& c, std::ostream* out)
{
    *out << c.parentRate << (c.interlaced ? " interlaced" : " progressive");
}

class InterlacedRate : public testing::TestWithParam<RateCase> {};

// The parent's rate is read again at the end because an encoder that amended a shared format
// object in place would still publish the right rate.
TEST_P(InterlacedRate, PublishedRateDoublesOnlyForInterlacedVideoAndParentKeepsItsOwn)
{
    const RateCase& c = GetParam();
    auto parent = FakeParentStream::Make();
    const auto parentFormat =
        FakeParentStream::MakeVideoFormatCodec(c.parentRate.numerator(), c.parentRate.denominator(), c.interlaced);
    parent->SetFormatCodec(parentFormat);

    const auto encoder = MakeEncoder(parent);
    const auto published = boost::dynamic_pointer_cast<const Conf::IFormatCodecVideo>(encoder->GetFormatCodec());
    ASSERT_TRUE(published);
    EXPECT_NE(published.get(), parentFormat.get());
    EXPECT_EQ(published->GetFrameRate(), c.publishedRate);
    EXPECT_EQ(published->GetInterlaceFlag(), c.interlaced);

    const auto parentVideo = boost::dynamic_pointer_cast<const Conf::IFormatCodecVideo>(parentFormat);
    EXPECT_EQ(parentVideo->GetFrameRate(), c.parentRate);
}

// The rates stay exact fractions: 30000/1001 doubles to 60000/1001. Boost reduces its rationals,
// so 25/2 doubled compares equal to 25/1. The progressive cases must come out unchanged.
INSTANTIATE_TEST_SUITE_P(Rates, InterlacedRate,
                         testing::Values(RateCase{Rate(25, 1), true, Rate(50, 1)},
                                         RateCase{Rate(30000, 1001), true, Rate(60000, 1001)},
                                         RateCase{Rate(25, 2), true, Rate(25, 1)},
                                         RateCase{Rate(24000, 1001), false, Rate(24000, 1001)},
                                         RateCase{Rate(25, 1), false, Rate(25, 1)}));

// Checks the copy in two ways: the attributes agree although the objects differ, and then a change
// to one does not show in the other.
TEST(EncoderConstruction, AudioFormatIsAnIndependentEqualCopy)
{
    auto parent = FakeParentStream::Make();
    const auto parentFormat = parent->GetFormatCodec();
    const auto encoder = MakeEncoder(parent);

    const auto published = encoder->GetFormatCodec();
    ASSERT_TRUE(boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(published));
    EXPECT_NE(published.get(), parentFormat.get());
    for (const char* key : {"codec", "media", "sample_rate", "channels", "block_align", "frame_size"})
        EXPECT_EQ(published->GetFormatAttribute(key), parentFormat->GetFormatAttribute(key)) << key;

    // Amending the copy leaves the parent's format alone.
    boost::const_pointer_cast<Conf::IFormatCodecAudio>(
        boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(published))
        ->SetFrameSize(1234);
    EXPECT_EQ(parentFormat->GetFormatAttribute("frame_size"), "0");
    // Asking the encoder again returns the amended value, so it hands out one stored format and
    // does not make a fresh copy for each call.
    EXPECT_EQ(encoder->GetFormatCodec()->GetFormatAttribute("frame_size"), "1234");
}

// A plain host format codec: neither a video nor an audio one.
boost::intrusive_ptr<Conf::IFormatCodec> PlainFormatCodec(AVMediaType type, AVCodecID id)
{
    const Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = type;
    parameters->codec_id = id;
    return boost::intrusive_ptr<Conf::IFormatCodec>(new Conf::FormatCodec(*parameters, Rate(25, 1), true));
}

struct RefusalCase {
    const char* name;
    // A function and not a ready object, so each format is built when its test runs and not while
    // the parameter list is set up. Lambdas without captures convert to it.
    boost::intrusive_ptr<const Conf::IFormatCodec> (*format)();
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedParent : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedParent, ConstructionThrowsInvalidArgumentAndKeepsNoReference)
{
    const RefusalCase& c = GetParam();
    auto parent = FakeParentStream::Make();
    parent->SetFormatCodec(c.format());
    // Read after SetFormatCodec, so that the comparison at the end measures only what the
    // construction attempt did to the count.
    const std::uint32_t countBefore = parent->GetRefCount();

    try {
        Proc::Codec::CreateEncoderLossless(parent);
        FAIL() << "the parent was accepted";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // fixed message must come first, and the text after it may vary.
        EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
        EXPECT_NE(what.find('\n'), std::string::npos) << "no call stack appended";
        // The reference cast throws std::bad_cast if the exception carries no boost::exception
        // part, which fails the test too. The throw_function entry is what BOOST_THROW_EXCEPTION
        // attaches.
        EXPECT_NE(boost::get_error_info<boost::throw_function>(dynamic_cast<const boost::exception&>(e)), nullptr);
    }
    // By now the handler has ended and the exception is gone, so a reference still counted here
    // would have been leaked by the failed construction.
    EXPECT_EQ(parent->GetRefCount(), countBefore);
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedParent,
                         testing::Values(RefusalCase{"NoFormatCodec",
                                                     [] { return boost::intrusive_ptr<const Conf::IFormatCodec>(); },
                                                     "parentStream has no format codec."},
                                         RefusalCase{"VideoWithoutVideoFormatCodec",
                                                     [] {
                                                         // The explicit conversion gives the lambda exactly
                                                         // the return type that the function pointer in
                                                         // RefusalCase has; PlainFormatCodec itself returns a
                                                         // pointer to non-const.
                                                         return boost::intrusive_ptr<const Conf::IFormatCodec>(
                                                             PlainFormatCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264));
                                                     },
                                                     "The video parent's format codec is no video format codec."}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The counterpart of the refused video case: a plain format codec is refused when its media type
// is video, but for a data stream it is accepted and copied.
TEST(EncoderConstruction, PlainFormatCodecOfAnotherMediaTypeIsCopiedAsIs)
{
    auto parent = FakeParentStream::Make();
    const auto parentFormat = PlainFormatCodec(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA);
    parent->SetFormatCodec(parentFormat);
    const auto encoder = MakeEncoder(parent);
    EXPECT_NE(encoder->GetFormatCodec().get(), parentFormat.get());
    EXPECT_EQ(encoder->GetFormatCodec()->GetFormatAttribute("codec"), parentFormat->GetFormatAttribute("codec"));
}

TEST(EncoderConstruction, EmptyParentIsRefused)
{
    try {
        Proc::Codec::CreateEncoderLossless(nullptr);
        FAIL() << "an empty parent was accepted";
    } catch (const std::invalid_argument& e) {
        // The line break belongs to the expected prefix, so the message must end right there, with
        // more text following it.
        EXPECT_EQ(std::string(e.what()).rfind("parentStream is NULL.\n", 0), 0u) << e.what();
    }
}

TEST(EncoderConstruction, CountIsZeroAfterConstructionAndOneAfterTheFactory)
{
    auto parent = FakeParentStream::Make();
    // The constructor takes no reference to the new object itself. The raw pointer must therefore
    // go into an intrusive_ptr, whose first reference raises the count from 0 to 1 and whose
    // release destroys the encoder.
    Proc::Codec::EncoderLossless* raw = new Proc::Codec::EncoderLossless(parent);
    EXPECT_EQ(raw->GetRefCount(), 0u);
    const boost::intrusive_ptr<Proc::IStreamRaw> held(raw);  // destroys it again
    EXPECT_EQ(held->GetRefCount(), 1u);

    // The temporary pointer lives until the end of the full expression, so the count is read
    // before the encoder is released.
    EXPECT_EQ(Proc::Codec::CreateEncoderLossless(parent)->GetRefCount(), 1u);
}

// Follows the parent's count through two encoders' lives: 3 is the local pointer plus one per
// encoder, and it falls by one only when an encoder is destroyed, not when one of several pointers
// to it is dropped.
TEST(EncoderConstruction, EachEncoderHoldsOneParentReferenceUntilItsLastRelease)
{
    auto parent = FakeParentStream::Make();
    // Fetched while the parent exists, because it is read after the parent's last reference has
    // gone.
    const auto destroyed = parent->DestroyedFlag();
    auto first = Proc::Codec::CreateEncoderLossless(parent);
    auto second = Proc::Codec::CreateEncoderLossless(parent);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(parent->GetRefCount(), 3u);

    // Any interface of the object holds the same count.
    boost::intrusive_ptr<Proc::IEncoderLossless> asLossless =
        boost::dynamic_pointer_cast<Proc::IEncoderLossless>(first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    first.reset();
    EXPECT_EQ(parent->GetRefCount(), 3u);
    asLossless.reset();  // the last reference: the encoder goes and gives its parent reference back
    EXPECT_EQ(parent->GetRefCount(), 2u);

    second.reset();
    EXPECT_EQ(parent->GetRefCount(), 1u);
    parent.reset();
    EXPECT_TRUE(destroyed->load());
}

TEST(EncoderConstruction, AddRefThenReleaseKeepsTheEncoderAliveAndTheLastReleaseAnswersZero)
{
    auto parent = FakeParentStream::Make();
    auto encoder = Proc::Codec::CreateEncoderLossless(parent);
    EXPECT_EQ(encoder->AddRef(), 2u);
    EXPECT_EQ(encoder->Release(), 1u);
    EXPECT_EQ(encoder->GetRefCount(), 1u);
    // References to the encoder are not passed down: the parent still counts just the local
    // pointer and the one encoder.
    EXPECT_EQ(parent->GetRefCount(), 2u);

    // detach gives up the pointer without releasing it, so the explicit Release below is the last
    // one and its return value can be checked. The encoder must not be touched after that.
    Proc::IStreamRaw* const last = encoder.detach();
    EXPECT_EQ(last->Release(), 0u);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

}  // namespace
}  // namespace Ombrix::Testing
