// lossless-remux: carries every stream of a media file into a new container through the
// EncoderLossless plug-in. Parses the command line, arranges for Ctrl-C, runs the remux (or the
// demo) and prints the report; every failure ends in one line on stderr and a non-zero status.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <glog/logging.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "tools/lossless-remux/batch/Batch.h"
#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/cli/DemoMedia.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/FfmpegLog.h"
#include "tools/lossless-remux/report/Json.h"
#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/report/PlainText.h"
#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/report/Progress.h"
#include "tools/lossless-remux/chain/Existing.h"
#include "tools/lossless-remux/chain/Remux.h"
#include "tools/lossless-remux/report/Cuts.h"
#include "tools/lossless-remux/report/Report.h"

namespace {

using namespace Ombrix::Tools;

// What --no-overwrite keeps: anything at OUTPUT's name (a link naming nothing too) or, for a
// split, at the name of any part (NAME-001.EXT, NAME-002.EXT, ...); the first such name, else "".
std::string ExistingOutputName(const Options& options)
{
    namespace fs = std::filesystem;
    std::error_code noStatus;
    // The chapter file written beside OUTPUT is as much an output.
    if (!options.exportChapters.empty() && fs::exists(fs::symlink_status(options.exportChapters, noStatus)))
        return options.exportChapters;
    if (options.split.by == Options::Split::By::None)
        return options.output != "-" && fs::exists(fs::symlink_status(options.output, noStatus)) ? options.output
                                                                                                 : std::string();
    const fs::path output(options.output);
    const std::string stem = output.stem().string();
    const std::string extension = output.extension().string();
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    for (fs::directory_iterator entry(folder, noStatus), end; !noStatus && entry != end; entry.increment(noStatus)) {
        const std::string name = entry->path().filename().string();
        const bool part = name.size() == stem.size() + 4 + extension.size() &&
                          name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '-' &&
                          name.find_first_not_of("0123456789", stem.size() + 1) == stem.size() + 4 &&
                          name.compare(stem.size() + 4, std::string::npos, extension) == 0;
        // Named as PartPath names it: behind the folder as written.
        if (part)
            return options.output.substr(0, options.output.size() - output.filename().string().size()) + name;
    }
    return {};
}

// The tool speaks in one line per failure: FFmpeg's own log and the stream base's glog record would
// repeat (or pre-empt) it. --verbose brings FFmpeg's lines back (a batch's runs keep theirs, whose
// stderr is the batch's to read), GLOG_minloglevel in the environment the glog records.
void QuietLibraries(bool verbose)
{
    av_log_set_level(AV_LOG_QUIET);
    KeepFfmpegLog(verbose);
    if (std::getenv("GLOG_minloglevel") == nullptr)
        FLAGS_minloglevel = google::GLOG_FATAL;
    SettleTimeZone();
}

// The bar only on a terminal (or when asked for) and never when quiet; JSON lines whenever asked for.
bool ShowProgress(const Options& options)
{
    switch (options.progress) {
    case ProgressMode::Json:
        return true;
    case ProgressMode::Bar:
        return !options.quiet;
    case ProgressMode::None:
        return false;
    case ProgressMode::Auto:
        break;
    }
    return !options.quiet && Progress::StderrIsTerminal();
}

// What goes to standard output is part of what the run promised, as with GNU's close_stdout: text
// that did not reach it (a full disk, /dev/full, a reader gone) fails the run with this ToolError.
void PrintOut(const std::string& text, const std::string& consequence)
{
    errno = 0;
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written)
        throw ToolError("standard output: cannot write " + consequence + " (" +
                        (errno != 0 ? std::strerror(errno) : "write error") + ")");
}

int Fail(const std::string& message, int status)
{
    std::fprintf(stderr, "lossless-remux: %s\n", Printable(message).c_str());
    return status;
}

// A run that was asked for --json answers on stdout whatever happens: a failure as a batch tells
// one, with the same line as on stderr.
int FailRun(const Options& options, const std::string& message, int status, const char* stoppedBy = nullptr)
{
    // The run fails already; its stderr line says why, whether or not this one gets through.
    if (options.json) {
        std::printf("%s\n", (stoppedBy != nullptr ? StoppedJson(options.input, options.output, message, stoppedBy)
                                                  : FailureJson(options.input, options.output, message))
                                .c_str());
        std::fflush(stdout);
    }
    return Fail(message, status);
}

