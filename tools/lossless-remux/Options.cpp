// Command-line parsing: "--name value" and "--name=value", "--" ends the options.

#include "tools/lossless-remux/Options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tools/lossless-remux/Failure.h"

namespace Ombrix::Tools {

namespace {

// Builds the error without throwing it, so each caller writes the throw itself. EXIT_USAGE travels
// in the error and sets a bad command line apart from a failed run.
ToolError Usage(const std::string& message)
{
    return ToolError(message + " (see --help)", EXIT_USAGE);
}

// Accepts a value only when strtod consumes the whole text: "1.5" gives 1.5, while "1.5s" leaves
// end on the "s" and is refused.
double ParseSeconds(const std::string& text)
{
    // strtod sets errno on a range error but never clears it, so an old value would reject good
    // input.
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // "inf" and "nan" parse without an error, hence the isfinite test.
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0)
        throw Usage("--start: '" + text + "' is no number of seconds >= 0");
    return seconds;
}

// BYTES with an optional binary suffix (K, M, G): 256M is 256 MiB.
std::size_t ParseBytes(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    unsigned shift = 0;
    // Only a single trailing character can be a suffix. "12MB" leaves end on the "M", so the end
    // test below refuses it.
    if (end != nullptr && *end != '\0' && end[1] == '\0') {
        const char suffix = *end;
        // 64 marks an unknown suffix; the shift < 64 test must come before the shifts below, since
        // shifting a 64-bit value by 64 is undefined.
        shift = suffix == 'K' || suffix == 'k' ? 10 : suffix == 'M' || suffix == 'm' ? 20 : suffix == 'G' || suffix == 'g' ? 30 : 64;
        ++end;
    }
    // strtoull negates a number after a minus sign instead of failing, hence the look at the first
    // character. Shifting the limit down rather than the number up avoids overflow: for M the
    // limit is INT_MAX >> 20 = 2047, so 2047M passes and 2048M does not. A lone "K" parses as 0
    // and fails number > 0.
    const bool ok = !text.empty() && text[0] != '-' && end != nullptr && *end == '\0' && errno == 0 && shift < 64 &&
                    number > 0 && number <= (static_cast<unsigned long long>(INT_MAX) >> shift);
    if (!ok)
        throw Usage("--max-alloc: '" + text + "' is no size from 1 to 2047M (bytes, or with K, M or G)");
    return static_cast<std::size_t>(number << shift);
}

}  // namespace

// One pass over argv sorts arguments into options and files, so the two may be mixed. A repeated
// option keeps its last value, and the number of files is judged only after the loop.
Options ParseOptions(int argc, const char* const* argv)
{
    Options options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // A lone "-" or an empty argument counts as a file, as does everything after "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Splits at the first "=" only: "--plugin=/a=b" gives the value "/a=b". Short options are
        // not split, so "-q=1" ends as an unknown option.
        if (const std::size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        auto flag = [&]() {
            if (inlineValue)
                throw Usage("option '" + name + "' takes no value");
            return true;
        };
        // Advances the loop's own i when it takes the next argument, so that argument is not
        // parsed again. Call it at most once per option. The next argument is taken even when it
        // starts with a dash.
        auto value = [&]() -> std::string {
            std::string text;
            if (inlineValue)
                text = *inlineValue;
            else if (i + 1 < argc)
                text = argv[++i];
            // Catches both "--format=" and an option that ends the command line.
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
        else if (name == "--json")
            options.json = flag();
        else if (name == "--quiet" || name == "-q")
            options.quiet = flag();
        else if (name == "--help" || name == "-h")
            options.help = flag();
        else if (name == "--version")
            options.version = flag();
        else
            throw Usage("unknown option '" + name + "'");
    }
    // Returns before the file count is checked, so --help works with any number of files. Input is
    // still empty here and IsDemo() is true: callers must test help and version first.
    if (options.help || options.version)
        return options;
    // With no files, both paths stay empty, which selects the demo.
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
    // Kept by hand: a change to the option chain in ParseOptions or to DEFAULT_MAX_ALLOC needs the
    // same change here.
    return "Usage: lossless-remux [options] INPUT OUTPUT\n"
           "       lossless-remux [options]           (demo: remuxes a generated ADPCM WAV to Matroska)\n"
           "\n"
           "Carries every stream of INPUT into OUTPUT without re-encoding, through the EncoderLossless\n"
           "plug-in. The container comes from OUTPUT's extension unless --format names it.\n"
           "\n"
           "Options:\n"
           "  --start SECONDS  seek the chain to SECONDS before copying\n"
           "  --read-ahead     read packets ahead on a background thread per stream\n"
           "  --format NAME    output container (an FFmpeg muxer name: matroska, mp4, nut, wav, ...)\n"
           "  --verify         read OUTPUT back and compare every packet with the input's\n"
           "  --max-alloc SIZE largest single allocation FFmpeg may make (default 256M; K, M, G)\n"
           "  --plugin PATH    the plug-in to load (default: ../lib/libEncoderLossless.so beside the binary)\n"
           "  --json           print the report as one JSON object on stdout\n"
           "  --quiet, -q      no summary and no progress on stderr\n"
           "  --help, -h       this text\n"
           "  --version        the program's version\n"
           "\n"
           "OUTPUT is written under a temporary name beside it and takes its name only when complete.\n"
           "Exit status: 0 done, 1 failed (OUTPUT is as before), 2 usage error, 130/143 interrupted by\n"
           "SIGINT/SIGTERM.\n";
}

}  // namespace Ombrix::Tools
