// Batch mode: worker threads, each taking the next input and running it as a child process whose
// stdout (the report) and stderr (its failure line, its progress lines) come back to the batch.

#include "tools/lossless-remux/batch/Batch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/batch/ChildProcess.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/Json.h"
#include "tools/lossless-remux/report/PlainText.h"
#include "tools/lossless-remux/report/ProgressLine.h"
#include "tools/lossless-remux/report/Report.h"

namespace Ombrix::Tools {

namespace {

const char* const PROGRAM_PREFIX = "lossless-remux: ";

enum class Outcome { NotStarted, Done, Skipped, Failed, Interrupted };

struct FileJob {
    std::string input;
    std::string output;
    Outcome outcome = Outcome::NotStarted;
    std::string error;  // Failed: the one line saying why
};

// Shared by the workers: where finished files are told, one whole line at a time.
class Reporter {
public:
    Reporter(const Options& options, std::size_t total) : options(options), total(total) {}

    // Only a progress line of the file the child runs goes on, written anew: whatever else a child's
    // stderr holds that starts with '{' is no progress of this batch.
    void ForwardProgress(const FileJob& job, const std::string& text)
    {
        const std::optional<std::string> line = ProgressLineOf(text, job.input);
        if (!line)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        std::fputs(line->c_str(), stderr);
        std::fflush(stderr);
    }

