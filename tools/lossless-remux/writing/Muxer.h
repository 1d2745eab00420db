#pragma once
// The output file: one output stream per encoder, packets written as they come, unchanged.
//
// The file is a new one in OUTPUT's folder from Open on, written through the descriptor it was made
// with (OutputFile), and takes OUTPUT's name only at Commit. Until then destruction (an error, an
// interruption) drops it again: a file left behind is always a complete result, and an existing
// OUTPUT stays as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatCodec.h"
#include "host/FormatOwners.h"
#include "host/IDataPacket.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/OutputFile.h"
#include "tools/lossless-remux/writing/SampleGrid.h"
#include "tools/lossless-remux/writing/StreamSpan.h"
#include "tools/lossless-remux/writing/TimeOrigin.h"
#include "tools/lossless-remux/writing/TimestampRepair.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace Ombrix::Tools {

// OUTPUT "-": standard output, for a container that is written front to back (matroska, nut,
// mpegts, webm); not atomic, as nothing can be taken back from a pipe.
inline const std::string STANDARD_OUTPUT = "-";

class Muxer {
public:
    // Chooses the container: formatName, else OUTPUT's extension. Throws ToolError (usage status)
    // when neither names a container FFmpeg can write, when path is a folder, or when path is
    // STANDARD_OUTPUT and the container is none that streams.
    Muxer(const std::string& path, const std::string& formatName);
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;
    ~Muxer();

    const std::string& Path() const { return path; }
    const char* FormatName() const;
    // The context before Open, for the container's tags and chapters; after Finish, what was given.
    AVFormatContext& Context() { return *context; }
    // After Finish: an AVIO context reading the finished file back through its own descriptor; null
    // when there is none to read (a muxer that writes files of its own, OUTPUT written in place,
    // standard output).
    AVIOContext* OpenWritten() { return output.OpenReader(); }

