#pragma once
// The span of one stream's packets, and the sync of a piece measured on them.
//
// Noted on the input's packets as a cut lets them through (their times in the input) and on the
// muxer's as it writes them (after the origin, the offset of a join's piece and any repair, in the
// output stream's time base), so that what the output holds can be compared with what went in.

#include <cstdint>
#include <vector>

#include "host/IDataPacket.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;

namespace Ombrix::Tools {

struct SyncReport;  // Report.h

// The first packet's time (a video's key frame) and the latest packet end (NO_TIME while nothing
// with a time was noted), in timeBase.
struct StreamSpan {
    std::int64_t first = Proc::NO_TIME;
    std::int64_t end = Proc::NO_TIME;
    std::int64_t decodeEnd = Proc::NO_TIME;  // the latest dts (else pts) + duration
    std::int64_t frame = 0;                  // the longest packet's duration (an audio frame)
    AVRational timeBase{1, 1};
    // Added to the times it reports (in timeBase): a lane's shift onto INPUT's time line.
    std::int64_t shift = 0;
    bool video = false;
    bool audio = false;

    void Note(const AVPacket& packet);
    bool Empty() const { return first == Proc::NO_TIME; }
    double FirstSeconds(std::int64_t originMicroseconds) const;
    double EndSeconds(std::int64_t originMicroseconds) const;
};

// The spread of the audio and video streams' first times and ends (Report.h); originMicroseconds
// is where the spans' times count from. The input's spread at the start is the spans' own: the
// packets keep their times.
SyncReport MeasureSync(const std::vector<StreamSpan>& spans, std::int64_t originMicroseconds);
// The same of what was written (its spreads), beside the input's (inputStartSpread); written is
// in the output's times, input from inputOrigin. Without written spans, the input's alone.
SyncReport MeasureWrittenSync(const std::vector<StreamSpan>& input, std::int64_t inputOrigin,
                              const std::vector<StreamSpan>& written);

// How far one audio or video stream moved against another between input and written (seconds, at
// the start or at the end, whichever is more), and the longest audio frame among them (0: none).
struct SyncShift {
    double seconds = 0;
    double audioFrame = 0;
};
SyncShift MeasureShift(const std::vector<StreamSpan>& input, const std::vector<StreamSpan>& written);

}  // namespace Ombrix::Tools
