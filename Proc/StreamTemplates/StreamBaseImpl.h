#pragma once
// StreamImpl: the stream base under every stream of this module.
//
// It holds the parent stream, serialises packet retrieval, peeks one packet ahead to answer
// position queries, tracks the position from the packets it hands out, resets itself on Seek and
// Stop, keeps the interrupted flag, passes chain-wide operations to the parent and, in background
// mode, reads packets ahead on a thread of its own.
//
// Hooks (all required, pure here; slot order AcceptImpl, ReadPacketImpl, SeekImpl, ControlImpl):
//
//   AcceptImpl(visitor)    Accept calls it first, on the caller's thread, no lock held; then the
//                          parent's Accept gets the same visitor, so a chain is seen top down.
//   ReadPacketImpl()       the next packet, empty at the end; may throw.
//                          Synchronous mode: GetPacket and the GetPosition peek call it on the
//                          caller's thread with streamMutex held.
//                          Background mode: the reading thread calls it with no lock held (the
//                          peek calls it on the caller's thread, streamMutex held, while no reading
//                          thread exists). An exception there is logged and handed to the callers
//                          of GetPacket.
//   SeekImpl(pos, ctx)     Seek calls it with streamMutex held, after the reading thread has been
//                          stopped and the look-ahead and position reset; pos is already clamped
//                          to the duration.
//   ControlImpl(cmd, arg)  Control calls it with the caller's arguments, no lock held; its answer
//                          is Control's.
//
// The concrete stream also supplies the reference counting and the operations describing its own
// output (GetFormatAttribute, GetProperties, GetStatistic, GetRawAttribute, GetFormatCodec). Its
// destructor must call StopBackgroundReading() before it destroys anything of its own: the
// reading thread calls its ReadPacketImpl, and this base's destructor does not stop the thread.
//
// Background mode. The reading thread starts with the first GetPacket (again after Seek or Stop)
// and hands packets over through the one-packet slot (HandOffSlot.h: its locks, its waits and who
// calls what); it reads at most one packet beyond the one waiting there. At the end of the stream
// it interrupts the stream (and the parent) and ends. A failure of its fetch is logged ("Background
// reading thread: " + Boost's diagnostic text) and stored for the stream's life: packets handed
// over before it still come out, then every GetPacket (and a peek with nothing to show) rethrows
// it at once, also after Seek or Stop, and no reading thread starts again. Each of them rethrows a
// copy of its own, so any number of threads may hold and read the failure at once.
//
// Stopping the reading thread. Two signals, each for one purpose: Boost's interruption request
// (StopBackgroundReading: interrupt, wake, join), which the thread meets at its two checkpoints,
// before each fetch and under slotMutex where it waits for the slot (and inside a fetch that
// honours it); and the interrupted flag, the end of the stream, which also releases a waiting
// consumer. The thread is joined and deleted only with streamMutex held (Seek, Stop) or from the
// concrete stream's destructor. A Seek issued on another thread waits for a GetPacket in progress,
// which gets what it waits for: the next packet, the end or the failure. Stop asks the thread to
// stop before it waits for the lock, so that a fetch that honours Boost's interruption ends at once:
// a GetPacket waiting for it then fails with std::runtime_error (the stream was stopped; never an
// empty packet, which its caller would take for the end), while a fetch deaf to the request still
// hands its packet to that GetPacket. Interrupt ends the wait too, with an empty packet: the end.
// Stop, Seek, GetPacket and a peek called on the reading thread itself (from inside the parent's
// fetch) would wait for that very thread: they throw std::logic_error instead.
//
// Locks, always taken in this order: streamMutex -> threadMutex -> slotMutex. The reading thread
// takes slotMutex only, never while it calls out (hook, IsInterrupted, Interrupt).

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/config.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <glog/logging.h>

#include "host/IDataPacket.h"
#include "host/IStream.h"
#include "host/StreamVisitor.h"
#include "Proc/Errors/Throw.h"
#include "Proc/StreamTemplates/HandOffSlot.h"

