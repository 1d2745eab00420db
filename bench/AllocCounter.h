#pragma once
// Counts every heap allocation the benchmark process makes, the plug-in's and FFmpeg's included:
// the binary replaces malloc and its relatives and the global operator new. Benchmarks read the
// count before and after their timed loop and report the difference per packet.

#include <cstdint>

namespace Ombrix::Bench {

std::uint64_t AllocationCount();

}  // namespace Ombrix::Bench
