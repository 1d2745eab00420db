// Core::MemoryException keeps its message and size through every copy Boost makes.

#include <string>
#include <thread>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include "host/CoreException.h"

namespace Ombrix::Core {
namespace {

// Checks the text and the size by separate routes: what() for the message, and the error
// information attached to the exception for both. Each ASSERT_NE returns from this helper before a
// null pointer is read, but the calling test carries on afterwards.
void ExpectMessageAndSize(const MemoryException& e, const std::string& message, unsigned size)
{
    EXPECT_EQ(std::string(e.what()), message);
    const std::string* keptMessage = boost::get_error_info<ErrorMemoryMessage>(e);
    ASSERT_NE(keptMessage, nullptr);
    EXPECT_EQ(*keptMessage, message);
    const unsigned* keptSize = boost::get_error_info<ErrorMemorySize>(e);
    ASSERT_NE(keptSize, nullptr);
    EXPECT_EQ(*keptSize, size);
}

TEST(MemoryException, KeepsMessageAndSizeAsErrorInformation)
{
    const MemoryException e("Unable to allocate memory", 136);
    ExpectMessageAndSize(e, "Unable to allocate memory", 136);
    // Throwing or capturing an exception may copy it, so the copy constructor has to bring both
    // items along.
    const MemoryException copy(e);
    ExpectMessageAndSize(copy, "Unable to allocate memory", 136);
}

TEST(MemoryException, IsCaughtByEachOfItsBases)
{
    // BOOST_THROW_EXCEPTION may throw a type derived from the one it is given, so what counts here
    // is that each base still catches it.
    const auto raise = [] { BOOST_THROW_EXCEPTION(MemoryException("m", 1)); };
    EXPECT_THROW(raise(), MemoryException);
    EXPECT_THROW(raise(), CoreException);
    EXPECT_THROW(raise(), Exception);
    EXPECT_THROW(raise(), boost::exception);
    try {
        raise();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "m");
    }
}

TEST(MemoryException, SurvivesWrappingAndCaptureAcrossThreads)
{
    // Declared outside the thread so that it outlives it; join() makes the worker's write visible
    // to the checks below.
    boost::exception_ptr captured;
    std::thread thrower([&] {
        try {
            BOOST_THROW_EXCEPTION(MemoryException("Unable to allocate memory for AVFrame struct", 408));
        } catch (...) {
            captured = boost::current_exception();
        }
    });
    thrower.join();
    ASSERT_TRUE(captured);
    try {
        boost::rethrow_exception(captured);
    } catch (const MemoryException& e) {
        ExpectMessageAndSize(e, "Unable to allocate memory for AVFrame struct", 408);
        // BOOST_THROW_EXCEPTION attached the line at the throw, so finding it shows that added
        // information crosses the capture too.
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        // The only passing way out: a rethrow that throws nothing falls through to the FAIL at the
        // end.
        return;
    } catch (...) {
        FAIL() << "rethrown as another type";
    }
    FAIL() << "nothing rethrown";
}

}  // namespace
}  // namespace Ombrix::Core
