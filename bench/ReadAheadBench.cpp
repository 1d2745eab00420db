// What the stream base's background mode gains, and what one hand-off costs.
//   ReadAhead/Sync        a stream on the base in synchronous mode over a parent that works a fixed
//                         busy time per packet, read by a loop that works the same time per packet;
//   ReadAhead/Background  the same in background mode: parent and consumer work side by side;
//   ReadAhead/Handoff     background mode with no work on either side: the cost of one hand-off;
//   ReadAhead/Background/SlowConsumer|SlowProducer  uneven work (5 us against 20 us), against
//                         ReadAhead/Sync/ConsumerAlone|ProducerAlone, the slower side's work alone.
// Counter "allocs_per_packet": heap allocations of both threads while the loop runs, per packet.
// Wall time (UseRealTime): the work of the reading thread is part of what is measured.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "bench/AllocCounter.h"
#include "bench/BenchSupport.h"
#include "host/RefCount.h"

namespace Ombrix::Bench {
namespace {

constexpr std::int64_t kWork = 20000;      // ns per packet
constexpr std::int64_t kLightWork = 5000;  // ns per packet, the faster side of an uneven pair
constexpr std::size_t kWorkRunLength = 100;
constexpr std::size_t kHandoffRunLength = 1000;

// The least a concrete stream on the base can be: every hook passes straight to the parent.
class ReadAheadStream final : public RefCounted<Proc::StreamImpl<Proc::IStreamRaw, Proc::IStreamRaw>> {
public:
    ReadAheadStream(const boost::intrusive_ptr<Proc::IStreamRaw>& parent, bool backgroundReading)
        : StreamImpl(parent, backgroundReading)
    {
    }

    std::string GetFormatAttribute(const std::string& key) const override
    {
        return parentStream->GetFormatAttribute(key);
    }
    Core::Property GetProperties() const override { return Core::Property("ReadAheadStream"); }
    Core::Property GetStatistic() override { return parentStream->GetStatistic(); }
    std::string GetRawAttribute(const std::string& key) const override { return parentStream->GetRawAttribute(key); }
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override
    {
        return parentStream->GetFormatCodec();
    }

private:
    // The reading thread calls ReadPacketImpl: it must end before the stream's parts go.
    ~ReadAheadStream() override { StopBackgroundReading(); }

    void AcceptImpl(Proc::IStreamVisitor&) override {}
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacketImpl() override { return parentStream->GetPacket(); }
    void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override
    {
        parentStream->Seek(position, context);
    }
    std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) override
    {
        return parentStream->Control(command, argument);
    }
};

// producerWork: the parent's busy time per packet (on the reading thread in background mode);
// consumerWork: the reading loop's, after each packet.
void BenchReadAhead(benchmark::State& state, bool backgroundReading, std::int64_t producerWork,
                    std::int64_t consumerWork, std::size_t runLength)
{
    // An endless parent: the reading thread starts once and keeps going from run to run.
    const boost::intrusive_ptr<Proc::IStreamRaw> parent =
        new MemoryParent(MakeSteadyAudioFormat(), MakePacketPool(16, 256), 0, producerWork);
    const boost::intrusive_ptr<Proc::IStreamRaw> stream = new ReadAheadStream(parent, backgroundReading);
    if (!stream->GetPacket()) {
        state.SkipWithError("the stream handed out nothing");
        return;
    }
    // Both threads count: the reading thread's allocations happen while the loop runs.
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = AllocationCount();
        for (std::size_t i = 0; i < runLength; ++i) {
            boost::intrusive_ptr<Proc::IDataPacket> packet = stream->GetPacket();
            if (!packet) {
                state.SkipWithError("the stream ended early");
                break;
            }
            benchmark::DoNotOptimize(packet.get());
            if (consumerWork > 0)
                BusyFor(consumerWork);
        }
        allocations += AllocationCount() - before;
    }
    const double packets = static_cast<double>(state.iterations()) * static_cast<double>(runLength);
    state.counters["packets"] = static_cast<double>(runLength);
    state.counters["allocs_per_packet"] = packets > 0 ? static_cast<double>(allocations) / packets : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
    stream->Stop();
}

BENCHMARK_CAPTURE(BenchReadAhead, sync, false, kWork, kWork, kWorkRunLength)->Name("ReadAhead/Sync")->UseRealTime();
BENCHMARK_CAPTURE(BenchReadAhead, background, true, kWork, kWork, kWorkRunLength)
    ->Name("ReadAhead/Background")
    ->UseRealTime();
BENCHMARK_CAPTURE(BenchReadAhead, handoff, true, 0, 0, kHandoffRunLength)->Name("ReadAhead/Handoff")->UseRealTime();
// Uneven work: the faster side waits for the slower one on every packet, so the hand-off's wake-up
// path is taken each time. The slower side alone (synchronous, the other side idle) is the bound.
BENCHMARK_CAPTURE(BenchReadAhead, slowConsumer, true, kLightWork, kWork, kWorkRunLength)
    ->Name("ReadAhead/Background/SlowConsumer")
    ->UseRealTime();
BENCHMARK_CAPTURE(BenchReadAhead, consumerAlone, false, 0, kWork, kWorkRunLength)
    ->Name("ReadAhead/Sync/ConsumerAlone")
    ->UseRealTime();
BENCHMARK_CAPTURE(BenchReadAhead, slowProducer, true, kWork, kLightWork, kWorkRunLength)
    ->Name("ReadAhead/Background/SlowProducer")
    ->UseRealTime();
BENCHMARK_CAPTURE(BenchReadAhead, producerAlone, false, kWork, 0, kWorkRunLength)
    ->Name("ReadAhead/Sync/ProducerAlone")
    ->UseRealTime();

}  // namespace
}  // namespace Ombrix::Bench
