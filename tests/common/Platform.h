#pragma once
// Which system the tests run on, asked in one place. What a system cannot do is skipped there with
// its reason, never passed: a skipped test shows in ctest's output, a test that returns early does
// not. Code that does not compile on a system (a POSIX call, a Win32 one) stays behind #if.

#include <gtest/gtest.h>

namespace Ombrix::Testing {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

}  // namespace Ombrix::Testing

// Skips the running test on Windows, saying why: OMBRIX_SKIP_ON_WINDOWS("Windows has no FIFO").
// A statement, as GTEST_SKIP is; the if/else keeps a following else from binding to it.
#define OMBRIX_SKIP_ON_WINDOWS(reason)  \
    if (!::Ombrix::Testing::kWindows) { \
    } else                              \
        GTEST_SKIP() << (reason)
