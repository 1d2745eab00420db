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
#include "tests/common/Platform.h"
#include "tests/injection/FfmpegFaults.h"
#include "tests/injection/ThrowPlace.h"

namespace Ombrix::Testing {
namespace {

using Proc::SafeCodecContext;
using Proc::SafeCodecParameters;
using Proc::SafeFrame;

// The throw place Boost recorded names the guards' source file.
void ExpectThrownFromGuards(const boost::exception& e, const std::string& function = "")
{
    // The path is given without an extension, so a throw from either the header or the source file
    // matches.
    ExpectThrownFrom(e, "Proc/Wrappers/SafeTypes", function);
}

// The sizes of FFmpeg's records in each build, as measured there: the sizes the MemoryExceptions
// report. They differ by FFmpeg series and by ABI (32-bit Linux aligns 64-bit fields to 4 bytes,
// 32-bit Windows to 8). A build not listed here fails the test below until its figures are stated.
struct BuildSizes {
    const char* build;
    int codecMajor;  // LIBAVCODEC_VERSION_MAJOR
    unsigned pointerBytes;
    bool windows;
    unsigned packet;
    unsigned parameters;
    unsigned frame;
};
// The first matching row wins, so no two rows may share the same version, pointer size and
// platform.
constexpr BuildSizes kBuildSizes[] = {
    {"FFmpeg 5.1, x86_64 Linux", 59, 8, false, 104, 168, 472},
    {"FFmpeg 5.1, i386 Linux", 59, 4, false, 76, 148, 336},
    {"FFmpeg 4.3, i386 Linux", 58, 4, false, 68, 128, 396},
    {"FFmpeg 4.3, 32-bit Windows", 58, 4, true, 72, 136, 408},
};

// Finds the row for the build being compiled: major version 58 with 4-byte pointers on Windows
// passes over the first three rows and gives 72, 136 and 408. The pointer stays valid because the
// table has static storage.
const BuildSizes* ThisBuild()
{
    for (const BuildSizes& b : kBuildSizes)
        if (b.codecMajor == LIBAVCODEC_VERSION_MAJOR && b.pointerBytes == sizeof(void*) && b.windows == kWindows)
            return &b;
    return nullptr;
}

TEST(RecordSizes, FfmpegsRecordsHaveTheSizesStatedForThisBuild)
{
    const BuildSizes* build = ThisBuild();
    // Stops the test before the null pointer is used. The message prints the sizes measured in
    // this build, which are the figures a new row needs.
    ASSERT_NE(build, nullptr) << "no record sizes stated for libavcodec " << LIBAVCODEC_VERSION_MAJOR << " with "
                              << sizeof(void*) * 8 << "-bit pointers: AVPacket " << sizeof(AVPacket)
                              << ", AVCodecParameters " << sizeof(AVCodecParameters) << ", AVFrame " << sizeof(AVFrame);
    SCOPED_TRACE(build->build);
    EXPECT_EQ(sizeof(AVPacket), build->packet);
    EXPECT_EQ(sizeof(AVCodecParameters), build->parameters);
    EXPECT_EQ(sizeof(AVFrame), build->frame);
}

// Takes a pointer to member, so one function serves each size column. It runs while the test
// parameters are built, outside a test body, so a build with no row gives 0 here and is reported
// by the RecordSizes test.
unsigned StatedSize(unsigned BuildSizes::*record)
{
    const BuildSizes* build = ThisBuild();
    return build ? build->*record : 0;
}

struct MemoryCase {
    const char* name;
    FfmpegCall call;
    // Builds a guard and destroys it at once, so a successful call leaves no object behind.
    std::function<void()> make;
    const char* message;
    // Comes from the table and not from sizeof, so the reported size is checked against a figure
    // stated independently.
    unsigned size;
    const char* constructor;  // the recorded throw function names the guard's constructor
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class GuardMemoryFailure : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(GuardMemoryFailure, ThrowsMemoryExceptionWithMessageSizeAndPlace)
{
    // Must stand before the arming, because its constructor disarms everything. Its destructor
    // also runs when an assertion leaves the test early.
    FfmpegFaultScope scope;
    const MemoryCase& c = GetParam();
    // Index 1 is the next call of this kind, so nothing that makes such a call may come between
    // here and make().
    FailNthCall(c.call, 1);
    try {
        c.make();
        FAIL() << "no exception";
    } catch (const Core::MemoryException& e) {
        ExpectMemoryFailure(e, c.message, c.size);
        EXPECT_EQ(boost::get_error_info<ErrorDescription>(e), nullptr) << "the module adds no description";
        ExpectThrownFromGuards(e, c.constructor);
    }
    // Shows that the exception came from the injected failure and not from some other cause.
    EXPECT_EQ(FailedCount(c.call), 1);
    // The failure was a one-off: the next guard of the same kind is made normally.
    EXPECT_NO_THROW(c.make());
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Guards, GuardMemoryFailure,
                         ::testing::Values(MemoryCase{"CodecParameters", FfmpegCall::ParametersAlloc,
                                                      [] { SafeCodecParameters parameters; },
                                                      "Unable to allocate memory", StatedSize(&BuildSizes::parameters),
                                                      "SafeCodecParameters::SafeCodecParameters"},
                                           MemoryCase{"Frame", FfmpegCall::FrameAlloc, [] { SafeFrame frame; },
                                                      "Unable to allocate memory for AVFrame struct",
                                                      StatedSize(&BuildSizes::frame), "SafeFrame::SafeFrame"}),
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

// Covers both steps of building a context. When filling it fails, a context has already been
// allocated and has to be released during the throw. No assertion here sees that release; a leak
// shows only under LeakSanitizer.
TEST_P(ContextFailure, ThrowsParserExceptionAndFreesTheContext)
{
    FfmpegFaultScope scope;
    const ContextCase& c = GetParam();
    // Outlives the failed construction and is used again for the second context, so it also shows
    // that the failure left the parameters usable.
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
    // This is the second call of the armed kind, so it reaches FFmpeg. The codec id can only match
    // if the parameters were really copied into the new context.
    SafeCodecContext next(parameters.Get());
    EXPECT_EQ(next.Get()->codec_id, AV_CODEC_ID_ADPCM_MS);
}

INSTANTIATE_TEST_SUITE_P(Guards, ContextFailure,
                         ::testing::Values(ContextCase{"AllocContext", FfmpegCall::AllocContext3,
                                                       "Can't create empty context"},
                                           ContextCase{"ParametersToContext", FfmpegCall::ParametersToContext,
                                                       "Can't fill codec context params"}),
                         [](const ::testing::TestParamInfo<ContextCase>& info) { return info.param.name; });

TEST(ContextOperations, PassTheSeamsCodesThroughUnchanged)
{
    FfmpegFaultScope scope;
    SafeCodecParameters parameters;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
    // The second Open below runs the real decoder, so the parameters must describe a stream it
    // accepts: mono, 8000 Hz, 256-byte blocks and 4 bits per sample.
    parameters->sample_rate = 8000;
    parameters->block_align = 256;
    parameters->bits_per_coded_sample = 4;
    FfmpegCompat::SetDefaultChannelLayout(*parameters.Get(), 1);
    SafeCodecContext context(parameters.Get());
    FailNthCall(FfmpegCall::Open2, 1);
    EXPECT_EQ(context.Open(AV_CODEC_ID_ADPCM_IMA_WAV, nullptr), AVERROR(ENOMEM));
    // Asserted and not merely expected, because the packets sent below need an open codec.
    ASSERT_EQ(context.Open(AV_CODEC_ID_ADPCM_IMA_WAV, nullptr), 0);
    FailNthCall(FfmpegCall::SendPacket, 1);
    // A null packet asks the decoder to drain. FFmpeg accepts the first such request and answers
    // later ones with AVERROR_EOF, so the 0 expected next also proves that this failed call never
    // reached the decoder.
    EXPECT_EQ(context.SendPacket(nullptr), AVERROR_INVALIDDATA);
    EXPECT_EQ(context.SendPacket(nullptr), 0) << "the real drain request goes through next";
}

}  // namespace
}  // namespace Ombrix::Testing
