#pragma once
// Chapters from and to the files users keep them in: FFmpeg's metadata format (";FFMETADATA1",
// read by libavformat's own ffmetadata demuxer), the simple OGM form mkvmerge reads and writes
// (CHAPTER01=00:00:00.000, CHAPTER01NAME=Intro) and Matroska's chapter XML; and chapters every N
// seconds. Times are microseconds of the output's time line.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct AVFormatContext;

namespace Ombrix::Tools {

struct Chapter {
    std::int64_t start = 0;
    std::int64_t end = 0;  // the next one's start, or the output's end, where the file gives none
    std::string title;
    bool operator==(const Chapter& other) const
    {
        return start == other.start && end == other.end && title == other.title;
    }
};

inline void PrintTo(const Chapter& chapter, std::ostream* out)
{
    *out << chapter.start << "-" << chapter.end << " '" << chapter.title << "'";
}

// The chapters of the file at path, in time order, in whichever of the three forms it holds.
// endMicroseconds closes the last chapter where the file gives it no end. Throws ToolError naming
// path when it cannot be read or holds none of the forms (nothing is written then).
std::vector<Chapter> ReadChapters(const std::string& path, std::int64_t endMicroseconds);

// Chapters from 0 every everyMicroseconds until endMicroseconds, named "Chapter 01", ...
std::vector<Chapter> EveryChapters(std::int64_t everyMicroseconds, std::int64_t endMicroseconds);

// input's chapters, as the tool's list (times from origin, microseconds of input's time line).
std::vector<Chapter> ChaptersOf(const AVFormatContext& input, std::int64_t origin);

// The form a chapter file's name asks for: .xml Matroska's XML, .ffmeta, .ffmetadata or .meta
// FFmpeg's metadata format, anything else (.txt) the OGM form.
enum class ChapterForm { FfMetadata, Ogm, MatroskaXml };
ChapterForm ChapterFormOf(const std::string& path);
// The text of chapters in form.
std::string ChapterText(const std::vector<Chapter>& chapters, ChapterForm form);

// Writes chapters to a new file at path in the form its name asks for, under a temporary name first
// and then renamed, so that a failure leaves nothing. Throws ToolError naming path.
void WriteChapterFile(const std::string& path, const std::vector<Chapter>& chapters);

// Replaces output's chapters (header not yet written) with chapters. Throws ToolError naming path
// when memory runs out.
void SetChapters(AVFormatContext& output, const std::vector<Chapter>& chapters, const std::string& path);

}  // namespace Ombrix::Tools
