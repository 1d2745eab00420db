// The run's report, as JSON and as text.

#include "tools/lossless-remux/report/Report.h"

#include <cstdio>

#include "host/FormatCodec.h"
#include "host/Property.h"
#include "host/StreamVisitor.h"
#include "tools/lossless-remux/report/Json.h"
#include "tools/lossless-remux/report/PlainText.h"

namespace Ombrix::Tools {

namespace {

// Walks the tree depth first, a node before its children, and lets each later match replace the
// one before, so the last match in that order wins. For a root whose two children both bear the
// name, the second child is the answer, or a match below it if there is one. The pointer leads
// into node's own tree and dies with it; null means no match.
const Core::Property* FindLast(const Core::Property& node, const std::string& name)
{
    const Core::Property* found = node.GetName() == name ? &node : nullptr;
    for (const Core::Property& child : node.GetChildren())
        if (const Core::Property* inner = FindLast(child, name))
            found = inner;
    return found;
}

// Answers whether entry holds an integer under the key "count". On false, count is left as it was,
// which lets DescribeStream put its own number there instead.
bool ReadCount(const Core::Property& entry, std::uint64_t& count)
{
    for (const auto& [key, value] : entry.GetValues()) {
        if (key != "count")
            continue;
        // The value is a variant, so each integer type has to be asked for by itself. A "count" of
        // another type is passed over and the search goes on.
        if (const auto* unsignedValue = std::get_if<std::uint64_t>(&value)) {
            count = *unsignedValue;
            return true;
        }
        if (const auto* signedValue = std::get_if<std::int64_t>(&value)) {
            count = static_cast<std::uint64_t>(*signedValue);
            return true;
        }
    }
    return false;
}

// Puts separator between names but not before the first or after the last: "a" and "b" with " <- "
// give "a <- b". An empty list gives an empty string.
std::string Join(const std::vector<std::string>& names, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i > 0 ? separator : "") + names[i];
    return out;
}

}  // namespace

std::string SecondsJson(double seconds)
{
    char text[40];
    // Fixed notation keeps six decimals and never turns to an exponent: 0.0213333 becomes
    // 0.021333, and -1.5 becomes -1.500000.
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::string SyncJson(const SyncReport& sync)
{
    // null keeps "nothing to compare" apart from a measured spread of zero, which would otherwise
    // read the same.
    if (!sync.measured)
        return "null";
    return "{\"start_spread_seconds\": " + SecondsJson(sync.startSpread) +
           ", \"input_start_spread_seconds\": " + SecondsJson(sync.inputStartSpread) +
           ", \"end_spread_seconds\": " + SecondsJson(sync.endSpread) + "}";
}

// Nests one list in another: each piece's stream spans are built first and then set into the
// piece's object. The first and end times are input times; adding offset_seconds gives the time in
// the output.
std::string PiecesJson(const std::vector<PieceReport>& pieces)
{
    using Core::JsonQuote;
    return JsonList(pieces, [](const PieceReport& piece) {
        const std::string spans = JsonList(piece.streams, [](const SpanReport& span) {
            return "{\"index\": " + std::to_string(span.index) +
                   ", \"first_seconds\": " + SecondsJson(span.firstSeconds) +
                   ", \"end_seconds\": " + SecondsJson(span.endSeconds) + "}";
        });
        return "{" + JsonNameFields("input", piece.input) + ", " + JsonNameFields("output", piece.output) +
               ", \"offset_seconds\": " + SecondsJson(piece.offsetSeconds) +
               ", \"first_seconds\": " + SecondsJson(piece.firstSeconds) +
               ", \"end_seconds\": " + SecondsJson(piece.endSeconds) + ", \"streams\": " + spans +
               ", \"sync\": " + SyncJson(piece.sync) + "}";
    });
}

// Builds each line in steps. Numbers go through the small buffer, while names are appended
// straight to the string, so a long file name is not bound by the buffer's 96 bytes.
std::string PiecesText(const char* name, const std::vector<PieceReport>& pieces)
{
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PieceReport& piece = pieces[i];
        char line[96];
        // Pieces are counted from 1 here. The buffer is used again for each fragment, so it has to
        // be appended to text before the next snprintf.
        std::snprintf(line, sizeof line, "  %s %zu: %.3f-%.3f s of ", name, i + 1, piece.firstSeconds,
                      piece.endSeconds);
        text += line + Printable(piece.input);
        std::snprintf(line, sizeof line, " -> %.3f s", piece.firstSeconds + piece.offsetSeconds);
        // A part has an output file of its own, so its name is shown. A piece under another label
        // shares its output, so the line tells where it lands there: a start of 2 s with an offset
        // of -2 s gives " -> 0.000 s".
        text += std::string(name) == "part" ? " -> " + Printable(piece.output) : std::string(line);
        if (piece.sync.measured) {
            std::snprintf(line, sizeof line, " (streams %.3f s apart at the start, %.3f s at the end)",
                          piece.sync.startSpread, piece.sync.endSpread);
            text += line;
        }
        text += "\n";
    }
    return text;
}

