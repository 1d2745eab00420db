// Chapter files: read, written, and made every N seconds.

#include "tools/lossless-remux/writing/Chapters.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

#include "host/FormatOwners.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// A chapter file is small; anything this large is not one.
constexpr std::streamsize MAX_CHAPTER_FILE = 16 << 20;

// Reads the whole file as bytes, so line ends stay as they are in it; the parsers trim a trailing
// CR themselves. An empty file gives an empty string here, which ReadChapters then refuses because
// it matches none of the forms.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path + ": cannot open the chapter file");
    std::string text;
    // One byte more than the limit is asked for, so that a file of exactly 16777216 bytes passes
    // and a longer one shows itself by filling the extra byte, without its size being asked for
    // first.
    text.resize(static_cast<std::size_t>(MAX_CHAPTER_FILE) + 1);
    in.read(text.data(), MAX_CHAPTER_FILE + 1);
    // A file shorter than the buffer ends the read early and sets the stream's fail state; gcount
    // still tells how many bytes came, and cuts the zero padding off.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (static_cast<std::streamsize>(text.size()) > MAX_CHAPTER_FILE)
        throw ToolError(path + ": is too large for a chapter file");
    // A byte-order mark, as editors on Windows write one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    return text;
}

// HH:MM:SS.mmm (or any form av_parse_time takes as a duration); false when it is none.
bool ParseClock(const std::string& text, std::int64_t& microseconds)
{
    // A duration may carry a minus sign for av_parse_time, hence the second test. Digits finer
    // than a microsecond are skipped, so Matroska's 00:00:01.500000000 gives 1500000.
    return av_parse_time(&microseconds, text.c_str(), 1) >= 0 && microseconds >= 0;
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep, and first and last are then both
    // npos. Otherwise "  ab " has first 2 and last 3, so two characters are taken.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Takes the path and not the text already read, since libavformat's demuxer opens the file itself.
// Ends are handed on as they come; ReadChapters replaces one that does not lie after its start.
std::vector<Chapter> ReadFfMetadata(const std::string& path)
{
    Proc::Ffmpeg::InputOptions how;
    // Null when the FFmpeg in use was built without this demuxer, which is told apart from a file
    // that cannot be read.
    how.format = av_find_input_format("ffmetadata");
    how.protocols = "file";
    if (how.format == nullptr)
        throw ToolError(path + ": this FFmpeg has no reader of its metadata format (ffmetadata); the OGM form or "
                               "Matroska's XML can give the chapters");
    int error = 0;
    const Proc::Ffmpeg::InputFormatPtr file = Proc::Ffmpeg::OpenInput(path, error, how);
    if (!file)
        throw ToolError(path + ": FFmpeg's metadata reader cannot read it (" + AvErrorText(error) + ")");
    std::vector<Chapter> chapters;
    for (unsigned i = 0; i < file->nb_chapters; ++i) {
        const AVChapter& from = *file->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(from.metadata, "title", nullptr, 0);
        // Each chapter has its own time base in this format: a start of 1500 in 1/1000 becomes
        // 1500000 microseconds. A chapter without a title gets an empty one.
        chapters.push_back({av_rescale_q(from.start, from.time_base, AV_TIME_BASE_Q),
                            av_rescale_q(from.end, from.time_base, AV_TIME_BASE_Q), title ? title->value : ""});
    }
    return chapters;
}

// Works line by line: a time line opens a chapter, and a NAME line gives its title to the chapter
// opened last. Blank lines are passed over; a line of another shape ends the reading with an
// error, so no part of a list is returned.
std::vector<Chapter> ReadOgm(const std::string& text, const std::string& path)
{
    std::vector<Chapter> chapters;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty())
            continue;
        // Only the first '=' divides the line, so a title may hold more of them: CHAPTER01NAME=a=b
        // is titled "a=b".
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        const bool name = key.size() > 4 && key.compare(key.size() - 4, 4, "NAME") == 0;
        const std::string digits = key.substr(7, key.size() - 7 - (name ? 4 : 0));
        if (key.rfind("CHAPTER", 0) != 0 || digits.empty() ||
            digits.find_first_not_of("0123456789") != std::string::npos || equals == std::string::npos)
            throw ToolError(path + ": '" + line + "' is no line of an OGM chapter file (CHAPTER01=00:00:00.000)");
        if (name) {
            if (chapters.empty() || std::stoi(digits) != number)
                throw ToolError(path + ": '" + line + "' names no chapter given before it");
            chapters.back().title = value;
            continue;
        }
        Chapter chapter;
        if (!ParseClock(value, chapter.start))
            throw ToolError(path + ": '" + line + "': '" + value + "' is no time (00:01:02.500)");
        number = std::stoi(digits.substr(0, 6));
        // The form has no end times, so end stays 0 here and ReadChapters fills it in from the
        // chapter that follows.
        chapters.push_back(chapter);
    }
    return chapters;
}