    void Finished(const FileJob& job, const std::string& reportJson)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        if (options.json) {
            // A run that was done or skipped says so in its own line; a failure gets one made here.
            std::string line = reportJson;
            if (job.outcome == Outcome::Failed)
                line = FailureJson(job.input, job.output, job.error);
            else if (job.outcome == Outcome::Interrupted || job.outcome == Outcome::NotStarted)
                line = StoppedJson(job.input, job.output, job.error, StopSignalName(InterruptSignal()));
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        // A file the stop came before is counted in the summary; it has no line of its own there.
        if (options.quiet || job.outcome == Outcome::NotStarted)
            return;
        const std::string count = "[" + std::to_string(finished) + "/" + std::to_string(total) + "] ";
        switch (job.outcome) {
        case Outcome::Done:
            std::fprintf(stderr, "%s%s -> %s\n", count.c_str(), Printable(job.input).c_str(),
                         Printable(job.output).c_str());
            break;
        case Outcome::Skipped:
            std::fprintf(stderr, "%s%s: exists, skipped\n", count.c_str(), Printable(job.output).c_str());
            break;
        case Outcome::Interrupted:
            std::fprintf(stderr, "%sSTOPPED %s\n", count.c_str(), Printable(job.error).c_str());
            break;
        default:
            std::fprintf(stderr, "%sFAILED %s\n", count.c_str(), Printable(job.error).c_str());
            break;
        }
    }

private:
    const Options& options;
    const std::size_t total;
    std::mutex mutex;  // guards finished and the order of lines on stdout and stderr
    std::size_t finished = 0;
};

// Without the line end (a Windows child writes CRLF).
std::string FirstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The child's one failure line without the program's name, else how it ended.
std::string FailureLine(const FileJob& job, const ChildRun& run)
{
    std::string text = FirstLine(run.errorText);
    if (text.rfind(PROGRAM_PREFIX, 0) == 0)
        text.erase(0, std::strlen(PROGRAM_PREFIX));
    if (!text.empty())
        return text;
    if (!run.exited)
        return job.input + ": the run was ended by " + run.signalName;
    return job.input + ": the run failed with exit status " + std::to_string(run.exitStatus);
}

std::string Files(std::size_t count)
{
    return Counted(count, "file");
}

std::string StoppedLine(const FileJob& job)
{
    return job.input + ": stopped by " + StopSignalName(InterruptSignal()) + "; " + job.output + " not written";
}

void RunJob(const Options& options, const std::string& program, FileJob& job, Reporter& reporter,
            const std::atomic<bool>& cancel)
{
    // --skip-existing is among the per-file arguments: the run itself decides whether an existing
    // output stands, as it does for one file.
    std::vector<std::string> arguments = options.perFileArguments;
    arguments.insert(arguments.end(), {"--quiet", "--json"});
    if (options.progress == ProgressMode::Json)
        arguments.emplace_back("--progress=json");
    arguments.insert(arguments.end(), {"--", job.input, job.output});
    ChildRun run;
    try {
        run = RunChild(
            program, arguments, [&](const std::string& line) { reporter.ForwardProgress(job, line); }, cancel);
    } catch (const ToolError& error) {
        job.outcome = Outcome::Failed;
        job.error = job.input + ": " + error.what();
        reporter.Finished(job, {});
        return;
    }
    if (run.exited && run.exitStatus == 0) {
        const std::string report = FirstLine(run.out);
        if (report.empty()) {
            // It was asked for --json: a run that ends well without a report did not run as told.
            job.outcome = Outcome::Failed;
            job.error = job.input + ": the run ended without a report";
        } else {
            const bool skipped = report == SkippedJson(job.input, job.output, false) ||
                                 report == SkippedJson(job.input, job.output, true);
            job.outcome = skipped ? Outcome::Skipped : Outcome::Done;
        }
        reporter.Finished(job, report);
        return;
    }
    // A run that a stop request ended (it dies of the signal; Windows: exits with its status) is the
    // batch's own stop only when the batch was stopped; a stop that reached the child alone left
    // its file undone, which is a failure.
    const bool stopped = run.exited ? IsStopExitStatus(run.exitStatus) : IsStopSignal(run.signal);
    job.outcome = stopped && cancel.load() ? Outcome::Interrupted : Outcome::Failed;
    // The child was stopped with Ctrl-C's signal whatever stopped the batch: the line says which did.
    job.error = job.outcome == Outcome::Interrupted ? StoppedLine(job) : FailureLine(job, run);
    reporter.Finished(job, {});
}

}  // namespace

std::string BatchOutputPath(const std::string& dir, const std::string& input, const std::string& format,
                            bool keepFolders)
{
    const std::string muxer = format.empty() ? "matroska" : format;
    const AVOutputFormat* guessed = av_guess_format(muxer.c_str(), nullptr, nullptr);
    if (guessed == nullptr)
        throw ToolError("--format: '" + format + "' is no FFmpeg muxer", EXIT_USAGE);
    std::string extension = guessed->extensions != nullptr ? guessed->extensions : "";
    extension = extension.substr(0, extension.find(','));
    if (extension.empty())
        extension = muxer;

    const std::filesystem::path path(input);
    if (!path.has_filename())
        throw ToolError(input + ": names no file", EXIT_USAGE);
    // Joined as typed, with the separator the user's DIR has or '/': the same on every system.
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    std::string folder;
    if (keepFolders) {
        // Mirrored below DIR as it lies below the current folder; what lies elsewhere has no place there.
        const std::filesystem::path relative = path.lexically_normal();
        if (relative.has_root_path())
            throw ToolError(input + ": --keep-folders takes INPUTs below the current folder; this one is absolute",
                            EXIT_USAGE);
        if (!relative.empty() && *relative.begin() == "..")
            throw ToolError(input +
                                ": --keep-folders takes INPUTs below the current folder; this one climbs out with ..",
                            EXIT_USAGE);
        if (relative.has_parent_path())
            folder = relative.parent_path().generic_string() + "/";
    }
    return dir + (separated ? "" : "/") + folder + path.stem().string() + "." + extension;
}

std::string SkippedJson(const std::string& input, const std::string& output, bool verified)
{
    return JsonEnvelope(input, output) + ", \"skipped\": true" + (verified ? ", \"verified\": true" : "") + "}";
}

int RunBatch(const Options& options, const std::atomic<bool>& cancel)
{
    std::vector<FileJob> jobs;
    try {
        // Every output is known before anything runs: two inputs writing one file would spoil it.
        std::map<std::string, std::string> owners;
        for (const std::string& input : options.inputs) {
            FileJob job;
            job.input = input;
            job.output = BatchOutputPath(options.outputDir, input, options.format, options.keepFolders);
            const auto [owner, fresh] =
                owners.emplace(std::filesystem::path(job.output).lexically_normal().string(), input);
            if (!fresh)
                throw ToolError(input + " and " + owner->second + " would both be written to " + job.output +
                                    (options.keepFolders ? "" : " (--keep-folders keeps their folders apart)"),
                                EXIT_USAGE);
            // As a single run refuses it: before anything is written.
            std::error_code unknown;
            if (std::filesystem::equivalent(input, job.output, unknown))
                throw ToolError(job.output + ": is INPUT itself; choose another OUTPUT", EXIT_USAGE);
            jobs.push_back(std::move(job));
        }
        std::error_code failure;
        std::filesystem::create_directories(options.outputDir, failure);
        if (failure)
            throw ToolError(options.outputDir + ": cannot make the output folder: " + failure.message());
        // A link among the folders below DIR would take a file elsewhere: they are made, and each
        // run opens its own, one at a time from DIR and never through a link, so that one swapped
        // for a link while the batch runs fails that run instead.
        for (const FileJob& job : jobs) {
            const std::string folder = std::filesystem::path(job.output).parent_path().string();
            if (options.keepFolders && !folder.empty())
                MakeFoldersBelow(options.outputDir, folder);
        }
        if (options.keepFolders)
            KeepOutputsBelow(options.outputDir);
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, Printable(error.what()).c_str());
        return error.ExitStatus();
    }
    std::string program;
    try {
        program = OwnProgramPath();
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, Printable(error.what()).c_str());
        return EXIT_FAILED;
    }

    Reporter reporter(options, jobs.size());
    std::atomic<std::size_t> next{0};
    const unsigned wanted = options.jobs != 0 ? options.jobs : UsableCores();
    const auto workerCount = static_cast<unsigned>(std::min<std::size_t>(wanted, jobs.size()));
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < workerCount; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                if (cancel.load(std::memory_order_relaxed))
                    return;
                RunJob(options, program, jobs[i], reporter, cancel);
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    std::size_t done = 0, skipped = 0, failed = 0, interrupted = 0;
    for (const FileJob& job : jobs) {
        done += job.outcome == Outcome::Done;
        skipped += job.outcome == Outcome::Skipped;
        failed += job.outcome == Outcome::Failed;
        interrupted += job.outcome == Outcome::Interrupted || job.outcome == Outcome::NotStarted;
    }
    const bool wasCancelled = cancel.load();
    // The files the stop came before get their JSON line too: the lines and the summary count the
    // same files as stopped.
    if (wasCancelled)
        for (FileJob& job : jobs)
            if (job.outcome == Outcome::NotStarted) {
                job.error = StoppedLine(job);
                reporter.Finished(job, {});
            }
    if (!options.quiet)
        std::fprintf(stderr, "%s: %zu done, %zu skipped, %zu failed%s\n", Files(jobs.size()).c_str(), done, skipped,
                     failed, wasCancelled ? (", " + std::to_string(interrupted) + " stopped").c_str() : "");
    if (failed > 0) {
        std::fprintf(stderr, "%s%zu of %s failed:\n", PROGRAM_PREFIX, failed, Files(jobs.size()).c_str());
        for (const FileJob& job : jobs)
            if (job.outcome == Outcome::Failed)
                std::fprintf(stderr, "  %s\n", Printable(job.error).c_str());
    }
    if (wasCancelled) {
        std::fprintf(stderr, "%sstopped by %s; %s not done (none of their outputs written)\n", PROGRAM_PREFIX,
                     StopSignalName(InterruptSignal()), Files(interrupted).c_str());
        // As a single run ends on a stop request.
        return StopExitStatus(InterruptSignal());
    }
    return failed > 0 ? EXIT_FAILED : 0;
}

}  // namespace Ombrix::Tools
