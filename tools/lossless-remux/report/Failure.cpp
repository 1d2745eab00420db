// One-line descriptions of failures.

#include "tools/lossless-remux/report/Failure.h"

#include <boost/exception/get_error_info.hpp>

#include <cctype>
#include <cerrno>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "host/CoreException.h"
#include "host/Exception.h"
#include "tools/lossless-remux/report/FfmpegLog.h"

namespace Ombrix::Tools {

namespace {

// Turns FFmpeg error codes and caught exceptions into one-line messages, and keeps the allocation
// limits those messages name. LimitAllocations records both limits, so it has to run before a
// HeaderAllocations is created. That guard lowers FFmpeg's limit for its lifetime and raises a
// flag by which AvErrorText picks the limit to name, so the text of a header failure must be made
// while the guard lives. Check then judges what a limit on single allocations cannot: the header's
// total, and refusals the demuxer passed over.
std::string FirstLine(const std::string& text)
{
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Set once, before any FFmpeg call, from the main thread; read only after.
std::size_t allocationLimit = 0;
std::size_t headerLimit = 0;
// True while a HeaderAllocations lives (main thread).
bool readingHeader = false;

// As --max-alloc takes it: 256M, 1K, or bytes.
std::string SizeText(std::size_t bytes)
{
    // Goes from the largest unit down and takes only exact multiples, so no value is rounded:
    // 268435456 gives "256M", 1610612736 is no whole number of G and gives "1536M", and 1500 stays
    // "1500".
    for (const auto& [shift, suffix] : {std::pair{30, "G"}, std::pair{20, "M"}, std::pair{10, "K"}})
        if (bytes >= (std::size_t{1} << shift) && bytes % (std::size_t{1} << shift) == 0)
            return std::to_string(bytes >> shift) + suffix;
    return std::to_string(bytes);
}

}  // namespace

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_make_error_string(text, sizeof text, code);
    // Tested before the general limit, which is usually set as well; otherwise a failure in a
    // header would point to --max-alloc.
    if (code == AVERROR(ENOMEM) && readingHeader)
        return std::string(text) +
               " (while the header is read no allocation may exceed --max-header=" + SizeText(headerLimit) +
               "; a larger --max-header allows it)";
    if (code == AVERROR(ENOMEM) && allocationLimit != 0)
        return std::string(text) + " (no single allocation may exceed --max-alloc=" + SizeText(allocationLimit) +
               "; a larger --max-alloc allows it)";
    return text;
}

void LimitAllocations(std::size_t bytes, std::size_t headerBytes)
{
    allocationLimit = bytes;
    headerLimit = headerBytes;
    av_max_alloc(bytes);
}

HeaderAllocations::HeaderAllocations()
{
    // Only ever lowers the limit: 64M under a general 256M takes effect, while 512M would loosen
    // it and is not applied.
    if (headerLimit != 0 && headerLimit < allocationLimit)
        av_max_alloc(headerLimit);
    readingHeader = headerLimit != 0;
}

HeaderAllocations::~HeaderAllocations()
{
    // With no general limit recorded the constructor changed nothing, so there is nothing to
    // restore.
    if (allocationLimit != 0)
        av_max_alloc(allocationLimit);
    readingHeader = false;
}

std::size_t HeaderAllocations::Bound()
{
    return headerLimit;
}

void HeaderAllocations::Check(const std::string& path, bool readPastBound, std::size_t held, std::uint64_t mark)
{
    if (headerLimit == 0)
        return;
    const std::string remedy = "; a larger --max-header allows it";
    if (readPastBound)
        throw ToolError(path + ": its header is larger than --max-header=" + SizeText(headerLimit) + remedy);
    // Holding exactly the limit passes. The count is printed in bytes, so that an excess of a
    // single byte still shows.
    if (held > headerLimit)
        throw ToolError(path + ": its header makes FFmpeg hold " + std::to_string(held) +
                        " bytes of tags, attachments and side data, more than --max-header=" + SizeText(headerLimit) +
                        remedy);
    // A demuxer that cannot allocate a tag says so and goes on without it; the file would be
    // carried without what it holds.
    const std::string message = FfmpegErrorSince(mark);
    // Lower-cased so that "Cannot allocate memory" matches whatever its capitals; other errors
    // logged since the mark are let through. The cast matters because std::tolower is undefined
    // for negative values, which bytes beyond ASCII can be.
    std::string lower;
    for (const char c : message)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("memory") != std::string::npos || lower.find("alloc") != std::string::npos)
        throw ToolError(path + ": its header asks FFmpeg for more than --max-header=" + SizeText(headerLimit) +
                        " at once (" + message + ")" + remedy);
}

std::string DescribeFailure(const std::exception& failure)
{
    // A cast across to an unrelated base: it succeeds only for an object that derives from both
    // classes, and gives null for a plain standard exception.
    if (const auto* information = dynamic_cast<const boost::exception*>(&failure)) {
        if (const std::string* description = boost::get_error_info<ErrorDescription>(*information))
            return FirstLine(*description);
        if (const std::string* message = boost::get_error_info<Core::ErrorMemoryMessage>(*information))
            return FirstLine(*message);
    }
    const std::string text = FirstLine(failure.what());
    // Also reached when what() begins with a line break, since its first line is then empty.
    return text.empty() ? "unknown failure" : text;
}

std::string DescribeCurrentFailure()
{
    try {
        // Rethrows the exception being handled to recover its type; with none being handled this
        // would end the program through std::terminate.
        throw;
    } catch (const std::exception& failure) {
        return DescribeFailure(failure);
    } catch (const boost::exception& failure) {
        // Only exceptions not derived from std::exception arrive here. boost::exception has no
        // what(), so an attached description is the one text looked for.
        if (const std::string* description = boost::get_error_info<ErrorDescription>(failure))
            return FirstLine(*description);
        return "unknown failure";
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace Ombrix::Tools
