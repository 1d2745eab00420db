// Command-line parsing: "--name value" and "--name=value", "--" ends the options.

#include "tools/lossless-remux/cli/Options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "host/PluginLoader.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

ToolError Usage(const std::string& message)
{
    return ToolError(message + " (see --help)", EXIT_USAGE);
}

double ParseSeconds(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0)
        throw Usage("--start: '" + text + "' is no number of seconds >= 0");
    return seconds;
}

unsigned ParseJobs(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || jobs < 1 || jobs > 4096)
        throw Usage("--jobs: '" + text + "' is no number from 1 to 4096");
    return static_cast<unsigned>(jobs);
}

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
    throw Usage("--progress: '" + text + "' is none of auto, bar, json, none");
}

// Options that shape the batch or the report's form rather than the remux of a file.
bool IsBatchLevel(const std::string& name)
{
    static const std::set<std::string> names{"--output-dir", "--jobs", "-j", "--json", "--quiet", "-q", "--progress"};
    return names.count(name) > 0;
}

// BYTES with an optional binary suffix (K, M, G): 256M is 256 MiB.
std::size_t ParseBytes(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    unsigned shift = 0;
    if (end != nullptr && *end != '\0' && end[1] == '\0') {
        const char suffix = *end;
        shift = suffix == 'K' || suffix == 'k' ? 10 : suffix == 'M' || suffix == 'm' ? 20 : suffix == 'G' || suffix == 'g' ? 30 : 64;
        ++end;
    }
    const bool ok = !text.empty() && text[0] != '-' && end != nullptr && *end == '\0' && errno == 0 && shift < 64 &&
                    number > 0 && number <= (static_cast<unsigned long long>(INT_MAX) >> shift);
    if (!ok)
        throw Usage("--max-alloc: '" + text + "' is no size from 1 to 2047M (bytes, or with K, M or G)");
    return static_cast<std::size_t>(number << shift);
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv)
{
    Options options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const int first = i;
        std::string name = argument;
        std::optional<std::string> inlineValue;
        if (const std::size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        auto flag = [&]() {
            if (inlineValue)
                throw Usage("option '" + name + "' takes no value");
            return true;
        };
        auto value = [&]() -> std::string {
            std::string text;
            if (inlineValue)
                text = *inlineValue;
            else if (i + 1 < argc)
                text = argv[++i];
            if (text.empty())
                throw Usage("option '" + name + "' needs a value");
            return text;
        };
        if (name == "--start")
            options.startSeconds = ParseSeconds(value());
        else if (name == "--format")
            options.format = value();
        else if (name == "--plugin")
            options.plugin = value();
        else if (name == "--read-ahead")
            options.readAhead = flag();
        else if (name == "--verify")
            options.verify = flag();
        else if (name == "--max-alloc")
            options.maxAlloc = ParseBytes(value());
        else if (name == "--strict")
            options.strict = flag();
        else if (name == "--json")
            options.json = flag();
        else if (name == "--quiet" || name == "-q")
            options.quiet = flag();
        else if (name == "--help" || name == "-h")
            options.help = flag();
        else if (name == "--version")
            options.version = flag();
        else if (name == "--progress")
            options.progress = ParseProgress(value());
        else if (name == "--output-dir")
            options.outputDir = value();
        else if (name == "--jobs" || name == "-j")
            options.jobs = ParseJobs(value());
        else if (name == "--skip-existing")
            options.skipExisting = flag();
        else
            throw Usage("unknown option '" + name + "'");
        if (!IsBatchLevel(name))
            options.perFileArguments.insert(options.perFileArguments.end(), argv + first, argv + i + 1);
    }
    if (options.help || options.version)
        return options;
    if (options.IsBatch()) {
        if (files.empty())
            throw Usage("--output-dir needs at least one INPUT");
        options.inputs = files;
        return options;
    }
    if (options.jobs != 0)
        throw Usage("--jobs needs --output-dir");
    if (files.size() == 2) {
        options.input = files[0];
        options.output = files[1];
    } else if (files.size() == 1) {
        throw Usage("missing OUTPUT after '" + files[0] + "'");
    } else if (files.size() > 2) {
        throw Usage("too many files: '" + files[2] + "'");
    }
    return options;
}

std::string UsageText()
{
    return "Usage: lossless-remux [OPTION]... INPUT OUTPUT\n"
           "  or:  lossless-remux [OPTION]... --output-dir=DIR INPUT...\n"
           "  or:  lossless-remux [OPTION]...\n"
           "Carry every stream of INPUT into OUTPUT without re-encoding, through the EncoderLossless\n"
           "plug-in. The container comes from OUTPUT's extension unless --format names it.\n"
           "OUTPUT is written under a temporary name beside it and takes its name only when complete.\n"
           "With --output-dir, remux each INPUT to DIR/NAME.EXT, several at a time.\n"
           "With no file, remux a generated ADPCM WAV to Matroska (a demo).\n"
           "\n"
           "Options:\n"
           "      --start=SECONDS    seek the chain to SECONDS before copying: every stream restarts at\n"
           "                           the video's key frame at or before it (without video: at the\n"
           "                           packet holding it)\n"
           "      --read-ahead       read packets ahead on a background thread per stream\n"
           "      --strict           fail instead of repairing time stamps or carrying a file shorter\n"
           "                           than it states\n"
           "      --format=NAME      output container (an FFmpeg muxer name: matroska, mp4, nut, wav, ...)\n"
           "      --verify           read OUTPUT back and compare every packet with what was read\n"
           "      --max-alloc=SIZE   largest single allocation FFmpeg may make (default 256M; K, M, G)\n"
           "      --plugin=PATH      the plug-in to load (default: LIBDIR/ombrix/plugins/" +
               Proc::PluginFileName("EncoderLossless") + "\n"
           "                           of the install tree, or " +
               (Proc::PluginFolderName().empty() ? std::string("the folder") : Proc::PluginFolderName()) +
               " of the build tree, beside the binary)\n"
           "      --json             print the report as one JSON object on stdout\n"
           "      --progress=MODE    auto (a bar when stderr is a terminal), bar, none, or json: one JSON\n"
           "                           object per line on stderr (position, duration, packets, bytes)\n"
           "      --skip-existing    leave an OUTPUT that already exists as it is (with --verify: only\n"
           "                           when it holds every packet of INPUT; else make it again)\n"
           "  -q, --quiet            no summary and no progress bar on stderr\n"
           "\n"
           "Many files:\n"
           "      --output-dir=DIR   write each INPUT to DIR/NAME.EXT (NAME: INPUT's name without its\n"
           "                           extension; EXT: from --format, default mkv)\n"
           "  -j, --jobs=N           N files at a time, each in a process of its own (default: one per\n"
           "                           usable core); with --json one JSON line per file\n"
           "\n"
           "  -h, --help             display this help and exit\n"
           "      --version          output version information and exit\n"
           "\n"
           "Exit status:\n"
           " 0    if OK (with --output-dir: every file was done or skipped),\n"
           " 1    if remuxing failed (OUTPUT is as it was before; with --output-dir: any file\n"
           "      failed, and the failures are listed at the end),\n"
           " 2    if the command line is wrong,\n"
           " 130  if interrupted by Ctrl-C,\n"
           " 143  if stopped by SIGTERM.\n"
           "\n"
           "Report bugs to: " LOSSLESS_REMUX_BUGREPORT "\n";
}

}  // namespace Ombrix::Tools
