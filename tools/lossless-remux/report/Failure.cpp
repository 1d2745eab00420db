// One-line descriptions of failures.

#include "tools/lossless-remux/report/Failure.h"

#include <boost/exception/get_error_info.hpp>

extern "C" {
#include <libavutil/error.h>
}

#include "host/CoreException.h"
#include "host/Exception.h"

namespace Ombrix::Tools {

namespace {

std::string FirstLine(const std::string& text)
{
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_make_error_string(text, sizeof text, code);
    return text;
}

std::string DescribeFailure(const std::exception& failure)
{
    if (const auto* information = dynamic_cast<const boost::exception*>(&failure)) {
        if (const std::string* description = boost::get_error_info<ErrorDescription>(*information))
            return FirstLine(*description);
        if (const std::string* message = boost::get_error_info<Core::ErrorMemoryMessage>(*information))
            return FirstLine(*message);
    }
    const std::string text = FirstLine(failure.what());
    return text.empty() ? "unknown failure" : text;
}

std::string DescribeCurrentFailure()
{
    try {
        throw;
    } catch (const std::exception& failure) {
        return DescribeFailure(failure);
    } catch (const boost::exception& failure) {
        if (const std::string* description = boost::get_error_info<ErrorDescription>(failure))
            return FirstLine(*description);
        return "unknown failure";
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace Ombrix::Tools