// The text between <tag> and </tag> from at on; empty, and at unchanged, when there is none
// before limit.
std::string Element(const std::string& text, const std::string& tag, std::size_t& at, std::size_t limit)
{
    const std::size_t open = text.find("<" + tag + ">", at);
    if (open == std::string::npos || open >= limit)
        return {};
    // The 2 counts the "<" and ">" around the tag, the 3 further down the "</" and ">". The
    // opening tag is matched literally, so one with attributes is not found.
    const std::size_t begin = open + tag.size() + 2;
    const std::size_t close = text.find("</" + tag + ">", begin);
    if (close == std::string::npos || close > limit)
        return {};
    at = close + tag.size() + 3;
    return text.substr(begin, close - begin);
}

// "&amp;" has to come last: "&amp;lt;" stands for the text "&lt;", and replacing "&amp;" first
// would turn it into "<". Searching on from at + 1 keeps a new "&" from being read again as the
// start of another entity.
std::string Unescape(std::string text)
{
    for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
                                            std::pair{"&apos;", "'"}, std::pair{"&amp;", "&"}})
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::char_traits<char>::length(entity), character);
    return text;
}

// The ChapterAtoms of the first EditionEntry (nested ones are read as the flat list they mark).
std::vector<Chapter> ReadMatroskaXml(const std::string& text, const std::string& path)
{
    std::vector<Chapter> chapters;
    // The search goes on from just behind the last opening tag, not behind its closing one; this
    // is how nested atoms are reached and join the list in document order.
    for (std::size_t at = text.find("<ChapterAtom>"); at != std::string::npos; at = text.find("<ChapterAtom>", at)) {
        at += 13;
        // An atom's own fields are looked for only up to the first nested atom or its closing tag,
        // whichever comes first, so that a parent does not take a child's time or title. npos is
        // the largest value, so min also works when one of them is not found.
        const std::size_t next = std::min(text.find("<ChapterAtom>", at), text.find("</ChapterAtom>", at));
        std::size_t scan = at;
        Chapter chapter;
        const std::string start = Trim(Element(text, "ChapterTimeStart", scan, next));
        if (!ParseClock(start, chapter.start))
            throw ToolError(path + ": a ChapterAtom without a ChapterTimeStart that is a time ('" + start + "')");
        // Each element is searched from the atom's beginning again, since Element moves scan
        // behind what it found and the elements may stand in any order.
        scan = at;
        const std::string end = Trim(Element(text, "ChapterTimeEnd", scan, next));
        // The end is optional: without one it stays 0 for ReadChapters to fill in, while one that
        // is there but is no time is an error.
        if (!end.empty() && !ParseClock(end, chapter.end))
            throw ToolError(path + ": '" + end + "' is no ChapterTimeEnd");
        scan = at;
        chapter.title = Unescape(Element(text, "ChapterString", scan, next));
        chapters.push_back(chapter);
    }
    if (chapters.empty())
        throw ToolError(path + ": Matroska chapter XML without a ChapterAtom");
    return chapters;
}

