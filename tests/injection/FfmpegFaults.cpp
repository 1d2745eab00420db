/*
 * Counts calls to seven FFmpeg functions and fails a chosen one of each kind. A __wrap_ function
 * asks ShouldFail, which takes the call's index and compares it with the one FailNthCall stored;
 * on a match the wrapper returns an error value in FFmpeg's place, otherwise it passes its
 * arguments on. The counters and armings sit in one static array indexed by FfmpegCall and shared
 * by the whole process, so they carry over from test to test until DisarmAllCalls clears them.
 */
#include "tests/injection/FfmpegFaults.h"

#include <array>
#include <atomic>
#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace Ombrix::Testing {
namespace {

// Must equal the number of FfmpegCall enumerators: StateOf indexes the array without a bounds
// check. A new kind also needs a name, a wrapper pair and its linker option.
constexpr std::size_t CALL_KINDS = 7;

struct CallState {
    std::atomic<int> calls{0};
    std::atomic<int> failAt{0};  // 1-based index among the calls counted since arming; 0: never
    std::atomic<int> failed{0};
};

std::array<CallState, CALL_KINDS>& States()
{
    static std::array<CallState, CALL_KINDS> states;
    return states;
}

CallState& StateOf(FfmpegCall call)
{
    return States()[static_cast<std::size_t>(call)];
}

// Counts the call and tells whether the seam fails it.
bool ShouldFail(FfmpegCall call)
{
    CallState& state = StateOf(call);
    // fetch_add returns the count before this call, so the first call gets index 1. Concurrent
    // callers get different indices, so one arming fails one call at most.
    const int index = state.calls.fetch_add(1) + 1;
    const int failAt = state.failAt.load();
    if (failAt == 0 || index != failAt)
        return false;
    state.failed.fetch_add(1);
    return true;
}

}  // namespace

const char* FfmpegCallName(FfmpegCall call)
{
    switch (call) {
    case FfmpegCall::ParametersAlloc:
        return "avcodec_parameters_alloc";
    case FfmpegCall::AllocContext3:
        return "avcodec_alloc_context3";
    case FfmpegCall::ParametersToContext:
        return "avcodec_parameters_to_context";
    case FfmpegCall::FrameAlloc:
        return "av_frame_alloc";
    case FfmpegCall::Open2:
        return "avcodec_open2";
    case FfmpegCall::SendPacket:
        return "avcodec_send_packet";
    case FfmpegCall::PacketAlloc:
        return "av_packet_alloc";
    }
    return "?";
}

// The stored index is absolute on the counter that DisarmAllCalls resets: after 3 calls, n = 2
// stores 5, so the fourth call passes and the fifth fails. An n of zero or less disarms the kind.
// Reading the count and storing the index are two steps, so arm while no other thread makes this
// call.
void FailNthCall(FfmpegCall call, int n)
{
    CallState& state = StateOf(call);
    // The index counts from the arming on: n calls ahead of the ones already made.
    state.failAt.store(n > 0 ? state.calls.load() + n : 0);
}

void DisarmAllCalls()
{
    for (CallState& state : States()) {
        // Cleared before the counter, so that a restarted count cannot run into an old index.
        state.failAt.store(0);
        state.calls.store(0);
        state.failed.store(0);
    }
}

int CallCount(FfmpegCall call)
{
    return StateOf(call).calls.load();
}

int FailedCount(FfmpegCall call)
{
    return StateOf(call).failed.load();
}

}  // namespace Ombrix::Testing

using Ombrix::Testing::FfmpegCall;
using Ombrix::Testing::ShouldFail;

// The seam: the linker resolves the wrapped names to these, and __real_ names to FFmpeg's.
extern "C" {

AVCodecParameters* __real_avcodec_parameters_alloc(void);
AVCodecContext* __real_avcodec_alloc_context3(const AVCodec* codec);
int __real_avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par);
AVFrame* __real_av_frame_alloc(void);
int __real_avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options);
int __real_avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt);
AVPacket* __real_av_packet_alloc(void);

AVCodecParameters* __wrap_avcodec_parameters_alloc(void);
AVCodecContext* __wrap_avcodec_alloc_context3(const AVCodec* codec);
int __wrap_avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par);
AVFrame* __wrap_av_frame_alloc(void);
int __wrap_avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options);
int __wrap_avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt);
AVPacket* __wrap_av_packet_alloc(void);

AVCodecParameters* __wrap_avcodec_parameters_alloc(void)
{
    return ShouldFail(FfmpegCall::ParametersAlloc) ? nullptr : __real_avcodec_parameters_alloc();
}

AVCodecContext* __wrap_avcodec_alloc_context3(const AVCodec* codec)
{
    return ShouldFail(FfmpegCall::AllocContext3) ? nullptr : __real_avcodec_alloc_context3(codec);
}

int __wrap_avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par)
{
    return ShouldFail(FfmpegCall::ParametersToContext) ? AVERROR(ENOMEM)
                                                       : __real_avcodec_parameters_to_context(codec, par);
}

AVFrame* __wrap_av_frame_alloc(void)
{
    return ShouldFail(FfmpegCall::FrameAlloc) ? nullptr : __real_av_frame_alloc();
}

int __wrap_avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options)
{
    // A failed call leaves the context unopened, so the same context can be opened by a later
    // call.
    return ShouldFail(FfmpegCall::Open2) ? AVERROR(ENOMEM) : __real_avcodec_open2(avctx, codec, options);
}

int __wrap_avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt)
{
    return ShouldFail(FfmpegCall::SendPacket) ? AVERROR_INVALIDDATA : __real_avcodec_send_packet(avctx, avpkt);
}

AVPacket* __wrap_av_packet_alloc(void)
{
    return ShouldFail(FfmpegCall::PacketAlloc) ? nullptr : __real_av_packet_alloc();
}

}  // extern "C"