namespace Ombrix::Proc {

template <class TStream, class TInterface>
class StreamImpl : public virtual TInterface {
public:
    // --- IStream ---
    // The parent's duration, unchanged. No lock.
    std::int64_t GetDuration() override;
    // The end of the last packet handed out; before the first one (and after a Seek) the time
    // stamp of the next packet, which is peeked and kept for the next GetPacket. INT64_MIN when
    // the stream yields none. A peek that waits for the reading thread throws as GetPacket does
    // (std::logic_error on the reading thread itself).
    std::int64_t GetPosition() override;
    // GetPacket's packet, the same object.
    boost::intrusive_ptr<IRefCountable> GetData() override;
    // Under streamMutex (so after a GetPacket in progress has returned): stops the reading thread,
    // clears interrupted, clamps the target to the duration, resets position and look-ahead, then
    // SeekImpl. A stored reading failure stays stored. On the reading thread: std::logic_error,
    // nothing changed.
    void Seek(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t Control(std::uint32_t command, std::int64_t argument) override;
    bool IsAvailable() override;
    // Sets interrupted, wakes a caller waiting for the reading thread (it answers the end), then
    // passes Interrupt to the parent. No lock: callable while another thread is inside GetPacket.
    void Interrupt() override;
    bool IsInterrupted() override;
    // Asks the reading thread to stop, then under streamMutex, like Seek: stops it, drops the
    // look-ahead packet, then the parent's Stop. Leaves position, interrupted and a stored failure
    // as they are. On the reading thread: std::logic_error, nothing changed.
    void Stop() override;
    void Accept(IStreamVisitor& visitor) override;

    // --- IStreamRaw ---
    // The next packet, empty at the end. Background mode: rethrows a failure of the reading
    // thread, on this call and every later one; throws std::runtime_error when a Stop on another
    // thread ended the reading thread's fetch while this call waited for it, std::logic_error on
    // the reading thread itself.
    boost::intrusive_ptr<IDataPacket> GetPacket() override;

protected:
    // Throws std::invalid_argument "parentStream is NULL." (with the call stack) when
    // parentStream is empty; then no reference is held.
    StreamImpl(const boost::intrusive_ptr<TStream>& parentStream, bool backgroundReading);
    // Releases the parent, the look-ahead packet and a stored failure. It neither interrupts nor
    // joins a reading thread that still exists (a boost::thread detaches when destroyed): the
    // concrete stream's destructor must have called StopBackgroundReading.
    ~StreamImpl() override;

    // Stops and deletes the reading thread, if there is one; waits for a ReadPacketImpl in
    // progress to return. The caller holds streamMutex (Seek, Stop), or no other thread can reach
    // the stream any more (the concrete stream's destructor). Never on the reading thread.
    void StopBackgroundReading();

    virtual void AcceptImpl(IStreamVisitor& visitor) = 0;
    virtual boost::intrusive_ptr<IDataPacket> ReadPacketImpl() = 0;
    virtual void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) = 0;
    virtual std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) = 0;

private:
    using Packet = boost::intrusive_ptr<IDataPacket>;
    using StreamLock = boost::unique_lock<boost::recursive_mutex>;

    static constexpr std::int64_t NO_POSITION = NO_TIME;

    // Background mode, consumer side, streamMutex held: GetPacket's packet, and the peek.
    Packet ReceiveFromReader();
    void PeekFromReader();
    // The reading thread's body; no lock held.
    void BackgroundReadingLoop();
    // Reading thread, no lock held: logs failure and keeps it for the consumers.
    void StoreFailure(const boost::exception_ptr& failure);
    // No lock held: sends the reading thread, if there is one, a stop request (Stop, first).
    void RequestReaderStop();
    // Throws std::logic_error naming operation when called on this stream's own reading thread.
    void RefuseOnReadingThread(const char* operation);
    // The stream whose reading thread the calling thread is, or null.
    static const void*& ReadingFor();

    const bool backgroundReading;
    boost::recursive_mutex streamMutex;  // the outer lock: retrieval, the peek, Seek, Stop
    // Written with streamMutex and threadMutex held, so read under either; null in synchronous mode.
    std::unique_ptr<boost::thread> readingThread;
    boost::mutex threadMutex;            // with streamMutex, guards readingThread for Stop's early request
    HandOffSlot slot;                    // the look-ahead slot (pendingPacket) and, in background mode, the hand-off
                                         // with its lock slotMutex and the stored failure readingError
    std::atomic<std::int64_t> position;  // written under streamMutex (release), read unlocked by
                                         // GetPosition (acquire)

protected:
    // The stream below this one; never empty, never replaced. The concrete stream calls it.
    const boost::intrusive_ptr<TStream> parentStream;

private:
    std::atomic<bool> interrupted;  // lock-free; set by Interrupt, cleared only by Seek
};

