#pragma once
// What the tool must know of each output container beyond what libavformat states in its flags:
// one table, one row per FFmpeg muxer, asked everywhere instead of comparing names. Adding a
// container is one row; a muxer without a row follows the defaults (a file, parsed when read back,
// joinable).

#include <vector>

namespace Ombrix::Tools {

struct ContainerRules {
    const char* name;  // the FFmpeg muxer's
    // Writes the whole file front to back, never seeking back to fill in a size or an index: only
    // such a container can go to standard output.
    bool streams = false;
    // Stores whole packets: read back without the codec's parsers (a byte stream, MPEG-TS or raw,
    // needs them to find the packets).
    bool storesPackets = false;
    // Offered, in this order (from 1; 0: not), when a stream does not fit the one chosen.
    int suggestion = 0;
    // A cover picture becomes an attachment (shown as the file's cover), not a picture stream.
    bool coverAsAttachment = false;
    // Times an ADPCM packet as one block, and carries WAV's audio codecs under their RIFF tags.
    bool quickTimeAudio = false;
    // Its frames carry numbers that start again in every piece, and its header the whole input's
    // length: no join into it, nor any other cut (a clip, a part).
    bool joinable = true;
    // Its reader takes an Opus stream's codec delay off the times, and this FFmpeg's writer does not
    // add it back (Muxer.cpp adds it).
    bool codecDelayOffTimes = false;
    // Its reader cuts PCM on a grid of its own: a join's pieces compare as one sequence of bytes.
    bool cutsPcm = false;
    // States its sizes in 32-bit fields: past 4 GiB it becomes RF64.
    bool rf64 = false;
    // Asserts (aborting the process) that its key frames' pts increase.
    bool increasingKeyPts = false;
    // Counts video in frames of its time base, filling each tick without a packet with an empty
    // frame: a video stream gets one frame as its time base.
    bool framesAsTicks = false;
    // The audio, video and subtitle codecs it carries as themselves (AVCodecIDs); any other such
    // stream its muxer takes becomes an anonymous data stream that nothing decodes. Empty: its
    // muxer's codec tables tell.
    std::vector<int> ownCodecs;
};

// The row of muxer name (a default row for one without its own).
const ContainerRules& RulesOf(const char* name);
// The containers offered instead, in their order.
std::vector<const char*> SuggestedContainers();

}  // namespace Ombrix::Tools
