// The tool's timing repair on the write path: one stream's packets through TimestampRepair::Repair,
// a run that needs no repair and one whose every packet needs one (time that jumps back, and no
// time at all). Counters as in PassThroughBench: "packets" per iteration and "allocs_per_packet",
// which must stay 0: the repair works in place on the muxer's reused packet.

#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "bench/AllocCounter.h"
#include "tools/lossless-remux/writing/TimestampRepair.h"

namespace Ombrix::Bench {
namespace {

constexpr std::int64_t kRunLength = 1000;

void BenchRepair(benchmark::State& state, bool damaged)
{
    Tools::TimestampRules rules;
    rules.increasingKeyPts = true;
    AVPacket packet{};
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        Tools::TimestampRepair repair(rules, AVRational{1, 1000}, AVRational{25, 1});
        const std::uint64_t before = AllocationCount();
        for (std::int64_t i = 0; i < kRunLength; ++i) {
            const std::int64_t time = damaged ? (i % 3 == 2 ? AV_NOPTS_VALUE : (i % 50) * 40) : i * 40;
            packet.pts = time;
            packet.dts = time;
            packet.duration = 40;
            packet.flags = i % 12 == 0 ? AV_PKT_FLAG_KEY : 0;
            benchmark::DoNotOptimize(repair.Repair(packet));
        }
        allocations += AllocationCount() - before;
    }
    const double packets = static_cast<double>(state.iterations()) * kRunLength;
    state.counters["packets"] = static_cast<double>(kRunLength);
    state.counters["allocs_per_packet"] = packets > 0 ? static_cast<double>(allocations) / packets : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}

}  // namespace

BENCHMARK_CAPTURE(BenchRepair, valid, false)->Name("TimestampRepair/Valid");
BENCHMARK_CAPTURE(BenchRepair, damaged, true)->Name("TimestampRepair/Damaged");

}  // namespace Ombrix::Bench
