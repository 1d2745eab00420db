// The scripted parent stream of the stream tests.

#include "tests/common/FakeParentStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/thread/thread.hpp>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavcodec/packet.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "host/DataPacket.h"
#include "host/FfmpegCompat.h"
#include "host/FormatCodecImpl.h"
#include "host/Property.h"
#include "host/StreamVisitor.h"
#include "Proc/Errors/Throw.h"
#include "Proc/Wrappers/FfmpegOwners.h"

namespace Ombrix::Testing {

namespace {

// A host packet that tells its parent when it goes, so tests can see leaks and kept packets.
class CountedPacket : public Proc::DataPacket {
public:
    // The live count goes up in the last statement: if the payload allocation throws, the
    // destructor of this class never runs, so an earlier increment would leave the count one too
    // high for good.
    CountedPacket(const std::shared_ptr<std::atomic<int>>& live, std::int64_t timeStamp, std::int64_t duration,
                  const std::vector<std::uint8_t>& payload)
        : live(live)
    {
        AVPacket* packet = GetMutableAVPacket();
        if (!payload.empty()) {
            // av_new_packet resets the other packet fields to their defaults, which is why the
            // timestamps and the duration are written after it. An empty payload skips the
            // allocation, leaving a packet that has times but no data.
            if (av_new_packet(packet, static_cast<int>(payload.size())) < 0)
                throw std::bad_alloc();
            std::memcpy(packet->data, payload.data(), payload.size());
        }
        packet->pts = timeStamp;
        packet->dts = timeStamp;
        packet->duration = duration;
        ++*live;
    }

protected:
    ~CountedPacket() override { --*live; }

private:
    // Shared with the stream that made the packet, so a packet that outlives its parent still has
    // a valid counter to decrement.
    std::shared_ptr<std::atomic<int>> live;
};

}  // namespace

boost::intrusive_ptr<FakeParentStream> FakeParentStream::Make()
{
    return boost::intrusive_ptr<FakeParentStream>(new FakeParentStream());
}

boost::intrusive_ptr<Conf::IFormatCodec> FakeParentStream::MakeAudioFormatCodec()
{
    const Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
    parameters->format = AV_SAMPLE_FMT_S16;
    parameters->sample_rate = 48000;
    // Two channels of two bytes each: 4 bytes per sample frame.
    parameters->block_align = 4;
    parameters->bits_per_coded_sample = 16;
    FfmpegCompat::SetDefaultChannelLayout(*parameters, 2);
    return Conf::MakeFormatCodec(*parameters);
}

// The rate goes in as an exact fraction, e.g. 30000 and 1001; a zero rateDen makes boost::rational
// throw. The scan type is stated twice, in field_order and as the flag, and both must agree.
boost::intrusive_ptr<Conf::IFormatCodec> FakeParentStream::MakeVideoFormatCodec(std::int64_t rateNum,
                                                                                std::int64_t rateDen, bool interlaced)
{
    const Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = 640;
    parameters->height = 480;
    parameters->field_order = interlaced ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE;
    return Conf::MakeFormatCodec(*parameters, boost::rational<std::int64_t>(rateNum, rateDen), interlaced);
}

FakeParentStream::FakeParentStream() : formatCodec(MakeAudioFormatCodec()) {}

FakeParentStream::~FakeParentStream()
{
    destroyed->store(true);
}

void FakeParentStream::AddPacket(std::int64_t timeStamp, std::int64_t packetDuration, std::vector<std::uint8_t> payload)
{
    std::lock_guard<std::mutex> lock(mutex);
    script.push_back(Entry{timeStamp, packetDuration, std::move(payload), nullptr});
}

// Entry i is stamped first + i * step and lasts step, so the entries adjoin: count 300, first 0
// and step 10 give stamps 0 to 2990. The index is widened before the product so that it is
// computed in 64 bits.
void FakeParentStream::AddPackets(unsigned count, std::int64_t first, std::int64_t step)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (unsigned i = 0; i < count; ++i)
        script.push_back(Entry{first + static_cast<std::int64_t>(i) * step, step, {}, nullptr});
}

