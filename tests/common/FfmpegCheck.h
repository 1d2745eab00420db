#pragma once
// A step of a test's own setup that FFmpeg refused: the test kit (media makers, packet makers) and
// the tests throw std::runtime_error "STEP: FFmpeg's reason", so that a broken setup says why
// instead of failing later in the code under test.

#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace Ombrix::Testing {

// Throws "step: <av_strerror text>" when result is a negative FFmpeg error code; answers result.
inline int CheckFfmpeg(int result, const std::string& step)
{
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(step + ": " + text);
    }
    return result;
}

// Throws "step: failed" when pointer is null (an allocation, a lookup); answers pointer.
template <class T>
T* CheckFound(T* pointer, const std::string& step)
{
    if (pointer == nullptr)
        throw std::runtime_error(step + ": failed");
    return pointer;
}

}  // namespace Ombrix::Testing
