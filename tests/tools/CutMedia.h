#pragma once
// What the cut, split and join tests measure on files: the inputs are made with the ffmpeg CLI (the
// containers and codecs users cut: H.264 with B-frames and AAC in MP4 and MKV, MPEG-2 with MP2 in
// TS, ADPCM in WAV, FLAC), with a key frame every 2 s so that targets fall between key frames;
// packets are read with libavformat, pictures decoded by the ffmpeg CLI (framemd5).

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {

struct CutInput {
    const char* name;
    const char* extension;
    bool video;
    // ffmpeg's arguments after the lavfi inputs (codecs, options), before the output's name.
    std::vector<std::string> codecArguments;
};
void PrintTo(const CutInput& input, std::ostream* out);

// Whether the FFmpeg the tool runs with reads and writes input's container (a trimmed build may
// leave some out); a test of one it lacks is skipped.
bool ToolCarries(const CutInput& input);
// The container a cut of input (a clip, a part) goes into: its own, but Matroska audio for raw
// FLAC, whose frames carry their sample numbers and whose header the whole file's length.
std::string CutExtension(const CutInput& input);
// The five inputs above.
const std::vector<CutInput>& CutInputs();
// Makes input, seconds long, in test's folder under name; answers its path.
std::string MakeCutInput(const ToolTest& test, const CutInput& input, double seconds, const std::string& name);

struct TimedPacket {
    double pts = 0;  // seconds; the container's own times
    double dts = 0;
    double duration = 0;
    bool key = false;
    int size = 0;  // bytes
    std::uint64_t hash = 0;
    double End() const { return pts + duration; }
};
struct TimedStream {
    std::string media;
    std::vector<TimedPacket> packets;  // in file order
    std::string payload;               // every packet's bytes, one after another
    double FirstPts() const;
    double LastEnd() const;
};
// Every packet of every stream of path.
std::vector<TimedStream> ReadTimed(const std::string& path);
struct TimedChapter {
    std::string title;
    double start = 0;  // seconds
    double end = 0;
};
// The file's chapters, in its order.
std::vector<TimedChapter> ReadChapters(const std::string& path);
// The file's start (libavformat's start_time), in seconds: where the tool's times count from.
double FileStart(const std::string& path);
// The streams' first and last times in seconds, in the order of the file's streams.
std::string DescribeTimes(const std::vector<TimedStream>& streams);

// The first video stream of path decoded: each picture's hash, in presentation order.
std::vector<std::string> DecodePictures(const ToolTest& test, const std::string& path);
// The presentation times of a stream's packets, in order (for a fully decoded input: the times of
// its pictures, one each).
std::vector<double> PresentationTimes(const TimedStream& stream);

// The end spread of streams: the latest stream end less the earliest (audio and video).
double EndSpread(const std::vector<TimedStream>& streams);
// The packets' payload hashes.
std::vector<std::uint64_t> Hashes(const std::vector<TimedPacket>& packets);

}  // namespace Ombrix::Testing