// The script keeps a reference to this very object and hands it out as it is, again after a Seek
// back to it. The packet must not be null, since its times are read here.
void FakeParentStream::AddPacket(const boost::intrusive_ptr<Proc::IDataPacket>& packet)
{
    std::lock_guard<std::mutex> lock(mutex);
    script.push_back(Entry{packet->GetTimeStamp(), packet->GetDuration(), {}, packet});
}

std::size_t FakeParentStream::ScriptSize() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return script.size();
}

std::size_t FakeParentStream::ReadIndex() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return readIndex;
}

void FakeParentStream::SetFormatCodec(const boost::intrusive_ptr<const Conf::IFormatCodec>& codec)
{
    std::lock_guard<std::mutex> lock(mutex);
    formatCodec = codec;
}

void FakeParentStream::SetDuration(std::int64_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    duration = value;
}

// n is compared with the running number of GetPacket calls, which starts at 1 and is not reset by
// Seek; GetData calls do not count. With n = 3 the third call throws and the fourth goes on
// normally.
void FakeParentStream::ThrowOnFetch(unsigned n, std::function<void()> customThrower)
{
    std::lock_guard<std::mutex> lock(mutex);
    throwOnFetch = n;
    thrower = std::move(customThrower);
}

void FakeParentStream::SetBlocking(bool block, bool releasedByInterrupt)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        blocking = block;
        // Left alone when unblocking, where the second argument has no meaning. Fetches already
        // waiting use the value they read when they began to block.
        if (block)
            interruptReleases = releasedByInterrupt;
    }
    changed.notify_all();
}

// Counts the fetches blocked at this moment, not those that ever were. Returns false if the
// timeout passes first.
bool FakeParentStream::WaitUntilBlocked(unsigned count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return blockedNow >= count; });
}

// A fetch reads this once as it starts, so a change affects later fetches only.
void FakeParentStream::SetStopReleases(bool enable)
{
    std::lock_guard<std::mutex> lock(mutex);
    stopReleases = enable;
}

void FakeParentStream::SetFetchDelay(std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex);
    fetchDelay = delay;
}

void FakeParentStream::ThrowOnInterrupt(bool enable)
{
    std::lock_guard<std::mutex> lock(mutex);
    throwOnInterrupt = enable;
}

std::int64_t FakeParentStream::LastSeekPosition() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastSeekPosition;
}

boost::intrusive_ptr<IRefCountable> FakeParentStream::LastSeekContext() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastSeekContext;
}

std::uint32_t FakeParentStream::LastControlCommand() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastControlCommand;
}

std::int64_t FakeParentStream::LastControlArgument() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastControlArgument;
}

std::string FakeParentStream::LastRawAttributeKey() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastRawAttributeKey;
}

// An address for identity checks only: the stream holds no reference for it, so it may dangle once
// the receiver drops the packet. Null after a fetch that met the end of the script.
const Proc::IDataPacket* FakeParentStream::LastPacket() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastPacket;
}

// Scripted entries yield a new counted packet on every call, so fetching one again after a Seek
// gives a different object. Callers hold the mutex.
boost::intrusive_ptr<Proc::IDataPacket> FakeParentStream::MakePacket(const Entry& entry) const
{
    if (entry.ready)
        return entry.ready;
    return boost::intrusive_ptr<Proc::IDataPacket>(
        new CountedPacket(livePackets, entry.timeStamp, entry.duration, entry.payload));
}

// ---------------------------------------------------------------------------------------------

std::string FakeParentStream::GetFormatAttribute(const std::string& key) const
{
    ++calls.getFormatAttribute;
    // GetFormatCodec takes the mutex itself, so it must not be held here; its own call counter
    // goes up as well.
    return GetFormatCodec()->GetFormatAttribute(key);
}

Core::Property FakeParentStream::GetProperties() const
{
    ++calls.getProperties;
    return Core::Property(kName);
}

std::int64_t FakeParentStream::GetDuration()
{
    ++calls.getDuration;
    std::lock_guard<std::mutex> lock(mutex);
    return duration;
}

std::int64_t FakeParentStream::GetPosition()
{
    ++calls.getPosition;
    std::lock_guard<std::mutex> lock(mutex);
    return readIndex < script.size() ? script[readIndex].timeStamp : Proc::NO_TIME;
}

