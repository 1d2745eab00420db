#pragma once
// The command line of lossless-remux.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrix::Tools {

// --progress: Auto draws the bar when stderr is a terminal (and the run is not quiet); Json prints
// one object per line on stderr, quiet or not.
enum class ProgressMode { Auto, Bar, Json, None };

// The largest block FFmpeg may allocate at once (av_max_alloc): far above any real packet or header,
// far below what a hostile length field can ask for.
constexpr std::size_t DEFAULT_MAX_ALLOC = std::size_t{256} << 20;
// The most a file's header may make FFmpeg hold (its tags, attachments and side data together, and
// any one allocation while the header is read): above real headers, cover art and fonts included,
// and well below --max-alloc, so that tags each just under that limit cannot add up.
constexpr std::size_t DEFAULT_MAX_HEADER = std::size_t{64} << 20;

struct Options {
    std::string input;
    std::string output;
    std::string format;  // container name; empty: guessed from OUTPUT's extension
    std::string plugin;  // empty: the default beside the binary
    std::optional<double> startSeconds;
    // --map, in the order given: FFmpeg stream specifiers, "-" first to remove what one matches,
    // "N:" first for input N's (StreamSelection.h).
    std::vector<std::string> maps;
    // --add: more inputs on INPUT's time line, numbered from 1 (INPUT is 0).
    std::vector<std::string> addedInputs;
    // A property of the output streams an FFmpeg stream specifier matches (as ffmpeg's
    // -metadata:s:SPECIFIER and -disposition:SPECIFIER do), in the order given: a later one wins.
    struct TrackSetting {
        enum class What { Language, Title, Default, Forced, Disposition, CodecTag, Rotate };
        What what;
        std::string specifier;
        std::string value;  // empty for Default and Forced
    };
    std::vector<TrackSetting> trackSettings;
    // --delay: the output streams a specifier matches move by microseconds (negative: earlier).
    struct Delay {
        std::string specifier;
        std::int64_t microseconds;
    };
    std::vector<Delay> delays;
    // --chapters FILE: the output's chapters from FILE instead of INPUT's; --chapters-every: one
    // every so many seconds instead; --export-chapters FILE: the output's chapters written to FILE.
    std::string chaptersFile;
    std::optional<double> chaptersEverySeconds;
    std::string exportChapters;
    // --attach: files carried as attachments (a font for ASS subtitles, a cover), in this order.
    std::vector<std::string> attach;
    // --detach: INPUT's attachments whose file name or MIME type is one of these are left out.
    std::vector<std::string> detach;
    // --metadata KEY=VALUE: the container's tags, after INPUT's; an empty VALUE removes KEY.
    std::vector<std::pair<std::string, std::string>> metadata;
    bool dropUnfit = false;  // streams the output container cannot hold are left out, not refused
    bool noChapters = false;
    bool noMetadata = false;  // neither the container's tags nor the streams'
    // A clip's end, in seconds of the input: --end, or --duration after the start asked for.
    std::optional<double> endSeconds;
    std::optional<double> durationSeconds;
    // --exact: the clip starts on the picture at START and ends with the last before END, every
    // packet copied (the pictures between the key frame and START hidden by an edit list). --plan:
    // the figures of the cut in every way, nothing written.
    bool exact = false;
    bool plan = false;
    // --join: inputs (INPUT1 INPUT2 ...) one after another into OUTPUT; --keep: these ranges of
    // INPUT (start, end in seconds), one after another.
    bool join = false;
    bool keepTimes = false;  // the input's times as they are, not moved to start at 0
    std::vector<std::string> joinInputs;
    struct Range {
        double start;
        double end;
    };
    std::vector<Range> keeps;
    // --split: OUTPUT's name with -001, -002, ... before its extension, one per part.
    struct Split {
        enum class By { None, Duration, Size, Chapters, At };
        By by = By::None;
        double seconds = 0;         // Duration
        std::uint64_t bytes = 0;    // Size
        std::vector<double> times;  // At, increasing
    };
    Split split;
    // OUTPUT NAME.m3u8 or NAME.mpd: a streaming package (writing/Package.h); --fragment: OUTPUT a
    // fragmented MP4 whose fragments start at video key frames, each at least this long.
    double segmentSeconds = 6;
    bool tsSegments = false;
    bool hlsAndDash = false;
    std::optional<double> fragmentSeconds;
    bool readAhead = false;
    bool verify = false;
    std::size_t maxAlloc = DEFAULT_MAX_ALLOC;
    std::size_t maxHeader = DEFAULT_MAX_HEADER;
    bool strict = false;  // a timing repair or a file shorter than it states fails the run
    bool fsync = false;   // OUTPUT's data and its folder's entry reach the disk before the run ends
    // --input-url: INPUT is an FFmpeg URL, opened with these protocols only (protocol_whitelist);
    // empty: INPUT is a file name ("-": standard input).
    std::string inputProtocols;
    bool json = false;
    bool quiet = false;
    bool verbose = false;  // FFmpeg's log on stderr
    bool demo = false;     // a generated ADPCM WAV as INPUT, both files kept in a new folder
    bool help = false;
    bool version = false;
    ProgressMode progress = ProgressMode::Auto;
    // Batch mode: every input to outputDir/NAME.EXT, jobs at a time (0: one per usable core).
    std::string outputDir;
    std::vector<std::string> inputs;
    unsigned jobs = 0;
    // Each output at INPUT's own relative path under outputDir, not in outputDir itself.
    bool keepFolders = false;
    // An output that already exists is not made again.
    bool skipExisting = false;
    // An OUTPUT that exists fails the run (as ffmpeg -n); without it, it is replaced (as ffmpeg -y).
    bool noOverwrite = false;
    // The options of the per-file scope in the option table, each as "--NAME" or "--NAME=VALUE" in
    // the order given: what each file's run in a batch is given.
    std::vector<std::string> perFileArguments;

    bool IsBatch() const { return !outputDir.empty(); }
    bool IsDemo() const { return demo; }
};

// Parses argv by the option table (OptionTable.h). Throws ToolError with EXIT_USAGE for an unknown option, a missing or bad value,
// or a wrong number of file arguments (none with --demo, else INPUT and OUTPUT; with --output-dir
// one INPUT or more).
Options ParseOptions(int argc, const char* const* argv);

// The --help text.
std::string UsageText();
// Its first lines, the forms of the command: what the bare command prints (on stderr, exit 2).
std::string UsageSynopsis();

}  // namespace Ombrix::Tools
