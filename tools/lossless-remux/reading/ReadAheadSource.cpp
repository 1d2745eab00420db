// The read-ahead source stream.

#include "tools/lossless-remux/reading/ReadAheadSource.h"

#include <algorithm>
#include <numeric>

#include "host/StreamVisitor.h"

namespace Ombrix::Tools {

namespace {

// The reading thread: the stream base in background mode over the same parent, handing its
// packets on unchanged. At most two wait in it (the base's slot and the one its thread holds).
class BackgroundReader : public RefCounted<Proc::StreamImpl<Proc::IStreamRaw, Proc::IStreamRaw>> {
public:
    explicit BackgroundReader(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) : StreamImpl(parent, true) {}

    std::string GetFormatAttribute(const std::string& key) const override
    {
        return parentStream->GetFormatAttribute(key);
    }
    Core::Property GetProperties() const override { return Core::Property("ReadAheadSource"); }
    Core::Property GetStatistic() override { return parentStream->GetStatistic(); }
    std::string GetRawAttribute(const std::string& key) const override { return parentStream->GetRawAttribute(key); }
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override
    {
        return parentStream->GetFormatCodec();
    }

protected:
    // Stops the reading thread first: it calls ReadPacketImpl, which uses this object.
    ~BackgroundReader() override { StopBackgroundReading(); }

