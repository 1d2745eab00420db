#pragma once
// The command line of lossless-remux.

#include <cstddef>
#include <optional>
#include <string>

namespace Ombrix::Tools {

// The largest block FFmpeg may allocate at once (av_max_alloc): far above any real packet or header,
// far below what a hostile length field can ask for.
constexpr std::size_t DEFAULT_MAX_ALLOC = std::size_t{256} << 20;

struct Options {
    std::string input;   // empty: the demo (an embedded default input)
    std::string output;
    std::string format;  // container name; empty: guessed from OUTPUT's extension
    std::string plugin;  // empty: the default beside the binary
    std::optional<double> startSeconds;
    bool readAhead = false;
    bool verify = false;
    std::size_t maxAlloc = DEFAULT_MAX_ALLOC;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;

    bool IsDemo() const { return input.empty(); }
};

// Parses argv. Throws ToolError with EXIT_USAGE for an unknown option, a missing or bad value,
// or a wrong number of file arguments (none for the demo, else INPUT and OUTPUT).
Options ParseOptions(int argc, const char* const* argv);

// The --help text.
std::string UsageText();

}  // namespace Ombrix::Tools
