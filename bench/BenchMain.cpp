// The benchmark binary's entry: Google Benchmark's own, with the plug-in's path in the context.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSupport.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string error;
    benchmark::AddCustomContext("plugin", Ombrix::Bench::EncoderFactory(&error) ? "loaded" : error);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
