#pragma once
// Owners of the FFmpeg objects the plug-in uses. Construction is the only way to get one; the
// object is freed on every path. Allocation failures throw; the operations return FFmpeg's codes
// unchanged and never throw. A constructor that throws leaves nothing allocated. Not copyable, not
// movable; one owner on one thread. Built on the project's owner types (FfmpegOwners.h); what the
// guards add is their documented failures, the operations the probe needs and SafeFrame's
// borrowing form.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"

namespace Ombrix::Proc {

// Sole owner of an AVCodecParameters.
class SafeCodecParameters {
public:
    // Adopts parameters (and will free it); with none, allocates a fresh record with FFmpeg's
    // defaults, throwing Core::MemoryException "Unable to allocate memory" when that fails.
    explicit SafeCodecParameters(AVCodecParameters* parameters = nullptr);
    SafeCodecParameters(const SafeCodecParameters&) = delete;
    SafeCodecParameters& operator=(const SafeCodecParameters&) = delete;

    AVCodecParameters* Get() const { return parameters.get(); }
    AVCodecParameters* operator->() const { return parameters.get(); }

private:
    Ffmpeg::CodecParametersPtr parameters;
};

// Sole owner of an AVCodecContext, made complete (allocated and filled) before it is owned.
class SafeCodecContext {
public:
    // Allocates a context with no codec and, when parameters is not null, copies them in. Throws
    // ParserException "Can't create empty context" or "Can't fill codec context params".
    explicit SafeCodecContext(const AVCodecParameters* parameters);
    SafeCodecContext(const SafeCodecContext&) = delete;
    SafeCodecContext& operator=(const SafeCodecContext&) = delete;

    // avcodec_open2 with the codec.
    int Open(const AVCodec* codec, AVDictionary** options);
    // avcodec_open2 with avcodec_find_decoder(id), null when FFmpeg has none (the open then fails).
    int Open(AVCodecID id, AVDictionary** options);
    // avcodec_send_packet; a null packet asks the decoder to drain.
    int SendPacket(const AVPacket* packet);
    // avcodec_receive_frame.
    int ReceiveFrame(AVFrame* frame);

    AVCodecContext* Get() const { return context.get(); }

private:
    static Ffmpeg::CodecContextPtr MakeContext(const AVCodecParameters* parameters);

    Ffmpeg::CodecContextPtr context;
};

// Holds an AVFrame: owner of a frame it allocated, borrower of one it was given. A borrowed frame
// keeps its record on destruction and loses only its buffer references (av_frame_unref).
class SafeFrame {
public:
    // Wraps frame (borrowed); with none, allocates one, throwing Core::MemoryException
    // "Unable to allocate memory for AVFrame struct" when that fails.
    explicit SafeFrame(AVFrame* frame = nullptr);
    ~SafeFrame();
    SafeFrame(const SafeFrame&) = delete;
    SafeFrame& operator=(const SafeFrame&) = delete;

    AVFrame* Get() const { return frame.get(); }
    AVFrame* operator->() const { return frame.get(); }

private:
    Ffmpeg::FramePtr frame;  // a borrowed frame is released, never freed, on destruction
    bool borrowed;
};

}  // namespace Ombrix::Proc
