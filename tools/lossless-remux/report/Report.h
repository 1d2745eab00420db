#pragma once
// What the run did, per stream, read from each encoder: its published format codec, its identity,
// its statistics, and the chain seen by the host's visitors.

#include <cstdint>
#include <string>
#include <vector>

#include "host/IEncoder.h"
#include "tools/lossless-remux/verify/Verify.h"

namespace Ombrix::Tools {

// The "schema" field of every JSON object the tool prints (docs/report.schema.json): raised when a
// field changes meaning or goes away, not when one is added.
constexpr int REPORT_SCHEMA_VERSION = 1;

struct StreamReport {
    unsigned index = 0;
    std::string media;           // "audio", "video", ...
    std::string codec;           // FFmpeg's codec name
    std::string codecId;         // the encoder's GetCodecId
    std::string originCodecId;   // the encoder's GetOriginCodecId
    int frameSize = 0;           // published frame size (audio; 0 while unknown)
    int samplesPerBlock = 0;     // ADPCM in blocks: the frame size the output states; else 0
    bool isVideo = false;
    std::string frameRate;       // published "num/den" (video)
    bool interlaced = false;     // published (video)
    std::uint64_t packets = 0;   // the encoder's statistics entry
    std::uint64_t timestampsGenerated = 0;  // packets whose missing time stamps were made
    std::uint64_t timestampsAdjusted = 0;   // packets whose time stamps were raised
    std::vector<std::string> chain;  // top first
    std::vector<int> frameTypes;     // top first
    std::string statisticsJson;      // the encoder's statistics tree
};

// Whether the input held all it states.
struct InputReport {
    bool complete = true;
    double missingSeconds = 0;
};

// Reads the report of one stream from its encoder. writtenPackets is used when the statistics hold
// no encoder entry.
StreamReport DescribeStream(unsigned index, Proc::IEncoder& encoder, std::uint64_t writtenPackets);

// {"schema": 1, "input": ..., "output": ..., "complete": ..., "missing_seconds": ..., "streams": [...],
// "dropped": [...]} on one line; with verifyAsked, "verified": true, or false and the "mismatch"
// (stream, packet, differs, detail).
std::string ReportJson(const std::string& input, const std::string& output, const std::vector<StreamReport>& streams,
                       const InputReport& inputReport = {}, const std::vector<std::string>& dropped = {},
                       bool verifyAsked = false, const std::optional<Mismatch>& mismatch = std::nullopt);
// The one line of a verification mismatch, without the program's name.
std::string MismatchText(const std::string& output, const Mismatch& mismatch);
// The human summary, a few lines; verified: --verify found OUTPUT holding every packet.
std::string ReportText(const std::string& input, const std::string& output, const std::string& container,
                       const std::vector<StreamReport>& streams, bool verified = false);

}  // namespace Ombrix::Tools
