// The tool's POSIX calls: the SIGINT handler and the relay to a thread blocked in a read; the time
// zone.

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>

#include "tools/lossless-remux/Cancellation.h"
#include "tools/lossless-remux/Platform.h"

namespace Ombrix::Tools {

namespace {

std::atomic<bool> interruptRequested{false};
std::atomic<bool> blockedThreadSet{false};
std::atomic<pthread_t> blockedThread{};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int)
{
    interruptRequested.store(true);
    // pthread_kill is async-signal-safe; the relayed signal runs this handler on the blocked
    // thread, which then finds itself marked and relays no further.
    if (blockedThreadSet.load()) {
        const pthread_t blocked = blockedThread.load();
        if (!pthread_equal(blocked, pthread_self()))
            pthread_kill(blocked, SIGINT);
    }
}

}  // namespace

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

const std::atomic<bool>& InterruptRequested()
{
    return interruptRequested;
}

BlockingCall::BlockingCall()
{
    blockedThread.store(pthread_self());
    blockedThreadSet.store(true);
}

BlockingCall::~BlockingCall()
{
    blockedThreadSet.store(false);
}

void SettleTimeZone()
{
    // glog stamps every record with mktime, and glibc's mktime re-reads the time zone each time TZ
    // is unset: two reading threads failing at once then replace libc's zone name concurrently
    // (under a lock of libc's that ThreadSanitizer cannot see). Naming the default zone explicitly
    // and loading it once, before any thread starts, makes every later call a no-op.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
}

}  // namespace Ombrix::Tools