// Shares the read position with GetPacket, so an entry taken here is gone for it too, but skips
// the delay, the blocking and the scripted failure and leaves lastPacket as it was.
boost::intrusive_ptr<IRefCountable> FakeParentStream::GetData()
{
    ++calls.getData;
    std::lock_guard<std::mutex> lock(mutex);
    if (readIndex >= script.size())
        return nullptr;
    return MakePacket(script[readIndex++]);
}

void FakeParentStream::Seek(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context)
{
    ++calls.seek;
    std::lock_guard<std::mutex> lock(mutex);
    lastSeekPosition = position;
    lastSeekContext = context;
    // The first entry in script order at or after position. With stamps 0, 10, 20, 30 a seek to 25
    // gives index 3, one to -50 gives 0, and one to 31 gives the script's size, which reads as its
    // end.
    readIndex = static_cast<std::size_t>(
        std::find_if(script.begin(), script.end(), [&](const Entry& e) { return e.timeStamp >= position; }) -
        script.begin());
    // Only the flag is cleared. interruptCount stays, because blocked fetches compare against it,
    // and a Seek must not hide an interrupt from them.
    interruptedFlag = false;
}

std::int64_t FakeParentStream::Control(std::uint32_t command, std::int64_t argument)
{
    ++calls.control;
    std::lock_guard<std::mutex> lock(mutex);
    lastControlCommand = command;
    lastControlArgument = argument;
    return kControlBase + argument;
}

bool FakeParentStream::IsAvailable()
{
    ++calls.isAvailable;
    return true;
}

Core::Property FakeParentStream::GetStatistic()
{
    ++calls.getStatistic;
    return Core::Property(kName);
}

void FakeParentStream::Interrupt()
{
    ++calls.interrupt;
    bool fail;
    {
        std::lock_guard<std::mutex> lock(mutex);
        interruptedFlag = true;
        // A count rather than the flag tells a blocked fetch that an interrupt came after it began
        // to wait, even if a Seek has cleared the flag since.
        ++interruptCount;
        fail = throwOnInterrupt;
    }
    // Waiters are woken before the scripted failure is thrown, so a failing Interrupt still
    // releases them.
    changed.notify_all();
    if (fail)
        throw std::runtime_error("FakeParent interrupt failed");
}

bool FakeParentStream::IsInterrupted()
{
    ++calls.isInterrupted;
    return interruptedFlag.load();
}

// Only counts the call. A fetch under way ends through an interruption request to its
// boost::thread, not through this method.
void FakeParentStream::Stop()
{
    ++calls.stop;
}

void FakeParentStream::Accept(Proc::IStreamVisitor& visitor)
{
    ++calls.accept;
    Proc::Visitors::AppendStreamEntry(visitor, kName, kFrameType);
}

