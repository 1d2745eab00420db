#pragma once
// What the run did, per stream, read from each encoder: its published format codec, its identity,
// its statistics, and the chain seen by the host's visitors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/IEncoder.h"
#include "tools/lossless-remux/report/Cuts.h"
#include "tools/lossless-remux/report/Mismatch.h"
#include "tools/lossless-remux/report/PackageReport.h"

namespace Ombrix::Tools {

// The "schema" field of every JSON object the tool prints (docs/report.schema.json): raised when a
// field changes meaning or goes away, not when one is added.
constexpr int REPORT_SCHEMA_VERSION = 1;

struct StreamReport {
    unsigned index = 0;         // the input stream's
    unsigned input = 0;         // the input's: 0 INPUT, N the Nth --add
    std::string file;           // with --add: the name of that input
    double delaySeconds = 0;    // --delay as applied
    std::uint64_t leftOut = 0;  // packets a negative delay moved before the output's start
    unsigned outputIndex = 0;   // the output stream's
    std::string media;          // "audio", "video", ...
    std::string codec;          // FFmpeg's codec name
    std::string codecId;        // the encoder's GetCodecId
    std::string originCodecId;  // the encoder's GetOriginCodecId
    int frameSize = 0;          // published frame size (audio; 0 while unknown)
    int samplesPerBlock = 0;    // ADPCM in blocks: the frame size the output states; else 0
    bool isVideo = false;
    std::string frameRate;                  // published "num/den" (video)
    bool interlaced = false;                // published (video)
    std::uint64_t packets = 0;              // the encoder's statistics entry
    std::uint64_t timestampsGenerated = 0;  // packets whose missing time stamps were made
    std::uint64_t timestampsAdjusted = 0;   // packets whose time stamps were raised
    // The times the stream spans as written, in seconds from the input's start (input times):
    // its first packet's start and its latest packet end; none when it wrote nothing timed.
    std::optional<double> firstSeconds;
    std::optional<double> endSeconds;
    std::vector<std::string> chain;  // top first
    std::vector<int> frameTypes;     // top first
    std::string statisticsJson;      // the encoder's statistics tree
};

// Whether the input held all it states.
struct InputReport {
    bool complete = true;
    double missingSeconds = 0;
    double offsetSeconds = 0;  // the input time that became the output's 0
};

// How far apart the audio and video streams of one piece of the output start and end, in seconds:
// the latest first time less the earliest, the latest end less the earliest. inputStartSpread is the
// same measured on the input where the piece starts; a copy keeps it, a drift shows as a difference.
struct SyncReport {
    bool measured = false;  // fewer than two audio or video streams: nothing to compare
    double startSpread = 0;
    double endSpread = 0;
    double inputStartSpread = 0;
};

// One piece of a join (an input, or a --keep range) or one part of a split: where it lies in its
// input and how its times were moved.
struct SpanReport {
    unsigned index = 0;
    double firstSeconds = 0;  // from the input's start
    double endSeconds = 0;
};
struct PieceReport {
    std::string input;
    std::string output;
    double offsetSeconds = 0;  // added to its input times (from the input's start) in the output
    double firstSeconds = 0;
    double endSeconds = 0;
    std::vector<SpanReport> streams;
    SyncReport sync;
};
// "[{...}, ...]" of pieces (docs/report.schema.json's piece).
std::string PiecesJson(const std::vector<PieceReport>& pieces);
// One line per piece for the summary: "  part 1: 0.000-4.000 s of INPUT -> OUTPUT".
std::string PiecesText(const char* name, const std::vector<PieceReport>& pieces);

// Reads the report of one stream from its encoder. writtenPackets is used when the statistics hold
// no encoder entry.
StreamReport DescribeStream(unsigned index, Proc::IEncoder& encoder, std::uint64_t writtenPackets);

// {"schema": 1, "input": ..., "output": ..., "complete": ..., "missing_seconds": ...,
// "offset_seconds": ..., "streams": [...],
// "dropped": [...]} on one line; with verifyAsked, "verified": true, or false and the "mismatch"
// (stream, packet, differs, detail); with a package, "package" (PackageJson).
std::string ReportJson(const std::string& input, const std::string& output, const std::vector<StreamReport>& streams,
                       const InputReport& inputReport = {}, const std::vector<std::string>& dropped = {},
                       bool verifyAsked = false, const std::optional<Mismatch>& mismatch = std::nullopt,
                       const SyncReport& sync = {}, const std::vector<PieceReport>& joins = {},
                       const std::vector<PieceReport>& parts = {},
                       const std::optional<PackageReport>& package = std::nullopt,
                       const std::vector<CutReport>& cuts = {});
// A time in seconds, to the microsecond, and a SyncReport as JSON (null when not measured).
std::string SecondsJson(double seconds);
std::string SyncJson(const SyncReport& sync);
// The one line of a verification mismatch, without the program's name.
std::string MismatchText(const std::string& output, const Mismatch& mismatch);
// The human summary, a few lines; verified: --verify found OUTPUT holding every packet.
std::string ReportText(const std::string& input, const std::string& output, const std::string& container,
                       const std::vector<StreamReport>& streams, bool verified = false);

}  // namespace Ombrix::Tools