// Writes hours, minutes, seconds and a fraction. 3723004000 microseconds are 3723 seconds, so
// 01:02:03.004. The long form adds three zeros to the six digits of microseconds, for Matroska's
// nanoseconds; the short form cuts to milliseconds without rounding. Hours are not wrapped at 24.
std::string Clock(std::int64_t microseconds, bool nanoseconds)
{
    const std::int64_t seconds = microseconds / AV_TIME_BASE;
    char text[48];
    if (nanoseconds)
        std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%06" PRId64 "000", seconds / 3600,
                      seconds / 60 % 60, seconds % 60, microseconds % AV_TIME_BASE);
    else
        std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60, microseconds % AV_TIME_BASE / 1000);
    return text;
}

// Goes through the text once, so an "&" it writes is not escaped again. Quotes can stay as they
// are because the result is used between tags, not inside an attribute.
std::string EscapeXml(const std::string& text)
{
    std::string out;
    for (const char c : text)
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    return out;
}

// FFmpeg's metadata format escapes '=', ';', '#', '\\' and newlines with a backslash.
std::string EscapeFfMetadata(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Decides the form by content, not by the file's name (ChapterFormOf serves writing only). The
// parsers may leave chapters unsorted and without ends; both are settled here, once for all three
// forms.
std::vector<Chapter> ReadChapters(const std::string& path, std::int64_t endMicroseconds)
{
    const std::string text = Slurp(path);
    std::vector<Chapter> chapters;
    if (text.rfind(";FFMETADATA", 0) == 0)
        chapters = ReadFfMetadata(path);
    else if (Trim(text).rfind("CHAPTER", 0) == 0)
        chapters = ReadOgm(text, path);
    else if (text.find("<Chapters>") != std::string::npos)
        chapters = ReadMatroskaXml(text, path);
    else
        throw ToolError(path + ": holds no chapters in FFmpeg's metadata format (;FFMETADATA1), the OGM form "
                               "(CHAPTER01=00:00:00.000) or Matroska's XML (<Chapters>)");
    if (chapters.empty())
        throw ToolError(path + ": holds no chapter");
    // Has to run before the ends are filled in, because a missing end is taken from the next
    // chapter in time. Chapters with equal starts keep the order of the file.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    // An end at or before its start counts as not given. Starts of 0 and 60 s without ends, in an
    // output of 90 s, give 0-60 and 60-90. A last chapter that starts beyond the output's end is
    // closed at its own start, so an end is not left before its start.
    for (std::size_t i = 0; i < chapters.size(); ++i)
        if (chapters[i].end <= chapters[i].start)
            chapters[i].end =
                i + 1 < chapters.size() ? chapters[i + 1].start : std::max(endMicroseconds, chapters[i].start);
    return chapters;
}

// everyMicroseconds must be above 0, as start advances by it. Every 10 s up to 25 s gives 0-10,
// 10-20 and 20-25, the last one cut at the end. An end of 0 still gives one chapter, from 0 to 0.
std::vector<Chapter> EveryChapters(std::int64_t everyMicroseconds, std::int64_t endMicroseconds)
{
    std::vector<Chapter> chapters;
    for (std::int64_t start = 0; start < std::max<std::int64_t>(endMicroseconds, 1); start += everyMicroseconds) {
        char title[32];
        std::snprintf(title, sizeof title, "Chapter %02zu", chapters.size() + 1);
        chapters.push_back({start, std::min(start + everyMicroseconds, std::max(endMicroseconds, start)), title});
    }
    return chapters;
}

std::vector<Chapter> ChaptersOf(const AVFormatContext& input, std::int64_t origin)
{
    std::vector<Chapter> chapters;
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& from = *input.chapters[i];
        const AVDictionaryEntry* title = av_dict_get(from.metadata, "title", nullptr, 0);
        // Times before origin become 0: with an origin of 5 s, a chapter from 3 to 8 s becomes 0
        // to 3 s. One that ended before origin is kept, with both times 0.
        chapters.push_back(
            {std::max<std::int64_t>(av_rescale_q(from.start, from.time_base, AV_TIME_BASE_Q) - origin, 0),
             std::max<std::int64_t>(av_rescale_q(from.end, from.time_base, AV_TIME_BASE_Q) - origin, 0),
             title ? title->value : ""});
    }
    return chapters;
}

