// lossless-remux and the signals: every signal whose default action ends a process, while the tool
// waits for data from a pipe; none leaves a temporary or loses an older OUTPUT, and the status and
// the one line tell what happened.

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

#if !defined(_WIN32)
// Windows sends Ctrl-C to a whole console, not to one process, has no named pipe a file name can
// open as the tool does, and none of the signals below but SIGINT, SIGTERM, SIGABRT, SIGSEGV.

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Every signal whose default action ends a process, sent while the tool waits for more data from a
// pipe with an older OUTPUT in place. A stop request (SIGINT, SIGTERM, SIGHUP) interrupts the chain
// and ends the run; any other (what a library's assertion or crash raises, a timer, a user's signal;
// sent from outside here) is handled on the way out and the process still dies of it; SIGPIPE and
// SIGXFSZ are ignored (a write that meets them fails instead), so the run goes on and finishes once
// its input ends. Whatever the signal: no temporary is left, the older OUTPUT stays unless the run
// finished, and the status and the one line tell what happened. Both reading modes for the stop
// requests: with --read-ahead the blocked read runs on a background thread.
struct SignalCase {
    const char* name;
    int signal;
    bool readAhead;
    int status;
    const char* message;  // nullptr: the run finishes, nothing on stderr; "": killed, nothing said
    bool named = false;   // the output is a named temporary (no unnamed files: the faults build)
};

void PrintTo(const SignalCase& signalCase, std::ostream* out)
{
    *out << signalCase.name;
}

class SignalTest : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, LeavesNoTemporaryKeepsTheOlderOutputAndTellsTheSignal)
{
    const SignalCase& signalCase = GetParam();
    // Long enough that the tool has read its stream information (a few seconds of it) and started
    // the output before the data runs out.
    const std::string bytes = ReadBytes(ImaWav(12.0));
    const std::string fifo = Path("live.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteText(Path("out.mkv"), "older output");
    std::vector<std::string> arguments{"-q", fifo, Path("out.mkv")};
    if (signalCase.readAhead)
        arguments.insert(arguments.begin(), "--read-ahead");
    ToolProcess tool(signalCase.named ? FaultsToolPath() : ToolPath(), arguments, folder,
                     signalCase.named ? std::vector<std::string>{"LOSSLESS_REMUX_TEST_NO_TMPFILE=1"}
                                      : std::vector<std::string>{});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int writer = -1;
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
        // Non-blocking: fails (ENXIO) until the tool has opened its end.
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(writer, 0) << "the tool never opened its input";
    // Most of the file, and the pipe stays open: the tool copies what came and waits for the rest.
    const std::size_t part = bytes.size() * 2 / 3;
    std::size_t sent = 0;
    while (sent < part && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = write(writer, bytes.data() + sent, part - sent);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(sent, part);
    while (!WritesNewFile(tool.Pid(), folder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WritesNewFile(tool.Pid(), folder)) << "the tool never started its output";
    // Let it drain the pipe and block in its read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_EQ(kill(tool.Pid(), signalCase.signal), 0);
    // An ignored signal changes nothing: the input's end then ends the run.
    if (signalCase.message == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(writer);
    }
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    close(writer);
    EXPECT_EQ(run.status, signalCase.status) << run.err;
    // No signal is turned into an exit status: after its clean-up the process dies of it, a stop
    // request too, so that the parent sees why (a shell that stops its loop on SIGINT, a core
    // dump, a batch's "killed by").
    EXPECT_EQ(run.signal, signalCase.message == nullptr ? 0 : signalCase.signal) << "status " << run.status;
    // SIGKILL cannot be handled: what a named temporary needs is left, and only that.
    const bool killed = signalCase.signal == SIGKILL;
    EXPECT_EQ(Temporaries().size(), killed && signalCase.named ? 1u : 0u);
    if (killed) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadBytes(Path("out.mkv")), "older output");
        return;
    }
    if (signalCase.message == nullptr) {
        // The run went on as if nothing came: OUTPUT holds every packet of what the pipe carried.
        EXPECT_EQ(run.err, "");
        WriteText(Path("sent.wav"), bytes.substr(0, part));
        const std::vector<StreamFacts> out = ReadMedia(Path("out.mkv"));
        const std::vector<StreamFacts> sent = ReadMedia(Path("sent.wav"));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(out[0].packets, sent[0].packets);
        return;
    }
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(signalCase.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(Path("out.mkv")), "older output");
}

std::vector<SignalCase> SignalCases()
{
    std::vector<SignalCase> cases{
        {"SigintDirect", SIGINT, false, 130, "interrupted (SIGINT)"},
        {"SigintReadAhead", SIGINT, true, 130, "interrupted (SIGINT)"},
        {"SigtermDirect", SIGTERM, false, 143, "interrupted (SIGTERM)"},
        {"SigtermReadAhead", SIGTERM, true, 143, "interrupted (SIGTERM)"},
        {"SighupDirect", SIGHUP, false, 129, "interrupted (SIGHUP)"},
        {"SigabrtReadAhead", SIGABRT, true, 128 + SIGABRT, "killed by SIGABRT (a library aborted)"},
        {"SigpipeIgnored", SIGPIPE, false, 0, nullptr},
        {"SigxfszIgnored", SIGXFSZ, false, 0, nullptr},
    };
    const std::pair<const char*, int> fatal[] = {
        {"Sigabrt", SIGABRT},
        {"Sigsegv", SIGSEGV},
        {"Sigbus", SIGBUS},
        {"Sigfpe", SIGFPE},
        {"Sigill", SIGILL},
        {"Sigquit", SIGQUIT},
        {"Sigusr1", SIGUSR1},
        {"Sigusr2", SIGUSR2},
        {"Sigalrm", SIGALRM},
        {"Sigvtalrm", SIGVTALRM},
        {"Sigprof", SIGPROF},
        {"Sigtrap", SIGTRAP},
        {"Sigsys", SIGSYS},
        {"Sigxcpu", SIGXCPU},
        {"Sigio", SIGIO},
#if defined(SIGSTKFLT)
        {"Sigstkflt", SIGSTKFLT},
#endif
#if defined(SIGPWR)
        {"Sigpwr", SIGPWR},
#endif
    };
    for (const auto& [name, number] : fatal)
        cases.push_back({name, number, false, 128 + number, "killed by SIG"});
    cases.push_back({"Sigrtmin", SIGRTMIN, false, 128 + SIGRTMIN, "killed by a real-time signal"});
    cases.push_back({"SigkillUnnamed", SIGKILL, false, 128 + SIGKILL, ""});
    // Where the file system has no unnamed files: the handlers remove the named temporary.
    cases.push_back({"SigtermNamed", SIGTERM, true, 143, "interrupted (SIGTERM)", true});
    cases.push_back({"SigusrNamed", SIGUSR1, false, 128 + SIGUSR1,
                     "killed by SIGUSR1; the unfinished output was removed, OUTPUT is untouched", true});
    cases.push_back({"SigsegvNamed", SIGSEGV, true, 128 + SIGSEGV,
                     "killed by SIGSEGV (invalid memory access); the unfinished output was removed", true});
    cases.push_back({"SigpipeNamed", SIGPIPE, false, 0, nullptr, true});
    cases.push_back({"SigkillNamed", SIGKILL, false, 128 + SIGKILL, "", true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(SignalCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace Ombrix::Testing
