// Every FFmpeg allocation a guard makes, made to fail through the link seam: the guard throws its
// documented exception with its text, call stack and throw place, and leaves nothing allocated
// (LeakSanitizer checks the latter in the asan build).

#include <functional>
#include <ostream>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "Proc/Errors/Exceptions.h"
#include "Proc/Wrappers/SafeTypes.h"
#include "host/CoreException.h"
#include "host/FfmpegCompat.h"
#include "tests/injection/FfmpegFaults.h"

namespace Ombrix::Testing {
namespace {

using Proc::SafeCodecContext;
using Proc::SafeCodecParameters;
using Proc::SafeFrame;

// The throw place Boost recorded names the guards' source file.
void ExpectThrownFromGuards(const boost::exception& e)
{
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(function, nullptr);
    EXPECT_NE(std::string(*file).find("Proc/Wrappers/SafeTypes"), std::string::npos) << *file;
    EXPECT_GT(*line, 0);
    EXPECT_NE(std::string(*function), "");
    EXPECT_NE(boost::get_error_info<ErrorCallStack>(e), nullptr);
}

struct MemoryCase {
    const char* name;
    FfmpegCall call;
    std::function<void()> make;
    const char* message;
    unsigned size;
    const char* constructor;  // the recorded throw function names the guard's constructor
};

void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class GuardMemoryFailure : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(GuardMemoryFailure, ThrowsMemoryExceptionWithMessageSizeAndPlace)
{
    FfmpegFaultScope scope;
    const MemoryCase& c = GetParam();
    FailNthCall(c.call, 1);
    try {
        c.make();
        FAIL() << "no exception";
    } catch (const Core::MemoryException& e) {
        const std::string* message = boost::get_error_info<Core::ErrorMemoryMessage>(e);
        const unsigned* size = boost::get_error_info<Core::ErrorMemorySize>(e);
        ASSERT_NE(message, nullptr);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(*message, c.message);
        EXPECT_EQ(*size, c.size);
        EXPECT_EQ(boost::get_error_info<ErrorDescription>(e), nullptr) << "the module adds no description";
        ExpectThrownFromGuards(e);
        const char* const* function = boost::get_error_info<boost::throw_function>(e);
        ASSERT_NE(function, nullptr);
        EXPECT_NE(std::string(*function).find(c.constructor), std::string::npos) << *function;
    }
    EXPECT_EQ(FailedCount(c.call), 1);
    // The failure was a one-off: the next guard of the same kind is made normally.
    EXPECT_NO_THROW(c.make());
}

INSTANTIATE_TEST_SUITE_P(
    Guards, GuardMemoryFailure,
    ::testing::Values(
        MemoryCase{"CodecParameters", FfmpegCall::ParametersAlloc, [] { SafeCodecParameters parameters; },
                   "Unable to allocate memory", sizeof(AVCodecParameters), "SafeCodecParameters::SafeCodecParameters"},
        MemoryCase{"Frame", FfmpegCall::FrameAlloc, [] { SafeFrame frame; },
                   "Unable to allocate memory for AVFrame struct", sizeof(AVFrame), "SafeFrame::SafeFrame"}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

struct ContextCase {
    const char* name;
    FfmpegCall call;
    const char* description;
};

void PrintTo(const ContextCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContextFailure : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextFailure, ThrowsParserExceptionAndFreesTheContext)
{
    FfmpegFaultScope scope;
    const ContextCase& c = GetParam();
    SafeCodecParameters parameters;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_ADPCM_MS;
    FailNthCall(c.call, 1);
    try {
        SafeCodecContext context(parameters.Get());
        FAIL() << "no exception";
    } catch (const Proc::ParserException& e) {
        const std::string* description = boost::get_error_info<ErrorDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, c.description);
        ExpectThrownFromGuards(e);
    }
    EXPECT_EQ(FailedCount(c.call), 1);
    SafeCodecContext next(parameters.Get());
    EXPECT_EQ(next.Get()->codec_id, AV_CODEC_ID_ADPCM_MS);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, ContextFailure,
    ::testing::Values(ContextCase{"AllocContext", FfmpegCall::AllocContext3, "Can't create empty context"},
                      ContextCase{"ParametersToContext", FfmpegCall::ParametersToContext,
                                  "Can't fill codec context params"}),
    [](const ::testing::TestParamInfo<ContextCase>& info) { return info.param.name; });

TEST(ContextOperations, PassTheSeamsCodesThroughUnchanged)
{
    FfmpegFaultScope scope;
    SafeCodecParameters parameters;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
    parameters->sample_rate = 8000;
    parameters->block_align = 256;
    parameters->bits_per_coded_sample = 4;
    FfmpegCompat::SetDefaultChannelLayout(*parameters.Get(), 1);
    SafeCodecContext context(parameters.Get());
    FailNthCall(FfmpegCall::Open2, 1);
    EXPECT_EQ(context.Open(AV_CODEC_ID_ADPCM_IMA_WAV, nullptr), AVERROR(ENOMEM));
    ASSERT_EQ(context.Open(AV_CODEC_ID_ADPCM_IMA_WAV, nullptr), 0);
    FailNthCall(FfmpegCall::SendPacket, 1);
    EXPECT_EQ(context.SendPacket(nullptr), AVERROR_INVALIDDATA);
    EXPECT_EQ(context.SendPacket(nullptr), 0) << "the real drain request goes through next";
}

}  // namespace
}  // namespace Ombrix::Testing
