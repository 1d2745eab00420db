// A join: the pieces one after another through the one copy loop into one output, each input
// opened only while its piece is copied.

#include "tools/lossless-remux/writing/StreamAdmission.h"
#include "tools/lossless-remux/chain/Join.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/chain/CopyLoop.h"
#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/chain/Finish.h"
#include "tools/lossless-remux/chain/Lanes.h"
#include "tools/lossless-remux/chain/Output.h"
#include "tools/lossless-remux/report/Progress.h"
#include "tools/lossless-remux/writing/JoinParts.h"
#include "tools/lossless-remux/writing/PiecePlacement.h"

namespace Ombrix::Tools {

namespace {

struct Piece {
    std::size_t input;  // into the inputs
    std::optional<double> start;
    std::optional<double> end;
};

std::int64_t Micro(double seconds)
{
    return static_cast<std::int64_t>(seconds * AV_TIME_BASE + (seconds >= 0 ? 0.5 : -0.5));
}

std::int64_t Length(const AVFormatContext& file)
{
    return file.duration != AV_NOPTS_VALUE ? file.duration : 0;
}

// Every input compared with the first before anything is written, one open at a time beside the
// first; answers the length of each (microseconds, 0: unknown) for the progress line.
std::vector<std::int64_t> CheckInputs(const std::vector<std::string>& inputs, const Options& options,
                                      const std::atomic<bool>& cancel)
{
    const Demuxer first(inputs.front(), &cancel, options.inputProtocols);
    std::vector<std::int64_t> lengths{Length(first.Context())};
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        const Demuxer other(inputs[i], &cancel, options.inputProtocols);
        CheckSameStreams(first.Context(), inputs.front(), other.Context(), inputs[i]);
        lengths.push_back(Length(other.Context()));
    }
    return lengths;
}

}  // namespace

