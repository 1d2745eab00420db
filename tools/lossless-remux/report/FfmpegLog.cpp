// The keeper of FFmpeg's last error message.

#include "tools/lossless-remux/report/FfmpegLog.h"

#include "tools/lossless-remux/report/PlainText.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace Ombrix::Tools {

namespace {

std::mutex keeperMutex;
char lastError[512];  // guarded by keeperMutex
std::atomic<std::uint64_t> errorCount{0};
bool printing = false;  // set once, before any FFmpeg call
// --verbose: the start of a line FFmpeg writes in several calls (guarded by keeperMutex), and
// whether the next call starts a line (av_log_format_line2's prefix state).
std::string pending;
int printPrefix = 1;

// FFmpeg's text as one plain stderr line per line: the parts of a line go out once it ends.
void Print(void* context, int level, const char* format, va_list arguments)
{
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    const std::lock_guard<std::mutex> lock(keeperMutex);
    av_log_format_line2(context, level, format, copy, text, sizeof text, &printPrefix);
    va_end(copy);
    pending += text;
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        std::fprintf(stderr, "%s\n", Printable(pending.substr(0, end)).c_str());
}

void Keep(void* context, int level, const char* format, va_list arguments)
{
    if (printing && level <= AV_LOG_INFO) {
        va_list copy;
        va_copy(copy, arguments);
        Print(context, level, format, copy);
        va_end(copy);
    }
    if (level > AV_LOG_ERROR)
        return;
    char line[sizeof lastError];
    int prefix = 1;
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    // The line starts with the context's name in brackets; the reason is what follows.
    const char* text = line;
    if (text[0] == '[') {
        if (const char* end = std::strstr(text, "] "))
            text = end + 2;
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1])))
        --length;
    if (length == 0)
        return;
    const std::lock_guard<std::mutex> lock(keeperMutex);
    std::memcpy(lastError, text, length);
    lastError[length] = '\0';
    errorCount.fetch_add(1, std::memory_order_release);
}

}  // namespace

void KeepFfmpegLog(bool print)
{
    printing = print;
    av_log_set_callback(&Keep);
}

std::uint64_t FfmpegLogMark()
{
    return errorCount.load(std::memory_order_acquire);
}

std::string FfmpegErrorSince(std::uint64_t mark)
{
    if (FfmpegLogMark() == mark)
        return {};
    const std::lock_guard<std::mutex> lock(keeperMutex);
    return lastError;
}

std::string FfmpegReasonSince(std::uint64_t mark)
{
    const std::string message = FfmpegErrorSince(mark);
    return message.empty() ? std::string() : " (" + message + ")";
}

int StreamNamedIn(const std::string& message)
{
    // Goes on to the next match when no number follows: "stream copy, stream #3" gives 3.
    for (std::size_t at = message.find("stream "); at != std::string::npos; at = message.find("stream ", at + 1)) {
        std::size_t digit = at + 7;
        if (digit < message.size() && message[digit] == '#')
            ++digit;
        if (digit < message.size() && std::isdigit(static_cast<unsigned char>(message[digit])))
            return std::atoi(message.c_str() + digit);
    }
    return -1;
}

}  // namespace Ombrix::Tools
