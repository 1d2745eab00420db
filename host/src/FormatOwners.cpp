#include "host/FormatOwners.h"

#include <cerrno>

namespace Ombrix::Proc::Ffmpeg {

namespace {

// What FFmpeg's call answered, as the contract says: the owner with error 0, or a null owner with
// FFmpeg's negative code (a success that left no context counts as out of memory).
template <class Owner>
Owner Settle(Owner context, int& error)
{
    if (error >= 0 && context == nullptr)
        error = AVERROR(ENOMEM);
    if (error < 0)
        return nullptr;
    error = 0;
    return context;
}

}  // namespace

InputFormatPtr OpenInput(const std::string& url, int& error, const InputOptions& options)
{
    // The context is made first only when the caller's settings must be in place while the header
    // is read; avformat_open_input otherwise makes its own.
    AVFormatContext* opening = nullptr;
    if (options.io != nullptr || options.interrupt.callback != nullptr) {
        opening = avformat_alloc_context();
        if (opening == nullptr) {
            error = AVERROR(ENOMEM);
            return nullptr;
        }
        opening->interrupt_callback = options.interrupt;
        if (options.io != nullptr) {
            opening->pb = options.io;
            opening->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
    }
    // FFmpeg 4.3 (the 32-bit host's) declares the format non-const; neither series changes it.
    // On failure avformat_open_input frees the context, its own or ours, and leaves null behind.
    AVDictionary* settings = nullptr;
    if (options.protocols != nullptr && av_dict_set(&settings, "protocol_whitelist", options.protocols, 0) < 0) {
        if (opening != nullptr)
            avformat_free_context(opening);
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    error = avformat_open_input(&opening, url.c_str(), const_cast<AVInputFormat*>(options.format), &settings);
    av_dict_free(&settings);
    return Settle(InputFormatPtr(opening), error);
}

namespace {

OutputFormatPtr MakeOutput(const AVOutputFormat* format, const char* formatName, const char* path, int& error)
{
    AVFormatContext* made = nullptr;
    // FFmpeg 4.3 declares the format non-const here too.
    error = avformat_alloc_output_context2(&made, const_cast<AVOutputFormat*>(format), formatName, path);
    return Settle(OutputFormatPtr(made), error);
}

}  // namespace

OutputFormatPtr OpenOutput(const std::string& formatName, const std::string& path, int& error)
{
    return MakeOutput(nullptr, formatName.empty() ? nullptr : formatName.c_str(), path.c_str(), error);
}

OutputFormatPtr OpenOutput(const AVOutputFormat& format, int& error)
{
    return MakeOutput(&format, nullptr, nullptr, error);
}

}  // namespace Ombrix::Proc::Ffmpeg
