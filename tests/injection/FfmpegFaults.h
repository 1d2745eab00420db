#pragma once
// A link seam that makes chosen FFmpeg calls fail. The test binary is linked with
// -Wl,--wrap=<function> for each call below, so every reference that the static libraries linked
// into it make to that function reaches the __wrap_ version in FfmpegFaults.cpp, which either fails
// the call or forwards it to FFmpeg. References made inside shared libraries (the host stand-in,
// FFmpeg itself) are bound at their own link time and are never affected.

namespace Ombrix::Testing {

enum class FfmpegCall {
    ParametersAlloc,      // avcodec_parameters_alloc: returns null
    AllocContext3,        // avcodec_alloc_context3: returns null
    ParametersToContext,  // avcodec_parameters_to_context: returns AVERROR(ENOMEM)
    FrameAlloc,           // av_frame_alloc: returns null
    Open2,                // avcodec_open2: returns AVERROR(ENOMEM)
    SendPacket,           // avcodec_send_packet: returns AVERROR_INVALIDDATA
    PacketAlloc,          // av_packet_alloc: returns null
};

const char* FfmpegCallName(FfmpegCall call);

// The nth call (1 = the next one) of `call` made from now on fails; the calls before and after it
// go to FFmpeg. Arming again replaces the previous arming of that call.
void FailNthCall(FfmpegCall call, int n);
// Forgets every arming and resets the call counters.
void DisarmAllCalls();
// Calls of `call` that reached the seam since the last DisarmAllCalls, failed ones included.
int CallCount(FfmpegCall call);
// Calls of `call` the seam made fail since the last DisarmAllCalls.
int FailedCount(FfmpegCall call);

// Disarms on construction and on destruction, so that no arming outlives a test.
class FfmpegFaultScope {
public:
    FfmpegFaultScope() { DisarmAllCalls(); }
    ~FfmpegFaultScope() { DisarmAllCalls(); }
    FfmpegFaultScope(const FfmpegFaultScope&) = delete;
    FfmpegFaultScope& operator=(const FfmpegFaultScope&) = delete;
};

}  // namespace Ombrix::Testing