RemuxResult JoinPieces(const EncoderPlugin& plugin, const Options& options, const std::atomic<bool>& cancel,
                       bool showProgress, const BeforePlacing& beforePlacing, bool compareOnly)
{
    const std::vector<std::string> inputs = options.join ? options.joinInputs : std::vector<std::string>{options.input};
    for (const std::string& input : inputs)
        CheckNotSameFile(input, options.output);
    std::vector<Piece> pieces;
    if (options.join)
        for (std::size_t i = 0; i < inputs.size(); ++i)
            pieces.push_back({i, std::nullopt, std::nullopt});
    for (const Options::Range& range : options.keeps)
        pieces.push_back({0, range.start, range.end});
    // Raw FLAC's frames carry their sample numbers, which start again in each piece.
    CheckCutFits(*Muxer(options.output, options.format).Context().oformat, options.output, true);
    const std::vector<std::int64_t> lengths = CheckInputs(inputs, options, cancel);
    std::int64_t total = 0;
    for (const Piece& piece : pieces)
        total += piece.end ? Micro(*piece.end - piece.start.value_or(0)) : lengths[piece.input];

    RemuxResult result;
    Output output;
    std::vector<unsigned> streams;  // the first piece's: every later one carries the same
    std::vector<std::uint64_t> writtenPerStream;
    Progress progress(showProgress, 0, total, options.progress == ProgressMode::Json);
    CopyCount count;
    std::optional<PiecePlacement> placement;  // once the first piece's streams are known
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        const std::string& input = inputs[piece.input];
        progress.Reading(input);
        InputLanes in(plugin, input, options, cancel, result.dropped, k == 0 ? nullptr : &streams);
        const std::int64_t fileStart = in.FileStart();
        if (piece.start) {
            // At or past the end, a range would copy the input's last GOP: refused as --start is.
            const AVFormatContext& file = in.File();
            if (file.duration != AV_NOPTS_VALUE && file.duration > 0 &&
                file.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
                Micro(*piece.start) >= file.duration) {
                char text[160];
                std::snprintf(text, sizeof text,
                              ": --keep %zu: %.2f s is at or past the end of the input (it ends at %.2f s)", k + 1,
                              *piece.start, static_cast<double>(file.duration) / AV_TIME_BASE);
                throw ToolError(input + text);
            }
            in.Seek(Micro(*piece.start));
        }
        in.Peek(cancel);
        if (k == 0) {
            if (!compareOnly)
                MakePackage(options.output, options, output);
            output.muxer = PrepareOutput(options.output, options, in, result, true, output.package.get());
            output.logOnly = compareOnly;
            streams = in.Streams();
            // The first input's tags; the chapters of every piece go in as it comes (AddChapters).
            const bool asBytes = RulesOf(output.muxer->FormatName()).cutsPcm && pieces.size() > 1;
            DescribeOutput(options, in, false, 0, TimeOrigin(), asBytes, output);
            NoteShaping(output, {}, result);
            if (!compareOnly)
                output.muxer->Open();
            writtenPerStream.assign(in.Lanes().size(), 0);
            placement.emplace(in.Lanes().size(), options.keepTimes);
        }

        // The piece's times move by one offset for all its streams: the first starts at 0 (or keeps
        // its times), every later one where the one before ended.
        const TimeOrigin found = in.FindOrigin(false);
        const std::int64_t origin = found.Found() ? found.In(AV_TIME_BASE_Q) : fileStart;
        const std::int64_t offset = placement->Place(origin, in.FirstDecodeTimes());
        // Chapters from the piece's 0 on: a first stream that starts late (a video chosen alone)
        // would move the input's first chapter before it, where no container takes it.
        const std::int64_t asked = piece.start ? fileStart + Micro(*piece.start) : INT64_MIN;
        const std::int64_t from = std::max(asked, origin);
        // A range starts at the key frame before it: the output is longer than the ranges by that.
        if (piece.start && origin < asked) {
            total += asked - origin;
            progress.SetDuration(total);
        }
        const std::int64_t to = piece.end ? fileStart + Micro(*piece.end) : INT64_MAX;
        // Every piece's chapters as it comes, all after the header: Matroska then writes them with
        // its trailer (it writes them once, in the header when it has some then), as MP4 does.
        if (!options.noChapters)
            AddChapters(in.File(), from, to, offset, output.muxer->Context(), options.output);
        OneOutput sink(output);
        sink.BeginPiece(in.Lanes(), offset);
        output.muxer->RestartSpans();

        std::vector<const AVStream*> laneStreams;
        for (std::size_t i = 0; i < in.Lanes().size(); ++i)
            laneStreams.push_back(&in.StreamOf(i));
        ClipEnd clip(laneStreams, piece.end ? std::optional<std::int64_t>(to) : std::nullopt,
                     piece.start ? ClipEnd::Start::Cut : ClipEnd::Start::Joined);
        clip.StartAt(origin);
        if (k > 0)
            clip.DropCovers();
        CopyPackets(in, clip, sink, cancel, progress, offset, count);
        for (std::size_t i = 0; i < in.Lanes().size(); ++i)
            writtenPerStream[i] += in.Lanes()[i].written;

        // The piece in the report; the next starts at the latest end of its streams.
        result.joins.push_back(DescribePiece(input, options.output, offset, fileStart, clip.Spans(), in.Lanes()));
        result.joins.back().sync =
            output.EndPiece("piece " + std::to_string(k + 1) + " (" + input + ")", clip.Spans(), fileStart);
        std::vector<StreamTime> ends;
        std::vector<StreamTime> decodeEnds;
        for (const StreamSpan& span : clip.Spans()) {
            ends.push_back({span.end, span.timeBase});
            decodeEnds.push_back({span.decodeEnd, span.timeBase});
        }
        placement->Written(ends, decodeEnds);
        // A range that restarts well before its START says so, as a clip does.
        for (std::size_t i = 0; piece.start && i < clip.Spans().size(); ++i)
            if (clip.Spans()[i].video && !clip.Spans()[i].Empty()) {
                const std::string early =
                    EarlyStartWarning(*piece.start, clip.Spans()[i].FirstSeconds(fileStart), "its START");
                if (!early.empty())
                    result.warnings.push_back(input + ": --keep " + std::to_string(k + 1) + ": " + early);
                break;
            }

        if (k + 1 == pieces.size()) {
            // The streams as the last piece's encoders describe them, with every piece's packets.
            result.container = output.muxer->FormatName();
            result.streams = DescribeStreams(in);
            for (std::size_t i = 0; i < result.streams.size(); ++i)
                result.streams[i].packets = writtenPerStream[i];
            if (!compareOnly)
                NoteRepairs(input, in.Source(), *output.muxer, options.strict, result);
        }
    }
    progress.Finish();
    if (compareOnly) {
        CompareWithStanding(output, options.output, cancel, result, false);
        return result;
    }
    // The output's own sync: its first piece's start, its last piece's end.
    result.sync = result.joins.front().sync;
    result.sync.endSpread = result.joins.back().sync.endSpread;
    output.muxer->Finish();
    PlaceOne(output, options, cancel, progress, result, beforePlacing);
    return result;
}

}  // namespace Ombrix::Tools
