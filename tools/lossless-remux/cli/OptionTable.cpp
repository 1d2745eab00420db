// The rows of the option table and the parsers of their values.

#include "tools/lossless-remux/cli/OptionTable.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "host/PluginLoader.h"
#include "tools/lossless-remux/cli/TimeAndSize.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Turns the text given with each command-line option into fields of Options, and keeps an option's
// names, value, scope, section, setter and help together in one row. A setter has no captures: it
// writes to the Options passed in, directly or through one of the parsers. Those check a value's
// form and throw the ToolError made by BadValue, whose expected text follows the word "is" and so
// begins with "no" or "none of": --jobs: 'x' is no number from 1 to 4096 (see --help). OptionTable
// builds the rows once and hands the same table to every caller.
ToolError BadValue(const std::string& option, const std::string& text, const std::string& expected)
{
    return ToolError("--" + option + ": '" + text + "' is " + expected + " (see --help)", EXIT_USAGE);
}

// SPECIFIER=VALUE: an output stream specifier and what it is given; VALUE must not be empty.
std::pair<std::string, std::string> SpecifierAndValue(const std::string& option, const std::string& text,
                                                      const char* value)
{
    // The first '=' parts the two, so VALUE may hold more of them: a:1=A=B gives a:1 and A=B.
    // Refused are a text without '=', one that starts with it (no specifier) and one whose first
    // '=' is its last character (no value). ParseLanguage and ParseDelay rely on the value not
    // being empty when they ask for its front.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw BadValue(option, text, std::string("no SPECIFIER=") + value);
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// For settings whose value is kept as the text given. option and value serve only the message, and
// what tells the setting's kind to whoever reads the list. The form SPECIFIER=VALUE is checked
// here, not the meaning of either part.
Options::TrackSetting Setting(Options::TrackSetting::What what, const std::string& option, const std::string& text,
                              const char* value)
{
    auto [specifier, given] = SpecifierAndValue(option, text, value);
    return {what, std::move(specifier), std::move(given)};
}

// ISO 639-2 (ger, deu), or a BCP 47 tag (de-CH, zh-Hant-TW): letters and digits in parts of 1 to 8.
std::string ParseLanguage(const std::string& text)
{
    // The specifier is split off only to get at the language; the caller takes it from a split of
    // its own.
    auto [specifier, language] = SpecifierAndValue("language", text, "LANGUAGE");
    // A hyphen at either end, or two side by side, would leave an empty part. The loop below
    // cannot see that, as it only limits how long a part may grow.
    bool fits = language.front() != '-' && language.back() != '-' && language.find("--") == std::string::npos;
    std::size_t part = 0;
    // part is the length of the current part and starts again at each hyphen: for de-CH it runs 1,
    // 2, 0, 1, 2. A ninth character in a row makes it 9, and the tag is refused.
    for (const char c : language) {
        part = c == '-' ? 0 : part + 1;
        // std::isalnum is undefined for negative values other than EOF, which a char outside ASCII
        // can be, hence the cast.
        fits = fits && (c == '-' || std::isalnum(static_cast<unsigned char>(c))) && part <= 8;
    }
    // The part before the first hyphen, or the whole text without one, must have 2 or 3
    // characters: zh-Hant-TW gives 2 and ger gives 3, while english with 7 is refused. Only the
    // form counts; no list of known languages is asked, so an unknown code of the right shape
    // passes.
    const std::size_t first = language.find('-');
    const std::size_t primary = first == std::string::npos ? language.size() : first;
    if (!fits || primary < 2 || primary > 3)
        throw BadValue("language", text, "no SPECIFIER=LANGUAGE (ISO 639-2: ger; or BCP 47: de-CH)");
    return language;
}

// SPECIFIER=TIME: a time as for --start, negative too.
Options::Delay ParseDelay(const std::string& text)
{
    auto [specifier, time] = SpecifierAndValue("delay", text, "TIME");
    // The sign is taken off before ParseTime and put back after the rounding, so a delay and its
    // negative have the same size. front is within bounds because SpecifierAndValue refuses an
    // empty value.
    const bool negative = time.front() == '-';
    const double seconds = ParseTime("delay", negative ? time.substr(1) : time);
    // Rounded to the nearest microsecond rather than cut: a:1=-1.5 ends as -1500000, and 0.0000006
    // seconds become 1, not 0.
    const auto microseconds = static_cast<std::int64_t>(std::llround(seconds * 1e6));
    return {std::move(specifier), negative ? -microseconds : microseconds};
}

// START-END: two times, the second after the first.
Options::Range ParseRange(const std::string& text)
{
    // Exactly one hyphen is allowed, so neither time can carry a sign: 10-20 gives 10 and 20,
    // while -5-10 is refused for its second hyphen.
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos)
        throw BadValue("keep", text, "no range START-END");
    // Braces evaluate from left to right, so a bad START is reported before a bad END.
    const Options::Range range{ParseTime("keep", text.substr(0, dash)), ParseTime("keep", text.substr(dash + 1))};
    // 5-5 is refused like 20-10: a range that is kept needs a length.
    if (range.end <= range.start)
        throw BadValue("keep", text, "no range whose END comes after its START");
    return range;
}

