// lossless-remux chooses streams and carries each container's own forms (subtitles, cover
// pictures, fonts, programs, edit lists) side by side with ffmpeg and mkvmerge; what a muxer leaves
// out is reported, --no-metadata and --no-chapters leave theirs out without a loss to report, and
// --skip-existing --verify reads the input as the run does. The inputs are made with the ffmpeg
// CLI, as users make them.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tests/common/Platform.h"
#include "tests/tools/ContainerMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

// ---- Streams chosen, and each container's own forms, side by side with ffmpeg and mkvmerge ------

// A file as a player sees it: where it starts and ends, its streams and chapters.
struct StreamShape {
    std::string kind;      // "video mpeg4", ...
    bool picture = false;  // an attached picture (a cover)
    bool isDefault = false;
    std::string fileName;  // an attachment's (or a Matroska cover's)
    std::string mimeType;
    std::vector<PacketDigest> packets;  // an attachment's file as its one "packet"
    AVRational aspect{0, 1};
};
struct FileShape {
    double start = 0;
    double duration = 0;
    std::vector<StreamShape> streams;
    std::vector<Chapter> chapters;
};

PacketDigest Digest(const std::uint8_t* data, int size, bool key)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (int i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ULL;
    return {size, hash, key};
}

FileShape ReadShape(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    avformat_find_stream_info(context.get(), nullptr);
    FileShape shape;
    shape.start = context->start_time != AV_NOPTS_VALUE ? static_cast<double>(context->start_time) / AV_TIME_BASE : 0;
    shape.duration = context->duration != AV_NOPTS_VALUE ? static_cast<double>(context->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter& chapter = *context->chapters[i];
        shape.chapters.push_back({static_cast<double>(chapter.start) * av_q2d(chapter.time_base),
                                  static_cast<double>(chapter.end) * av_q2d(chapter.time_base),
                                  Tag(chapter.metadata, "title")});
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const char* media = av_get_media_type_string(stream.codecpar->codec_type);
        StreamShape one;
        one.kind =
            std::string(media != nullptr ? media : "unknown") + " " + avcodec_get_name(stream.codecpar->codec_id);
        one.picture = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        one.isDefault = (stream.disposition & AV_DISPOSITION_DEFAULT) != 0;
        one.fileName = Tag(stream.metadata, "filename");
        one.mimeType = Tag(stream.metadata, "mimetype");
        one.aspect = stream.sample_aspect_ratio;
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
            one.packets.push_back(Digest(stream.codecpar->extradata, stream.codecpar->extradata_size, false));
        shape.streams.push_back(one);
    }
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        shape.streams[static_cast<unsigned>(packet->stream_index)].packets.push_back(
            Digest(packet->data, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0));
        av_packet_unref(packet.get());
    }
    return shape;
}

// Video, audio, a mov_text subtitle and chapters in MP4 (its chapters become a text track).
std::string MakeMp4WithSubtitles(ToolTest& test)
{
    const std::string srt = test.Path("in.srt");
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:00,600\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n";
    test.Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc=d=2:s=64x48:r=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=2",
                 "-i",
                 srt,
                 "-i",
                 WriteMetadata(test),
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map",
                 "2",
                 "-map_metadata",
                 "3",
                 "-map_chapters",
                 "3",
                 "-c:v",
                 "mpeg4",
                 "-c:a",
                 "aac",
                 "-c:s",
                 "mov_text",
                 test.Path("in.mp4")});
    return test.Path("in.mp4");
}

// Video, audio, an SRT subtitle that ends 1.5 s after them, a cover picture and a font in Matroska.
std::string MakeMkvWithCoverAndFonts(ToolTest& test)
{
    const std::string font = test.Path("font.ttf");
    std::ofstream(font, std::ios::binary) << FontBytes();
    test.Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", test.Path("cover.jpg")});
    const std::string srt = test.Path("in.srt");
    // The subtitle outlasts the picture and the sound: the file states its end.
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:00,600\nHello\n\n2\n00:00:01,500 --> 00:00:03,500\nBye\n";
    test.Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc=d=2:s=64x48:r=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=2",
                 "-i",
                 srt,
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map",
                 "2",
                 "-c:v",
                 "mpeg4",
                 "-c:a",
                 "aac",
                 "-c:s",
                 "srt",
                 "-attach",
                 test.Path("cover.jpg"),
                 "-metadata:s:t:0",
                 "mimetype=image/jpeg",
                 "-attach",
                 font,
                 "-metadata:s:t:1",
                 std::string("mimetype=") + FONT_MIME,
                 test.Path("in.mkv")});
    return test.Path("in.mkv");
}

