#pragma once
// A scripted parent stream for the tests of streams built on the stream base.
//
// FakeParentStream is an IStreamRaw that hands out a script of packets and records every call it
// receives, so a test can check what the stream above it passed down (and what it did not).
// FakeParentEncoder is the same parent seen as an IEncoder, for chains of encoders.
//
//   auto parent = FakeParentStream::Make();
//   parent->AddPackets(3, 0, 10);          // time stamps 0, 10, 20, each 10 long
//   parent->SetDuration(30);
//   ... build the stream under test on `parent` ...
//   EXPECT_EQ(parent->calls.getPacket, 3u);
//
// Packets. Each fetch of a scripted entry makes a new host DataPacket (zeroed or given payload,
// time stamp, duration), so a packet lives only as long as its holders do; `LivePackets()` counts
// the packets made here that are still alive (a leak or a kept look-ahead shows there). A test may
// also script a ready packet (e.g. one read from real media); that one is handed out as the same
// object on every pass and is not counted.
//
// Position. The script has a read index: GetPacket hands out the entry at the index and advances
// it; Seek moves it to the first entry whose time stamp is >= the target (the end when there is
// none). A fetch past the last entry answers an empty pointer, as a real source at its end does.
//
// Faults. `ThrowOnFetch(n)` makes the n-th fetch (1-based, counted over the parent's life) throw
// instead of answering; the failing fetch consumes no entry. `SetBlocking(true)` makes every fetch
// wait until the test calls SetBlocking(false) (the fetch then answers normally) or someone calls
// Interrupt (the fetch then answers an empty pointer; SetBlocking(true, false) makes a blocked
// fetch deaf to Interrupt, like a source stuck in I/O); every such wait gives up after
// kBlockLimit, counted in `calls.blockTimeouts`, so a faulty stream fails a test instead of
// hanging it. `SetFetchDelay` makes every fetch wait at least that long first.
// `SetStopReleases(true)` makes both waits honour a stop request of the fetching boost::thread
// (boost::thread::interrupt), as a source waiting in a Boost interruption point does: the fetch
// then throws boost::thread_interrupted within kStopPoll, consumes no entry, and counts in
// `calls.stoppedFetches`. Off by default: a fetch on another kind of thread never sees a request.
//
// Every operation may be called from any thread. Reference counting is the host's RefCounted<>;
// `DestroyedFlag()` outlives the parent so a test can check that the last reference went.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "host/FormatCodec.h"
#include "host/IEncoder.h"
#include "host/IStream.h"

namespace Ombrix::Testing {

// Calls received by a FakeParentStream, one counter per operation.
struct FakeParentCalls {
    std::atomic<unsigned> getFormatAttribute{0};
    std::atomic<unsigned> getProperties{0};
    std::atomic<unsigned> getDuration{0};
    std::atomic<unsigned> getPosition{0};
    std::atomic<unsigned> getData{0};
    std::atomic<unsigned> seek{0};
    std::atomic<unsigned> control{0};
    std::atomic<unsigned> isAvailable{0};
    std::atomic<unsigned> getStatistic{0};
    std::atomic<unsigned> interrupt{0};
    std::atomic<unsigned> isInterrupted{0};
    std::atomic<unsigned> stop{0};
    std::atomic<unsigned> accept{0};
    std::atomic<unsigned> getPacket{0};  // every fetch: answered, empty or thrown
    std::atomic<unsigned> getRawAttribute{0};
    std::atomic<unsigned> getFormatCodec{0};
    std::atomic<unsigned> blockTimeouts{0};   // blocked fetches that gave up after kBlockLimit
    std::atomic<unsigned> stoppedFetches{0};  // fetches ended by a stop request (SetStopReleases)
    // FakeParentEncoder only.
    std::atomic<unsigned> getEncoderFlag{0};
    std::atomic<unsigned> getCodecId{0};
    std::atomic<unsigned> getOriginCodecId{0};
    std::atomic<unsigned> getOriginEncoderObject{0};
};

class FakeParentStream : public RefCounted<Proc::IStreamRaw> {
public:
    // What the parent answers where a test may want to recognise it.
    static constexpr const char* kName = "FakeParent";     // visitor name, statistics and properties name
    static constexpr int kFrameType = 77;                  // visitor frame-type code
    static constexpr std::int64_t kControlBase = 1000000;  // Control answers kControlBase + argument
    static constexpr std::chrono::seconds kBlockLimit{10};
    static constexpr std::chrono::milliseconds kStopPoll{1};  // how soon a fetch sees a stop request

    // A parent with an empty script, the default format codec and no duration.
    static boost::intrusive_ptr<FakeParentStream> Make();

    // The default format codec: 48 kHz stereo PCM audio (an IFormatCodecAudio).
    static boost::intrusive_ptr<Conf::IFormatCodec> MakeAudioFormatCodec();
    // A 640x480 H.264 video format codec (an IFormatCodecVideo) with the given rate and interlacing.
    static boost::intrusive_ptr<Conf::IFormatCodec>
    MakeVideoFormatCodec(std::int64_t rateNum = 25, std::int64_t rateDen = 1, bool interlaced = false);