// duration:TIME, size:SIZE, chapters (mkvmerge's chapters:all too), at:T1,T2,... (times as for --start).
Options::Split ParseSplit(const std::string& text)
{
    using By = Options::Split::By;
    Options::Split split;
    // Only the first colon parts the kind from its value, as times hold colons themselves:
    // at:1:02.5,2:00 gives at and 1:02.5,2:00. Without a colon, substr with npos makes the whole
    // text the kind, and value stays empty.
    const std::size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const char* expected = "none of duration:TIME, size:SIZE, chapters, at:T1,T2,...";
    // The one kind that may stand without a value. "chapters:" with nothing after it is refused,
    // since a colon is there but its value is not all.
    if (kind == "chapters" && (colon == std::string::npos || value == "all")) {
        split.by = By::Chapters;
    } else if (kind == "duration" && !value.empty()) {
        split.by = By::Duration;
        split.seconds = ParseTime("split", value);
        // With a length of 0 the next split point would never move on from the last.
        if (split.seconds <= 0)
            throw BadValue("split", text, "no duration above 0");
    } else if (kind == "size" && !value.empty()) {
        split.by = By::Size;
        // The limit is the largest signed 64-bit number, one byte below 8 EiB.
        split.bytes = ParseSize("split", value, INT64_MAX, "8 EiB");
    } else if (kind == "at" && !value.empty()) {
        split.by = By::At;
        // Takes one time a turn: for 10,20 from is 0 and then 3, and the turn that finds no comma
        // is the last. There npos - from is more than what is left, and substr simply stops at the
        // end of the text.
        for (std::size_t from = 0;;) {
            const std::size_t comma = value.find(',', from);
            split.times.push_back(ParseTime("split", value.substr(from, comma - from)));
            // Compares with the time before, which exists only from the second one on. Equal times
            // are refused too, as nothing would lie between them.
            if (split.times.size() > 1 && split.times.back() <= split.times[split.times.size() - 2])
                throw BadValue("split", text, "no list of increasing times");
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    } else {
        // Also reached by a known kind whose value is missing, such as size or duration:.
        throw BadValue("split", text, expected);
    }
    return split;
}

unsigned ParseJobs(const std::string& text)
{
    // strtoul sets errno on overflow but does not clear it on success, so an error left from
    // earlier would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the number around to a large one, so a leading minus
    // is refused by itself. *end shows whether anything was left over: 4x stops at the x. The
    // limit of 4096 also means that the cast below loses nothing.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || jobs < 1 || jobs > 4096)
        throw BadValue("jobs", text, "no number from 1 to 4096");
    return static_cast<unsigned>(jobs);
}

// The words must match whole and in lower case. A new mode needs a branch here, its word in the
// message and its word in the completion's ValuesOf.
ProgressMode ParseProgress(const std::string& text)
{
    if (text == "auto")
        return ProgressMode::Auto;
    if (text == "bar")
        return ProgressMode::Bar;
    if (text == "json")
        return ProgressMode::Json;
    if (text == "none")
        return ProgressMode::None;
    throw BadValue("progress", text, "none of auto, bar, json, none");
}

// FFmpeg's protocol names: letters, digits and '_', separated by commas.
std::string ParseProtocols(const std::string& text)
{
    // fresh means that a name has yet to begin: true at the start and after each comma.
    bool fresh = true;
    for (const char c : text) {
        const bool nameChar = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        // A comma is refused where a name should begin (,http or http,,tcp), any other character
        // where a name cannot hold it. Only lower-case letters count, so HTTP is refused.
        if (c == ',' ? fresh : !nameChar)
            throw BadValue("input-url", text, "no comma-separated list of protocol names (file,http,tcp)");
        fresh = c == ',';
    }
    // The loop cannot refuse a list that ends while a name is still due, such as "http,", so that
    // is done here. Whether FFmpeg knows the names is not asked.
    if (text.empty() || fresh)
        throw BadValue("input-url", text, "no comma-separated list of protocol names (file,http,tcp)");
    return text;
}

// The one help text put together at run time, since the plug-in's file name and folder come from
// Proc.
std::string PluginHelp()
{
    // An empty folder name is replaced by general words so that the sentence still reads.
    const std::string buildFolder =
        Proc::PluginFolderName().empty() ? std::string("the folder") : Proc::PluginFolderName();
    return "the plug-in to load (default: LIBDIR/ombrix/plugins/" + Proc::PluginFileName("EncoderLossless") +
           "\nof the install tree, or " + buildFolder + " of the build tree, beside the binary)";
}

// A row holds the long name without its dashes, the one-letter name or 0, the placeholder of the
// value or nullptr for a plain flag, scope, section, setter and help. The placeholder is more than
// a label: the completions treat a row as taking a value only when it is not nullptr. The first
// line of a help text is all that zsh's completion shows, so it should read well alone. Flags
// ignore the text passed to their setter and only ever store true, so no later option here takes
// one back.
std::vector<OptionDef> MakeTable()
{
    using S = OptionSection;
    using P = OptionScope;
    // The completions list the options in the order of these rows. Setters that append, such as
    // those of keep, map and delay, keep each use in turn; those that assign let the last use win,
    // so --start 5 followed by --start 8 leaves 8.
    return {
        {"start", 0, "TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.startSeconds = ParseTime("start", v); },
         "seek the chain to TIME (as ffmpeg -ss takes it: 83.5, 90s, 1500ms,\n"
         "1:02.5, 01:02:03.5) before copying: every stream restarts at the\n"
         "video's key frame at or before it (without video: at the packet\n"
         "holding it)"},
        {"end", 0, "TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.endSeconds = ParseTime("end", v); },
         "end the copy at TIME of the input: the video with its last frame\n"
         "shown before TIME (and the frames that one needs), every other\n"
         "stream with its packet holding TIME"},
        {"duration", 0, "TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.durationSeconds = ParseTime("duration", v); },
         "end the copy TIME after --start (or after the input's start)"},
        {"exact", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.exact = true; },
         "show the clip from the first frame at or after --start to the last\n"
         "before --end, every packet still copied: those from the key frame\n"
         "before --start on are carried and hidden by an edit list (mp4, mov\n"
         "only; refused for containers without edit lists)"},
        {"plan", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.plan = true; },
         "print where the clip (or each --keep range) would start and end as a\n"
         "copy and as an exact cut, the pictures carried but hidden and the\n"
         "audio's offset; write nothing (with --json: as JSON)"},
        {"join", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.join = true; },
         "join INPUT1 INPUT2 ... into OUTPUT (the last file named), one after\n"
         "another; their streams must match"},
        {"keep", 0, "START-END", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.keeps.push_back(ParseRange(v)); },
         "keep this range of INPUT (repeatable: the ranges are joined in\n"
         "the order given), times as for --start"},
        {"split", 0, "HOW", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.split = ParseSplit(v); },
         "write parts NAME-001.EXT, NAME-002.EXT, ... beside OUTPUT, each from a\n"
         "video key frame: duration:TIME, size:SIZE (700M, 700MiB: 1024-based;\n"
         "700MB: 1000-based), chapters (one part per chapter) or at:T1,T2,..."},
        {"add", 0, "FILE", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.addedInputs.push_back(v); },
         "also carry FILE's streams, on INPUT's time line (repeatable: the inputs\n"
         "are numbered from 1, INPUT is 0; an .srt, .ass or .vtt file is one)"},
        {"map", 0, "SPECIFIER", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.maps.push_back(v); },
         "carry the streams SPECIFIER matches (FFmpeg's stream specifiers:\n"
         "v, a:1, s, m:language:eng, p:1, ...; a trailing ? allows no match);\n"
         "N:SPECIFIER is input N's (--add), plain SPECIFIER INPUT's; -SPECIFIER\n"
         "leaves out what it matches; repeatable, in order: the output's streams\n"
         "follow it (default: every stream of each input)"},
        {"language", 0, "SPECIFIER=LANGUAGE", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // v is split twice, here for the specifier and in ParseLanguage for the checked
             // language; braces evaluate in order, so a missing '=' is reported by the first
             // split. The entry joins trackSettings, a list shared with title, default, forced,
             // disposition, codec-tag and rotate, where What tells them apart.
             o.trackSettings.push_back({Options::TrackSetting::What::Language,
                                        SpecifierAndValue("language", v, "LANGUAGE").first, ParseLanguage(v)});
         },
         "the language of the output streams SPECIFIER matches (a stream specifier\n"
         "as for --map, counted among the output's streams: a:1 is its second\n"
         "audio): ISO 639-2 (ger) or BCP 47 (de-CH); repeatable"},
        {"title", 0, "SPECIFIER=TEXT", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // An empty TEXT is refused, so this option cannot clear a name. TEXT may hold '='
             // itself: a:0=x=y names the stream x=y.
             o.trackSettings.push_back(Setting(Options::TrackSetting::What::Title, "title", v, "TEXT"));
         },
         "the name of the output streams SPECIFIER matches"},
        {"default", 0, "SPECIFIER", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // The whole text is the specifier and the value stays empty, as a flag needs none. It
             // is not checked here, since a specifier can only be matched once the output's
             // streams are known.
             o.trackSettings.push_back({Options::TrackSetting::What::Default, v, {}});
         },
         "make the streams SPECIFIER matches the default of their kind (the others of\n"
         "that kind lose the flag)"},
        {"forced", 0, "SPECIFIER", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // Taken whole as for default: an '=' in the text would belong to the specifier and
             // not part it from a value.
             o.trackSettings.push_back({Options::TrackSetting::What::Forced, v, {}});
         },
         "flag the streams SPECIFIER matches as forced (subtitles shown always)"},
        {"disposition", 0, "SPECIFIER=FLAGS", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // FLAGS stays one text with its signs: s:0=+comment stores +comment, and
             // s:0=default+forced stores default+forced. Setting or adding is therefore still to
             // be told apart by whoever applies the entry.
             o.trackSettings.push_back(Setting(Options::TrackSetting::What::Disposition, "disposition", v, "FLAGS"));
         },
         "the flags of the streams SPECIFIER matches, as ffmpeg's -disposition takes\n"
         "them: default+forced sets exactly these, +comment or -default adds or\n"
         "removes one, 0 clears all (default, forced, hearing_impaired,\n"
         "visual_impaired, comment, original, attached_pic, ...)"},
        {"delay", 0, "SPECIFIER=TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.delays.push_back(ParseDelay(v)); },
         "move the streams SPECIFIER matches later by TIME (as for --start; -TIME:\n"
         "earlier): video and subtitles by exactly that, audio by whole frames\n"
         "left out before the output's start (reported); --strict refuses a\n"
         "delay that would move a stream before the start"},
        {"codec-tag", 0, "SPECIFIER=TAG", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // Makes sure only that a TAG is there; its length and whether the container takes it
             // are not looked at here.
             o.trackSettings.push_back(Setting(Options::TrackSetting::What::CodecTag, "codec-tag", v, "TAG"));
         },
         "the four-character codec tag of the streams SPECIFIER matches, where the\n"
         "container has a choice (hvc1 or hev1 for HEVC in MP4 and MOV)"},
        {"rotate", 0, "SPECIFIER=DEGREES", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // DEGREES is kept as text like the other track settings: v:0=90 stores the characters
             // 90, not a number.
             o.trackSettings.push_back(Setting(Options::TrackSetting::What::Rotate, "rotate", v, "DEGREES"));
         },
         "show the video SPECIFIER matches turned clockwise by DEGREES (0, 90, 180,\n"
         "270: MP4's and MOV's display matrix; the pictures stay as they are)"},
        {"metadata", 0, "KEY=VALUE", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // Split by hand because SpecifierAndValue refuses an empty value, while here "title="
             // is wanted and asks for the tag's removal. Only the KEY has to be there, so =x is
             // refused.
             const std::size_t equals = v.find('=');
             if (equals == std::string::npos || equals == 0)
                 throw BadValue("metadata", v, "no KEY=VALUE");
             // For "title=" the second substr starts right at the end of the text, which is
             // allowed and gives an empty string. A KEY used twice is stored twice, in order;
             // nothing is merged here.
             o.metadata.emplace_back(v.substr(0, equals), v.substr(equals + 1));
         },
         "set the container's tag KEY (title, comment, ...); an empty VALUE\n"
         "removes it; repeatable"},
        {"chapters", 0, "FILE", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.chaptersFile = v; },
         "the output's chapters from FILE instead of INPUT's: FFmpeg's metadata\n"
         "format (;FFMETADATA1), the OGM form (CHAPTER01=00:00:00.000) or\n"
         "Matroska's chapter XML; times of the output"},
        {"chapters-every", 0, "TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // The field is an optional, hence the star in the check: holding nothing is a state
             // of its own, apart from any TIME.
             o.chaptersEverySeconds = ParseTime("chapters-every", v);
             // With a step of 0 every chapter would fall on the same time and the end would never
             // be reached.
             if (*o.chaptersEverySeconds <= 0)
                 throw BadValue("chapters-every", v, "no TIME above 0");
         },
         "a chapter every TIME instead of INPUT's (Chapter 01, Chapter 02, ...)"},
        {"export-chapters", 0, "FILE", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.exportChapters = v; },
         "also write the output's chapters to FILE: .xml Matroska's XML, .ffmeta\n"
         "FFmpeg's metadata format, else (.txt) the OGM form"},
        {"attach", 0, "FILE", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.attach.push_back(v); },
         "carry FILE as an attachment (a font for ASS subtitles, a cover), its\n"
         "MIME type found from its content; Matroska holds them; repeatable"},
        {"detach", 0, "NAME-OR-MIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.detach.push_back(v); },
         "leave out the attachments of that file name (font.ttf) or MIME type\n"
         "(font/ttf; image/* for every picture); repeatable"},
        {"drop-unfit", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.dropUnfit = true; },
         "leave out the streams the output container cannot hold (named in a\n"
         "warning) instead of refusing the run"},
        {"no-chapters", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.noChapters = true; },
         "leave the chapters out"},
        {"no-metadata", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.noMetadata = true; },
         "leave out the container's and the streams' tags"},
        {"keep-times", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.keepTimes = true; },
         "keep the input's times instead of starting the output at 0 (a\n"
         "join's later inputs still follow on)"},
        {"read-ahead", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.readAhead = true; },
         "read packets ahead on a background thread per stream"},
        {"strict", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.strict = true; },
         "fail instead of repairing time stamps or carrying a file shorter\n"
         "than it states"},
        {"format", 0, "NAME", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.format = v; },
         "output container (an FFmpeg muxer name: matroska, mp4, nut, wav, ...)"},
        {"segment-duration", 0, "TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             o.segmentSeconds = ParseTime("segment-duration", v);
             // Segments start by multiples of TIME, and those of 0 never move on. The field
             // already holds the refused value when this throws, here as in the other rows that
             // check after storing, so an Options whose setter threw must not be used further.
             if (o.segmentSeconds <= 0)
                 throw BadValue("segment-duration", v, "no duration above 0");
         },
         "a package's (OUTPUT NAME.m3u8 or NAME.mpd) target segment duration\n"
         "(default 6 s): each segment starts at the first video key frame\n"
         "at or after a multiple of TIME"},
        {"segment-format", 0, "FORMAT", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // Has to come before the assignment, which would take any word other than ts for
             // fmp4.
             if (v != "fmp4" && v != "ts")
                 throw BadValue("segment-format", v, "none of fmp4, ts");
             // Assigned for both words, so a later fmp4 undoes an earlier ts.
             o.tsSegments = v == "ts";
         },
         "an HLS package's segments: fmp4 (CMAF, the default; shared with\n"
         "DASH) or ts (MPEG-TS)"},
        {"hls-and-dash", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.hlsAndDash = true; },
         "write both manifests, NAME.m3u8 and NAME.mpd, over the same segments"},
        {"fragment", 0, "TIME", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             o.fragmentSeconds = ParseTime("fragment", v);
             // A length of 0 would be reached at once, leaving TIME without any say in where a
             // fragment ends.
             if (*o.fragmentSeconds <= 0)
                 throw BadValue("fragment", v, "no duration above 0");
         },
         "write OUTPUT (mp4, mov) as a fragmented MP4 (CMAF), a fragment at\n"
         "a video key frame once the last lasts TIME"},
        {"verify", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.verify = true; },
         "read OUTPUT back and compare every packet with what was read"},
        {"fsync", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.fsync = true; },
         "flush OUTPUT and its folder to the disk before ending, so that a\n"
         "power cut after the run leaves the new OUTPUT (slower)"},
        {"input-url", 0, "LIST", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.inputProtocols = ParseProtocols(v); },
         "read INPUT as an FFmpeg URL, with only the protocols LIST names\n"
         "(comma-separated: http,tcp); without it INPUT is a file name"},
        {"max-alloc", 0, "SIZE", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // INT_MAX is 2147483647. With M as 1024 times 1024, 2047M is 2146435072 and fits,
             // while 2048M is 2147483648, one too many. A size within that limit also fits
             // std::size_t, so the cast loses nothing.
             o.maxAlloc = static_cast<std::size_t>(ParseSize("max-alloc", v, INT_MAX, "2047M"));
         },
         "largest single allocation FFmpeg may make, 1 to 2047M (default\n"
         "256M; K, M, G or KiB, MiB, GiB; KB, MB, GB)"},
        {"max-header", 0, "SIZE", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) {
             // The same limit as for max-alloc but a field of its own: one bounds a single
             // allocation, the other the sum of what a header brings, and setting one leaves the
             // other as it was.
             o.maxHeader = static_cast<std::size_t>(ParseSize("max-header", v, INT_MAX, "2047M"));
         },
         "most a file's header may make FFmpeg hold: its tags, attachments\n"
         "and side data together, 1 to 2047M (default 64M; the forms of --max-alloc)"},
        {"plugin", 0, "PATH", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.plugin = v; },
         PluginHelp()},
        {"json", 0, nullptr, P::Batch, S::Remux, [](Options& o, const std::string&) { o.json = true; },
         "print the report as one JSON object on stdout"},
        {"progress", 0, "MODE", P::Batch, S::Remux,
         [](Options& o, const std::string& v) { o.progress = ParseProgress(v); },
         "auto (a bar when stderr is a terminal), bar, none, or json: one JSON\n"
         "object per line on stderr (position, duration, packets, bytes)"},
        {"skip-existing", 0, nullptr, P::PerFile, S::Remux,
         [](Options& o, const std::string&) { o.skipExisting = true; },
         "leave an OUTPUT that already exists as it is (with --verify: only\n"
         "when it holds every packet of INPUT; else make it again)"},
        {"no-overwrite", 'n', nullptr, P::PerFile, S::Remux,
         [](Options& o, const std::string&) { o.noOverwrite = true; },
         "fail (exit 1) when OUTPUT exists, as ffmpeg -n does (default: replace\n"
         "it when the new one is complete, as ffmpeg -y does)"},
        {"quiet", 'q', nullptr, P::Batch, S::Remux, [](Options& o, const std::string&) { o.quiet = true; },
         "no summary and no progress bar on stderr"},
        {"verbose", 0, nullptr, P::Batch, S::Remux, [](Options& o, const std::string&) { o.verbose = true; },
         "FFmpeg's own log lines on stderr too (its information, warnings\n"
         "and errors); one file only, not in batch mode"},
        {"output-dir", 0, "DIR", P::Batch, S::ManyFiles, [](Options& o, const std::string& v) { o.outputDir = v; },
         "write each INPUT to DIR/NAME.EXT (NAME: INPUT's name without its\n"
         "extension; EXT: from --format, default mkv)"},
        {"keep-folders", 0, nullptr, P::Batch, S::ManyFiles,
         [](Options& o, const std::string&) { o.keepFolders = true; },
         "write each INPUT to DIR/PATH/NAME.EXT, PATH its folder relative to\n"
         "the current one (INPUTs must be below it: no absolute path, no ..)"},
        {"jobs", 'j', "N", P::Batch, S::ManyFiles, [](Options& o, const std::string& v) { o.jobs = ParseJobs(v); },
         "N files at a time, each in a process of its own (default: one per\n"
         "usable core); with --json one JSON line per file"},
        {"demo", 0, nullptr, P::Batch, S::Information, [](Options& o, const std::string&) { o.demo = true; },
         "remux a generated ADPCM WAV to Matroska in a new folder under\n"
         "$TMPDIR (else /tmp) and keep both files there (make demo)"},
        {"help", 'h', nullptr, P::Batch, S::Information, [](Options& o, const std::string&) { o.help = true; },
         "display this help and exit"},
        {"version", 0, nullptr, P::Batch, S::Information, [](Options& o, const std::string&) { o.version = true; },
         "output version information and exit"},
    };
}

}  // namespace

// The reference stays good until the program ends, so callers may keep it, and pointers to its
// rows, without copying. The table is const because all callers share it.
const std::vector<OptionDef>& OptionTable()
{
    // Being local to the function, the table is built on the first call, once even if several
    // threads come together, and does not depend on the order in which other files set up their
    // globals. Should building it throw, the next call tries again.
    static const std::vector<OptionDef> table = MakeTable();
    return table;
}

}  // namespace Ombrix::Tools
