// Batch mode: worker threads, each taking the next input and running it as a child process whose
// stdout (the report) and stderr (its failure line, its progress lines) come back through pipes.

#include "tools/lossless-remux/Batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/Property.h"
#include "tools/lossless-remux/Failure.h"
#include "tools/lossless-remux/Report.h"

// Turns the list of inputs into jobs, fixing and checking each output path before the first child
// starts. Workers then draw job indices from one atomic counter, and each job runs this same
// executable on a single file. The child's exit status and its JSON line decide the job's outcome,
// while a shared Reporter keeps the lines of parallel jobs apart. Each job is written by the one
// worker that drew it, and the summary reads the jobs after the workers are joined, so the list
// itself needs no lock.
extern char** environ;

namespace Ombrix::Tools {

namespace {

// Bounds how long a child that prints nothing can delay the look at the cancel flag in RunChild.
constexpr int POLL_INTERVAL_MS = 100;
// Starts the batch's own error lines and is cut from a child's failure line, so the name does not
// show up again inside a per-file message.
const char* const PROGRAM_PREFIX = "lossless-remux: ";

// NotStarted survives only when a cancel came before a worker ran the job; the summary counts it
// together with Interrupted.
enum class Outcome { NotStarted, Done, Skipped, Failed, Interrupted };

struct FileJob {
    std::string input;
    std::string output;
    Outcome outcome = Outcome::NotStarted;
    std::string error;  // Failed: the one line saying why
};

// What a child printed and how it ended.
struct ChildRun {
    std::string out;
    std::string errorText;  // its stderr without progress lines
    int status = 0;         // waitpid's
};

std::string SelfPath()
{
    // /proc/self/exe names the running executable whatever argv[0] or the current folder is.
    // readlink adds no terminating null, so the string is built from the returned length.
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw ToolError(std::string("cannot find the program's own file: ") + std::strerror(errno));
    return std::string(self, static_cast<std::size_t>(length));
}

// Owns both descriptors of a pipe. A closed end becomes -1, so the destructor cannot close a
// number that another worker has meanwhile been given for its own pipe.
class Pipe {
public:
    Pipe()
    {
        // Close-on-exec: a child must hold no other child's pipe open, or that pipe never ends.
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw ToolError(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    int Read() const { return ends[0]; }
    int Write() const { return ends[1]; }
    void CloseRead() { Close(ends[0]); }
    void CloseWrite() { Close(ends[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int ends[2] = {-1, -1};
};

// Ties the init and destroy calls to scope, so the actions are also released when posix_spawn
// fails and RunChild throws. Copying is barred because destroy must run once per init.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t* Get() { return &actions; }

private:
    posix_spawn_file_actions_t actions;
};

// Shared by the workers: where finished files are told, one whole line at a time.
class Reporter {
public:
    Reporter(const Options& options, std::size_t total) : options(options), total(total) {}

    void ForwardProgress(const std::string& line)
    {
        // The line already carries its newline. The lock is the one Finished takes, so progress
        // from one child cannot land inside another job's result line.
        const std::lock_guard<std::mutex> lock(mutex);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    void Finished(const FileJob& job, const std::string& reportJson)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Counted under the same lock as the printing, so the [n/total] numbers appear in rising
        // order.
        ++finished;
        // Each finished job gives one line on stdout: the child's own report when done, otherwise
        // a line built here, since a failed child may have left no report.
        if (options.json) {
            std::string line = reportJson;
            if (job.outcome == Outcome::Skipped)
                line = SkippedJson(job.input, job.output);
            else if (job.outcome != Outcome::Done)
                line = "{\"schema\": " + std::to_string(REPORT_SCHEMA_VERSION) + ", \"input\": " +
                       Core::JsonQuote(job.input) + ", \"output\": " + Core::JsonQuote(job.output) +
                       ", \"error\": " + Core::JsonQuote(job.error) + "}";
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        // Quiet drops only the counted lines on stderr; the JSON above has already gone out.
        if (options.quiet)
            return;
        const std::string count = "[" + std::to_string(finished) + "/" + std::to_string(total) + "] ";
        switch (job.outcome) {
        case Outcome::Done: std::fprintf(stderr, "%s%s -> %s\n", count.c_str(), job.input.c_str(), job.output.c_str()); break;
        case Outcome::Skipped: std::fprintf(stderr, "%s%s: exists, skipped\n", count.c_str(), job.output.c_str()); break;
        default: std::fprintf(stderr, "%sFAILED %s\n", count.c_str(), job.error.c_str()); break;
        }
    }

private:
    const Options& options;
    const std::size_t total;
    std::mutex mutex;  // guards finished and the order of lines on stdout and stderr
    std::size_t finished = 0;
};

// Splits off the complete lines of buffer: JSON progress lines go on to the reporter, the rest is
// the child's own account of a failure.
void TakeLines(std::string& buffer, ChildRun& run, Reporter& reporter, bool flush)
{
    std::size_t start = 0;
    // The newline stays in the line, so line[0] exists even for an empty line. With "{...}\nab" in
    // the buffer, the first line is forwarded and "ab" waits for the next read to complete it.
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = buffer.substr(start, end + 1 - start);
        if (line[0] == '{')
            reporter.ForwardProgress(line);
        else
            run.errorText += line;
    }
    buffer.erase(0, start);
    // Once the pipe has ended no newline can follow, so a leftover tail is kept as error text,
    // whatever its first character.
    if (flush && !buffer.empty()) {
        run.errorText += buffer + "\n";
        buffer.clear();
    }
}

// Runs program with arguments and collects what it prints; on cancel, passes Ctrl-C on to it once
// and still waits for its end (it removes its partial output itself).
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments, Reporter& reporter,
                  const std::atomic<bool>& cancel)
{
    Pipe out, err;
    SpawnActions actions;
    // The copies made by dup2 do not inherit close-on-exec, so the child keeps them as stdout and
    // stderr while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.Get(), err.Write(), STDERR_FILENO);
    std::vector<char*> argv;
    // argv needs writable strings that outlive the spawn call. The pointers are taken only after
    // the insert, because growing the vector would move the strings.
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror on the result.
    if (const int failed = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ))
        throw ToolError(program + ": cannot start: " + std::strerror(failed));
    // The parent must drop its write ends before reading: a pipe reports its end only when the
    // last writer is gone, and the loop below waits for that.
    out.CloseWrite();
    err.CloseWrite();

    ChildRun run;
    std::string errBuffer;
    bool signalled = false;
    pollfd fds[2] = {{out.Read(), POLLIN, 0}, {err.Read(), POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // The child is not reaped until waitpid below, so pid still names it here even if it has
        // already exited.
        if (!signalled && cancel.load(std::memory_order_relaxed)) {
            kill(pid, SIGINT);
            signalled = true;
        }
        // A negative descriptor is skipped by poll: the ended pipe.
        if (poll(fds, 2, POLL_INTERVAL_MS) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file or a read error retires this pipe from polling only; the Pipe object
            // still owns the descriptor and closes it. The loop ends when both entries are -1.
            if (n <= 0) {
                fds[i].fd = -1;
                continue;
            }
            if (i == 0) {
                // The report is kept whole until the child ends, whereas stderr is split as it
                // arrives so that progress shows while the child runs.
                run.out.append(buffer, static_cast<std::size_t>(n));
            } else {
                errBuffer.append(buffer, static_cast<std::size_t>(n));
                TakeLines(errBuffer, run, reporter, false);
            }
        }
    }
    TakeLines(errBuffer, run, reporter, true);
    // Waiting comes after both pipes are drained; the other way round, a child blocked on a full
    // pipe would never exit.
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// The child's one failure line without the program's name, else how it ended.
std::string FailureLine(const FileJob& job, const ChildRun& run)
{
    // "lossless-remux: a.wav: cannot open\n" becomes "a.wav: cannot open". Later lines are
    // dropped, and text without a newline is taken whole.
    std::string text = run.errorText.substr(0, run.errorText.find('\n'));
    if (text.rfind(PROGRAM_PREFIX, 0) == 0)
        text.erase(0, std::strlen(PROGRAM_PREFIX));
    if (!text.empty())
        return text;
    // Reached when the child left no usable first line. WTERMSIG and WEXITSTATUS each hold only
    // for their own kind of ending, so the signal case is tested first.
    if (WIFSIGNALED(run.status))
        return job.input + ": the run was killed by signal " + std::to_string(WTERMSIG(run.status)) + " (" +
               strsignal(WTERMSIG(run.status)) + ")";
    return job.input + ": the run failed with exit status " + std::to_string(WEXITSTATUS(run.status));
}

// Cuts at the first newline and leaves other white space alone; without a newline the whole text
// is returned.
std::string TrimmedLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    return line;
}

void RunJob(const Options& options, const std::string& program, FileJob& job, Reporter& reporter,
            const std::atomic<bool>& cancel)
{
    // --skip-existing is among the per-file arguments: the run itself decides whether an existing
    // output stands, as it does for one file.
    std::vector<std::string> arguments = options.perFileArguments;
    // Added whatever the user chose, because the outcome is read from the child's JSON line; the
    // batch's own quiet and json options act in Reporter.
    arguments.insert(arguments.end(), {"--quiet", "--json"});
    if (options.progress == ProgressMode::Json)
        arguments.emplace_back("--progress=json");
    // The "--" ends the options, so an input whose name starts with a dash is still taken as a
    // file.
    arguments.insert(arguments.end(), {"--", job.input, job.output});
    ChildRun run;
    try {
        run = RunChild(program, arguments, reporter, cancel);
    } catch (const ToolError& error) {
        // A child that could not be started fails this job only; the worker goes on to the next
        // one.
        job.outcome = Outcome::Failed;
        job.error = job.input + ": " + error.what();
        reporter.Finished(job, {});
        return;
    }
    const bool exited = WIFEXITED(run.status);
    if (exited && WEXITSTATUS(run.status) == 0) {
        const std::string report = TrimmedLine(run.out);
        // A skip also exits with 0 and is told apart by its text alone. The child's line must
        // match SkippedJson character for character, or the file counts as done.
        job.outcome = report == SkippedJson(job.input, job.output) ? Outcome::Skipped : Outcome::Done;
        reporter.Finished(job, report);
        return;
    }
    // Only an orderly exit with EXIT_INTERRUPTED counts as interrupted; a child killed by a signal
    // is a failure, even after Ctrl-C.
    job.outcome = exited && WEXITSTATUS(run.status) == EXIT_INTERRUPTED ? Outcome::Interrupted : Outcome::Failed;
    job.error = FailureLine(job, run);
    reporter.Finished(job, {});
}

}  // namespace

// With dir "out", input "a/b.wav" and no format, the result is "out/b.mkv". The input's folder is
// dropped, so inputs of the same name from different folders collide; RunBatch checks for that.
std::string BatchOutputPath(const std::string& dir, const std::string& input, const std::string& format)
{
    const std::string muxer = format.empty() ? "matroska" : format;
    const AVOutputFormat* guessed = av_guess_format(muxer.c_str(), nullptr, nullptr);
    if (guessed == nullptr)
        throw ToolError("--format: '" + format + "' is no FFmpeg muxer", EXIT_USAGE);
    // FFmpeg lists extensions separated by commas and the first one is used. A muxer that lists
    // none lends its own name as the extension.
    std::string extension = guessed->extensions != nullptr ? guessed->extensions : "";
    extension = extension.substr(0, extension.find(','));
    if (extension.empty())
        extension = muxer;

    const std::filesystem::path path(input);
    if (!path.has_filename())
        throw ToolError(input + ": names no file", EXIT_USAGE);
    // stem removes only the last extension: "a.b.wav" keeps "a.b".
    std::string name = path.stem().string();
    return (std::filesystem::path(dir) / (name + "." + extension)).string();
}

bool OutputExists(const std::string& path)
{
    // Follows symbolic links and accepts a folder as well as a file. Any stat error, not just a
    // missing file, reads as "does not exist".
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string SkippedJson(const std::string& input, const std::string& output)
{
    // RunJob compares this text with a child's output, so a change to the spacing or key order
    // here changes what counts as skipped.
    return "{\"schema\": " + std::to_string(REPORT_SCHEMA_VERSION) + ", \"input\": " + Core::JsonQuote(input) +
           ", \"output\": " + Core::JsonQuote(output) + ", \"skipped\": true}";
}

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask respects a restricted process: pinned to 2 of 16 cores, it gives 2. The
    // fallback may report 0 for "unknown", which the maximum raises to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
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
            job.output = BatchOutputPath(options.outputDir, input, options.format);
            // Normalising makes "out/./b.mkv" and "out/b.mkv" the same key; it works on the text
            // alone and resolves no links. When the key is already taken, emplace leaves the first
            // input in place, and owner->second names it in the message.
            const auto [owner, fresh] = owners.emplace(std::filesystem::path(job.output).lexically_normal().string(), input);
            if (!fresh)
                throw ToolError(input + " and " + owner->second + " would both be written to " + job.output, EXIT_USAGE);
            jobs.push_back(std::move(job));
        }
        std::error_code failure;
        // A folder that already exists is no error here.
        std::filesystem::create_directories(options.outputDir, failure);
        if (failure)
            throw ToolError(options.outputDir + ": cannot make the output folder: " + failure.message());
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, error.what());
        return error.ExitStatus();
    }
    std::string program;
    try {
        program = SelfPath();
    } catch (const ToolError& error) {
        std::fprintf(stderr, "%s%s\n", PROGRAM_PREFIX, error.what());
        return EXIT_FAILED;
    }