// Two programs of video and audio in MPEG-TS, which starts at about 1.4 s and marks no stream default.
std::string MakeTwoProgramTs(ToolTest& test)
{
    test.Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc=d=3:s=64x48:r=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=3",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc2=d=3:s=64x48:r=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=3:f=660",
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map",
                 "2",
                 "-map",
                 "3",
                 "-c:v",
                 "mpeg2video",
                 "-c:a",
                 "mp2",
                 "-program",
                 "title=A:st=0:st=1",
                 "-program",
                 "title=B:st=2:st=3",
                 test.Path("in.ts")});
    return test.Path("in.ts");
}

// H.264 and AAC in a MOV cut by an edit list, whose container states another aspect ratio than its
// codec (ffmpeg -aspect with stream copy).
std::string MakeMovWithEditList(ToolTest& test)
{
    test.Ffmpeg({"-f", "lavfi", "-i", "testsrc=d=3:s=64x48:r=25", "-f", "lavfi", "-i", "sine=d=3", "-c:v", "libx264",
                 "-c:a", "aac", test.Path("whole.mov")});
    test.Ffmpeg({"-ss", "1.3", "-i", test.Path("whole.mov"), "-c", "copy", "-aspect", "8:1", test.Path("in.mov")});
    return test.Path("in.mov");
}

struct FormCase {
    const char* name;
    std::function<std::string(ToolTest&)> makeInput;
    const char* outputName;
    std::vector<std::string> options;     // the tool's, before INPUT OUTPUT
    const char* refusal;                  // the one line's part when the run is refused; null: it succeeds
    std::vector<std::string> ffmpegMaps;  // what ffmpeg -i INPUT ... -c copy is given for the same output
    bool mkvmerge = false;                // compare streams, covers and attachments with mkvmerge's output
    std::vector<std::string> dropped;     // the report's
    bool needsPictureDecoder = false;     // a cover goes into a container that stores its size
};

void PrintTo(const FormCase& form, std::ostream* out)
{
    *out << form.name;
}

std::vector<FormCase> FormCases()
{
    const std::string chapters = "stream 3 (bin_data): carried as chapters";
    return {
        {"Mp4WithSubtitlesToMkvIsRefusedWithTheWayOut",
         MakeMp4WithSubtitles,
         "out.mkv",
         {},
         "out.mkv: the matroska container cannot hold stream 2 (mov_text; mp4, mov could); --map -s (or "
         "--drop-unfit) carries the rest",
         {},
         false,
         {}},
        {"Mp4WithSubtitlesToMkvWithoutThem",
         MakeMp4WithSubtitles,
         "out.mkv",
         {"--map", "-s"},
         nullptr,
         {"-map", "0:v", "-map", "0:a"},
         true,
         {chapters}},
        {"Mp4WithSubtitlesToMkvDroppingTheUnfit",
         MakeMp4WithSubtitles,
         "out.mkv",
         {"--drop-unfit"},
         nullptr,
         {"-map", "0:v", "-map", "0:a"},
         true,
         {chapters, "stream 2 (mov_text)"}},
        {"Mp4WithSubtitlesToMp4",
         MakeMp4WithSubtitles,
         "out.mp4",
         {},
         nullptr,
         {"-map", "0:v", "-map", "0:a", "-map", "0:s"},
         false,
         {chapters}},
        {"Mp4AudioAlone",
         MakeMp4WithSubtitles,
         "out.mp4",
         {"--map", "a", "--no-chapters"},
         nullptr,
         {"-map", "0:a", "-map_chapters", "-1"},
         false,
         {}},
        {"MkvWithCoverAndFontsToMkv", MakeMkvWithCoverAndFonts, "out.mkv", {}, nullptr, {"-map", "0"}, true, {}},
        {"MkvWithCoverAndFontsToMp4IsRefusedWithTheWayOut",
         MakeMkvWithCoverAndFonts,
         "out.mp4",
         {},
         "out.mp4: the mp4 container cannot hold stream 2 (subrip; mkv could), stream 4 (ttf; mkv could); --map -s "
         "--map -t (or --drop-unfit) carries the rest",
         {},
         false,
         {}},
        {"MkvWithCoverAndFontsToMp4DroppingTheUnfit",
         MakeMkvWithCoverAndFonts,
         "out.mp4",
         {"--drop-unfit"},
         nullptr,
         {"-map", "0:v", "-map", "0:a"},
         false,
         {"stream 2 (subrip)", "stream 4 (ttf)"},
         true},
        {"TwoProgramTsToMkv", MakeTwoProgramTs, "out.mkv", {}, nullptr, {"-map", "0"}, true, {}},
        {"TwoProgramTsToNut", MakeTwoProgramTs, "out.nut", {}, nullptr, {"-map", "0"}, false, {}},
        {"SecondProgramOfATs", MakeTwoProgramTs, "out.mkv", {"--map", "p:2"}, nullptr, {"-map", "0:p:2"}, false, {}},
        {"MovWithAnEditListToMkv", MakeMovWithEditList, "out.mkv", {}, nullptr, {"-map", "0"}, true, {}},
    };
}

