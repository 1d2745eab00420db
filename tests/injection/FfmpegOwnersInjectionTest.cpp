// The owner header's allocation functions, each FFmpeg allocation made to fail through the link
// seam: the host's memory exception with the record's message and size, the call stack, and the
// allocation function as the throw place; never a null owner.

#include <functional>
#include <ostream>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "Proc/Errors/Exceptions.h"
#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/CoreException.h"
#include "tests/injection/FfmpegFaults.h"
#include "tests/injection/ThrowPlace.h"

namespace Ombrix::Testing {
namespace {

namespace Ffmpeg = Proc::Ffmpeg;

struct OwnerCase {
    const char* name;
    FfmpegCall call;
    std::function<bool()> allocate;  // true when it returned a non-null owner
    const char* message;
    unsigned size;
    const char* function;  // part of the recorded throw function
};

void PrintTo(const OwnerCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnerAllocationFailure : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerAllocationFailure, ThrowsMemoryExceptionWithMessageSizeAndPlace)
{
    FfmpegFaultScope scope;
    const OwnerCase& c = GetParam();
    FailNthCall(c.call, 1);
    try {
        c.allocate();
        FAIL() << "no exception";
    } catch (const Core::MemoryException& e) {
        ExpectMemoryFailure(e, c.message, c.size);
        EXPECT_STREQ(e.what(), c.message);
        ExpectThrownFrom(e, "Proc/Wrappers/FfmpegOwners", c.function);
    }
    EXPECT_EQ(FailedCount(c.call), 1);
    EXPECT_TRUE(c.allocate()) << "the next allocation of the same kind succeeds";
}

INSTANTIATE_TEST_SUITE_P(
    Owners, OwnerAllocationFailure,
    ::testing::Values(OwnerCase{"Packet", FfmpegCall::PacketAlloc, [] { return Ffmpeg::AllocPacket() != nullptr; },
                                "Unable to allocate memory for AVPacket struct", sizeof(AVPacket), "AllocPacket"},
                      OwnerCase{"Frame", FfmpegCall::FrameAlloc, [] { return Ffmpeg::AllocFrame() != nullptr; },
                                "Unable to allocate memory for AVFrame struct", sizeof(AVFrame), "AllocFrame"},
                      OwnerCase{"CodecContext", FfmpegCall::AllocContext3,
                                [] { return Ffmpeg::AllocCodecContext(nullptr) != nullptr; },
                                "Unable to allocate memory for AVCodecContext struct", sizeof(AVCodecContext),
                                "AllocCodecContext"},
                      OwnerCase{"CodecParameters", FfmpegCall::ParametersAlloc,
                                [] { return Ffmpeg::AllocCodecParameters() != nullptr; }, "Unable to allocate memory",
                                sizeof(AVCodecParameters), "AllocCodecParameters"}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

// A caller that documents its own throw place gets it recorded instead of the allocation function.
TEST(OwnerAllocationPlace, ThePlaceGivenIsTheOneRecorded)
{
    FfmpegFaultScope scope;
    FailNthCall(FfmpegCall::FrameAlloc, 1);
    const boost::source_location here = BOOST_CURRENT_LOCATION;
    try {
        Ffmpeg::AllocFrame(here);
        FAIL() << "no exception";
    } catch (const Core::MemoryException& e) {
        const int* line = boost::get_error_info<boost::throw_line>(e);
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        ASSERT_NE(line, nullptr);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(*line, static_cast<int>(here.line()));
        EXPECT_STREQ(*file, here.file_name());
    }
}

}  // namespace
}  // namespace Ombrix::Testing