// ---------------------------------------------------------------------------------------------

// Never inlined: the call stack of a refused construction names this constructor on every compiler
// (an inlined copy leaves only the concrete stream's constructor in a stack walked by frames).
template <class TStream, class TInterface>
BOOST_NOINLINE StreamImpl<TStream, TInterface>::StreamImpl(const boost::intrusive_ptr<TStream>& parent, bool background)
    : backgroundReading(background), slot(background), position(NO_POSITION), parentStream(parent), interrupted(false)
{
    if (!parentStream)
        OMBRIX_THROW_WITH_STACK(std::invalid_argument("parentStream is NULL."));
}

template <class TStream, class TInterface>
StreamImpl<TStream, TInterface>::~StreamImpl() = default;

template <class TStream, class TInterface>
std::int64_t StreamImpl<TStream, TInterface>::GetDuration()
{
    return parentStream->GetDuration();
}

template <class TStream, class TInterface>
boost::intrusive_ptr<IDataPacket> StreamImpl<TStream, TInterface>::GetPacket()
{
    RefuseOnReadingThread("GetPacket");
    const boost::lock_guard<boost::recursive_mutex> lock(streamMutex);
    // The look-ahead packet, if a peek left one, is handed out before anything new is fetched.
    Packet result = backgroundReading ? ReceiveFromReader() : slot.TakeIfAny();
    if (!result && !backgroundReading)
        result = ReadPacketImpl();
    if (result)
        position.store(PacketEnd(*result), std::memory_order_release);
    return result;
}

template <class TStream, class TInterface>
boost::intrusive_ptr<IRefCountable> StreamImpl<TStream, TInterface>::GetData()
{
    return this->GetPacket();
}