ChapterForm ChapterFormOf(const std::string& path)
{
    // The extension is compared exactly, so upper-case letters do not match and lead to the OGM
    // form.
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (extension == "xml")
        return ChapterForm::MatroskaXml;
    if (extension == "ffmeta" || extension == "ffmetadata" || extension == "meta")
        return ChapterForm::FfMetadata;
    return ChapterForm::Ogm;
}

std::string ChapterText(const std::vector<Chapter>& chapters, ChapterForm form)
{
    std::string out;
    switch (form) {
    case ChapterForm::FfMetadata:
        out = ";FFMETADATA1\n";
        for (const Chapter& chapter : chapters)
            out += "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=" + std::to_string(chapter.start) +
                   "\nEND=" + std::to_string(chapter.end) + "\ntitle=" + EscapeFfMetadata(chapter.title) + "\n";
        break;
    case ChapterForm::Ogm:
        // Only starts and titles are written, since the form has no place for an end. Numbers
        // count from 01 in list order and simply grow wider from 100 on.
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "CHAPTER%02zu", i + 1);
            out += std::string(number) + "=" + Clock(chapters[i].start, false) + "\n" + number +
                   "NAME=" + chapters[i].title + "\n";
        }
        break;
    case ChapterForm::MatroskaXml:
        out = "<?xml version=\"1.0\"?>\n<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n<Chapters>\n"
              "  <EditionEntry>\n";
        for (const Chapter& chapter : chapters)
            out += "    <ChapterAtom>\n      <ChapterTimeStart>" + Clock(chapter.start, true) +
                   "</ChapterTimeStart>\n      <ChapterTimeEnd>" + Clock(chapter.end, true) +
                   "</ChapterTimeEnd>\n      <ChapterDisplay>\n        <ChapterString>" + EscapeXml(chapter.title) +
                   "</ChapterString>\n      </ChapterDisplay>\n    </ChapterAtom>\n";
        out += "  </EditionEntry>\n</Chapters>\n";
        break;
    }
    return out;
}

void WriteChapterFile(const std::string& path, const std::vector<Chapter>& chapters)
{
    const std::string text = ChapterText(chapters, ChapterFormOf(path));
    // Beside the target, in the same directory, so that the rename stays within one file system.
    const std::string temporary = path + ".chapters-part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, because buffered bytes may reach the disk only now and a full
        // disk would show only then. A failed open is caught by the same check.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            throw ToolError(path + ": cannot write the chapter file");
        }
    }
    // Replaces an older FILE on every system (std::rename does not on Windows).
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw ToolError(path + ": cannot write the chapter file (" + error.message() + ")");
    }
}

void SetChapters(AVFormatContext& output, const std::vector<Chapter>& chapters, const std::string& path)
{
    // The old chapters are freed one by one with their tags, then the array; pointer and count are
    // both reset, since av_dynarray_add_nofree below grows the array from them.
    for (unsigned i = 0; i < output.nb_chapters; ++i) {
        av_dict_free(&output.chapters[i]->metadata);
        av_freep(&output.chapters[i]);
    }
    av_freep(&output.chapters);
    output.nb_chapters = 0;
    const ToolError outOfMemory(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        // The output context frees its chapters (each with av_free) and their array.
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (chapter == nullptr)
            throw outOfMemory;
        // Ids count from 1, in list order.
        chapter->id = static_cast<std::int64_t>(i + 1);
        chapter->time_base = AVRational{1, AV_TIME_BASE};
        chapter->start = chapters[i].start;
        chapter->end = chapters[i].end;
        if ((!chapters[i].title.empty() &&
             av_dict_set(&chapter->metadata, "title", chapters[i].title.c_str(), 0) < 0) ||
            av_dynarray_add_nofree(&output.chapters, reinterpret_cast<int*>(&output.nb_chapters), chapter) < 0) {
            // The failed call leaves the array as it was and does not free the element, so this
            // chapter still belongs to this function. Those added before it stay with output,
            // whose count matches them.
            av_dict_free(&chapter->metadata);
            av_free(chapter);
            throw outOfMemory;
        }
    }
}

}  // namespace Ombrix::Tools
