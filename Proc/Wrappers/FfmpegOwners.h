#pragma once
// The one way to own an FFmpeg object in this project: a std::unique_ptr with a deleter from this
// header. Every owner frees its object with FFmpeg's matching free call, tolerates null, and is
// movable, not copyable. The Alloc functions are the allocating way in: they return a non-null
// owner or throw Core::MemoryException with FFmpeg's record size, never a null owner.
//
// Only libavcodec's and libavutil's objects: the plug-in builds from this header and links those two
// libraries alone. libavformat's contexts (inputs, outputs) and the way to open them are the host
// side's, in host/FormatOwners.h.

#include <memory>

#include <boost/assert/source_location.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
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

using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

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
