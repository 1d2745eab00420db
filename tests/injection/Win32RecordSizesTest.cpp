// The record sizes of the host's own platform: FFmpeg 4.3 built for 32-bit Windows, where 64-bit
// fields are aligned to 8 bytes (32-bit Linux aligns them to 4 and gets 68/128/396). The memory
// errors of the guards report these sizes, and a host reading them expects exactly these figures.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <boost/exception/get_error_info.hpp>

#include "Proc/Wrappers/SafeTypes.h"
#include "host/CoreException.h"
#include "tests/injection/FfmpegFaults.h"

namespace Ombrix::Testing {
namespace {

static_assert(sizeof(void*) == 4 && LIBAVCODEC_VERSION_MAJOR == 58, "built only for 32-bit Windows with FFmpeg 4");

TEST(Win32RecordSizes, AreThoseOfFfmpeg43On32BitWindows)
{
    EXPECT_EQ(sizeof(AVPacket), 72u);
    EXPECT_EQ(sizeof(AVCodecParameters), 136u);
    EXPECT_EQ(sizeof(AVFrame), 408u);
}

TEST(Win32RecordSizes, MemoryExceptionsReportThem)
{
    struct Case {
        FfmpegCall call;
        void (*make)();
        unsigned size;
    };
    const Case cases[] = {
        {FfmpegCall::ParametersAlloc, [] { Proc::SafeCodecParameters parameters; }, 136},
        {FfmpegCall::FrameAlloc, [] { Proc::SafeFrame frame; }, 408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FfmpegCallName(c.call));
        FfmpegFaultScope scope;
        FailNthCall(c.call, 1);
        try {
            c.make();
            ADD_FAILURE() << "no exception";
        } catch (const Core::MemoryException& e) {
            const unsigned* size = boost::get_error_info<Core::ErrorMemorySize>(e);
            ASSERT_NE(size, nullptr);
            EXPECT_EQ(*size, c.size);
        }
    }
}

}  // namespace
}  // namespace Ombrix::Testing
