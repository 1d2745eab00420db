// The rows of the option table and the parsers of their values.

#include "tools/lossless-remux/cli/OptionTable.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "host/PluginLoader.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

ToolError BadValue(const std::string& option, const std::string& text, const std::string& expected)
{
    return ToolError("--" + option + ": '" + text + "' is " + expected + " (see --help)", EXIT_USAGE);
}

double ParseSeconds(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0)
        throw BadValue("start", text, "no number of seconds >= 0");
    return seconds;
}

unsigned ParseJobs(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || jobs < 1 || jobs > 4096)
        throw BadValue("jobs", text, "no number from 1 to 4096");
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
    throw BadValue("progress", text, "none of auto, bar, json, none");
}

// BYTES with an optional binary suffix (K, M, G): 256M is 256 MiB. av_max_alloc takes an int's range.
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
        throw BadValue("max-alloc", text, "no size from 1 to 2047M (bytes, or with K, M or G)");
    return static_cast<std::size_t>(number << shift);
}

// FFmpeg's protocol names: letters, digits and '_', separated by commas.
std::string ParseProtocols(const std::string& text)
{
    bool fresh = true;
    for (const char c : text) {
        const bool nameChar = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (c == ',' ? fresh : !nameChar)
            throw BadValue("input-url", text, "no comma-separated list of protocol names (file,http,tcp)");
        fresh = c == ',';
    }
    if (text.empty() || fresh)
        throw BadValue("input-url", text, "no comma-separated list of protocol names (file,http,tcp)");
    return text;
}

std::string PluginHelp()
{
    const std::string buildFolder = Proc::PluginFolderName().empty() ? std::string("the folder") : Proc::PluginFolderName();
    return "the plug-in to load (default: LIBDIR/ombrix/plugins/" + Proc::PluginFileName("EncoderLossless") +
           "\nof the install tree, or " + buildFolder + " of the build tree, beside the binary)";
}

std::vector<OptionDef> MakeTable()
{
    using S = OptionSection;
    using P = OptionScope;
    return {
        {"start", 0, "SECONDS", P::PerFile, S::Remux,
         [](Options& o, const std::string& v) { o.startSeconds = ParseSeconds(v); },
         "seek the chain to SECONDS before copying: every stream restarts at\n"
         "the video's key frame at or before it (without video: at the\n"
         "packet holding it)"},
        {"read-ahead", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.readAhead = true; },
         "read packets ahead on a background thread per stream"},
        {"strict", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.strict = true; },
         "fail instead of repairing time stamps or carrying a file shorter\n"
         "than it states"},
        {"format", 0, "NAME", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.format = v; },
         "output container (an FFmpeg muxer name: matroska, mp4, nut, wav, ...)"},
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
         [](Options& o, const std::string& v) { o.maxAlloc = ParseBytes(v); },
         "largest single allocation FFmpeg may make, 1 to 2047M (default\n"
         "256M; K, M, G)"},
        {"plugin", 0, "PATH", P::PerFile, S::Remux, [](Options& o, const std::string& v) { o.plugin = v; },
         PluginHelp()},
        {"json", 0, nullptr, P::Batch, S::Remux, [](Options& o, const std::string&) { o.json = true; },
         "print the report as one JSON object on stdout"},
        {"progress", 0, "MODE", P::Batch, S::Remux,
         [](Options& o, const std::string& v) { o.progress = ParseProgress(v); },
         "auto (a bar when stderr is a terminal), bar, none, or json: one JSON\n"
         "object per line on stderr (position, duration, packets, bytes)"},
        {"skip-existing", 0, nullptr, P::PerFile, S::Remux, [](Options& o, const std::string&) { o.skipExisting = true; },
         "leave an OUTPUT that already exists as it is (with --verify: only\n"
         "when it holds every packet of INPUT; else make it again)"},
        {"quiet", 'q', nullptr, P::Batch, S::Remux, [](Options& o, const std::string&) { o.quiet = true; },
         "no summary and no progress bar on stderr"},
        {"output-dir", 0, "DIR", P::Batch, S::ManyFiles, [](Options& o, const std::string& v) { o.outputDir = v; },
         "write each INPUT to DIR/NAME.EXT (NAME: INPUT's name without its\n"
         "extension; EXT: from --format, default mkv)"},
        {"keep-folders", 0, nullptr, P::Batch, S::ManyFiles, [](Options& o, const std::string&) { o.keepFolders = true; },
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

const std::vector<OptionDef>& OptionTable()
{
    static const std::vector<OptionDef> table = MakeTable();
    return table;
}

}  // namespace Ombrix::Tools
