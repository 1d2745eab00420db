// The containers a refusal offers instead, and what MPEG-TS takes: its writer carries any codec it
// has no stream type for as private data, which its readers give back as an anonymous data stream
// that nothing decodes. Such a stream is refused there, and TS is not offered for it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct SuggestionCase {
    const char* name;
    const char* output;
    const char* line;  // the refusal's
};

void PrintTo(const SuggestionCase& refused, std::ostream* out)
{
    *out << refused.name;
}

class SuggestionTest : public ToolTest, public ::testing::WithParamInterface<SuggestionCase> {};

TEST_P(SuggestionTest, OffersOnlyContainersThatCarryTheStreamAsItsCodec)
{
    const SuggestionCase& refused = GetParam();
    const ToolRun run = Run({ImaWav(), Path(refused.output)});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(refused.line), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(refused.output));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuggestionTest,
    ::testing::Values(SuggestionCase{"AdpcmIntoMp4", "out.mp4",
                                     "the mp4 container cannot hold stream 0 (adpcm_ima_wav; mkv, nut could)"},
                      SuggestionCase{"AdpcmIntoTs", "out.ts",
                                     "the mpegts container cannot hold stream 0 (adpcm_ima_wav; mkv, nut could)"}),
    [](const ::testing::TestParamInfo<SuggestionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
