// Uses Google Test's thread-local state for the first time and ends the process at once.
//
// On Windows that first use on a thread starts the registry's watcher thread for it. A process that
// ends while one of its threads is still being started is killed under Wine (exit status 139:
// Wine's signal handler faults on the thread it has not finished setting up), so a skip, a failure
// or a trace in a program's last moments used to crash test programs that had passed. A test
// program takes milliseconds from its last test to its end, which the window seldom spans; here
// the end follows within microseconds, so scripts/wine-crash-loop.sh sees a regression in a few
// thousand runs.

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    {
        SCOPED_TRACE("the first use of this thread's Google Test state");
    }
    return 0;
}
