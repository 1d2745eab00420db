#pragma once
// The one way to own an FFmpeg object in this project: a std::unique_ptr with a deleter from this
// header. Every owner frees its object with FFmpeg's matching free call, tolerates null, and is
// movable, not copyable. The Alloc functions are the allocating way in: they return a non-null
// owner or throw Core::MemoryException with FFmpeg's record size, never a null owner.
//
// Objects FFmpeg allocates through an out parameter (avformat_alloc_output_context2,
// avformat_open_input) are handed to an owner as soon as the call returns; see the format-context
// owners below for what each one closes.

#include <memory>

#include <boost/assert/source_location.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Ombrix::Proc::Ffmpeg {

struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const noexcept { avcodec_parameters_free(&parameters); }
};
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

// An AVIO context a caller made with avio_alloc_context over I/O of its own: frees the buffer it
// holds now (FFmpeg may have replaced the one it was given), then the context.
struct IoContextDeleter {
    void operator()(AVIOContext* io) const noexcept
    {
        if (io == nullptr)
            return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

// Allocation. Each throws Core::MemoryException (message, sizeof the record) with the call stack
// when FFmpeg returns null. The overloads taking a place record that place as the throw site
// (BOOST_CURRENT_LOCATION of the caller), for callers whose documented failure names their own
// function; the others record the allocation function itself.
//
//   AllocPacket          "Unable to allocate memory for AVPacket struct"
//   AllocFrame           "Unable to allocate memory for AVFrame struct"
//   AllocCodecContext    "Unable to allocate memory for AVCodecContext struct"
//   AllocCodecParameters "Unable to allocate memory"
PacketPtr AllocPacket();
FramePtr AllocFrame();
FramePtr AllocFrame(const boost::source_location& place);
// A context for codec (null: no codec yet, FFmpeg's defaults).
CodecContextPtr AllocCodecContext(const AVCodec* codec);
CodecParametersPtr AllocCodecParameters();
CodecParametersPtr AllocCodecParameters(const boost::source_location& place);

}  // namespace Ombrix::Proc::Ffmpeg
