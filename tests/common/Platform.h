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

// Whether this build runs under AddressSanitizer or ThreadSanitizer (GCC names it, clang answers
// __has_feature): what it costs in time and memory is no figure of the code's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace Ombrix::Testing

// Skips the running test on Windows, saying why: OMBRIX_SKIP_ON_WINDOWS("Windows has no FIFO").
// A statement, as GTEST_SKIP is; the if/else keeps a following else from binding to it.
#define OMBRIX_SKIP_ON_WINDOWS(reason)  \
    if (!::Ombrix::Testing::kWindows) { \
    } else                              \
        GTEST_SKIP() << (reason)