// Fills in what the encoder itself can tell. The output index, the input's number and file, the
// delay, samplesPerBlock, the time stamp counts and the time span keep their defaults, so the
// caller has to set them. Statistics are read as they stand at the call, so packets handled later
// are not in the report.
StreamReport DescribeStream(unsigned index, Proc::IEncoder& encoder, std::uint64_t writtenPackets)
{
    StreamReport report;
    report.index = index;
    // Held for the whole function, since the audio and video pointers below are only views of this
    // object.
    const boost::intrusive_ptr<const Conf::IFormatCodec> format = encoder.GetFormatCodec();
    report.media = format->GetFormatAttribute("media");
    report.codec = format->GetFormatAttribute("codec");
    report.codecId = encoder.GetCodecId();
    report.originCodecId = encoder.GetOriginCodecId();
    if (const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(format.get()))
        report.frameSize = audio->GetFrameSize();
    if (const auto* video = dynamic_cast<const Conf::IFormatCodecVideo*>(format.get())) {
        report.isVideo = true;
        // Kept as a fraction so that a rate such as 30000/1001 stays exact. boost::rational
        // reduces it, so 50/2 is published as "25/1".
        const boost::rational<std::int64_t> rate = video->GetFrameRate();
        report.frameRate = std::to_string(rate.numerator()) + '/' + std::to_string(rate.denominator());
        report.interlaced = video->GetInterlaceFlag();
    }

    const Core::Property statistics = encoder.GetStatistic();
    report.statisticsJson = statistics.ToJson();
    // The last entry of that name is the top encoder's.
    const Core::Property* entry = FindLast(statistics, Proc::IEncoderLossless::STATISTICS_NAME);
    // The order of the two tests matters: entry is looked into only once it is known not to be
    // null. Either failure falls back to the caller's own count.
    if (entry == nullptr || !ReadCount(*entry, report.packets))
        report.packets = writtenPackets;

    Proc::Visitors::InfoCollector names;
    encoder.Accept(names);
    report.chain = names.names;
    Proc::Visitors::FrameTypeCollector frameTypes;
    encoder.Accept(frameTypes);
    report.frameTypes = frameTypes.frameTypes;
    return report;
}

// Each optional piece of text starts with its own ", ", so pieces can be left out in any
// combination without breaking the commas. Joins, parts, package and cuts appear only when there
// are any, while "dropped" is written even when the list is empty.
std::string ReportJson(const std::string& input, const std::string& output, const std::vector<StreamReport>& streams,
                       const InputReport& inputReport, const std::vector<std::string>& dropped, bool verifyAsked,
                       const std::optional<Mismatch>& mismatch, const SyncReport& sync,
                       const std::vector<PieceReport>& joins, const std::vector<PieceReport>& parts,
                       const std::optional<PackageReport>& package, const std::vector<CutReport>& cuts)
{
    using Core::JsonQuote;
    const std::string list = JsonList(streams, [](const StreamReport& s) {
        std::string out = "{\"index\": " + std::to_string(s.index);
        out += ", \"output_index\": " + std::to_string(s.outputIndex);
        out += ", \"input\": " + std::to_string(s.input);
        if (!s.file.empty())
            out += ", \"file\": " + JsonQuote(s.file);
        out += ", \"delay_seconds\": " + SecondsJson(s.delaySeconds);
        if (s.leftOut > 0)
            out += ", \"left_out\": " + std::to_string(s.leftOut);
        out += ", \"media\": " + JsonQuote(s.media);
        out += ", \"codec\": " + JsonQuote(s.codec);
        out += ", \"codec_id\": " + JsonQuote(s.codecId);
        out += ", \"origin_codec_id\": " + JsonQuote(s.originCodecId);
        out += ", \"frame_size\": " + std::to_string(s.frameSize);
        // Written for all audio, 0 included, whereas ReportText shows the number only when it is
        // above 0.
        if (s.media == "audio")
            out += ", \"samples_per_block\": " + std::to_string(s.samplesPerBlock);
        if (s.isVideo) {
            out += ", \"frame_rate\": " + JsonQuote(s.frameRate);
            out += std::string(", \"interlaced\": ") + (s.interlaced ? "true" : "false");
        }
        out += ", \"packets\": " + std::to_string(s.packets);
        out += ", \"timestamps_generated\": " + std::to_string(s.timestampsGenerated);
        out += ", \"timestamps_adjusted\": " + std::to_string(s.timestampsAdjusted);
        // Both ends or neither: a stream that wrote nothing timed has no span, and the keys are
        // then absent rather than 0.
        if (s.firstSeconds && s.endSeconds)
            out += ", \"first_seconds\": " + SecondsJson(*s.firstSeconds) +
                   ", \"end_seconds\": " + SecondsJson(*s.endSeconds);
        out += ", \"chain\": " + JsonList(s.chain, [](const std::string& name) { return JsonQuote(name); });
        out += ", \"frame_types\": " + JsonList(s.frameTypes, [](int type) { return std::to_string(type); });
        // Pasted in without quotes, so statisticsJson must already be a complete JSON value, as
        // DescribeStream leaves it. An empty string here would break the whole line.
        out += ", \"statistics\": " + s.statisticsJson;
        return out + "}";
    });
    std::string findings;
    if (!joins.empty())
        findings += ", \"joins\": " + PiecesJson(joins);
    if (!parts.empty())
        findings += ", \"parts\": " + PiecesJson(parts);
    if (package)
        findings += ", \"package\": " + PackageJson(*package);
    if (!cuts.empty())
        findings += ", \"cuts\": " + CutsJson(cuts);
    findings += ", \"dropped\": " + JsonList(dropped, [](const std::string& what) { return JsonQuote(what); });
    // Without verifyAsked no "verified" key is written at all, so a reader can tell "not checked"
    // from "checked and failed". A mismatch passed without verifyAsked is likewise left out.
    if (verifyAsked && !mismatch)
        findings += ", \"verified\": true";
    if (verifyAsked && mismatch)
        findings += ", \"verified\": false, \"mismatch\": {\"stream\": " + std::to_string(mismatch->stream) +
                    ", \"packet\": " + std::to_string(mismatch->packet) +
                    ", \"differs\": " + JsonQuote(mismatch->differs) + ", \"detail\": " + JsonQuote(mismatch->detail) +
                    "}";
    char missing[32];
    std::snprintf(missing, sizeof missing, "%.3f", inputReport.missingSeconds);
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.6f", inputReport.offsetSeconds);
    // JsonEnvelope leaves its object open; the brace at the end of this expression closes it.
    return JsonEnvelope(input, output) + ", \"complete\": " + (inputReport.complete ? "true" : "false") +
           ", \"missing_seconds\": " + missing + ", \"offset_seconds\": " + offset + ", \"streams\": " + list +
           ", \"sync\": " + SyncJson(sync) + findings + "}";
}