// A stop request ended the run: its one line, then the process ends by that signal.
[[noreturn]] void EndInterrupted(const Options& options)
{
    FailRun(
        options,
        std::string("interrupted (") + StopSignalName(InterruptSignal()) + "); " +
            (options.output == "-" ? "standard output holds an unfinished stream" : options.output + " not written"),
        StopExitStatus(InterruptSignal()), StopSignalName(InterruptSignal()));
    EndByStopSignal(InterruptSignal());
}

}  // namespace

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    TakeOutputRoot();
    // The bare command asks for nothing: it says how to ask, as GNU tools do.
    if (argc <= 1) {
        std::fprintf(stderr, "%sTry 'lossless-remux --help' for more information.\n", UsageSynopsis().c_str());
        return EXIT_USAGE;
    }
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const ToolError& error) {
        return Fail(error.what(), error.ExitStatus());
    }
    try {
        if (options.help) {
            PrintOut(UsageText(), "the help");
            return 0;
        }
        if (options.version) {
            // GNU's form: "program (package) version" first, for help2man and scripts.
            PrintOut(std::string("lossless-remux (Ombrix EncoderLossless) ") + LOSSLESS_REMUX_VERSION +
                         "\nbuilt with libavformat " + AV_STRINGIFY(LIBAVFORMAT_VERSION) + ", running FFmpeg " +
                         av_version_info() + "\n",
                     "the version");
            return 0;
        }
    } catch (const ToolError& error) {
        return Fail(error.what(), error.ExitStatus());
    }
    QuietLibraries(options.verbose && !options.IsBatch());
    InstallInterruptHandler();
    InstallFatalSignalHandlers();
    // A length field of a hostile file then fails one allocation instead of taking the machine.
    LimitAllocations(options.maxAlloc, options.maxHeader);

    if (options.IsBatch()) {
        const int status = RunBatch(options, InterruptRequested());
        if (InterruptRequested().load() && IsStopExitStatus(status))
            EndByStopSignal(InterruptSignal());
        return status;
    }
    const bool demo = options.IsDemo();
    try {
        std::string folder;
        if (demo) {
            folder = MakeDemoFolder();
            options.input = folder + "/demo.wav";
            options.output = folder + "/demo.mkv";
            WriteDemoWav(options.input);
        }
        if (options.noOverwrite) {
            const std::string existing = ExistingOutputName(options);
            if (!existing.empty())
                return FailRun(options, existing + ": exists, not replaced (--no-overwrite)", EXIT_FAILED);
        }
        if (options.skipExisting && ExistingOutputStands(options, InterruptRequested())) {
            if (options.json)
                PrintOut(SkippedJson(options.input, options.output, options.verify) + "\n", "the report");
            if (!options.quiet)
                std::fprintf(stderr, "%s: exists%s, skipped\n", Printable(options.output).c_str(),
                             options.verify ? " and holds INPUT's packets" : "");
            return 0;
        }
        // The report goes out before OUTPUT takes its name: a report that cannot be written fails the
        // run with OUTPUT as it was, as any failure does. A mismatch is reported after the chain
        // dropped the file.
        const auto printReport = [&](const RemuxResult& result) {
            if (options.json)
                PrintOut(ReportJson(options.input, options.output, result.streams, result.inputReport, result.dropped,
                                    result.verifyAsked, result.mismatch, result.sync, result.joins, result.parts,
                                    result.package, result.cuts) +
                             "\n",
                         "the report; " + options.output + " not written");
        };
        const RemuxResult result = Remux(options, InterruptRequested(), ShowProgress(options), printReport);
        if (result.planned) {
            PrintOut(options.json ? PlanJson(options.input, options.output, result.cuts) + "\n"
                                  : "plan of " + Printable(options.output) + " (" + Printable(result.container) +
                                        "):\n" + CutsText(result.cuts),
                     "the plan");
            return 0;
        }
        if (result.mismatch)
            printReport(result);
        // A failure is one line, warnings or not.
        if (result.mismatch)
            return Fail(MismatchText(options.output, *result.mismatch), EXIT_FAILED);
        if (!options.quiet)
            for (const std::string& warning : result.warnings)
                std::fprintf(stderr, "lossless-remux: warning: %s\n", Printable(warning).c_str());
        if (!result.notKept.empty() && !options.quiet) {
            std::string list;
            for (const std::string& what : result.notKept)
                list += (list.empty() ? "" : ", ") + what;
            std::fprintf(stderr, "lossless-remux: warning: the %s container did not keep: %s\n",
                         Printable(result.container).c_str(), Printable(list).c_str());
        }
        if (!options.quiet)
            std::fputs((ReportText(options.input, options.output, result.container, result.streams,
                                   result.verifyAsked && !result.mismatch) +
                        PiecesText("piece", result.joins) + PiecesText("part", result.parts) +
                        (result.package ? PackageText(*result.package) : std::string()) + CutsText(result.cuts))
                           .c_str(),
                       stderr);
        if (demo && !options.quiet)
            std::fprintf(stderr,
                         "demo: %s was made with libavcodec's ADPCM IMA WAV encoder (its header states no frame "
                         "size; the plug-in learned it from the first packet); both files stay in %s\n",
                         Printable(options.input).c_str(), Printable(folder).c_str());
        return 0;
    } catch (const Interrupted&) {
        EndInterrupted(options);
    } catch (const ToolError& error) {
        // A stop request also ends what it made fail (a write or an open abandoned): that is the stop.
        if (InterruptRequested().load())
            EndInterrupted(options);
        return FailRun(options, error.what(), error.ExitStatus());
    } catch (const std::exception& error) {
        if (InterruptRequested().load())
            EndInterrupted(options);
        return FailRun(options, DescribeFailure(error), EXIT_FAILED);
    }
}
