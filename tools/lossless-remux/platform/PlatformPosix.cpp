// The tool's remaining POSIX calls: the time zone, the program's own file, the usable cores. The
// signals, the output file and child processes have files of their own (SignalsPosix.cpp,
// NewFilePosix.cpp, ChildProcessPosix.cpp).

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "tools/lossless-remux/batch/ChildProcess.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {

void OpenStandardDescriptors()
{
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (fcntl(standard, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is the closed one. Not even /dev/null: nothing is safe to write.
        const int opened = open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != standard)
            _exit(EXIT_FAILED);
    }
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

std::string OwnProgramPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw ToolError(std::string("cannot find the program's own file: ") + std::strerror(errno));
    return std::string(self, static_cast<std::size_t>(length));
}

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace Ombrix::Tools