    Reporter reporter(options, jobs.size());
    std::atomic<std::size_t> next{0};
    const unsigned wanted = options.jobs != 0 ? options.jobs : UsableCores();
    // No more workers than jobs: 8 wanted for 3 files starts 3 threads.
    const auto workerCount = static_cast<unsigned>(std::min<std::size_t>(wanted, jobs.size()));
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < workerCount; ++w)
        workers.emplace_back([&] {
            // fetch_add hands out each index once. Every worker that runs out of jobs pushes the
            // counter past the end, so it is no count of jobs taken.
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                // A job drawn after the cancel stays NotStarted and gets no line from the
                // reporter. Jobs already running are ended by RunChild, which passes the signal
                // on.
                if (cancel.load(std::memory_order_relaxed))
                    return;
                RunJob(options, program, jobs[i], reporter, cancel);
            }
        });
    // The threads hold references to locals of this function, so they must end before it returns.
    for (std::thread& worker : workers)
        worker.join();

    std::size_t done = 0, skipped = 0, failed = 0, interrupted = 0;
    for (const FileJob& job : jobs) {
        // Each comparison adds 0 or 1.
        done += job.outcome == Outcome::Done;
        skipped += job.outcome == Outcome::Skipped;
        failed += job.outcome == Outcome::Failed;
        interrupted += job.outcome == Outcome::Interrupted || job.outcome == Outcome::NotStarted;
    }
    const bool wasCancelled = cancel.load();
    if (!options.quiet)
        std::fprintf(stderr, "%zu files: %zu done, %zu skipped, %zu failed\n", jobs.size(), done, skipped, failed);
    // Repeats the failures together at the end, even with quiet, since their own lines may be far
    // up among the others or were never printed.
    if (failed > 0) {
        std::fprintf(stderr, "%s%zu of %zu files failed:\n", PROGRAM_PREFIX, failed, jobs.size());
        for (const FileJob& job : jobs)
            if (job.outcome == Outcome::Failed)
                std::fprintf(stderr, "  %s\n", job.error.c_str());
    }
    // A cancel outranks failures in the exit status, though the failures have been listed by then.
    if (wasCancelled) {
        std::fprintf(stderr, "%sinterrupted; %zu files not done (none of their outputs written)\n", PROGRAM_PREFIX,
                     interrupted);
        return EXIT_INTERRUPTED;
    }
    return failed > 0 ? EXIT_FAILED : 0;
}

}  // namespace Ombrix::Tools
