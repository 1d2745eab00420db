// The benchmark binary's entry: Google Benchmark's own, with the plug-in's path in the context.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "bench/BenchSupport.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A host process runs threads, and glibc takes cheaper, non-atomic locks while a process has
    // never had a second one. Without this thread the figures would depend on whether a read-ahead
    // benchmark (which starts threads) had run yet.
    std::thread([] {}).join();
    std::string error;
    benchmark::AddCustomContext("plugin", Ombrix::Bench::EncoderFactory(&error) ? "loaded" : error);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
