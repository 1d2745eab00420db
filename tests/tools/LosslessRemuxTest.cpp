// lossless-remux end to end: every kind of input carried into a new container with its packets
// unchanged (payload hash, size, key flag, per stream, in order), and the JSON report holding the
// values the plug-in published.

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/avutil.h>
}

#include "host/IEncoder.h"
#include "host/StreamVisitor.h"
#include "tests/common/Platform.h"
#include "tests/common/MediaFiles.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

// A progress bar redraws its line after a carriage return; a line end is not one, whether it is
// "\n" or, in a Windows text stream, "\r\n".
bool RedrawsALine(const std::string& text)
{
    for (std::size_t i = text.find('\r'); i != std::string::npos; i = text.find('\r', i + 1))
        if (i + 1 == text.size() || text[i + 1] != '\n')
            return true;
    return false;
}

struct Kind {
    const char* name;
    MediaRecipe recipe;
    const char* inputName;
    const char* outputName;
};

void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

MediaRecipe Audio(const char* format, AVCodecID codec, int channels, int blockSize = 0)
{
    MediaRecipe recipe;
    recipe.format = format;
    recipe.audio = AudioTrack{codec, channels, 22050, blockSize};
    return recipe;
}

MediaRecipe VideoAndAudio(const char* format, VideoTrack video, AVCodecID audio)
{
    MediaRecipe recipe;
    recipe.format = format;
    recipe.video = video;
    recipe.audio = AudioTrack{audio, 2, 44100, 0};
    return recipe;
}

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds{
        {"ImaWavStereo", Audio("wav", AV_CODEC_ID_ADPCM_IMA_WAV, 2), "in.wav", "out.mkv"},
        {"ImaWavMono512", Audio("wav", AV_CODEC_ID_ADPCM_IMA_WAV, 1, 512), "in.wav", "out.mkv"},
        {"ImaWavStereo4096ToNut", Audio("wav", AV_CODEC_ID_ADPCM_IMA_WAV, 2, 4096), "in.wav", "out.nut"},
        {"MsStereo2048", Audio("wav", AV_CODEC_ID_ADPCM_MS, 2, 2048), "in.wav", "out.mkv"},
        {"MsMono256ToWav", Audio("wav", AV_CODEC_ID_ADPCM_MS, 1, 256), "in.wav", "out.wav"},
        {"Pcm", Audio("wav", AV_CODEC_ID_PCM_S16LE, 2), "in.wav", "out.mkv"},
        {"Mpeg4Mp2InNut",
         VideoAndAudio("nut", VideoTrack{AV_CODEC_ID_MPEG4, 64, 48, {25, 1}, false, 2}, AV_CODEC_ID_MP2), "in.nut",
         "out.mkv"},
        {"Mpeg4AacInMp4",
         VideoAndAudio("mp4", VideoTrack{AV_CODEC_ID_MPEG4, 64, 48, {30000, 1001}, false, 0}, AV_CODEC_ID_AAC),
         "in.mp4", "out.mkv"},
        {"InterlacedMpeg2",
         VideoAndAudio("matroska", VideoTrack{AV_CODEC_ID_MPEG2VIDEO, 64, 48, {25, 1}, true, 2}, AV_CODEC_ID_MP2),
         "in.mkv", "out.mkv"},
    };
    return kinds;
}

bool IsInterlaced(int fieldOrder)
{
    return fieldOrder == AV_FIELD_TT || fieldOrder == AV_FIELD_BB || fieldOrder == AV_FIELD_TB ||
           fieldOrder == AV_FIELD_BT;
}