    // --- script ---
    void AddPacket(std::int64_t timeStamp, std::int64_t duration, std::vector<std::uint8_t> payload = {});
    // count entries: time stamps first, first + step, ..., each `step` long.
    void AddPackets(unsigned count, std::int64_t first, std::int64_t step);
    // A ready packet, handed out as itself on every pass.
    void AddPacket(const boost::intrusive_ptr<Proc::IDataPacket>& packet);
    std::size_t ScriptSize() const;
    // Index of the entry the next fetch hands out.
    std::size_t ReadIndex() const;

    // --- answers ---
    void SetFormatCodec(const boost::intrusive_ptr<const Conf::IFormatCodec>& formatCodec);
    void SetDuration(std::int64_t duration);  // default NO_TIME: no duration

    // --- faults ---
    // The n-th fetch (1-based) throws `thrower()`; by default an EncoderException described
    // kFetchFailure, with call stack and throw place. n == 0 switches it off.
    static constexpr const char* kFetchFailure = "FakeParent fetch failed";
    void ThrowOnFetch(unsigned n, std::function<void()> thrower = {});
    void SetBlocking(bool block, bool interruptReleases = true);  // the second argument counts only when blocking
    // Waits (bounded) until `count` fetches are blocked at the same time; false on time-out.
    bool WaitUntilBlocked(unsigned count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void SetFetchDelay(std::chrono::microseconds delay);
    void SetStopReleases(bool enable);
    // Makes the parent's own Interrupt throw (a std::runtime_error "FakeParent interrupt failed").
    void ThrowOnInterrupt(bool enable);

    // --- what it received ---
    mutable FakeParentCalls calls;
    std::int64_t LastSeekPosition() const;
    boost::intrusive_ptr<IRefCountable> LastSeekContext() const;  // kept until the next Seek
    std::uint32_t LastControlCommand() const;
    std::int64_t LastControlArgument() const;
    std::string LastRawAttributeKey() const;
    // The packet handed out by the last answered fetch (not owned; compare only while it lives).
    const Proc::IDataPacket* LastPacket() const;

    // Packets made by this parent that are still alive (anywhere).
    int LivePackets() const { return livePackets->load(); }
    // Set when the parent is destroyed; outlives it.
    std::shared_ptr<std::atomic<bool>> DestroyedFlag() const { return destroyed; }
    // Whether Interrupt has been received since construction or the last Seek.
    bool InterruptedFlag() const { return interruptedFlag.load(); }

    // --- IStream ---
    // Recognisable answers: GetProperties and GetStatistic a Property named kName, Control
    // kControlBase + argument, GetRawAttribute kName + ":" + key, GetPosition the next entry's time
    // stamp; GetData hands out the next entry like GetPacket (counted as getData only); Accept
    // appends kName or kFrameType; GetFormatAttribute answers the format codec's.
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
    // --- IStreamRaw ---
    boost::intrusive_ptr<Proc::IDataPacket> GetPacket() override;
    std::string GetRawAttribute(const std::string& key) const override;
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override;

protected:
    FakeParentStream();
    ~FakeParentStream() override;

private:
    struct Entry {
        std::int64_t timeStamp;
        std::int64_t duration;
        std::vector<std::uint8_t> payload;
        boost::intrusive_ptr<Proc::IDataPacket> ready;  // handed out as itself when set
    };

    boost::intrusive_ptr<Proc::IDataPacket> MakePacket(const Entry& entry) const;

    mutable std::mutex mutex;                 // guards every field below except the atomics
    mutable std::condition_variable changed;  // blocking switched off, Interrupt, a fetch blocked
    std::vector<Entry> script;
    std::size_t readIndex = 0;
    boost::intrusive_ptr<const Conf::IFormatCodec> formatCodec;
    std::int64_t duration = Proc::NO_TIME;
    unsigned throwOnFetch = 0;
    std::function<void()> thrower;
    bool blocking = false;
    bool interruptReleases = true;
    bool stopReleases = false;
    unsigned blockedNow = 0;
    std::uint64_t interruptCount = 0;  // lets a blocked fetch see an Interrupt that came meanwhile
    std::chrono::microseconds fetchDelay{0};
    bool throwOnInterrupt = false;
    std::int64_t lastSeekPosition = Proc::NO_TIME;
    boost::intrusive_ptr<IRefCountable> lastSeekContext;
    std::uint32_t lastControlCommand = 0;
    std::int64_t lastControlArgument = 0;
    mutable std::string lastRawAttributeKey;
    const Proc::IDataPacket* lastPacket = nullptr;

    std::atomic<bool> interruptedFlag{false};
    std::shared_ptr<std::atomic<int>> livePackets = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
};

// The same scripted parent, also an IEncoder (for chains of encoders).
class FakeParentEncoder : public FakeParentStream, public virtual Proc::IEncoder {
public:
    static constexpr const char* kCodecId = "FakeParentCodec";
    static constexpr const char* kOriginCodecId = "FakeOriginCodec";

    static boost::intrusive_ptr<FakeParentEncoder> Make();

    // The object GetOriginEncoderObject answers (empty by default).
    void SetOriginEncoderObject(const boost::intrusive_ptr<IRefCountable>& object);

    bool GetEncoderFlag() override;
    std::string GetCodecId() override;
    std::string GetOriginCodecId() override;
    boost::intrusive_ptr<IRefCountable> GetOriginEncoderObject() override;

protected:
    FakeParentEncoder() = default;
    ~FakeParentEncoder() override = default;

private:
    mutable std::mutex originMutex;  // guards originObject
    boost::intrusive_ptr<IRefCountable> originObject;
};

}  // namespace Ombrix::Testing
