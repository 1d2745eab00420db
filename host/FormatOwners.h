#pragma once
// Owners of libavformat's objects, and the one way to open an input or make an output: the host
// side's (the tool, its tests, fuzz and bench programs). The plug-in demuxes and muxes nothing; what
// it builds from includes and links libavcodec and libavutil only, so these live beside the host and
// are linked through the OmbrixFormatOwners library, which the plug-in does not link. The owners
// follow Proc/Wrappers/FfmpegOwners.h: a std::unique_ptr with a deleter that tolerates null.
//
// Contract of OpenInput and OpenOutput:
//   - They return an owner of the new context and set error to 0, or return a null owner and set
//     error to FFmpeg's negative AVERROR code; never a null owner with error 0, never both. Running
//     out of memory is AVERROR(ENOMEM) like any other failure: they throw nothing.
//   - On failure nothing is left to free: FFmpeg frees a context it could not open, and a file it
//     opened on the way is closed. A caller's AVIO context (InputOptions::io) stays the caller's,
//     opened or not.
//   - FFmpeg's reason, where it gives one beyond the code, is what it logs during the call; these
//     functions log nothing of their own, so the caller's log capture (the tool's FfmpegLogMark /
//     FfmpegReasonSince) holds exactly FFmpeg's words. Messages are the caller's: it turns the code
//     into text (av_err2str, AvErrorText) in its own sentence.

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Proc::Ffmpeg {

// A demuxer's context, as avformat_open_input made it: avformat_close_input closes the file it
// opened (a caller-supplied AVIO context, AVFMT_FLAG_CUSTOM_IO, stays the caller's).
struct InputFormatDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
// A muxer's context from avformat_alloc_output_context2: closes the AVIO context the caller opened
// into pb (unless the container writes no file or the AVIO context is the caller's own,
// AVFMT_FLAG_CUSTOM_IO), then frees the context and its streams. Writes no trailer: an output
// dropped unfinished is an incomplete file, and removing it is the caller's business.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* context) const noexcept
    {
        if (context == nullptr)
            return;
        const bool ownsFile = context->oformat == nullptr || !(context->oformat->flags & AVFMT_NOFILE);
        if (ownsFile && !(context->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

// An AVIO context from avio_alloc_context over the caller's own reading or writing: frees its
// buffer (avio may have replaced the one it was given) and the context. A format context given it
// (AVFMT_FLAG_CUSTOM_IO) only borrows it: the owner must outlive that context's owner.
struct IoContextDeleter {
    void operator()(AVIOContext* context) const noexcept
    {
        if (context == nullptr)
            return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
// An options dictionary. A call that takes an AVDictionary** (avio_open2, avformat_write_header)
// consumes the entries it knows and may replace the dictionary: hand it over with release() and
// take back what is left with reset().
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const noexcept { av_dict_free(&dictionary); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

// What an input is opened with beyond its name; the defaults open a file by probing it.
struct InputOptions {
    // The demuxer to use; null: probe the input.
    const AVInputFormat* format = nullptr;
    // Read instead of the url, which then only names the input; the caller keeps owning it and
    // keeps it until the context is gone (AVFMT_FLAG_CUSTOM_IO).
    AVIOContext* io = nullptr;
    // Asked by blocking opens and reads whether to give up (the context keeps it).
    AVIOInterruptCB interrupt{nullptr, nullptr};
    // The protocols the url and whatever the input refers to (a playlist's entries) may use, as
    // FFmpeg's protocol_whitelist ("file", "file,http,tcp"); null: FFmpeg's default, any.
    const char* protocols = nullptr;
};

// Opens url for reading (avformat_open_input) and reads its header; no stream information yet
// (avformat_find_stream_info is the caller's step, with its own message).
InputFormatPtr OpenInput(const std::string& url, int& error, const InputOptions& options = {});

// Makes a muxer's context (avformat_alloc_output_context2) for the container named formatName, or
// (empty formatName) the one path's name suggests. Opens no file: pb stays null until the caller
// opens it (avio_open), and the owner closes what the caller opened.
OutputFormatPtr OpenOutput(const std::string& formatName, const std::string& path, int& error);
// The same for a container the caller already holds, with no file name (a trial or a custom AVIO
// output).
OutputFormatPtr OpenOutput(const AVOutputFormat& format, int& error);

}  // namespace Ombrix::Proc::Ffmpeg
