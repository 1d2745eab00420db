#pragma once
// What the benchmarks share: a parent stream that hands out pre-made packets from memory, the
// plug-in's factory reached as the host reaches it, and a busy wait that stands for work.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "host/DataPacket.h"
#include "host/FactoryRegistry.h"
#include "host/FormatCodec.h"
#include "host/IStream.h"

struct AVCodecParameters;

namespace Ombrix::Bench {

// A parent that costs as little as a parent can: it hands out packets from a pool made in advance,
// in turn, wrapping round, and ends a run after runLength packets (one empty result, then the next
// run starts). runLength 0 never ends. workNanoseconds of busy work before each packet stands for a
// parent that has to produce it. One consumer thread at a time; no locks, no counters of calls.
class MemoryParent final : public RefCounted<Proc::IStreamRaw> {
public:
    MemoryParent(boost::intrusive_ptr<Conf::IFormatCodec> formatCodec,
                 std::vector<boost::intrusive_ptr<Proc::IDataPacket>> pool, std::size_t runLength = 0,
                 std::int64_t workNanoseconds = 0);

    // Starts a new run from the beginning of the pool.
    void Rewind()
    {
        handedOut = 0;
        next = 0;
    }

    boost::intrusive_ptr<Proc::IDataPacket> GetPacket() override;
    std::string GetRawAttribute(const std::string& key) const override;
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override;

    std::string GetFormatAttribute(const std::string& key) const override;
    Core::Property GetProperties() const override;
    std::int64_t GetDuration() override;
    std::int64_t GetPosition() override;
    boost::intrusive_ptr<IRefCountable> GetData() override;
    void Seek(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t Control(std::uint32_t command, std::int64_t argument) override;
    bool IsAvailable() override;
    Core::Property GetStatistic() override;
    void Interrupt() override;
    bool IsInterrupted() override;
    void Stop() override;
    void Accept(Proc::IStreamVisitor& visitor) override;

private:
    ~MemoryParent() override = default;

    const boost::intrusive_ptr<Conf::IFormatCodec> formatCodec;
    const std::vector<boost::intrusive_ptr<Proc::IDataPacket>> pool;
    const std::size_t runLength;
    const std::int64_t workNanoseconds;
    std::size_t handedOut = 0;  // in the current run
    std::size_t next = 0;       // index into pool
    std::atomic<bool> interrupted{false};
};

// count packets of size bytes, time stamps 0, duration, 2 * duration, ...
std::vector<boost::intrusive_ptr<Proc::IDataPacket>> MakePacketPool(std::size_t count, int size,
                                                                    std::int64_t duration = 1024);

// An ADPCM IMA WAV stereo 48 kHz format whose frame size is stated: the encoder never probes it.
boost::intrusive_ptr<Conf::IFormatCodec> MakeSteadyAudioFormat();

// The factory that the plug-in registers, loaded once per process by the host's plug-in loader.
// Empty, with the loader's reason in *error, when the plug-in cannot be loaded. The path is
// $OMBRIX_PLUGIN, else the one the build knows, else ../lib/libEncoderLossless.so beside the binary.
Proc::StreamFactory EncoderFactory(std::string* error);

// Spins (never sleeps) for the given time: work that keeps a core busy.
void BusyFor(std::int64_t nanoseconds);

}  // namespace Ombrix::Bench