    // Adds an output stream described by formatCodec (the encoder's published format: the learned
    // frame size goes into the output) and timed like input (time base, frame rates, disposition,
    // tags, aspect ratio). A cover picture takes the container's own form (ContainerForms.h). A
    // codec the container's tables reject is noted; Open refuses it. Messages name the stream by
    // input's index.
    // samplesPerBlock, when not 0, is the frame size the output states instead of the published one
    // (ADPCM: muxers take the frame size as the samples of one block_align block); blocksPerPacket
    // is then how many blocks the stream's first packet holds.
    void AddStream(const boost::intrusive_ptr<const Conf::IFormatCodec>& formatCodec, const AVStream& input,
                   int samplesPerBlock = 0, int blocksPerPacket = 0);
    // Adds an attachment stream: a file's bytes, carried in the header under name with its MIME
    // type (a container that holds attachments: Matroska's). Takes no packets.
    void AddAttachment(const std::string& name, const std::string& mime, const std::string& bytes);
    // The streams added so far that the container cannot hold (output indexes): those its codec
    // tables reject and the data and attachment streams its muxer refuses in a trial header; with
    // wholeHeader also those on which a trial header of all the others fails alone.
    std::vector<unsigned> UnfitStreams(bool wholeHeader) const;
    // "the NAME container cannot hold stream 2 (mov_text; mp4, mov could), ..." for unfit
    // output streams, named by their input indexes, without the path.
    std::string Refusal(const std::vector<unsigned>& unfit) const;
    // The origin of the output's time line: from now on its offset is subtracted from every time
    // stamp written (by default none: the input's times).
    void SetOrigin(const TimeOrigin& origin);
    // Creates the temporary file and writes the header. Throws ToolError naming the file; before
    // anything is created, one that names every stream the container cannot hold. expectedBytes
    // (0: unknown) is about the size the file will have: space is reserved for it (OutputFile).
    void Open(std::uint64_t expectedBytes = 0);
    // Writes packet into the output stream index. The payload is referenced, never copied; time
    // stamps are moved by the origin's offset, rescaled where the container changed the stream's
    // time base (audio on its sample grid, SampleGrid.h), and repaired (TimestampRepair) where the
    // container could not take them. A cover picture is written untimed; one the container keeps
    // as an attachment is already in the header, and its packet is not written again.
    void Write(unsigned index, const Proc::IDataPacket& packet);
    // Moves the packets of output stream index by offset (in their time base) besides the origin's
    // offset; after SetOrigin.
    void Move(unsigned index, std::int64_t offset) { streams[index].offset += offset; }
    // From now on the packets of output stream index come in timeBase and are moved by offset
    // (in that time base) before they are written: a join's next input, whose own times start
    // again, continues where the last one ended. Replaces the origin's offset for that stream.
    void Retime(unsigned index, AVRational timeBase, std::int64_t offset);
    // What each output stream was given since Open or the last RestartSpans: the times as written
    // (moved, rescaled, repaired), in the output stream's time base; valid once Open succeeded.
    const std::vector<StreamSpan>& WrittenSpans() const { return written; }
    void RestartSpans();
    // A muxer that writes files of its own (AVFMT_NOFILE: a streaming package's packager) writes
    // them at url, not at the path messages name. Before Open.
    void WriteFilesAt(const std::string& url);
    // An option of the muxer (FFmpeg's name and value), given to it at Open. Before Open.
    void SetOption(const std::string& key, const std::string& value);
    // Makes a packet whose time stamps need repair a failure (ToolError) instead.
    // why: the option that asks it, named in the failure ("--strict").
    void RefuseRepairs(bool refuse, const char* why = "--strict")
    {
        refuseRepairs = refuse;
        refusedFor = why;
    }
    // The repairs made in output stream index so far (valid once Open succeeded).
    const TimestampRepair& Repairs(unsigned index) const { return repairs[index]; }
    // Writes the trailer and closes the file. Throws ToolError (the file is then removed).
    void Finish();
    // After Finish, in a QuickTime-family file: output stream i is presented no longer than
    // seconds[i] (EndEditLists, EditList.h). Throws ToolError when the file cannot be changed so.
    void EndPresentation(const std::vector<std::optional<double>>& seconds);
    // Gives the finished file OUTPUT's name; sync (--fsync): flushed to the disk. Throws ToolError
    // (the file is then removed).
    void Commit(bool sync);
    // Closes and removes a file that was created and not committed; does nothing otherwise.
    void Abort() noexcept;

private:
    ToolError WriteFailure(const char* what, unsigned submitted, int result, std::uint64_t mark) const;

    // What the writing of one output stream needs beside its AVStream.
    struct Stream {
        unsigned inputIndex;
        AVRational inputTimeBase;
        AVRational frameRate;
        bool timed = true;            // false: a cover picture, which has no time of its own
        bool takesPackets = true;     // false: carried in the header (an attachment)
        std::int64_t offset = 0;      // added to every time stamp, in inputTimeBase (the origin's, or Retime's)
        std::int64_t codecDelay = 0;  // what the container's reader takes off (SkippedAtStart), in inputTimeBase
    };

    std::string path;
    Proc::Ffmpeg::OutputFormatPtr context;
    Proc::Ffmpeg::PacketPtr packet;  // reused for every write
    std::vector<Stream> streams;
    std::vector<TimestampRepair> repairs;  // one per stream once Open succeeded
    std::vector<SampleGrid> grids;         // the same
    std::vector<StreamSpan> written;       // the same
    // After a Retime, the dts of the packets that come without one (a Matroska input's first
    // reordered frames): libavformat would derive them from the pts it saw before the join, so they
    // are derived here the same way from the new piece's own. Per stream, in the output's time base.
    static constexpr int MAX_REORDER = 16;
    struct ReorderGuess {
        bool active = false;
        int filled = 0;
        std::int64_t pts[MAX_REORDER + 1];
    };
    std::vector<ReorderGuess> reorderGuesses;
    void GuessDts(unsigned index, AVPacket& packet);
    Proc::Ffmpeg::DictionaryPtr options;  // for avformat_write_header
    bool toStandardOutput = false;
    bool refuseRepairs = false;
    const char* refusedFor = "--strict";
    std::vector<unsigned> refusedByCodecTables;
    OutputFile output;
    bool created = false;
};

}  // namespace Ombrix::Tools
