// The statistics of a chain: each encoder appends its packet count after its parent's entries.

#include <gtest/gtest.h>

#include "host/Property.h"
#include "tests/Proc/Codecs/EncoderLossless/EncoderTestSupport.h"

namespace Ombrix::Testing {
namespace {

using Testing::FakeParentStream;

// The host finds the entry by this exact text; everything else in the project uses the constant.
TEST(EncoderStatistics, EntryNameIsTheHostsText)
{
    EXPECT_STREQ(Proc::IEncoderLossless::STATISTICS_NAME, "Ombrix::Proc::Codec::EncoderLossless::GetStatistic");
}

TEST(EncoderStatistics, StackedEncodersAppendTheirEntriesInnerFirst)
{
    auto parent = FakeParentStream::Make();
    parent->AddPackets(3, 0, 10);
    const auto inner = MakeEncoder(parent);
    const auto outer = MakeEncoder(inner);

    EXPECT_EQ(PacketCount(*outer), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(outer->GetPacket());
    EXPECT_FALSE(outer->GetPacket());  // the end counts nothing

    const unsigned requestsBefore = parent->calls.getStatistic.load();
    const Core::Property tree = outer->GetStatistic();
    EXPECT_EQ(parent->calls.getStatistic.load(), requestsBefore + 1);  // once down the whole chain
    EXPECT_EQ(tree.GetName(), FakeParentStream::kName);
    ASSERT_EQ(tree.GetChildren().size(), 2u);
    for (const Core::Property& entry : tree.GetChildren()) {
        EXPECT_EQ(entry.GetName(), kStatisticName);
        EXPECT_EQ(StatisticValue(entry, "count"), 3u);
        EXPECT_EQ(StatisticValue(entry, "value"), 0u);
    }
}

TEST(EncoderStatistics, InnerEntryComesFirstWhenCountsDiffer)
{
    auto parent = FakeParentStream::Make();
    parent->AddPackets(2, 0, 10);
    const auto inner = MakeEncoder(parent);
    const auto outer = MakeEncoder(inner);
    EXPECT_TRUE(inner->GetPacket());  // fetched past the outer encoder
    EXPECT_TRUE(outer->GetPacket());

    const Core::Property tree = outer->GetStatistic();
    ASSERT_EQ(tree.GetChildren().size(), 2u);
    EXPECT_EQ(StatisticValue(tree.GetChildren()[0], "count"), 2u);
    EXPECT_EQ(StatisticValue(tree.GetChildren()[1], "count"), 1u);
}

}  // namespace
}  // namespace Ombrix::Testing
