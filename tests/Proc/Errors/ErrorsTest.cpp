// Every throw of the module carries one description (or, for a standard type, a message), one
// call stack of the throwing thread and the throw place, and keeps them across threads.

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "Proc/Errors/Throw.h"
#include "host/CoreException.h"

// Throw sites, exported and never inlined so that the call stack names them. Each records the
// line of its throw.
static int parserThrowLine;
static int encoderThrowLine;
static int invalidArgumentThrowLine;
static int memoryThrowLine;

extern "C" __attribute__((noinline, visibility("default"))) void OmbrixThrowParser()
{
    parserThrowLine = __LINE__ + 1;
    OMBRIX_THROW_DESCRIBED(Ombrix::Proc::ParserException, "Can't fill codec context params");
}

extern "C" __attribute__((noinline, visibility("default"))) void OmbrixThrowEncoder()
{
    // One line, kept so past clang-format: compilers disagree on the line of a macro call that
    // spans several.
    // clang-format off
    encoderThrowLine = __LINE__ + 1;
    OMBRIX_THROW_DESCRIBED(Ombrix::Proc::EncoderException, "Can't determine frame size. It remained unchanged after decoding");
    // clang-format on
}

extern "C" __attribute__((noinline, visibility("default"))) void OmbrixThrowInvalidArgument()
{
    invalidArgumentThrowLine = __LINE__ + 1;
    OMBRIX_THROW_WITH_STACK(std::invalid_argument("parentStream is NULL."));
}

extern "C" __attribute__((noinline, visibility("default"))) void OmbrixThrowMemory()
{
    memoryThrowLine = __LINE__ + 1;
    OMBRIX_THROW_WITH_STACK(Ombrix::Core::MemoryException("Unable to allocate memory", 136));
}

