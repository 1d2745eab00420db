// The SIGINT handler and the relay to a thread blocked in a read.

#include "tools/lossless-remux/Cancellation.h"

#include <pthread.h>
#include <signal.h>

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

}  // namespace Ombrix::Tools
