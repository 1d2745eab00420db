// Times through FFmpeg's parser, so that the forms ffmpeg takes are taken here and nothing more;
// sizes written out, because FFmpeg's av_strtod reads "B" as a byte of 8 bits and "K" as 1000.

#include "tools/lossless-remux/cli/TimeAndSize.h"

#include <cctype>
#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/parseutils.h>
}

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

ToolError BadForm(const char* option, const std::string& text, const std::string& expected)
{
    return ToolError(std::string("--") + option + ": '" + text + "' is " + expected + " (see --help)", EXIT_USAGE);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

double ParseTime(const char* option, const std::string& text)
{
    std::int64_t microseconds = 0;
    if (av_parse_time(&microseconds, text.c_str(), 1) < 0 || microseconds < 0)
        throw BadForm(option, text, "no time >= 0 (83.5, 90s, 1500ms, 1:02.5 or 01:02:03.5)");
    return static_cast<double>(microseconds) / AV_TIME_BASE;
}

std::uint64_t ParseSize(const char* option, const std::string& text, std::uint64_t most, const char* mostShown)
{
    const std::size_t digits = text.find_first_not_of("0123456789.");
    const std::string number = text.substr(0, digits);
    const std::string suffix = Lower(digits == std::string::npos ? std::string() : text.substr(digits));
    static const struct {
        const char* suffix;
        long double factor;
    } UNITS[] = {
        {"", 1},
        {"b", 1},
        {"k", 1024.0L},
        {"kib", 1024.0L},
        {"kb", 1e3L},
        {"m", 1048576.0L},
        {"mib", 1048576.0L},
        {"mb", 1e6L},
        {"g", 1073741824.0L},
        {"gib", 1073741824.0L},
        {"gb", 1e9L},
    };
    long double factor = 0;
    for (const auto& unit : UNITS)
        if (suffix == unit.suffix)
            factor = unit.factor;
    const std::size_t point = number.find('.');
    const bool numberOk = !number.empty() && number != "." && number.find('.', point + 1) == std::string::npos &&
                          (point == std::string::npos || point + 1 < number.size());
    const long double bytes = numberOk ? std::strtold(number.c_str(), nullptr) * factor : 0;
    // A fraction of a byte is no size; a fraction of a K is rounded to the nearest byte.
    const bool whole = factor > 1 || point == std::string::npos;
    if (!numberOk || factor == 0 || !whole || !(bytes >= 0.5L) || bytes > static_cast<long double>(most) + 0.5L)
        throw BadForm(option, text,
                      std::string("no size from 1 byte to ") + mostShown +
                          " (bytes, or with K, M, G or KiB, MiB, GiB: 1024-based; KB, MB, GB: 1000-based)");
    return static_cast<std::uint64_t>(std::llroundl(bytes));
}

}  // namespace Ombrix::Tools
