// The cut tests' inputs and measures.

#include "tests/tools/CutMedia.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"

namespace Ombrix::Testing {

namespace {

// Xors each byte in and then multiplies, wrapping modulo 2^64, so the order of the bytes counts as
// well as their values. A size of 0 never touches data and gives the starting value. The results
// are meant for comparison with one another, so both sides of a comparison must come from here.
std::uint64_t Fnv1a(const std::uint8_t* data, int size)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (int i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

// %g keeps six significant digits and drops trailing zeros: 10.0 becomes "10" and 3.3 stays "3.3",
// forms that ffmpeg's filter arguments take.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

void PrintTo(const CutInput& input, std::ostream* out)
{
    *out << input.name;
}

bool ToolCarries(const CutInput& input)
{
    const std::string extension = input.extension;
    // libavformat finds demuxers by their short names, which differ from the extension for
    // Matroska and MPEG-TS; wav and flac are already demuxer names and pass through.
    const char* demuxer = extension == "mp4"   ? "mov"
                          : extension == "mkv" ? "matroska"
                          : extension == "ts"  ? "mpegts"
                                               : input.extension;
    // av_guess_format matches on a file name's extension, so it gets a made-up name; no such file
    // has to exist.
    const std::string name = "x." + extension;
    // FLAC is joined into Matroska audio.
    return av_find_input_format(demuxer) != nullptr && av_guess_format(nullptr, name.c_str(), nullptr) != nullptr &&
           (extension != "flac" || av_guess_format(nullptr, "x.mka", nullptr) != nullptr);
}

// Keep this in step with ToolCarries, which checks that a muxer for this same extension exists.
std::string CutExtension(const CutInput& input)
{
    return std::string(input.extension) == "flac" ? "mka" : input.extension;
}

const std::vector<CutInput>& CutInputs()
{
    // Key frames every 2 s (50 frames at 25/s), none in between.
    static const std::vector<CutInput> inputs = {
        {"h264_aac_mp4",
         "mp4",
         true,
         {"-c:v", "libx264", "-x264-params", "keyint=50:min-keyint=50:scenecut=0:bframes=3", "-pix_fmt", "yuv420p",
          "-c:a", "aac"}},
        {"h264_aac_mkv",
         "mkv",
         true,
         {"-c:v", "libx264", "-x264-params", "keyint=50:min-keyint=50:scenecut=0:bframes=3", "-pix_fmt", "yuv420p",
          "-c:a", "aac"}},
        {"mpeg2_mp2_ts", "ts", true, {"-c:v", "mpeg2video", "-g", "50", "-bf", "2", "-c:a", "mp2"}},
        {"adpcm_wav", "wav", false, {"-c:a", "adpcm_ima_wav"}},
        {"flac", "flac", false, {"-c:a", "flac"}},
    };
    return inputs;
}

std::string MakeCutInput(const ToolTest& test, const CutInput& input, double seconds, const std::string& name)
{
    std::vector<std::string> arguments;
    // The picture source comes first, as input 0, and the tone second; without video the tone is
    // the only input. Ten seconds at 25 pictures a second make 250 pictures.
    if (input.video)
        arguments = {"-f", "lavfi", "-i", "testsrc=d=" + Number(seconds) + ":s=160x120:r=25"};
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", "sine=d=" + Number(seconds) + ":r=" + (input.video ? "48000" : "22050")});
    // ffmpeg applies options to the next file named, so the codec arguments must follow both
    // inputs and precede the output path.
    arguments.insert(arguments.end(), input.codecArguments.begin(), input.codecArguments.end());
    const std::string path = test.Path(name + "." + input.extension);
    arguments.push_back(path);
    test.Ffmpeg(arguments);
    return path;
}

double TimedStream::FirstPts() const
{
    // Starts from a real packet, not from 0, so that a stream starting later keeps its own first
    // time. All packets are looked at because file order is decoding order: pts of 2.0, 1.92 and
    // 1.96 give 1.92.
    double first = packets.empty() ? 0 : packets.front().pts;
    for (const TimedPacket& packet : packets)
        first = std::min(first, packet.pts);
    return first;
}

double TimedStream::LastEnd() const
{
    // With B-frames the last packet in the file need not be the last shown: ends of 0.16, 0.08 and
    // 0.12 give 0.16. An empty stream gives 0.
    double end = packets.empty() ? 0 : packets.front().End();
    for (const TimedPacket& packet : packets)
        end = std::max(end, packet.End());
    return end;
}

std::vector<TimedStream> ReadTimed(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    // Fills in stream details the header may not state. Packets read while probing are buffered,
    // so the loop below still gets them.
    avformat_find_stream_info(context.get(), nullptr);
    // One entry per stream at the file's own index, kept even when no packet follows.
    std::vector<TimedStream> streams(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        // The name is null for an unknown media type, which a std::string must not be built from.
        const char* media = av_get_media_type_string(context->streams[i]->codecpar->codec_type);
        streams[i].media = media != nullptr ? media : "";
    }
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    // Any negative result ends the loop, a read error just like the end of the file.
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        const AVStream& stream = *context->streams[packet->stream_index];
        // Times count in units of the stream's own time base: at 1/90000, a pts of 180000 is 2 s.
        const double base = av_q2d(stream.time_base);
        TimedPacket timed;
        timed.pts = packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * base : 0;
        timed.dts = packet->dts != AV_NOPTS_VALUE ? static_cast<double>(packet->dts) * base : timed.pts;
        timed.duration = static_cast<double>(packet->duration) * base;
        timed.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        timed.size = packet->size;
        timed.hash = Fnv1a(packet->data, packet->size);
        TimedStream& into = streams[static_cast<unsigned>(packet->stream_index)];
        into.packets.push_back(timed);
        into.payload.append(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
        // Releases the packet's bytes, so the hash and the payload must be taken before this;
        // without it each further read would leak the previous buffer.
        av_packet_unref(packet.get());
    }
    return streams;
}

std::vector<TimedChapter> ReadChapters(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    std::vector<TimedChapter> chapters;
    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter& chapter = *context->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(chapter.metadata, "title", nullptr, 0);
        // Each chapter carries its own time base: at 1/1000, an end of 4500 is 4.5 s.
        const double base = av_q2d(chapter.time_base);
        chapters.push_back({title != nullptr ? title->value : "", static_cast<double>(chapter.start) * base,
                            static_cast<double>(chapter.end) * base});
    }
    return chapters;
}

double FileStart(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    // Where the container states no start, probing derives it from the streams, so this must come
    // before start_time is read.
    avformat_find_stream_info(context.get(), nullptr);
    // start_time is in microseconds, whatever the streams' time bases: 1400000 gives 1.4, and a
    // packet at 4.9 s then lies 3.5 s into the file.
    return context->start_time != AV_NOPTS_VALUE ? static_cast<double>(context->start_time) / AV_TIME_BASE : 0;
}

std::string DescribeTimes(const std::vector<TimedStream>& streams)
{
    std::string text;
    for (const TimedStream& stream : streams)
        text += stream.media + " " + Number(stream.FirstPts()) + ".." + Number(stream.LastEnd()) + " (" +
                std::to_string(stream.packets.size()) + " packets); ";
    return text;
}

std::vector<std::string> DecodePictures(const ToolTest& test, const std::string& path)
{
    // Every picture the decoder gives, none dropped or repeated for timing's sake.
    const std::string text =
        test.Ffmpeg({"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> pictures;
    while (std::getline(lines, line)) {
        // framemd5 opens with header lines marked '#'; each other line describes one picture.
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last field: "0, 0, 0, 1, 28800, abc" gives "abc". The timestamps before
        // it are left out, so that a picture compares equal wherever a cut has moved it.
        const std::size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            pictures.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return pictures;
}

std::vector<double> PresentationTimes(const TimedStream& stream)
{
    std::vector<double> times;
    for (const TimedPacket& packet : stream.packets)
        times.push_back(packet.pts);
    // Sorting turns decoding order into presentation order, so that entry i belongs to picture i
    // of DecodePictures.
    std::sort(times.begin(), times.end());
    return times;
}

double EndSpread(const std::vector<TimedStream>& streams)
{
    // Limits beyond any real time: if no stream counts, high stays below low and the result is 0.
    double low = 1e18, high = -1e18;
    for (const TimedStream& stream : streams) {
        // An empty stream is passed over because its LastEnd of 0 would pass for a very early end.
        if ((stream.media != "audio" && stream.media != "video") || stream.packets.empty())
            continue;
        low = std::min(low, stream.LastEnd());
        high = std::max(high, stream.LastEnd());
    }
    return high >= low ? high - low : 0;
}

std::vector<std::uint64_t> Hashes(const std::vector<TimedPacket>& packets)
{
    // File order and duplicates are kept, so comparing two lists also finds packets lost, repeated
    // or reordered.
    std::vector<std::uint64_t> hashes;
    for (const TimedPacket& packet : packets)
        hashes.push_back(packet.hash);
    return hashes;
}

}  // namespace Ombrix::Testing
