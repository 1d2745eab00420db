// Fuzz target: the tool's whole chain on arbitrary bytes as the input file (layout: RemuxInput.h).
// The run is the tool's own Remux: its demuxer sources, the plug-in loaded as a host loads it (the
// host's plug-in loader, Registrator, the registered factory), an encoder per stream, the muxer. The
// input lives in memory (a memfd, which FFmpeg reads through its file protocol); the output goes to
// a file on the memory-backed /dev/shm, removed after every run.
//
// What must hold for every input:
// - the run either succeeds and leaves a complete output, or fails with one ToolError whose message
//   is one line, and then leaves no output behind; no other exception, no crash;
// - nothing leaks (LeakSanitizer, in the fuzz build and in the replay under asan).

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/RemuxInput.h"
#include "host/PluginLoader.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/chain/Remux.h"

namespace Ombrix::Fuzz {
namespace {

[[noreturn]] void Violation(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "remux fuzzer: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

std::string PluginPath()
{
    const char* chosen = std::getenv("OMBRIX_PLUGIN");
    return chosen != nullptr ? chosen : OMBRIX_PLUGIN_PATH;
}

// The scratch files of this process: the input memfd and the output path.
struct Scratch {
    int inputDescriptor = -1;
    std::string inputPath;
    std::string outputPath;
};

Scratch& GetScratch()
{
    static Scratch scratch = [] {
        Scratch made;
        made.inputDescriptor = memfd_create("remux-fuzz-input", MFD_CLOEXEC);
        if (made.inputDescriptor < 0)
            Violation("memfd_create failed");
        made.inputPath = "/proc/self/fd/" + std::to_string(made.inputDescriptor);
        made.outputPath = "/dev/shm/ombrix-remux-fuzz-" + std::to_string(getpid());
        return made;
    }();
    return scratch;
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

}  // namespace
}  // namespace Ombrix::Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The tool's one-line failures are what is checked; the libraries' own logs would only repeat them.
    av_log_set_level(AV_LOG_QUIET);
    FLAGS_minloglevel = google::GLOG_FATAL;
    // Held for the whole process (never destroyed), so that each run's own load of the plug-in
    // only counts a reference instead of mapping and relocating the library again.
    try {
        static const Ombrix::Proc::PluginLoader* const held =
            new Ombrix::Proc::PluginLoader(Ombrix::Fuzz::PluginPath());
        static_cast<void>(held);
    } catch (const Ombrix::Proc::PluginLoadError& error) {
        Ombrix::Fuzz::Violation("cannot load the plug-in", error.what());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Ombrix;
    using namespace Ombrix::Fuzz;

    RemuxInput input;
    if (!ParseRemuxInput(data, size, input))
        return 0;
    Scratch& scratch = GetScratch();
    if (ftruncate(scratch.inputDescriptor, 0) != 0 ||
        pwrite(scratch.inputDescriptor, input.file, input.fileSize, 0) != static_cast<ssize_t>(input.fileSize))
        Violation("cannot write the input memfd");
    unlink(scratch.outputPath.c_str());

    Tools::Options options;
    options.input = scratch.inputPath;
    options.output = scratch.outputPath;
    options.format = input.container;
    options.plugin = PluginPath();
    options.readAhead = input.readAhead;
    if (input.withStart)
        options.startSeconds = input.startSeconds;
    options.quiet = true;
    const std::atomic<bool> cancel{false};

    try {
        const Tools::RemuxResult result = Tools::Remux(options, cancel, false);
        if (!Exists(scratch.outputPath))
            Violation("a successful run left no output");
        if (result.streams.empty())
            Violation("a successful run reported no streams");
    } catch (const Tools::ToolError& error) {
        const std::string message = error.what();
        if (message.empty() || message.find('\n') != std::string::npos)
            Violation("a failure that is not one line", message);
        if (Exists(scratch.outputPath))
            Violation("a failed run left its output behind", message);
    } catch (const std::exception& e) {
        Violation("an exception that is no ToolError", e.what());
    }
    unlink(scratch.outputPath.c_str());
    return 0;
}
