// The container tests' media and what libavformat reads of a file besides its packets.

#include "tests/tools/ContainerMedia.h"

#include <fstream>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"

namespace Ombrix::Testing {

// Makes small media files with the ffmpeg CLI through the ToolTest fixture, and reads a media file
// back through libavformat into plain values. Each Make function first has WriteMetadata write
// meta.txt, passes that file to ffmpeg as its last input and returns the path of the output.
// ReadContainer copies tags, chapters, stream types, attachment and audio language into a
// ContainerFacts, so the result holds no pointers into the libavformat context. Tag searches
// libavformat's own dictionaries during that reading, while TagOf searches the copied tags
// afterwards.
std::string Tag(const AVDictionary* tags, const char* key)
{
    // Flags of 0 match the whole key without regard to case. A missing tag and one with an empty
    // value both come out as "".
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

ContainerFacts ReadContainer(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    // Reads some packets to fill in stream parameters that a header alone may not give.
    avformat_find_stream_info(context.get(), nullptr);
    ContainerFacts facts;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // resumes after it, so this walks all the tags in order.
    while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        facts.tags.emplace_back(entry->key, entry->value);
    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter& chapter = *context->chapters[i];
        // Chapter times are integer ticks of the chapter's own time base: an end of 500 at 1/1000
        // becomes 0.5 s.
        facts.chapters.push_back({static_cast<double>(chapter.start) * av_q2d(chapter.time_base),
                                  static_cast<double>(chapter.end) * av_q2d(chapter.time_base),
                                  Tag(chapter.metadata, "title")});
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const char* type = av_get_media_type_string(stream.codecpar->codec_type);
        // The type's name is null for a type libavutil doesn't know, and a std::string must not be
        // built from null.
        facts.streamTypes.push_back(type != nullptr ? type : "unknown");
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
            facts.attachmentName = Tag(stream.metadata, "filename");
            facts.attachmentMime = Tag(stream.metadata, "mimetype");
            // An attachment has no packets; its content is the stream's extradata. The explicit
            // size keeps zero bytes, which FontBytes does contain. With several attachments, the
            // last one's values remain.
            facts.attachmentBytes.assign(reinterpret_cast<const char*>(stream.codecpar->extradata),
                                         static_cast<std::size_t>(stream.codecpar->extradata_size));
        }
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            facts.audioLanguage = Tag(stream.metadata, "language");
    }
    return facts;
}

std::string TagOf(const ContainerFacts& facts, const std::string& key)
{
    // Ignores case because a muxer may change it: Matroska stores "artist" as "ARTIST". The first
    // match wins.
    for (const auto& [name, value] : facts.tags)
        if (av_strcasecmp(name.c_str(), key.c_str()) == 0)
            return value;
    return "";
}

// Tags and two chapters (0-0.5 s "Opening", 0.5-1 s "Closing") for ffmpeg's -map_metadata.
std::string WriteMetadata(const ToolTest& test)
{
    const std::string path = test.Path("meta.txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // ffmpeg opens it. Keys ahead of the first [CHAPTER] belong to the whole file.
    std::ofstream(path) << ";FFMETADATA1\ntitle=The title\nartist=Someone\nalbum=A record\nmood=calm\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Opening\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Closing\n";
    return path;
}

std::string FontBytes()
{
    std::string bytes;
    // Keeps the low eight bits: 3, 10, 17 and so on, with 1536 at i = 219 giving a zero byte. The
    // step is odd, so all 256 values occur before the pattern repeats.
    for (int i = 0; i < 2000; ++i)
        bytes += static_cast<char>(i * 7 + 3);
    return bytes;
}

// Video, audio (language "eng"), the tags and chapters, and a font attachment, in Matroska.
std::string MakeMkv(ToolTest& test)
{
    const std::string font = test.Path("font.ttf");
    // Binary mode matters because the second byte is 10, a newline, which text mode would expand
    // on Windows.
    std::ofstream(font, std::ios::binary) << FontBytes();
    // Inputs count from 0: picture, sine, then meta.txt, hence the 2 for metadata and chapters.
    // The attachment is added by -attach, not by a -map.
    test.Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc=d=1:s=64x48:r=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=1",
                 "-i",
                 WriteMetadata(test),
                 "-attach",
                 font,
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map_metadata",
                 "2",
                 "-map_chapters",
                 "2",
                 "-c:v",
                 "mpeg4",
                 "-c:a",
                 "mp2",
                 "-metadata:s:a",
                 "language=eng",
                 "-metadata:s:t",
                 std::string("mimetype=") + FONT_MIME,
                 test.Path("in.mkv")});
    return test.Path("in.mkv");
}

// Video, audio and chapters in MP4: the chapters become a text track, read as a data stream.
std::string MakeMp4(ToolTest& test)
{
    test.Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc=d=1:s=64x48:r=25",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=d=1",
                 "-i",
                 WriteMetadata(test),
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map_metadata",
                 "2",
                 "-map_chapters",
                 "2",
                 "-c:v",
                 "mpeg4",
                 "-c:a",
                 "aac",
                 test.Path("in.mp4")});
    return test.Path("in.mp4");
}

// MP3 with ID3v2 tags and chapters.
std::string MakeMp3(ToolTest& test)
{
    // With just one generated input, meta.txt is input 1 here, not 2.
    test.Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-i", WriteMetadata(test), "-map", "0", "-map_metadata", "1",
                 "-map_chapters", "1", "-c:a", "libmp3lame", test.Path("in.mp3")});
    return test.Path("in.mp3");
}

// PCM audio with the tags and chapters, in Matroska.
std::string MakePcmMkv(ToolTest& test)
{
    test.Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-i", WriteMetadata(test), "-map", "0", "-map_metadata", "1",
                 "-map_chapters", "1", "-c:a", "pcm_s16le", test.Path("in.mka")});
    return test.Path("in.mka");
}

}  // namespace Ombrix::Testing