namespace Ombrix::Proc {
namespace {

struct DescribedSite {
    const char* name;
    const char* function;
    void (*raise)();
    const int* line;
    const char* description;
};

const DescribedSite DESCRIBED_SITES[] = {
    {"ParserException", "OmbrixThrowParser", &OmbrixThrowParser, &parserThrowLine, "Can't fill codec context params"},
    {"EncoderException", "OmbrixThrowEncoder", &OmbrixThrowEncoder, &encoderThrowLine,
     "Can't determine frame size. It remained unchanged after decoding"},
};

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The stack was taken inside the throw site: the site is among its innermost frames (the helpers
// that take the stack may come before it when the compiler keeps them out of line).
bool TakenInside(const std::string& stack, const char* function)
{
    std::size_t end = 0;
    for (int line = 0; line < 3 && end != std::string::npos; ++line)
        end = stack.find('\n', end + 1);
    return stack.substr(0, end).find(function) != std::string::npos;
}

// The throw place names the throw site: its function, this file and the recorded line.
void ExpectThrowPlace(const boost::exception& e, const char* function, int line)
{
    const char* const* thrownIn = boost::get_error_info<boost::throw_function>(e);
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    const int* thrownAt = boost::get_error_info<boost::throw_line>(e);
    ASSERT_NE(thrownIn, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(thrownAt, nullptr);
    EXPECT_NE(std::string(*thrownIn).find(function), std::string::npos) << *thrownIn;
    EXPECT_NE(std::string(*file).find("ErrorsTest.cpp"), std::string::npos) << *file;
    EXPECT_EQ(*thrownAt, line);
}

// Description once, call stack once, the stack taken on the throwing thread inside the site.
void ExpectDescribedThrow(const boost::exception& e, const DescribedSite& site)
{
    const std::string* description = boost::get_error_info<ErrorDescription>(e);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(*description, site.description);
    const std::string* stack = boost::get_error_info<ErrorCallStack>(e);
    ASSERT_NE(stack, nullptr);
    EXPECT_TRUE(TakenInside(*stack, site.function)) << *stack;
    const std::string diagnostic = boost::diagnostic_information(e);
    EXPECT_EQ(Occurrences(diagnostic, "TagDescription"), 1u) << diagnostic;
    EXPECT_EQ(Occurrences(diagnostic, "TagCallStack"), 1u) << diagnostic;
    ExpectThrowPlace(e, site.function, *site.line);
}

TEST(DescribedExceptions, AreCaughtByEveryBase)
{
    for (const DescribedSite& site : DESCRIBED_SITES) {
        SCOPED_TRACE(site.name);
        EXPECT_THROW(site.raise(), ProcException);
        EXPECT_THROW(site.raise(), Exception);
        EXPECT_THROW(site.raise(), std::exception);
        EXPECT_THROW(site.raise(), boost::exception);
    }
    EXPECT_THROW(OmbrixThrowParser(), ParserException);
    EXPECT_THROW(OmbrixThrowEncoder(), EncoderException);
}

TEST(DescribedExceptions, CarryOneDescriptionOneCallStackAndTheThrowPlace)
{
    for (const DescribedSite& site : DESCRIBED_SITES) {
        SCOPED_TRACE(site.name);
        try {
            site.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const ProcException& e) {
            ExpectDescribedThrow(e, site);
            // The description travels as information only, never in the message.
            EXPECT_EQ(std::string(e.what()).find(site.description), std::string::npos) << e.what();
        }
    }
}

TEST(DescribedExceptions, KeepEverythingWhenRethrownOnAnotherThread)
{
    for (const DescribedSite& site : DESCRIBED_SITES) {
        SCOPED_TRACE(site.name);
        boost::exception_ptr captured;
        std::thread thrower([&] {
            try {
                site.raise();
            } catch (...) {
                captured = boost::current_exception();
            }
        });
        thrower.join();
        ASSERT_TRUE(captured);
        try {
            boost::rethrow_exception(captured);
        } catch (const ProcException& e) {
            ExpectDescribedThrow(e, site);
        } catch (...) {
            ADD_FAILURE() << "rethrown as another type";
        }
    }
}

TEST(StandardExceptionWithStack, MessageIsTheTextThenALineFeedThenTheCallStack)
{
    try {
        OmbrixThrowInvalidArgument();
        FAIL() << "nothing thrown";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        const std::string head = "parentStream is NULL.\n";
        ASSERT_EQ(what.compare(0, head.size(), head), 0) << what;
        const std::string stack = what.substr(head.size());
        EXPECT_EQ(stack.rfind("#0 0x", 0), 0u) << what;
        EXPECT_TRUE(TakenInside(stack, "OmbrixThrowInvalidArgument")) << what;
        // Boost's wrapper adds the throw place to the standard type.
        const auto* boostPart = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(boostPart, nullptr);
        ExpectThrowPlace(*boostPart, "OmbrixThrowInvalidArgument", invalidArgumentThrowLine);
        EXPECT_EQ(boost::get_error_info<ErrorCallStack>(*boostPart), nullptr);
    }
}

TEST(StandardExceptionWithStack, AddCallStackLeavesTheOriginalUnchanged)
{
    const std::logic_error original("text");
    const std::logic_error withStack = AddCallStack(original);
    EXPECT_STREQ(original.what(), "text");
    EXPECT_EQ(std::string(withStack.what()).rfind("text\n", 0), 0u);
}

TEST(MemoryExceptionWithStack, CarriesMessageSizeCallStackAndPlaceButNoDescription)
{
    boost::exception_ptr captured;
    std::thread thrower([&] {
        try {
            OmbrixThrowMemory();
        } catch (...) {
            captured = boost::current_exception();
        }
    });
    thrower.join();
    ASSERT_TRUE(captured);
    try {
        boost::rethrow_exception(captured);
    } catch (const Core::MemoryException& e) {
        EXPECT_STREQ(e.what(), "Unable to allocate memory");
        const unsigned* size = boost::get_error_info<Core::ErrorMemorySize>(e);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(*size, 136u);
        const std::string* stack = boost::get_error_info<ErrorCallStack>(e);
        ASSERT_NE(stack, nullptr);
        EXPECT_TRUE(TakenInside(*stack, "OmbrixThrowMemory")) << *stack;
        EXPECT_EQ(boost::get_error_info<ErrorDescription>(e), nullptr);
        ExpectThrowPlace(e, "OmbrixThrowMemory", memoryThrowLine);
    } catch (...) {
        FAIL() << "rethrown as another type";
    }
}

}  // namespace
}  // namespace Ombrix::Proc