std::string RateText(AVRational rate)
{
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// What the encoder publishes: the input's rate (avg_frame_rate, else r_frame_rate), doubled for
// interlaced video, reduced.
std::string PublishedRate(const StreamFacts& input)
{
    AVRational rate = input.avgFrameRate.num > 0 ? input.avgFrameRate : input.rFrameRate;
    if (IsInterlaced(input.fieldOrder))
        rate.num *= 2;
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    return RateText(rate);
}

class RemuxKindTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

TEST_P(RemuxKindTest, CarriesEveryPacketUnchangedAndReportsThePublishedFormat)
{
    const auto& [kind, readAhead] = GetParam();
    const std::string input = Path(kind.inputName);
    const std::string output = Path(kind.outputName);
    WriteMedia(input, kind.recipe);

    std::vector<std::string> arguments{"--json", "--quiet"};
    if (readAhead)
        arguments.push_back("--read-ahead");
    arguments.insert(arguments.end(), {input, output});
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "--quiet prints nothing on stderr";

    const std::vector<StreamFacts> in = ReadMedia(input);
    const std::vector<StreamFacts> out = ReadMedia(output);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        ASSERT_FALSE(in[i].packets.empty());
        EXPECT_EQ(out[i].codec, in[i].codec);
        ASSERT_EQ(out[i].packets.size(), in[i].packets.size());
        for (std::size_t p = 0; p < in[i].packets.size(); ++p)
            ASSERT_EQ(out[i].packets[p], in[i].packets[p]) << "packet " << p;
        if (in[i].media == "video") {
            // Matroska keeps a frame duration in nanoseconds, so a rate with a large denominator
            // (FFmpeg 4's MP4 demuxer measures 217500/7007 for 30000/1001) comes back as the
            // nearest fraction that duration gives; a doubled or halved rate is far off.
            EXPECT_NEAR(av_q2d(out[i].avgFrameRate) / av_q2d(in[i].avgFrameRate), 1.0, 1e-6)
                << RateText(out[i].avgFrameRate) << " for " << RateText(in[i].avgFrameRate)
                << ": the container's frame rate stays the input's, interlaced or not";
        }
    }

    const Json report = ParseJson(run.out);
    EXPECT_EQ(report["input"].text, input);
    EXPECT_EQ(report["output"].text, output);
    const Json& streams = report["streams"];
    ASSERT_EQ(streams.items.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE("report of stream " + std::to_string(i));
        const Json& stream = streams[i];
        EXPECT_EQ(stream["index"].number, static_cast<double>(i));
        EXPECT_EQ(stream["media"].text, in[i].media);
        EXPECT_EQ(stream["codec"].text, in[i].codec);
        EXPECT_FALSE(stream["codec_id"].text.empty());
        EXPECT_EQ(stream["origin_codec_id"].text, stream["codec_id"].text) << "one encoder: it is its own origin";
        EXPECT_EQ(stream["packets"].number, static_cast<double>(in[i].packets.size()));

        std::vector<std::string> chain{"EncoderLossless", "DemuxSource"};
        if (readAhead)
            chain.insert(chain.begin() + 1, "ReadAheadSource");
        ASSERT_EQ(stream["chain"].items.size(), chain.size());
        for (std::size_t c = 0; c < chain.size(); ++c)
            EXPECT_EQ(stream["chain"][c].text, chain[c]);
        ASSERT_EQ(stream["frame_types"].items.size(), chain.size());
        EXPECT_EQ(stream["frame_types"][0].number, Proc::FRAME_TYPE_ENCODER_LOSSLESS);
        for (std::size_t c = 1; c < chain.size(); ++c)
            EXPECT_EQ(stream["frame_types"][c].number, Proc::FRAME_TYPE_SOURCE);
        EXPECT_EQ(stream["statistics"]["name"].type, Json::Type::String);
        EXPECT_EQ(stream["statistics"]["children"].type, Json::Type::Array);
        // The encoder's entry comes last, and the packet count is the one it reports.
        const Json& children = stream["statistics"]["children"];
        ASSERT_FALSE(children.items.empty());
        EXPECT_EQ(children.items.back()["name"].text, Proc::IEncoderLossless::STATISTICS_NAME);
        EXPECT_EQ(children.items.back()["values"]["count"].number, stream["packets"].number);

        const bool adpcm = in[i].codec == "adpcm_ima_wav" || in[i].codec == "adpcm_ms";
        if (adpcm) {
            // The WAV header states no frame size: the encoder learns the samples of the first
            // packet, which the WAV demuxer counts as that packet's duration.
            EXPECT_EQ(in[i].frameSize, 0);
            EXPECT_GT(stream["frame_size"].number, 0);
            EXPECT_EQ(stream["frame_size"].number, static_cast<double>(in[i].firstPacketDuration));
        } else {
            EXPECT_EQ(stream["frame_size"].number, static_cast<double>(in[i].frameSize));
        }
        if (in[i].media == "video") {
            EXPECT_EQ(stream["frame_rate"].text, PublishedRate(in[i]));
            EXPECT_EQ(stream["interlaced"].boolean, IsInterlaced(in[i].fieldOrder));
        } else {
            EXPECT_FALSE(stream.Has("frame_rate"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemuxKindTest, ::testing::Combine(::testing::ValuesIn(Kinds()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RemuxKindTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ReadAhead" : "_Direct");
                         });

// The interlaced case is the one whose published value differs from the container's: check the
// doubling against fixed numbers too, not only against the formula above.
TEST_F(ToolTest, InterlacedMpeg2IsPublishedAtTheFieldRate)
{
    MediaRecipe recipe =
        VideoAndAudio("matroska", VideoTrack{AV_CODEC_ID_MPEG2VIDEO, 64, 48, {25, 1}, true, 0}, AV_CODEC_ID_MP2);
    recipe.audio.reset();
    WriteMedia(Path("in.mkv"), recipe);
    ASSERT_EQ(ReadMedia(Path("in.mkv"))[0].fieldOrder, AV_FIELD_TT) << "the test file must be interlaced";
    const ToolRun run = Run({"--json", "-q", Path("in.mkv"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    const Json& stream = report["streams"][0];
    EXPECT_EQ(stream["frame_rate"].text, "50/1");
    EXPECT_TRUE(stream["interlaced"].boolean);
    EXPECT_EQ(ReadMedia(Path("out.mkv"))[0].fieldOrder, AV_FIELD_TT);
}

// --start seeks the chain: on a container whose packets are fixed units (NUT: sync points, an
// index) every stream restarts at a packet of its own and carries the rest unchanged.
TEST_F(ToolTest, StartSkipsTheBeginningAndCarriesTheRestUnchanged)
{
    MediaRecipe recipe =
        VideoAndAudio("nut", VideoTrack{AV_CODEC_ID_MPEG4, 64, 48, {25, 1}, false, 0}, AV_CODEC_ID_MP2);
    recipe.seconds = 2.0;
    WriteMedia(Path("in.nut"), recipe);
    const ToolRun run = Run({"--json", "-q", "--start", "1", Path("in.nut"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<StreamFacts> in = ReadMedia(Path("in.nut"));
    const std::vector<StreamFacts> out = ReadMedia(Path("out.mkv"));
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        ASSERT_FALSE(out[i].packets.empty());
        ASSERT_LT(out[i].packets.size(), in[i].packets.size() * 3 / 4) << "about the second half is left";
        ASSERT_GT(out[i].packets.size(), in[i].packets.size() / 4);
        const std::vector<PacketDigest> tail(in[i].packets.end() - static_cast<std::ptrdiff_t>(out[i].packets.size()),
                                             in[i].packets.end());
        EXPECT_EQ(out[i].packets, tail);
        EXPECT_EQ(ParseJson(run.out)["streams"][i]["packets"].number, static_cast<double>(out[i].packets.size()));
    }
    EXPECT_TRUE(out[0].packets.front().key) << "video restarts at a key frame";
}

// All video first, then all audio: the audio comes first in time, so the demuxer queues the video
// while it reads on. The tool drains a deep queue early (the muxer's interleaving orders the
// packets) instead of growing it without bound, and never drops one.
TEST_F(ToolTest, BadlyInterleavedFileIsCarriedCompletely)
{
    MediaRecipe recipe =
        VideoAndAudio("matroska", VideoTrack{AV_CODEC_ID_MPEG4, 32, 32, {50, 1}, false, 0}, AV_CODEC_ID_MP2);
    recipe.seconds = 24.0;
    recipe.interleaved = false;
    WriteMedia(Path("in.nut"), recipe);
    const std::vector<StreamFacts> in = ReadMedia(Path("in.nut"));
    ASSERT_GT(in[0].packets.size(), 1000u) << "more video than one queue may hold";
    const ToolRun run = Run({"-q", Path("in.nut"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<StreamFacts> out = ReadMedia(Path("out.mkv"));
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i].packets, in[i].packets) << "stream " << i;
}

// A tail nobody asked for is no answer to a start past the end.
TEST_F(ToolTest, StartAtOrPastTheEndFailsSayingWhereTheInputEnds)
{
    const std::string input = ImaWav();
    for (const char* start : {"100", "5"}) {
        const ToolRun run = Run({"-q", "--start", start, input, Path("out.mkv")});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("is at or past the end of the input (it ends at 1.0"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists("out.mkv"));
    }
    EXPECT_EQ(Run({"-q", "--start", "0.9", input, Path("out.mkv")}).status, 0) << "the last packet holds 0.9 s";
}

TEST_F(ToolTest, FormatNamesTheContainerWhateverTheExtension)
{
    const ToolRun run = Run({"-q", "--format", "nut", ImaWav(), Path("out.bin")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadMedia(Path("out.bin"))[0].packets, ReadMedia(Path("ima.wav"))[0].packets);
}

TEST_F(ToolTest, SummaryOnStderrNamesStreamsFrameSizeAndChainButNoProgressOffATerminal)
{
    const ToolRun run = Run({ImaWav(), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "without --json nothing goes to stdout";
    EXPECT_NE(run.err.find("stream 0: audio adpcm_ima_wav, frame size "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("EncoderLossless <- DemuxSource"), std::string::npos) << run.err;
    EXPECT_FALSE(RedrawsALine(run.err)) << "stderr is a file here: no progress bar";
}

// On a terminal (a pseudo-terminal here) stderr shows the bar: percent and packets per second,
// redrawn in place.
TEST_F(ToolTest, ProgressBarOnATerminal)
{
    OMBRIX_SKIP_ON_WINDOWS(
        "Windows has no pseudo-terminal to run the tool on, and the bar is drawn only on a terminal");
    const std::string input = ImaWav(20.0);
    ASSERT_GT(ReadMedia(input)[0].packets.size(), 64u) << "the bar is drawn every 64 packets";
    const std::string terminalOutput = RunOnTerminal({input, Path("out.mkv")});
    EXPECT_TRUE(RedrawsALine(terminalOutput)) << terminalOutput;
    EXPECT_NE(terminalOutput.find("%"), std::string::npos) << terminalOutput;
    EXPECT_NE(terminalOutput.find("packets/s"), std::string::npos) << terminalOutput;
    EXPECT_TRUE(Exists("out.mkv"));
    // --verify: the bar then says the file is read back, and the summary that it was found equal.
    const std::string verified = RunOnTerminal({"--verify", input, Path("verified.mkv")});
    EXPECT_NE(verified.find("verifying: reading OUTPUT back"), std::string::npos) << verified;
    EXPECT_NE(verified.find("1 stream, verified: every packet read back as it was read"), std::string::npos)
        << verified;
}

TEST_F(ToolTest, HelpAndVersionPrintOnStdoutAndSucceed)
{
    const ToolRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    // GNU's layout, which help2man turns into the man page: usage first, options, exit status, where
    // to report bugs last.
    EXPECT_EQ(help.out.rfind("Usage: lossless-remux [OPTION]... INPUT OUTPUT\n", 0), 0u) << help.out;
    for (const char* option :
         {"--start", "--strict", "--read-ahead", "--format", "--plugin", "--json", "--quiet", "--version", "--progress",
          "--output-dir", "--jobs", "--skip-existing", "\nExit status:\n"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // Every status the README lists, signals included.
    for (const char* status : {"\n 0 ", "\n 1 ", "\n 2 ", "\n 129 ", "\n 130 ", "\n 143 ", "\n 128+N "})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
    // Where to report bugs only when the build names it; never a placeholder.
    EXPECT_EQ(help.out.find("\nReport bugs to: ") != std::string::npos, std::string(OMBRIX_BUGREPORT_IN_BUILD) != "");
    EXPECT_EQ(help.out.find("example."), std::string::npos);
    EXPECT_EQ(help.out.back(), '\n');
    const ToolRun version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("lossless-remux (Ombrix EncoderLossless) " LOSSLESS_REMUX_VERSION "\n", 0), 0u)
        << version.out;
}

// Another plug-in than the default one, which names itself in the chain: the run is its.
TEST_F(ToolTest, PluginOptionLoadsTheNamedLibrary)
{
#if !defined(OMBRIX_TINY_PLUGIN_FILE)
    GTEST_SKIP() << "the second plug-in marks its export for ELF only; this build has none";
#else
    const ToolRun run =
        Run({"--json", "--plugin", BuildDir() + "/" + OMBRIX_TINY_PLUGIN_FILE, ImaWav(), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    ASSERT_EQ(report["streams"].items.size(), 1u);
    EXPECT_EQ(report["streams"][0]["chain"][0].text, "TinyPassThrough") << run.out;
    EXPECT_EQ(report["streams"][0]["codec_id"].text, "TinyPassThrough") << run.out;
    EXPECT_EQ(ReadMedia(Path("out.mkv"))[0].packets, ReadMedia(ImaWav())[0].packets);
#endif
}

// --read-ahead on a stream whose reads are cheap (a WAV's blocks: a microsecond or two each) puts
// no thread in, as the report says, after timing every window it may. Whatever the build, the
// report's decision is the shipped threshold's verdict on the cost it reports; a sanitizer's
// instrumentation brings the cost itself near the threshold (8 us under ASan here).
TEST_F(ToolTest, ReadAheadPutsNoThreadUnderCheapReads)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 14.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 44100, 0};
    WriteMedia(Path("in.wav"), recipe);
    // More packets than the windows the probe times at most (8 of 64 reads).
    ASSERT_GT(ReadMedia(Path("in.wav"))[0].packets.size(), 8u * 64u);
    const ToolRun run = Run({"--read-ahead", "--json", Path("in.wav"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    const Json* entry = nullptr;
    for (const Json& child : report["streams"][0]["statistics"]["children"].items)
        if (child["name"].text == "ReadAheadSource")
            entry = &child;
    ASSERT_NE(entry, nullptr) << run.out;
    const bool thread = (*entry)["values"]["reading_thread"].boolean;
    EXPECT_EQ(thread, (*entry)["values"]["read_ns"].number >= 10000) << run.out;
    if (!kSanitized) {
        EXPECT_FALSE(thread) << run.out;
    }
}

// --map orders the output's streams as the maps are given, through a whole run: each output
// stream holds the packets of the input stream its map chose.
TEST_F(ToolTest, MapOrdersTheOutputsStreamsAsGiven)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes this input; the Windows build runs without it";
#endif
    Ffmpeg({"-f",          "lavfi", "-i",     "testsrc=d=1:s=64x48:r=25",
            "-f",          "lavfi", "-i",     "sine=d=1:r=48000",
            "-f",          "lavfi", "-i",     "sine=d=1:r=44100:f=880",
            "-map",        "0",     "-map",   "1",
            "-map",        "2",     "-c:v",   "mpeg4",
            "-c:a:0",      "mp2",   "-c:a:1", "flac",
            Path("in.mkv")});
    const std::vector<StreamFacts> in = ReadMedia(Path("in.mkv"));
    ASSERT_EQ(in.size(), 3u);
    const ToolRun run = Run({"--json", "--map", "a:1", "--map", "v", "--map", "a", Path("in.mkv"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<StreamFacts> out = ReadMedia(Path("out.mkv"));
    ASSERT_EQ(out.size(), 3u);
    const int chosen[] = {2, 0, 1};
    const Json report = ParseJson(run.out);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out[k].codec, in[chosen[k]].codec) << "output stream " << k;
        EXPECT_EQ(out[k].packets, in[chosen[k]].packets) << "output stream " << k;
        // The report names streams by their input index and gives where each went.
        for (const Json& stream : report["streams"].items)
            if (stream["index"].number == chosen[k]) {
                EXPECT_EQ(stream["output_index"].number, k) << run.out;
            }
    }
}

TEST_F(ToolTest, DemoRemuxesAGeneratedAdpcmWavToMatroska)
{
    // TMPDIR on POSIX, TMP on Windows.
    const ToolRun run = Run({"--demo"}, {"TMPDIR=" + folder, "TMP=" + folder});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("demo.wav -> "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(matroska)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("frame size "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("frame size unknown"), std::string::npos) << run.err;
}

TEST_F(ToolTest, TheBareCommandPrintsItsUsageAndMakesNothing)
{
    const ToolRun run = Run({}, {"TMPDIR=" + folder, "TMP=" + folder});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Usage: lossless-remux [OPTION]... INPUT OUTPUT\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("--demo\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'lossless-remux --help'"), std::string::npos) << run.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(entry.is_directory()) << entry.path() << ": no demo was made";
}

}  // namespace
}  // namespace Ombrix::Testing
