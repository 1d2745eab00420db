// The terminal's width on POSIX systems: TIOCGWINSZ, and SIGWINCH when it changes.

#include "tools/lossless-remux/platform/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace Ombrix::Tools {

namespace {

std::atomic<bool> resized{false};

void NoteResize(int)
{
    resized.store(true, std::memory_order_relaxed);
}

}  // namespace

int StderrColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool TerminalResized()
{
    static const bool watching = [] {
        struct sigaction action {};
        action.sa_handler = &NoteResize;
        sigemptyset(&action.sa_mask);
        // A resize must not fail a read or write in progress.
        action.sa_flags = SA_RESTART;
        return sigaction(SIGWINCH, &action, nullptr) == 0;
    }();
    return watching && resized.exchange(false, std::memory_order_relaxed);
}

}  // namespace Ombrix::Tools