    // Adds no entry, as the ReadAheadSource that owns this reader appends the one for both.
    void AcceptImpl(Proc::IStreamVisitor&) override {}
    // On the reading thread, no lock held.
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

}  // namespace

boost::intrusive_ptr<Proc::IStreamRaw> ReadAheadSource::Make(const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
                                                             Probe probe)
{
    return boost::intrusive_ptr<Proc::IStreamRaw>(new ReadAheadSource(parent, probe));
}

// Starts out reading straight from the parent, timing packets in windows of probe.reads; Decide
// closes each window and may switch to a background reader. The clamp keeps reads at 1 or more:
// with 0, timedReads would be 1 at its first check, never match, and index on past the array.
ReadAheadSource::ReadAheadSource(const boost::intrusive_ptr<Proc::IStreamRaw>& parent, Probe settings)
    : StreamImpl(parent, false),
      probe{std::clamp(settings.reads, 1u, Probe::MAX_READS), settings.windows, settings.threshold},
      windowsLeft(settings.windows),
      reader(parentStream.get())
{
    // No windows means deciding at once without a measurement. The mean is then 0, so a threshold
    // of zero or less starts the thread and a positive one keeps direct reads for good.
    if (windowsLeft == 0) {
        windowsLeft = 1;
        Decide();
    }
}

ReadAheadSource::~ReadAheadSource()
{
    StopBackgroundReading();
}

// Closes one window. A mean at or over the threshold settles for the background reader and cancels
// the windows left; a lower one uses up this window, and the next is measured afresh. When the
// last window is low too, reads stay direct.
void ReadAheadSource::Decide()
{
    // The slowest eighth left out: reads preempted on a loaded machine.
    const unsigned kept = timedReads - timedReads / 8;
    // Partitions rather than sorts, since only the sum of the smallest kept values matters. Of 16
    // reads the 2 slowest are dropped; with fewer than 8 the division gives 0 and all of them
    // count.
    std::nth_element(readNanoseconds.begin(), readNanoseconds.begin() + kept, readNanoseconds.begin() + timedReads);
    const std::int64_t sum = std::accumulate(readNanoseconds.begin(), readNanoseconds.begin() + kept, std::int64_t{0});
    const std::int64_t mean = kept > 0 ? sum / kept : 0;
    meanReadNanoseconds.store(mean, std::memory_order_relaxed);
    timedReads = 0;
    --windowsLeft;
    if (std::chrono::nanoseconds(mean) >= probe.threshold) {
        windowsLeft = 0;
        // From here on only the background reader may take packets from the parent; a direct read
        // beside it would take packets out of its sequence.
        background.reset(new BackgroundReader(parentStream));
        // The release store comes after construction, so a thread that loads this pointer with
        // acquire in Interrupt, Stop or GetStatistic finds a complete object. The pointer is never
        // set back.
        reader.store(background.get(), std::memory_order_release);
    }
}

boost::intrusive_ptr<Proc::IDataPacket> ReadAheadSource::ReadPacketImpl()
{
    // Relaxed is enough, since after construction the pointer changes only in Decide, called
    // further down on this same reading path.
    if (windowsLeft == 0)
        return reader.load(std::memory_order_relaxed)->GetPacket();
    const std::int64_t ownBefore = parentStream->Control(CONTROL_READ_NANOSECONDS, 1);
    const auto start = std::chrono::steady_clock::now();
    boost::intrusive_ptr<Proc::IDataPacket> packet = parentStream->GetPacket();
    // The end of the stream is no read to time: after a Seek back, the probe goes on.
    if (packet) {
        // The parent's own count is preferred over elapsed time, which would also hold time the
        // parent does not charge to this stream. For example, a count going from 5000 to 7000
        // records 2000 ns. If either query answers unknown, the steady clock's figure is used
        // instead.
        const std::int64_t ownAfter =
            ownBefore == Proc::CONTROL_UNKNOWN ? ownBefore : parentStream->Control(CONTROL_READ_NANOSECONDS, 1);
        readNanoseconds[timedReads++] =
            ownAfter != Proc::CONTROL_UNKNOWN
                ? ownAfter - ownBefore
                : std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                      .count();
        // The packet in hand was read before any switch, so the background reader starts with the
        // one after it and the order holds.
        if (timedReads == probe.reads)
            Decide();
        // Decided for good: the parent's clock may stop.
        if (windowsLeft == 0)
            parentStream->Control(CONTROL_READ_NANOSECONDS, 0);
    }
    return packet;
}

// Reaches the background reader first, if there is one, then this stream's own base. While reads
// are direct the parent is not called from here, only the base's Interrupt.
void ReadAheadSource::Interrupt()
{
    Proc::IStreamRaw* const current = reader.load(std::memory_order_acquire);
    if (current != parentStream.get())
        current->Interrupt();
    StreamImpl::Interrupt();
}

void ReadAheadSource::Stop()
{
    Proc::IStreamRaw* const current = reader.load(std::memory_order_acquire);
    if (current != parentStream.get())
        current->Stop();
    StreamImpl::Stop();
}

std::string ReadAheadSource::GetFormatAttribute(const std::string& key) const
{
    return parentStream->GetFormatAttribute(key);
}

Core::Property ReadAheadSource::GetProperties() const
{
    return Core::Property("ReadAheadSource");
}

Core::Property ReadAheadSource::GetStatistic()
{
    Core::Property statistics = parentStream->GetStatistic();
    Core::Property entry("ReadAheadSource");
    entry.Set("reading_thread", reader.load(std::memory_order_acquire) != parentStream.get());
    // Gives the mean of the last window closed, not of the whole run, and is left out while that
    // value is negative.
    if (const std::int64_t mean = meanReadNanoseconds.load(std::memory_order_relaxed); mean >= 0)
        entry.Set("read_ns", mean);
    statistics.Add(std::move(entry));
    return statistics;
}

std::string ReadAheadSource::GetRawAttribute(const std::string& key) const
{
    return parentStream->GetRawAttribute(key);
}

boost::intrusive_ptr<const Conf::IFormatCodec> ReadAheadSource::GetFormatCodec() const
{
    return parentStream->GetFormatCodec();
}

void ReadAheadSource::AcceptImpl(Proc::IStreamVisitor& visitor)
{
    Proc::Visitors::AppendStreamEntry(visitor, "ReadAheadSource", Proc::FRAME_TYPE_SOURCE);
}

// Goes through the reader in use: seeking the parent behind the background reader's back would
// leave packets of the old position waiting in it. A window in progress keeps its timings and goes
// on after the seek.
void ReadAheadSource::SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context)
{
    reader.load(std::memory_order_relaxed)->Seek(position, context);
}

// Asks the parent directly even when the thread runs, so the answers take no account of packets
// waiting in the background reader.
std::int64_t ReadAheadSource::ControlImpl(std::uint32_t command, std::int64_t argument)
{
    return parentStream->Control(command, argument);
}

}  // namespace Ombrix::Tools
