#pragma once
// The media the container tests carry through the tool, made with the ffmpeg CLI as users make
// them (tags and two chapters, a font attachment, MP4's chapter track, ID3v2), and what a file holds
// besides packets, as libavformat reads it.

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {

inline const char* const FONT_MIME = "application/x-truetype-font";

struct Chapter {
    double start = 0;
    double end = 0;
    std::string title;
};
struct ContainerFacts {
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<Chapter> chapters;
    std::vector<std::string> streamTypes;  // "video", "audio", "data", "attachment", ...
    std::string attachmentName;
    std::string attachmentMime;
    std::string attachmentBytes;
    std::string audioLanguage;
};

// The value of key in tags; "" when there is none.
std::string Tag(const AVDictionary* tags, const char* key);
// Throws std::runtime_error when path cannot be opened.
ContainerFacts ReadContainer(const std::string& path);
// A container tag, its key compared without case; "" when there is none.
std::string TagOf(const ContainerFacts& facts, const std::string& key);
// Tags and two chapters (0-0.5 s "Opening", 0.5-1 s "Closing") for ffmpeg's -map_metadata.
std::string WriteMetadata(const ToolTest& test);
// The bytes of the font attachment.
std::string FontBytes();
// Video, audio (language "eng"), the tags and chapters, and a font attachment, in Matroska.
std::string MakeMkv(ToolTest& test);
// Video, audio and chapters in MP4: the chapters become a text track, read as a data stream.
std::string MakeMp4(ToolTest& test);
// MP3 with ID3v2 tags and chapters.
std::string MakeMp3(ToolTest& test);
// PCM audio with the tags and chapters, in Matroska.
std::string MakePcmMkv(ToolTest& test);

}  // namespace Ombrix::Testing