// Only words the result and touches no file: the caller must have removed the copy for the last
// clause to be true. Findings about the whole file, such as an unreadable output, carry stream 0
// and packet 0, so the detail is what tells them apart.
std::string MismatchText(const std::string& output, const Mismatch& mismatch)
{
    return output + ": --verify found a difference in stream " + std::to_string(mismatch.stream) + ", packet " +
           std::to_string(mismatch.packet) + " (" + mismatch.differs + "): " + mismatch.detail +
           "; the copy was removed";
}

std::string ReportText(const std::string& input, const std::string& output, const std::string& container,
                       const std::vector<StreamReport>& streams, bool verified)
{
    std::string out = Printable(input) + " -> " + Printable(output) + " (" + Printable(container) + "), " +
                      Counted(streams.size(), "stream") +
                      (verified ? ", verified: every packet read back as it was read\n" : "\n");
    for (const StreamReport& s : streams) {
        // With several inputs a stream index alone is ambiguous, so the input's number goes before
        // it: stream 0 of the first --add is "1:0". A filled file field is the sign that --add was
        // used.
        out += "  stream " + (s.file.empty() ? "" : std::to_string(s.input) + ":") + std::to_string(s.index) + ": " +
               Printable(s.media) + " " + Printable(s.codec);
        // A frame size of 0 means not known yet, so it is spelled out instead of printed as a
        // number.
        if (s.media == "audio")
            out += ", frame size " + (s.frameSize > 0 ? std::to_string(s.frameSize) : std::string("unknown"));
        if (s.samplesPerBlock > 0)
            out += " (" + std::to_string(s.samplesPerBlock) + " per block)";
        if (s.isVideo)
            out += ", frame rate " + s.frameRate + (s.interlaced ? " (interlaced: field rate)" : "");
        out += ", " + Counted(s.packets, "packet");
        if (s.firstSeconds && s.endSeconds) {
            char span[64];
            std::snprintf(span, sizeof span, ", %.3f-%.3f s of the input", *s.firstSeconds, *s.endSeconds);
            out += span;
        }
        // The sign is always printed, so a delay of a quarter second reads "+0.250" and an advance
        // "-0.250". No delay, no text.
        if (s.delaySeconds != 0) {
            char delay[64];
            std::snprintf(delay, sizeof delay, ", delayed %+.3f s", s.delaySeconds);
            out += delay;
        }
        if (!s.file.empty())
            out += " (" + Printable(s.file) + ")";
        out += "\n";
        out += "    chain: " + Printable(Join(s.chain, " <- ")) + "  [" + Printable(s.codecId) + "]\n";
    }
    return out;
}

}  // namespace Ombrix::Tools
