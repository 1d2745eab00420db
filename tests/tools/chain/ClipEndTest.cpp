// The end rule on its own: every picture shown before END goes out, with the reference pictures
// shown after it that they need, whether the container states trustworthy decoding times, none,
// or ones that go back (older FFmpeg's Matroska reader gives HEVC packets their pts as dts).

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/DataPacket.h"
#include "tools/lossless-remux/chain/Cut.h"

namespace Ombrix::Tools {
namespace {

constexpr AVRational FRAMES{1, 25};
constexpr std::int64_t END_FRAME = 10;

// A hierarchical-B GOP in decoding order, as presentation times: each P-frame comes before the
// B-frames shown before it. The P-frame at 12 is decoded before the B-frame at 9.
const std::vector<std::int64_t> SHOWN = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11, 16, 14, 13, 15};

enum class Decoding { Stated, EqualToShown, None };

struct DecodingCase {
    const char* name;
    Decoding decoding;
};
void PrintTo(const DecodingCase& form, std::ostream* out)
{
    *out << form.name;
}

class ClipEndTest : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(ClipEndTest, EveryPictureShownBeforeTheEndGoesOutWithItsReferences)
{
    AVFormatContext* file = avformat_alloc_context();
    ASSERT_NE(file, nullptr);
    AVStream* video = avformat_new_stream(file, nullptr);
    ASSERT_NE(video, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->time_base = FRAMES;
    ClipEnd clip({video}, av_rescale_q(END_FRAME, FRAMES, AV_TIME_BASE_Q));

    std::vector<std::int64_t> written;
    for (std::size_t i = 0; i < SHOWN.size(); ++i) {
        const boost::intrusive_ptr<Proc::DataPacket> packet = Proc::DataPacket::Make(1, SHOWN[i], 1);
        AVPacket& data = *packet->GetMutableAVPacket();
        switch (GetParam().decoding) {
        case Decoding::Stated:
            data.dts = static_cast<std::int64_t>(i) - 2;
            break;
        case Decoding::EqualToShown:
            data.dts = SHOWN[i];
            break;
        case Decoding::None:
            data.dts = AV_NOPTS_VALUE;
            break;
        }
        if (!clip.Offer(0, packet, [&](const Proc::IDataPacket& out) { written.push_back(out.GetAVPacket()->pts); }))
            break;
    }
    clip.EndOfStream(0);
    avformat_free_context(file);

    for (std::int64_t frame = 0; frame < END_FRAME; ++frame)
        EXPECT_NE(std::find(written.begin(), written.end(), frame), written.end()) << "picture " << frame << " lost";
    // After END only what a picture before it needs, the P-frame at 12 (and the B-frame at 10
    // decoded before the one at 9), and what is shown before that reference: nothing after it.
    for (const std::int64_t shown : written)
        EXPECT_LE(shown, 12) << "picture " << shown << " carried";
}

INSTANTIATE_TEST_SUITE_P(Decoding, ClipEndTest,
                         ::testing::Values(DecodingCase{"stated", Decoding::Stated},
                                           DecodingCase{"equal_to_shown", Decoding::EqualToShown},
                                           DecodingCase{"none", Decoding::None}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Tools