class FormTest : public ToolTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormTest, ChoosesStreamsAndCarriesTheirFormsAsFfmpegAndMkvmergeDo)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const FormCase& form = GetParam();
    // A muxer that stores a cover wants its size, which libavformat learns by decoding it.
    if (form.needsPictureDecoder && avcodec_find_decoder(AV_CODEC_ID_MJPEG) == nullptr)
        GTEST_SKIP() << "this FFmpeg build has no MJPEG decoder to learn a cover's size with";
    const std::string input = form.makeInput(*this);
    std::vector<std::string> arguments{"--json", "--verify"};
    arguments.insert(arguments.end(), form.options.begin(), form.options.end());
    arguments.insert(arguments.end(), {input, Path(form.outputName)});
    const ToolRun run = Run(arguments);
    if (form.refusal != nullptr) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(form.refusal), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(form.outputName));
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean) << run.out;
    std::vector<std::string> dropped;
    for (const Json& item : report["dropped"].items)
        dropped.push_back(item.text);
    EXPECT_EQ(dropped, form.dropped);
    // A left-out stream is named in one warning line; nothing else is lost.
    const bool leftOut = std::find(form.options.begin(), form.options.end(), "--drop-unfit") != form.options.end();
    EXPECT_EQ(run.err.find("did not keep"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("truncated"), std::string::npos) << "a stream left out is no part missing: " << run.err;
    EXPECT_EQ(run.err.find("left out (--drop-unfit)") != std::string::npos, leftOut) << run.err;
    EXPECT_EQ(DecodeErrors(Path(form.outputName)), "");

    const FileShape ours = ReadShape(Path(form.outputName));
    EXPECT_NEAR(ours.start, 0, 0.03) << "the output starts at 0";
    std::vector<std::string> peer{"-i", input};
    peer.insert(peer.end(), form.ffmpegMaps.begin(), form.ffmpegMaps.end());
    peer.insert(peer.end(), {"-c", "copy", Path(std::string("ffmpeg-") + form.outputName)});
    Ffmpeg(peer);
    const FileShape theirs = ReadShape(Path(std::string("ffmpeg-") + form.outputName));
    // What a muxer decides for itself (the duration a file states, how it writes default flags)
    // compares only between muxers of one series; the FFmpeg 4 build's are not the CLI's.
    const bool sameMuxers = CliSharesOurLibavformat();
    EXPECT_NEAR(ours.start, theirs.start, 0.002);
    if (sameMuxers) {
        EXPECT_NEAR(ours.duration, theirs.duration, 0.002);
    }
    ASSERT_EQ(ours.streams.size(), theirs.streams.size());
    for (std::size_t i = 0; i < ours.streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_EQ(ours.streams[i].kind, theirs.streams[i].kind);
        EXPECT_EQ(ours.streams[i].packets, theirs.streams[i].packets);
        // ffmpeg makes a Matroska cover a video track of its own (mkvmerge's form is below).
        if (ours.streams[i].picture && !theirs.streams[i].picture)
            continue;
        if (sameMuxers) {
            EXPECT_EQ(ours.streams[i].isDefault, theirs.streams[i].isDefault);
        }
        EXPECT_EQ(av_cmp_q(ours.streams[i].aspect, theirs.streams[i].aspect), 0);
    }
    ASSERT_EQ(ours.chapters.size(), theirs.chapters.size());
    for (std::size_t i = 0; i < ours.chapters.size(); ++i) {
        EXPECT_EQ(ours.chapters[i].title, theirs.chapters[i].title);
        EXPECT_NEAR(ours.chapters[i].start, theirs.chapters[i].start, 0.002);
        EXPECT_NEAR(ours.chapters[i].end, theirs.chapters[i].end, 0.002);
    }

    // mkvmerge keeps a cover as an attachment where ffmpeg makes a video track of one frame.
    if (!form.mkvmerge || Mkvmerge().empty())
        return;
    const ToolRun merged = RunTool(Mkvmerge(), {"-q", "-o", Path("mkvmerge.mkv"), input}, folder);
    ASSERT_LE(merged.status, 1) << merged.out;  // 1: warnings only
    const FileShape reference = ReadShape(Path("mkvmerge.mkv"));
    EXPECT_NEAR(ours.start, reference.start, 0.002);
    std::vector<StreamShape> kept;
    for (const StreamShape& stream : reference.streams)
        if (form.outputName == std::string("out.mkv") &&
            (form.options.empty() || stream.kind.rfind("subtitle", 0) != 0))
            kept.push_back(stream);
    ASSERT_EQ(ours.streams.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_EQ(ours.streams[i].kind, kept[i].kind);
        EXPECT_EQ(ours.streams[i].picture, kept[i].picture);
        EXPECT_EQ(ours.streams[i].fileName, kept[i].fileName);
        EXPECT_EQ(ours.streams[i].mimeType, kept[i].mimeType);
        if (ours.streams[i].picture || ours.streams[i].kind.rfind("attachment", 0) == 0) {
            EXPECT_EQ(ours.streams[i].packets, kept[i].packets) << "the file itself";
        }
    }
    EXPECT_EQ(ours.chapters.size(), reference.chapters.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FormTest, ::testing::ValuesIn(FormCases()),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// QuickTime's muxer leaves a cover out without a word: the read-back names it, and --verify fails.
TEST_F(ToolTest, ACoverTheMuxerLeavesOutIsReportedAsDropped)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes this input; the Windows build runs without it";
#endif
    if (avcodec_find_decoder(AV_CODEC_ID_MJPEG) == nullptr)
        GTEST_SKIP() << "this FFmpeg build has no MJPEG decoder to learn a cover's size with";
    const std::string input = MakeMkvWithCoverAndFonts(*this);
    const ToolRun run = Run({"--json", "--map", "V", "--map", "a", "--map", "v:1", input, Path("out.mov")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    std::vector<std::string> dropped;
    for (const Json& item : report["dropped"].items)
        dropped.push_back(item.text);
    EXPECT_EQ(dropped, std::vector<std::string>{"stream 3 (mjpeg)"});
    EXPECT_NE(run.err.find("warning: the mov container did not keep: stream 3 (mjpeg)"), std::string::npos) << run.err;
    const ToolRun verified =
        Run({"-q", "--verify", "--map", "V", "--map", "a", "--map", "v:1", input, Path("checked.mov")});
    EXPECT_EQ(verified.status, 1) << verified.err;
    EXPECT_FALSE(Exists("checked.mov"));
}

// --no-metadata and --no-chapters leave those out, and what they leave out is no loss to report;
// an attachment keeps what makes it one.
TEST_F(ToolTest, NoMetadataAndNoChaptersLeaveThemOutAndReportNothingDropped)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes this input; the Windows build runs without it";
#endif
    const std::string input = MakeMkv(*this);
    const ToolRun run = Run({"--json", "--verify", "--no-metadata", "--no-chapters", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean);
    EXPECT_TRUE(report["dropped"].items.empty()) << run.out;
    EXPECT_EQ(run.err.find("warning: "), std::string::npos) << run.err;
    const ContainerFacts out = ReadContainer(Path("out.mkv"));
    for (const char* tag : {"title", "artist", "album", "mood"})
        EXPECT_EQ(TagOf(out, tag), "") << tag;
    EXPECT_TRUE(out.chapters.empty());
    EXPECT_EQ(out.audioLanguage, "");
    EXPECT_EQ(out.attachmentName, "font.ttf");
    EXPECT_EQ(out.attachmentMime, FONT_MIME);
    EXPECT_EQ(out.attachmentBytes, FontBytes());
}

// --skip-existing with --verify reads the input as the run does: the streams --map chooses.
TEST_F(ToolTest, AnExistingOutputIsCheckedAgainstTheStreamsTheMapChooses)
{
    MediaRecipe recipe;
    recipe.format = "matroska";
    recipe.video = VideoTrack{};
    recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    WriteMedia(Path("in.mkv"), recipe);
    ASSERT_EQ(Run({"-q", "--map", "a", Path("in.mkv"), Path("out.mkv")}).status, 0);
    const ToolRun same = Run({"--map", "a", "--verify", "--skip-existing", Path("in.mkv"), Path("out.mkv")});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.err.find("exists and holds INPUT's packets, skipped"), std::string::npos) << same.err;
    const ToolRun other = Run({"--map", "v", "--verify", "--skip-existing", Path("in.mkv"), Path("out.mkv")});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err.find("skipped"), std::string::npos) << "another choice of streams is made again: " << other.err;
    EXPECT_EQ(ReadMedia(Path("out.mkv")).at(0).media, "video");
}

}  // namespace
}  // namespace Ombrix::Testing
