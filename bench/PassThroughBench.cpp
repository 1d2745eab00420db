// What the encoder adds to a packet's way. Each iteration pulls one run of packets to its end
// (the empty result included) from a parent that hands them out of memory:
//   PassThrough/Direct    straight from the parent: the cost of the parent and the loop;
//   PassThrough/Encoder   through an encoder made by the plug-in's factory, in its steady state;
//   PassThrough/Floor     what the design cannot avoid per packet (see BenchFloor);
//   PassThrough/Scaling/N the encoder's path over runs of N packets: the cost per packet stays flat.
// Counters: "packets" per iteration (the summary divides the time by it) and "allocs_per_packet",
// the heap allocations made in the timed loop per packet handed out.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "bench/AllocCounter.h"
#include "bench/BenchSupport.h"
#include "bench/FloorTarget.h"

namespace Ombrix::Bench {
namespace {

constexpr std::size_t kRunLength = 1000;
// The parent cycles through one small pool for every run length: a longer run touches no more
// memory than a short one, and the packets are in the cache, as a demuxer's fresh packet is.
constexpr std::size_t kPoolSize = 64;
constexpr int kPacketSize = 2048;

// Hides the dynamic type of the stream, so that the calls stay virtual as they are for a host.
template <class T>
T* Opaque(T* pointer)
{
    benchmark::DoNotOptimize(pointer);
    return pointer;
}

// allocations: those made inside the iterations, not the benchmark library's own around them.
void ReportPerPacket(benchmark::State& state, std::size_t runLength, std::uint64_t allocations)
{
    const double packets = static_cast<double>(state.iterations()) * static_cast<double>(runLength);
    state.counters["packets"] = static_cast<double>(runLength);
    state.counters["allocs_per_packet"] = packets > 0 ? static_cast<double>(allocations) / packets : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}

// Pulls one run to its end; returns the packets handed out.
std::size_t PullRun(Proc::IStreamRaw* stream)
{
    std::size_t count = 0;
    while (boost::intrusive_ptr<Proc::IDataPacket> packet = stream->GetPacket()) {
        benchmark::DoNotOptimize(packet.get());
        ++count;
    }
    return count;
}

void PullRuns(benchmark::State& state, Proc::IStreamRaw* stream, std::size_t runLength)
{
    // One untimed run: the encoder reaches its steady state, the pool is in the cache.
    if (PullRun(stream) != runLength) {
        state.SkipWithError("the stream did not hand out the whole run");
        return;
    }
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = AllocationCount();
        benchmark::DoNotOptimize(PullRun(stream));
        allocations += AllocationCount() - before;
    }
    ReportPerPacket(state, runLength, allocations);
}

boost::intrusive_ptr<MemoryParent> MakeParent(std::size_t runLength)
{
    return new MemoryParent(MakeSteadyAudioFormat(), MakePacketPool(kPoolSize, kPacketSize), runLength);
}

void BenchDirect(benchmark::State& state)
{
    const boost::intrusive_ptr<Proc::IStreamRaw> parent = MakeParent(kRunLength);
    PullRuns(state, Opaque(parent.get()), kRunLength);
}

void BenchEncoder(benchmark::State& state, std::size_t runLength)
{
    std::string error;
    const Proc::StreamFactory factory = EncoderFactory(&error);
    if (!factory) {
        state.SkipWithError(error.c_str());
        return;
    }
    const boost::intrusive_ptr<Proc::IStreamRaw> encoder = factory(MakeParent(runLength));
    PullRuns(state, Opaque(encoder.get()), runLength);
}

// The floor per packet, all of it uncontended and on one thread: one recursive lock and unlock
// (the stream lock), one virtual call (the packet-fetch hook), one relaxed atomic add (the packet
// count) and one intrusive_ptr hand-over (the packet's reference moves to the caller; the hop then
// gives it back so that the run can go on with the same packet).
void BenchFloor(benchmark::State& state)
{
    boost::recursive_mutex mutex;
    std::atomic<std::uint32_t> count{0};
    const std::unique_ptr<FloorHop> hopOwner = MakeFloorHop();
    FloorHop* hop = Opaque(hopOwner.get());
    boost::intrusive_ptr<Proc::IDataPacket> slot = MakePacketPool(1, kPacketSize).front();

    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = AllocationCount();
        for (std::size_t i = 0; i < kRunLength; ++i) {
            boost::lock_guard<boost::recursive_mutex> lock(mutex);
            boost::intrusive_ptr<Proc::IDataPacket> packet = hop->HandOver(slot);
            count.fetch_add(1, std::memory_order_relaxed);
            benchmark::DoNotOptimize(packet.get());
            slot = std::move(packet);
        }
        allocations += AllocationCount() - before;
    }
    benchmark::DoNotOptimize(count.load(std::memory_order_relaxed));
    ReportPerPacket(state, kRunLength, allocations);
}

BENCHMARK(BenchDirect)->Name("PassThrough/Direct");
BENCHMARK_CAPTURE(BenchEncoder, steady, kRunLength)->Name("PassThrough/Encoder");
BENCHMARK(BenchFloor)->Name("PassThrough/Floor");
BENCHMARK_CAPTURE(BenchEncoder, scaling1k, 1000)->Name("PassThrough/Scaling/1000");
BENCHMARK_CAPTURE(BenchEncoder, scaling10k, 10000)->Name("PassThrough/Scaling/10000");
BENCHMARK_CAPTURE(BenchEncoder, scaling100k, 100000)->Name("PassThrough/Scaling/100000");

}  // namespace
}  // namespace Ombrix::Bench
