/*
 * Passes zero and positive FFmpeg results through, so an index can be used in place, and throws on
 * negative ones.
 */
#include "tests/common/FfmpegCheck.h"

extern "C" {
#include <libavutil/error.h>
}

namespace Ombrix::Testing {

int CheckFfmpeg(int result, const std::string& step)
{
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(step + ": " + text);
    }
    return result;
}

}  // namespace Ombrix::Testing