template <class TStream, class TInterface>
std::int64_t StreamImpl<TStream, TInterface>::GetPosition()
{
    const std::int64_t known = position.load(std::memory_order_acquire);
    if (known != NO_POSITION)
        return known;

    RefuseOnReadingThread("GetPosition");
    StreamLock lock(streamMutex);
    // A GetPacket that ran while this call waited for the lock has established the position.
    if (position.load(std::memory_order_acquire) != NO_POSITION)
        return position.load(std::memory_order_acquire);
    if (backgroundReading) {
        PeekFromReader();
    } else {
        if (!slot.Pending())
            slot.Fill(ReadPacketImpl());
        if (const IDataPacket* next = slot.Pending())
            position.store(next->GetTimeStamp(), std::memory_order_release);
    }
    return position.load(std::memory_order_acquire);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Seek(std::int64_t requested, const boost::intrusive_ptr<IRefCountable>& context)
{
    RefuseOnReadingThread("Seek");
    const boost::intrusive_ptr<IRefCountable> contextReference(context);
    StreamLock lock(streamMutex);
    StopBackgroundReading();
    interrupted.store(false);

    const std::int64_t duration = this->GetDuration();
    const std::int64_t target = (duration != NO_POSITION && requested > duration) ? duration : requested;
    position.store(NO_POSITION, std::memory_order_release);
    slot.Drop();
    SeekImpl(target, contextReference);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Stop()
{
    RefuseOnReadingThread("Stop");
    // The request before the lock: a GetPacket holding it while it waits for the reading thread is
    // released as soon as the thread's fetch gives way (it fails, or gets the packet of a fetch deaf
    // to the request), instead of keeping this call waiting for the whole fetch.
    RequestReaderStop();
    StreamLock lock(streamMutex);
    StopBackgroundReading();
    slot.Drop();
    parentStream->Stop();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Interrupt()
{
    interrupted.store(true);
    slot.WakeConsumer();
    parentStream->Interrupt();
}

template <class TStream, class TInterface>
bool StreamImpl<TStream, TInterface>::IsInterrupted()
{
    return interrupted.load();
}

template <class TStream, class TInterface>
std::int64_t StreamImpl<TStream, TInterface>::Control(std::uint32_t command, std::int64_t argument)
{
    return ControlImpl(command, argument);
}

template <class TStream, class TInterface>
bool StreamImpl<TStream, TInterface>::IsAvailable()
{
    return true;
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Accept(IStreamVisitor& visitor)
{
    AcceptImpl(visitor);
    parentStream->Accept(visitor);
}

// --- background reading ------------------------------------------------------------------

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::StopBackgroundReading()
{
    if (!backgroundReading || !readingThread)
        return;
    // A pending interruption request of the calling thread must not break the join off half-way.
    boost::this_thread::disable_interruption noInterruption;
    std::unique_ptr<boost::thread> thread;
    {
        const boost::lock_guard<boost::mutex> guard(threadMutex);
        thread.swap(readingThread);
    }
    thread->interrupt();
    slot.WakeProducer();
    thread->join();
    // Consumers after this wait for the next thread, not for the mark of this one's stop.
    slot.ClearStopped();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::RequestReaderStop()
{
    if (!backgroundReading)
        return;
    {
        const boost::lock_guard<boost::mutex> guard(threadMutex);
        if (!readingThread)
            return;
        readingThread->interrupt();
    }
    slot.WakeProducer();
}

template <class TStream, class TInterface>
const void*& StreamImpl<TStream, TInterface>::ReadingFor()
{
    static thread_local const void* stream = nullptr;
    return stream;
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::RefuseOnReadingThread(const char* operation)
{
    if (backgroundReading && ReadingFor() == this)
        OMBRIX_THROW_WITH_STACK(std::logic_error(std::string(operation) +
                                                 " called on the stream's own reading thread (inside its parent's "
                                                 "GetPacket): it would wait for itself"));
}

template <class TStream, class TInterface>
boost::intrusive_ptr<IDataPacket> StreamImpl<TStream, TInterface>::ReceiveFromReader()
{
    // A failed stream starts no reading thread again: the slot answers its last packet, if the
    // thread handed one over before it failed, then the failure.
    if (!readingThread && !slot.Failed()) {
        auto thread = std::make_unique<boost::thread>(boost::bind(&StreamImpl::BackgroundReadingLoop, this));
        {
            const boost::lock_guard<boost::mutex> guard(threadMutex);
            readingThread.swap(thread);
        }
        slot.WakeProducer();
    }
    return slot.Await([this] { return this->IsInterrupted(); });
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::PeekFromReader()
{
    const IDataPacket* next = nullptr;
    if (readingThread) {
        // The next packet the reading thread hands over is the peek; it stays in the slot.
        next = slot.AwaitPeek([this] { return this->IsInterrupted(); });
    } else {
        // No reading thread touches the slot, and none can start while streamMutex is held: peek
        // as in synchronous mode, unless the stream has failed.
        next = slot.Pending();
        if (!next && !slot.Failed()) {
            slot.Fill(ReadPacketImpl());
            next = slot.Pending();
        }
        if (!next)
            slot.RethrowFailure();
    }
    if (next)
        position.store(next->GetTimeStamp(), std::memory_order_release);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::StoreFailure(const boost::exception_ptr& failure)
{
    LOG(ERROR) << "Background reading thread: " << boost::diagnostic_information(failure, true);
    slot.StoreFailure(failure);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::BackgroundReadingLoop()
{
    // This thread is the stream's reading thread while the loop runs: Stop and Seek refuse to run
    // on it.
    struct Mark {
        explicit Mark(const void* stream) { ReadingFor() = stream; }
        ~Mark() { ReadingFor() = nullptr; }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
    } mark(this);
    try {
        while (!this->IsInterrupted()) {
            Packet packet;
            try {
                boost::this_thread::interruption_point();
                packet = ReadPacketImpl();
            } catch (const boost::thread_interrupted&) {
                throw;
            } catch (...) {
                // Stored before the stream is marked interrupted, so that no GetPacket in between
                // takes the failure for a clean end.
                StoreFailure(boost::current_exception());
            }
            if (!packet)
                this->Interrupt();
            slot.Put(packet);
        }
    } catch (const boost::thread_interrupted&) {
        // Stopped from outside: nothing to report; a packet of this pass is released unhanded. A
        // consumer waiting meanwhile (Stop's early request) must not wait for a hand-over.
        slot.MarkStopped();
    } catch (...) {
        // A failure outside the fetch (IsInterrupted, the parent's Interrupt, a lock): the
        // thread ends, and its consumers must not wait for it nor take it for a clean end.
        StoreFailure(boost::current_exception());
        interrupted.store(true);
        slot.WakeConsumer();
    }
}

}  // namespace Ombrix::Proc
