// What plug-ins rely on from the host's interface library: the visitor kinds, the codec
// identifiers and the host bodies of the interfaces.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatCodecImpl.h"
#include "host/IEncoder.h"

namespace Ombrix::Proc {
namespace {

// Checks the host side of the interfaces through base-class references. AppendStreamEntry is
// expected to add to the two real collector classes only, whatever number another visitor reports
// as its kind. A stub encoder with fixed answers then leads to the bodies it inherits without
// overriding, which must work from the format codec it was given.
TEST(StreamVisitors, AnswerTheirKinds)
{
    const Visitors::InfoCollector info;
    const Visitors::FrameTypeCollector frameTypes;
    const IStreamVisitor& asInfo = info;
    const IStreamVisitor& asFrameTypes = frameTypes;
    EXPECT_EQ(asInfo.GetVisitorType(), VISITOR_INFO_COLLECTOR);
    EXPECT_EQ(asFrameTypes.GetVisitorType(), VISITOR_FRAME_TYPE_COLLECTOR);
}

// A visitor of a kind chosen by the test, of neither collector's class.
class KindVisitor : public IStreamVisitor {
public:
    // Takes whatever number the test gives, a collector's own included, so the reported kind can
    // disagree with the class of the object.
    explicit KindVisitor(int kind) : kind(kind) {}
    int GetVisitorType() const override { return kind; }

private:
    int kind;
};

TEST(AppendStreamEntry, AnswersTheCollectorsAndPassesOverEveryOtherVisitor)
{
    Visitors::InfoCollector info;
    // An entry put in beforehand shows that the call appends: the list must end as above, Source
    // and not as Source alone.
    info.names.push_back("above");
    EXPECT_TRUE(Visitors::AppendStreamEntry(info, "Source", FRAME_TYPE_SOURCE));
    EXPECT_EQ(info.names, (std::vector<std::string>{"above", "Source"}));

    Visitors::FrameTypeCollector frameTypes;
    EXPECT_TRUE(Visitors::AppendStreamEntry(frameTypes, "Source", FRAME_TYPE_ENCODER_LOSSLESS));
    // The name is the same in both calls, yet two types are expected in call order, so entries are
    // neither merged by name nor sorted.
    EXPECT_TRUE(Visitors::AppendStreamEntry(frameTypes, "Source", FRAME_TYPE_SOURCE));
    EXPECT_EQ(frameTypes.frameTypes, (std::vector<int>{FRAME_TYPE_ENCODER_LOSSLESS, FRAME_TYPE_SOURCE}));

    // Unknown kinds, and known kinds claimed by a visitor of another class: nothing, no failure.
    for (const int kind : {2, -1, VISITOR_INFO_COLLECTOR, VISITOR_FRAME_TYPE_COLLECTOR}) {
        // The last two kinds carry a collector's number on an object that has no list. A cast made
        // on the number alone would write into memory that is not a collector.
        KindVisitor other(kind);
        EXPECT_FALSE(Visitors::AppendStreamEntry(other, "Source", FRAME_TYPE_SOURCE)) << kind;
    }
}

TEST(FormatCodecIdentifiers, NameTheLosslessEncoderPerMedia)
{
    EXPECT_EQ(Conf::IFormatCodecVideo::ENCODER_LOSSLESS, "EncoderLosslessVideo");
    EXPECT_EQ(Conf::IFormatCodecAudio::ENCODER_LOSSLESS, "EncoderLosslessAudio");
}

// The smallest encoder: only its format codec matters here.
class MinimalEncoder : public RefCounted<IEncoderLossless> {
public:
    explicit MinimalEncoder(boost::intrusive_ptr<const Conf::IFormatCodec> codec) : codec(std::move(codec)) {}

    std::string GetFormatAttribute(const std::string&) const override { return {}; }
    Core::Property GetProperties() const override { return Core::Property(); }
    std::int64_t GetDuration() override { return 0; }
    std::int64_t GetPosition() override { return 0; }
    boost::intrusive_ptr<IRefCountable> GetData() override { return nullptr; }
    void Seek(std::int64_t, const boost::intrusive_ptr<IRefCountable>&) override {}
    std::int64_t Control(std::uint32_t, std::int64_t) override { return CONTROL_UNKNOWN; }
    bool IsAvailable() override { return true; }
    Core::Property GetStatistic() override { return Core::Property(); }
    void Interrupt() override {}
    bool IsInterrupted() override { return false; }
    void Stop() override {}
    void Accept(IStreamVisitor&) override {}
    boost::intrusive_ptr<IDataPacket> GetPacket() override { return nullptr; }
    std::string GetRawAttribute(const std::string&) const override { return {}; }
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override { return codec; }
    bool GetEncoderFlag() override { return true; }
    std::string GetCodecId() override { return {}; }
    std::string GetOriginCodecId() override { return {}; }
    boost::intrusive_ptr<IRefCountable> GetOriginEncoderObject() override { return nullptr; }

private:
    // Private, so an instance cannot live on the stack: it is made with new and destroyed through
    // the virtual destructor when its last reference is released.
    ~MinimalEncoder() override = default;

    boost::intrusive_ptr<const Conf::IFormatCodec> codec;
};

TEST(HostBodies, FormatCodecBaseAnswersTheFormatCodecAndColourReconfigurationIsHarmless)
{
    const Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    const boost::intrusive_ptr<const Conf::IFormatCodec> codec = Conf::MakeFormatCodec(*parameters);

    const boost::intrusive_ptr<IEncoder> encoder(new MinimalEncoder(codec));
    // MinimalEncoder does not define GetFormatCodecBase, so the inherited body answers. The
    // comparison is of pointers: the very codec handed in must come back, not an equal copy.
    const IStream& stream = *encoder;
    EXPECT_EQ(stream.GetFormatCodecBase(), codec);
    // This too is an inherited body. The codec must be the same object afterwards.
    encoder->ReconfigureColorspaceConverter(1, 2, 3);
    EXPECT_EQ(stream.GetFormatCodecBase(), codec);
    // One reference is left, the one in encoder, so none of the calls above kept an extra one.
    EXPECT_EQ(encoder->GetRefCount(), 1u);
}

}  // namespace
}  // namespace Ombrix::Proc
