#pragma once
// The video's pictures around a cut point, read from the input before the run: which key frame a
// copy restarts at, which picture is shown first at START, which is shown last before END, and how
// many pictures are carried on either side without being shown.
//
// The scan has a demuxer of its own (the run's has not started yet), so INPUT must be a file that
// can be opened twice: a pipe or a URL is refused by the caller. It reads at most a few thousand
// packets per cut point.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

namespace Ombrix::Tools {

// One cut point of a video stream, in its time base (AV_NOPTS_VALUE where not found).
struct VideoAtStart {
    std::int64_t keyFrame;    // the key frame at or before START (else the first after it)
    std::int64_t firstShown;  // the earliest picture after it shown at or after START
    unsigned hidden = 0;      // pictures decoded from the key frame on, shown before firstShown
};
struct VideoAtEnd {
    std::int64_t lastShown;  // the latest picture shown before END
    std::int64_t shownEnd;   // where it stops being shown (its pts and duration)
    unsigned pastEnd = 0;    // pictures shown at or after END that come along (decoded before it)
};
// The audio packet holding a time: its start, in the audio's time base.
struct AudioAt {
    std::int64_t pts;
};

class CutScan {
public:
    // Opens path (a file name) for the scan. Throws ToolError naming it.
    explicit CutScan(const std::string& path);
    CutScan(const CutScan&) = delete;
    CutScan& operator=(const CutScan&) = delete;
    ~CutScan();

    // video: the input stream cut by; microseconds: the input's time (its start_time included).
    std::optional<VideoAtStart> AtStart(unsigned video, std::int64_t microseconds);
    std::optional<VideoAtEnd> AtEnd(unsigned video, std::int64_t microseconds);
    std::optional<AudioAt> AudioHolding(unsigned audio, std::int64_t microseconds);
    AVRational TimeBase(unsigned stream) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace Ombrix::Tools
