/*
 * Supplies benchmarks with ready-made packets and with the plug-in's encoder factory. A
 * MemoryParent combines a format with a pool of packets and hands out references to them in turn,
 * so a pull creates no packet. GetPacket, Seek and Rewind change the same two plain counters and
 * must not overlap on different threads; only the interrupt flag is atomic. EncoderFactory is
 * independent of that state and keeps the result of its first completed load for later calls.
 */
#include "bench/BenchSupport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FfmpegCompat.h"
#include "host/FormatCodecImpl.h"
#include "host/PluginLoader.h"

namespace Ombrix::Bench {

MemoryParent::MemoryParent(boost::intrusive_ptr<Conf::IFormatCodec> formatCodec_,
                           std::vector<boost::intrusive_ptr<Proc::IDataPacket>> pool_, std::size_t runLength_,
                           std::int64_t workNanoseconds_)
    : formatCodec(std::move(formatCodec_)),
      pool(std::move(pool_)),
      runLength(runLength_),
      workNanoseconds(workNanoseconds_)
{
}

// The pool must not be empty. With runLength 2 and a pool of three, the results are packet 0,
// packet 1, null, then packet 0 again, since the end of a run also resets the pool index.
boost::intrusive_ptr<Proc::IDataPacket> MemoryParent::GetPacket()
{
    // Checked before the busy work, so the empty result costs no work time.
    if (runLength != 0 && handedOut == runLength) {
        Rewind();
        return nullptr;
    }
    if (workNanoseconds > 0)
        BusyFor(workNanoseconds);
    ++handedOut;
    const std::size_t index = next;
    next = next + 1 == pool.size() ? 0 : next + 1;
    return pool[index];
}

std::string MemoryParent::GetRawAttribute(const std::string&) const
{
    return {};
}
boost::intrusive_ptr<const Conf::IFormatCodec> MemoryParent::GetFormatCodec() const
{
    return formatCodec;
}
std::string MemoryParent::GetFormatAttribute(const std::string& key) const
{
    return formatCodec->GetFormatAttribute(key);
}
Core::Property MemoryParent::GetProperties() const
{
    return Core::Property("MemoryParent");
}
std::int64_t MemoryParent::GetDuration()
{
    return Proc::NO_TIME;
}
std::int64_t MemoryParent::GetPosition()
{
    return Proc::NO_TIME;
}
boost::intrusive_ptr<IRefCountable> MemoryParent::GetData()
{
    return GetPacket();
}
// The position is ignored: any seek goes back to the first packet and clears the interrupt flag.
void MemoryParent::Seek(std::int64_t, const boost::intrusive_ptr<IRefCountable>&)
{
    Rewind();
    interrupted = false;
}
std::int64_t MemoryParent::Control(std::uint32_t, std::int64_t)
{
    return Proc::CONTROL_UNKNOWN;
}
bool MemoryParent::IsAvailable()
{
    return true;
}
Core::Property MemoryParent::GetStatistic()
{
    return Core::Property("MemoryParent");
}
void MemoryParent::Interrupt()
{
    interrupted = true;
}
bool MemoryParent::IsInterrupted()
{
    return interrupted;
}
void MemoryParent::Stop() {}
void MemoryParent::Accept(Proc::IStreamVisitor&) {}

std::vector<boost::intrusive_ptr<Proc::IDataPacket>> MakePacketPool(std::size_t count, int size, std::int64_t duration)
{
    std::vector<boost::intrusive_ptr<Proc::IDataPacket>> pool;
    pool.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        pool.push_back(Proc::DataPacket::Make(size, static_cast<std::int64_t>(i) * duration, duration));
    return pool;
}

boost::intrusive_ptr<Conf::IFormatCodec> MakeSteadyAudioFormat()
{
    const Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
    parameters->sample_rate = 48000;
    FfmpegCompat::SetDefaultChannelLayout(*parameters, 2);
    parameters->block_align = 2048;
    parameters->bits_per_coded_sample = 4;
    // Each channel has a 4-byte header, so 2040 of the 2048 bytes hold 4-bit samples: 16320 bits
    // over 8 bits per stereo sample pair gives 2040. The header itself carries one more sample per
    // channel.
    parameters->frame_size = 2041;  // (2048 - 4 * 2) * 8 / (4 * 2) + 1
    return Conf::MakeFormatCodec(*parameters);
}

namespace {

// Called only inside the one-time load, so changing the environment variable after a completed
// load has no effect.
std::string PluginPath()
{
    if (const char* path = std::getenv("OMBRIX_PLUGIN"))
        return path;
#ifdef OMBRIX_PLUGIN_PATH
    return OMBRIX_PLUGIN_PATH;
#else
    return Proc::ProgramFolder() + Proc::PluginFolderName() + Proc::PluginFileName("EncoderLossless");
#endif
}

}  // namespace

Proc::StreamFactory EncoderFactory(std::string* error)
{
    static std::once_flag loaded;
    static Proc::StreamFactory factory = nullptr;
    static std::string failure;
    // Concurrent first callers wait here until the load is done. A PluginLoadError is caught and
    // so counts as done: it is remembered and not tried again. Any other exception leaves the flag
    // unset, and the next call retries.
    std::call_once(loaded, [] {
        try {
            // Never destroyed, so never unloaded: encoders made by the factory may live until the
            // process ends.
            static const Proc::PluginLoader* const loader = new Proc::PluginLoader(PluginPath());
            factory = loader->GetFactories().front();
        } catch (const Proc::PluginLoadError& error) {
            failure = error.what();
        }
    });
    // Written on every failed call, not just the first; error may be null, and it stays unchanged
    // on success.
    if (!factory && error)
        *error = failure;
    return factory;
}

void BusyFor(std::int64_t nanoseconds)
{
    // The deadline is wall time, so time in which the thread is not scheduled counts too. Zero or
    // less returns at the first check.
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

}  // namespace Ombrix::Bench