// The stages run in a fixed order: delay, blocking, scripted failure, then the script. One fetch
// can therefore be delayed, block and still throw, and an entry is consumed only in the last
// stage.
boost::intrusive_ptr<Proc::IDataPacket> FakeParentStream::GetPacket()
{
    const unsigned fetch = ++calls.getPacket;
    std::unique_lock<std::mutex> lock(mutex);
    // Copied under the lock because the delay loop reads it with the lock released.
    const bool honoursStop = stopReleases;
    // A stop request of the fetching boost::thread, where the fetch honours it: that fetch ends as
    // a Boost interruption point ends, consuming no entry.
    // The caller has given the lock up.
    const auto stopRequested = [&] {
        // Without the enabled check, a request made while interruption is disabled would be
        // counted as a stopped fetch although interruption_point would not throw.
        return honoursStop && boost::this_thread::interruption_enabled() &&
               boost::this_thread::interruption_requested();
    };
    const auto endOnStop = [&] {
        ++calls.stoppedFetches;
        boost::this_thread::interruption_point();  // throws: the request is there and enabled
    };
    if (fetchDelay.count() > 0) {
        // At least the delay: Windows' sleeps can round a wait under a millisecond down to none.
        const auto until = std::chrono::steady_clock::now() + fetchDelay;
        // Other calls must get through during the delay. A Seek in that time moves the read
        // position, and this fetch then takes its entry from the new place.
        lock.unlock();
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            // A std sleep is not a Boost interruption point, so the wait is cut into slices of at
            // most kStopPoll with a look for a request after each.
            std::this_thread::sleep_for(honoursStop ? std::min<std::chrono::nanoseconds>(until - now, kStopPoll)
                                                    : until - now);
            if (stopRequested())
                endOnStop();
        }
        lock.lock();
    }
    if (blocking) {
        // Interrupts from before this point do not release the fetch; only a count that changes
        // from here on does.
        const std::uint64_t interruptsBefore = interruptCount;
        const bool releasable = interruptReleases;  // as set when this fetch began to block
        ++blockedNow;
        // Wakes WaitUntilBlocked, which waits on the same condition variable for blockedNow to
        // rise.
        changed.notify_all();
        const auto interruptedMeanwhile = [&] { return releasable && interruptCount != interruptsBefore; };
        const auto releasedNow = [&] { return !blocking || interruptedMeanwhile(); };
        bool released = false;
        if (honoursStop) {
            const auto limit = std::chrono::steady_clock::now() + kBlockLimit;
            while (!released && std::chrono::steady_clock::now() < limit) {
                // An interruption request does not signal this condition variable, so the wait is
                // polled in slices. A release seen in the same slice wins over a stop request.
                released = changed.wait_for(lock, kStopPoll, releasedNow);
                if (!released && stopRequested()) {
                    // endOnStop leaves by exception and so bypasses the decrement below; the count
                    // is corrected here while the lock is still held.
                    --blockedNow;
                    lock.unlock();
                    endOnStop();
                }
            }
        } else {
            released = changed.wait_for(lock, kBlockLimit, releasedNow);
        }
        --blockedNow;
        if (!released)
            ++calls.blockTimeouts;
        // A timeout or an interrupt returns null as the end of the script does, but keeps the read
        // position and lastPacket. Unblocking without an interrupt lets the fetch carry on below.
        if (!released || interruptedMeanwhile())
            return nullptr;
    }
    if (fetch == throwOnFetch) {
        // Copied under the lock and called without it, so the thrower may call back into this
        // stream and ThrowOnFetch may replace the original meanwhile.
        auto customThrower = thrower;
        lock.unlock();
        if (customThrower)
            customThrower();
        // Also reached when the custom thrower returns normally, so the chosen fetch fails either
        // way.
        OMBRIX_THROW_DESCRIBED(Proc::EncoderException, kFetchFailure);
    }
    if (readIndex >= script.size()) {
        lastPacket = nullptr;
        return nullptr;
    }
    // Picking the entry and advancing happen under one lock, so concurrent fetches never take the
    // same entry between two seeks.
    auto packet = MakePacket(script[readIndex++]);
    lastPacket = packet.get();
    return packet;
}

std::string FakeParentStream::GetRawAttribute(const std::string& key) const
{
    ++calls.getRawAttribute;
    std::lock_guard<std::mutex> lock(mutex);
    lastRawAttributeKey = key;
    // Echoes the key behind the stream's name, so a caller can tell that the answer came from here
    // and for which key.
    return std::string(kName) + ":" + key;
}

boost::intrusive_ptr<const Conf::IFormatCodec> FakeParentStream::GetFormatCodec() const
{
    ++calls.getFormatCodec;
    std::lock_guard<std::mutex> lock(mutex);
    return formatCodec;
}

// ---------------------------------------------------------------------------------------------

boost::intrusive_ptr<FakeParentEncoder> FakeParentEncoder::Make()
{
    return boost::intrusive_ptr<FakeParentEncoder>(new FakeParentEncoder());
}

void FakeParentEncoder::SetOriginEncoderObject(const boost::intrusive_ptr<IRefCountable>& object)
{
    // The origin object has a mutex of its own, separate from the one that guards the script and
    // the fetch state.
    std::lock_guard<std::mutex> lock(originMutex);
    originObject = object;
}

bool FakeParentEncoder::GetEncoderFlag()
{
    ++calls.getEncoderFlag;
    return true;
}

std::string FakeParentEncoder::GetCodecId()
{
    ++calls.getCodecId;
    return kCodecId;
}

std::string FakeParentEncoder::GetOriginCodecId()
{
    ++calls.getOriginCodecId;
    return kOriginCodecId;
}

boost::intrusive_ptr<IRefCountable> FakeParentEncoder::GetOriginEncoderObject()
{
    ++calls.getOriginEncoderObject;
    std::lock_guard<std::mutex> lock(originMutex);
    return originObject;
}

}  // namespace Ombrix::Testing
