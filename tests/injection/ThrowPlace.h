#pragma once
// What every memory failure the module throws carries: the host's memory exception with FFmpeg's
// record message and size, the call stack, and the throw place Boost recorded.

#include <string>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "host/Exception.h"
#include "host/CoreException.h"

namespace Ombrix::Testing {

// The place names the source file (a part of its path) and a throw function containing `function`.
inline void ExpectThrownFrom(const boost::exception& e, const std::string& file, const std::string& function)
{
    const char* const* thrownFile = boost::get_error_info<boost::throw_file>(e);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    const char* const* thrownFunction = boost::get_error_info<boost::throw_function>(e);
    ASSERT_NE(thrownFile, nullptr);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(thrownFunction, nullptr);
    EXPECT_NE(std::string(*thrownFile).find(file), std::string::npos) << *thrownFile;
    EXPECT_GT(*line, 0);
    EXPECT_NE(std::string(*thrownFunction), "");
    EXPECT_NE(std::string(*thrownFunction).find(function), std::string::npos) << *thrownFunction;
    EXPECT_NE(boost::get_error_info<ErrorCallStack>(e), nullptr);
}

inline void ExpectMemoryFailure(const Core::MemoryException& e, const std::string& message, unsigned size)
{
    const std::string* thrownMessage = boost::get_error_info<Core::ErrorMemoryMessage>(e);
    const unsigned* thrownSize = boost::get_error_info<Core::ErrorMemorySize>(e);
    ASSERT_NE(thrownMessage, nullptr);
    ASSERT_NE(thrownSize, nullptr);
    EXPECT_EQ(*thrownMessage, message);
    EXPECT_EQ(*thrownSize, size);
}

}  // namespace Ombrix::Testing
