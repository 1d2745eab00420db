// Highway's timer resolution, answered by the program itself: no run spends 5 ms measuring it.
//
// Debian's libavcodec links libjxl, which links Highway (libhwy), and libhwy's static constructor
// measures the resolution of its timer before main: a loop of clock reads that took 4.5-5.6 ms on
// the bench machine at every start of the program (a tenth of `--version`, of a two-second file's
// run). The figure serves Highway's own benchmark harness alone (nanobenchmark), which neither
// FFmpeg nor this program runs. The program defines and exports hwy::platform::TimerResolution (the
// link adds --export-dynamic-symbol), and the dynamic linker binds libhwy's call, which goes through
// its PLT to the global scope where the program comes first, to this definition, as it does for
// av_crc (FastCrcPosix.cpp). Without libhwy in the process the definition is simply never called.
//
// POSIX only: a Windows DLL binds its imports to the DLL that exports them.

#include <cstdint>

namespace hwy::platform {

std::uint64_t TimerResolution();

// One tick, the finest a timer can resolve: a benchmark harness would only time its shortest loops.
std::uint64_t TimerResolution()
{
    return 1;
}

}  // namespace hwy::platform
