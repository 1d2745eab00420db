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
// and hands packets over through the one-packet slot; it reads at most one packet beyond the one
// waiting there. At the end of the stream it interrupts the stream (and the parent) and ends. A
// failure of its fetch is logged ("Background reading thread: " + Boost's diagnostic text) and
// stored for the stream's life: packets handed over before it still come out, then every
// GetPacket (and a peek with nothing to show) rethrows it at once, also after Seek or Stop, and no
// reading thread starts again. No call waits for ever on the thread: Stop, Seek and Interrupt on
// another thread release a GetPacket or peek waiting for it (it answers nothing).
//
// The hand-off. Each side waits for the other in two steps: a short spin on the slot (a relaxed
// hint of whether it holds a packet, kept beside it under slotMutex; none on a machine with one core), then
// a sleep on its condition variable, whose predicate it tests under slotMutex. A side wakes the
// other only when that one sleeps (consumerSleeps, readerSleeps, under slotMutex); at a steady
// pace neither enters the kernel. Stop, Seek, Interrupt, a failure and the start of the thread
// always wake every waiter. Neither the spins nor the sleeps are interruption points: a stop
// request reaches the reading thread at its two checkpoints (before each fetch, and under
// slotMutex before each hand-over), and a spin lasts at most kHandOverSpin before the side tests
// its condition under the lock, so a stop or a failure is seen within that time.
//
// Locks, always taken in this order: streamMutex -> readerMutex -> slotMutex. The reading thread
// takes slotMutex only, never while it calls out (hook, IsInterrupted, Interrupt).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/config.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <glog/logging.h>

#include "host/IDataPacket.h"
#include "host/IStream.h"
#include "host/StreamVisitor.h"
#include "Proc/Errors/Throw.h"
#include "Proc/StreamTemplates/SpinWait.h"

namespace Ombrix::Proc {

template <class TStream, class TInterface>
class StreamImpl : public virtual TInterface {
public:
    // --- IStream ---
    // The parent's duration, unchanged. No lock.
    std::int64_t GetDuration() override;
    // The end of the last packet handed out; before the first one (and after a Seek) the time
    // stamp of the next packet, which is peeked and kept for the next GetPacket. INT64_MIN when
    // the stream yields none.
    std::int64_t GetPosition() override;
    // GetPacket's packet, the same object.
    boost::intrusive_ptr<IRefCountable> GetData() override;
    // Stops the reading thread, clears interrupted, clamps the target to the duration, resets
    // position and look-ahead, then SeekImpl. A stored reading failure stays stored.
    void Seek(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t Control(std::uint32_t command, std::int64_t argument) override;
    bool IsAvailable() override;
    // Sets interrupted, passes Interrupt to the parent, then wakes a caller waiting for the
    // reading thread. No lock: callable while another thread is inside GetPacket.
    void Interrupt() override;
    bool IsInterrupted() override;
    // Stops the reading thread, drops the look-ahead packet, then the parent's Stop. Leaves
    // position, interrupted and a stored failure as they are.
    void Stop() override;
    void Accept(IStreamVisitor& visitor) override;

    // --- IStreamRaw ---
    // The next packet, empty at the end. Background mode: rethrows a failure of the reading
    // thread, on this call and every later one.
    boost::intrusive_ptr<IDataPacket> GetPacket() override;

protected:
    // Throws std::invalid_argument "parentStream is NULL." (with the call stack) when
    // parentStream is empty; then no reference is held.
    StreamImpl(const boost::intrusive_ptr<TStream>& parentStream, bool backgroundReading);
    // Releases the parent, the look-ahead packet and a stored failure. It neither interrupts nor
    // joins a reading thread that still exists (a boost::thread detaches when destroyed): the
    // concrete stream's destructor must have called StopBackgroundReading.
    ~StreamImpl() override;

    // Stops and deletes the reading thread, if there is one, and releases a caller of GetPacket
    // or GetPosition waiting for it (that call answers an empty packet / no position). Waits for
    // a ReadPacketImpl in progress to return. Any thread except the reading thread; no lock of the
    // base may be held by the caller other than streamMutex.
    void StopBackgroundReading();

    virtual void AcceptImpl(IStreamVisitor& visitor) = 0;
    virtual boost::intrusive_ptr<IDataPacket> ReadPacketImpl() = 0;
    virtual void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) = 0;
    virtual std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) = 0;

private:
    using Packet = boost::intrusive_ptr<IDataPacket>;
    using StreamLock = boost::unique_lock<boost::recursive_mutex>;
    using SlotLock = std::unique_lock<std::mutex>;

    static constexpr std::int64_t kNoPosition = NO_TIME;

    // Background mode, consumer side, streamMutex held.
    Packet ReceiveFromReader();
    void PeekFromReader();
    // slotMutex held: what a consumer waits for. A packet in the slot, a stored failure, the stop
    // of the reading thread it waited for (generation), or the stream interrupted (the end).
    bool HandOverArrived(std::uint64_t generation);
    // slotMutex held by slot (given up while it waits): returns once HandOverArrived(generation).
    void AwaitHandOver(SlotLock& slot, std::uint64_t generation);
    // The reading thread's body, and how it keeps a failure; no lock held on entry.
    void BackgroundReadingLoop();
    // Reading thread, no lock held: waits for an empty slot, then puts packet (or nothing: the end)
    // in it. An interruption request ends the wait (boost::thread_interrupted), packet unhanded.
    void HandOver(Packet& packet);
    void StoreFailure(const boost::exception_ptr& failure);
    // Empties the slot (streamMutex held) and wakes a reading thread waiting for it; the packet is
    // released after slotMutex is given up.
    void DropPendingPacket();
    // slotMutex held, background mode: exchanges packet with the slot's content and keeps the
    // spinners' hint in step.
    void SwapSlot(Packet& packet);
    // Takes slotMutex. It is held only for a few loads and stores, so a holder on another core
    // lets go within nanoseconds: a short spin on it spares a sleep and the holder a wake-up call.
    void LockSlot(SlotLock& slot);
    // Passes slotMutex once, then wakes every waiter on waiters: a waiter that tested its condition
    // before the caller's change is asleep by then, so the wake-up cannot fall between its test
    // and its wait.
    void WakeAll(std::condition_variable& waiters);

    // How long a side of the hand-off spins before it sleeps, and a taker of slotMutex before it
    // sleeps on it; no spin at all on a machine with one core, as the awaited side cannot run
    // meanwhile. Measured with the read-ahead benchmarks on one and two cores: a hand-off between
    // two busy cores takes well under a microsecond; a side that waits 15 us for slower work must
    // not sleep, or the wake-up costs the slower side 10 to 20 %, and once both sides sleep, every
    // wake-up (tens of microseconds on a virtual machine) makes the other side wait longer still.
    // A spin that shrank after failures fell into that state on a busy machine; one core with any
    // spin got slower than without.
    // After kHandOverYieldAfter the spin also yields the processor: where more threads are busy than
    // there are cores (other processes' spinning benchmarks pinned to the same two), a pure spin
    // made a hand-off cost the whole 50 us.
    static constexpr std::chrono::nanoseconds kHandOverSpin{50000};
    static constexpr std::chrono::nanoseconds kHandOverYieldAfter{2000};
    static constexpr std::chrono::nanoseconds kSlotLockSpin{2000};

    const bool backgroundReading;
    boost::recursive_mutex streamMutex;  // the outer lock: retrieval, the peek, Seek, Stop's reset
    boost::mutex readerMutex;            // guards readingThread; held across its start and its join
    std::mutex slotMutex;                // the hand-off lock: guards pendingPacket (background mode),
                                         // readingError and readerGeneration
    // The runtime's condition variables, not Boost's: a Boost one adds a mutex of its own that the
    // waker and the woken thread contend for on every wake-up. Their waits are no interruption
    // points; the reading thread learns of a stop request through its predicate.
    std::condition_variable slotEmptied;  // with slotMutex: the reading thread waits for an empty slot
    std::condition_variable slotFilled;   // with slotMutex: a consumer waits for a packet or the end
    std::unique_ptr<boost::thread> readingThread;  // readerMutex
    boost::exception_ptr readingError;             // slotMutex; once set, kept for the stream's life
    std::uint64_t readerGeneration = 0;  // slotMutex; bumped by every stop of the reading thread so
                                         // a consumer waiting for that thread gives up
    bool consumerSleeps = false;  // slotMutex; a consumer waits on slotFilled (at most one: streamMutex)
    bool readerSleeps = false;    // slotMutex; the reading thread waits on slotEmptied
    std::atomic<bool> slotFull{false};  // background mode: whether pendingPacket holds a packet,
                                        // written under slotMutex; read unlocked only by a spinning
                                        // side as a hint, which then tests the slot under slotMutex
    std::atomic<std::int64_t> position;  // written under streamMutex (release), read unlocked by
                                         // GetPosition (acquire)
    Packet pendingPacket;  // the slot; streamMutex in synchronous mode, also slotMutex in background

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
    : backgroundReading(background), position(kNoPosition), parentStream(parent), interrupted(false)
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
    const boost::lock_guard<boost::recursive_mutex> lock(streamMutex);
    // The look-ahead packet, if a peek left one, is handed out before anything new is fetched.
    Packet result = backgroundReading ? ReceiveFromReader()
                    : pendingPacket   ? std::move(pendingPacket)
                                      : ReadPacketImpl();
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
    if (known != kNoPosition)
        return known;

    StreamLock lock(streamMutex);
    // A GetPacket that ran while this call waited for the lock has established the position.
    if (position.load(std::memory_order_acquire) != kNoPosition)
        return position.load(std::memory_order_acquire);
    if (backgroundReading) {
        PeekFromReader();
    } else {
        if (!pendingPacket)
            pendingPacket = ReadPacketImpl();
        if (pendingPacket)
            position.store(pendingPacket->GetTimeStamp(), std::memory_order_release);
    }
    return position.load(std::memory_order_acquire);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Seek(std::int64_t requested, const boost::intrusive_ptr<IRefCountable>& context)
{
    const boost::intrusive_ptr<IRefCountable> contextReference(context);
    // Once before the lock, so that a GetPacket waiting for the reading thread returns and gives
    // up streamMutex; again under it, for a thread a GetPacket may have started in between.
    StopBackgroundReading();
    StreamLock lock(streamMutex);
    StopBackgroundReading();
    interrupted.store(false);

    const std::int64_t duration = this->GetDuration();
    const std::int64_t target = (duration != kNoPosition && requested > duration) ? duration : requested;
    position.store(kNoPosition, std::memory_order_release);
    DropPendingPacket();
    SeekImpl(target, contextReference);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Stop()
{
    StopBackgroundReading();
    StreamLock lock(streamMutex);
    DropPendingPacket();
    parentStream->Stop();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::Interrupt()
{
    interrupted.store(true);
    if (!backgroundReading) {
        parentStream->Interrupt();
        return;
    }
    // A consumer waiting for the reading thread must see the flag, also when the parent throws.
    try {
        parentStream->Interrupt();
    } catch (...) {
        WakeAll(slotFilled);
        throw;
    }
    WakeAll(slotFilled);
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

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::DropPendingPacket()
{
    Packet dropped;
    if (backgroundReading) {
        {
            SlotLock slot(slotMutex);
            SwapSlot(dropped);
        }
        // A reading thread that a GetPacket started after Stop had stopped the previous one may
        // be waiting for this slot: without the wake-up it would wait for ever.
        slotEmptied.notify_all();
    } else {
        dropped.swap(pendingPacket);
    }
}

// --- background reading ------------------------------------------------------------------

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::StopBackgroundReading()
{
    if (!backgroundReading)
        return;
    // A pending interruption request of the calling thread must not break the join off half-way.
    boost::this_thread::disable_interruption noInterruption;
    boost::lock_guard<boost::mutex> reader(readerMutex);
    if (!readingThread)
        return;
    readingThread->interrupt();
    {
        // Under slotMutex, so that neither the reading thread nor a consumer can test its
        // condition and then miss the wake-up below.
        SlotLock slot(slotMutex);
        ++readerGeneration;
    }
    slotEmptied.notify_all();
    slotFilled.notify_all();
    readingThread->join();
    readingThread.reset();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::SwapSlot(Packet& packet)
{
    pendingPacket.swap(packet);
    slotFull.store(static_cast<bool>(pendingPacket), std::memory_order_relaxed);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::LockSlot(SlotLock& slot)
{
    LockAfterSpin(slot, MulticoreSpin(kSlotLockSpin));
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::WakeAll(std::condition_variable& waiters)
{
    { SlotLock slot(slotMutex); }
    waiters.notify_all();
}

template <class TStream, class TInterface>
bool StreamImpl<TStream, TInterface>::HandOverArrived(std::uint64_t generation)
{
    return pendingPacket || readingError || readerGeneration != generation || this->IsInterrupted();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::AwaitHandOver(SlotLock& slot, std::uint64_t generation)
{
    if (HandOverArrived(generation))
        return;
    // The reading thread mostly hands over within microseconds. The spin ends early on the two
    // events a consumer sees most (a packet, the end); the others are found under the lock below.
    slot.unlock();
    SpinUntil([this] { return slotFull.load(std::memory_order_relaxed) || this->IsInterrupted(); }, MulticoreSpin(kHandOverSpin), kHandOverYieldAfter);
    LockSlot(slot);
    // The flags are written only by a side that is about to sleep: the other side spins on the
    // cache line beside them.
    if (HandOverArrived(generation))
        return;
    consumerSleeps = true;
    slotFilled.wait(slot, [&] { return HandOverArrived(generation); });
    consumerSleeps = false;
}

template <class TStream, class TInterface>
boost::intrusive_ptr<IDataPacket> StreamImpl<TStream, TInterface>::ReceiveFromReader()
{
    // readerMutex, then slotMutex: a stop of the reading thread bumps the generation under both,
    // so the generation read here is that of the thread this call finds (or starts).
    boost::unique_lock<boost::mutex> reader(readerMutex);
    SlotLock slot(slotMutex, std::defer_lock);
    LockSlot(slot);
    // A failed stream fails at once: no new reading thread, no wait. A packet the thread handed
    // over before it failed still comes out first.
    if (readingError && !pendingPacket)
        boost::rethrow_exception(readingError);
    const std::uint64_t generation = readerGeneration;
    const bool startReader = !readingThread && !readingError;
    if (startReader) {
        slot.unlock();
        readingThread = std::make_unique<boost::thread>(boost::bind(&StreamImpl::BackgroundReadingLoop, this));
    }
    reader.unlock();
    if (startReader) {
        WakeAll(slotEmptied);
        LockSlot(slot);
    }
    AwaitHandOver(slot, generation);
    Packet result;
    SwapSlot(result);
    if (!result && readingError)
        boost::rethrow_exception(readingError);
    const bool wakeReader = readerSleeps;
    slot.unlock();
    if (wakeReader)
        slotEmptied.notify_all();
    return result;
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::PeekFromReader()
{
    SlotLock slot(slotMutex);
    if (readingError && !pendingPacket)
        boost::rethrow_exception(readingError);
    const std::uint64_t generation = readerGeneration;
    const bool failed = static_cast<bool>(readingError);
    const bool empty = !pendingPacket;
    slot.unlock();

    bool readerRuns;
    {
        boost::lock_guard<boost::mutex> reader(readerMutex);
        readerRuns = static_cast<bool>(readingThread);
    }
    if (!readerRuns || failed) {
        // No reading thread touches the slot, and none can start while streamMutex is held:
        // peek as in synchronous mode.
        Packet peeked;
        if (empty)
            peeked = ReadPacketImpl();
        slot.lock();
        if (empty)
            SwapSlot(peeked);
    } else {
        // The next packet the reading thread hands over is the peek; it stays in the slot.
        slot.lock();
        AwaitHandOver(slot, generation);
        if (!pendingPacket && readingError)
            boost::rethrow_exception(readingError);
    }
    if (pendingPacket)
        position.store(pendingPacket->GetTimeStamp(), std::memory_order_release);
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::StoreFailure(const boost::exception_ptr& failure)
{
    LOG(ERROR) << "Background reading thread: " << boost::diagnostic_information(failure, true);
    {
        SlotLock slot(slotMutex);
        // The first failure is the cause; a later one (e.g. from the parent's Interrupt) is only logged.
        if (!readingError)
            readingError = failure;
    }
    slotFilled.notify_all();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::HandOver(Packet& packet)
{
    // The consumer mostly empties the slot within microseconds.
    SpinUntil([this] { return !slotFull.load(std::memory_order_relaxed); }, MulticoreSpin(kHandOverSpin), kHandOverYieldAfter);
    SlotLock slot(slotMutex, std::defer_lock);
    LockSlot(slot);
    // A stop request ends the wait through the predicate and is taken at the checkpoint below,
    // under slotMutex.
    if (pendingPacket) {
        readerSleeps = true;
        slotEmptied.wait(slot, [this] { return !pendingPacket || boost::this_thread::interruption_requested(); });
        readerSleeps = false;
    }
    boost::this_thread::interruption_point();
    SwapSlot(packet);
    const bool wakeConsumer = consumerSleeps;
    slot.unlock();
    if (wakeConsumer)
        slotFilled.notify_one();
}

template <class TStream, class TInterface>
void StreamImpl<TStream, TInterface>::BackgroundReadingLoop()
{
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
            HandOver(packet);
        }
    } catch (const boost::thread_interrupted&) {
        // Stopped from outside: nothing to report; a packet of this pass is released unhanded.
    } catch (...) {
        // A failure outside the fetch (IsInterrupted, the parent's Interrupt, a lock): the
        // thread ends, and its consumers must not wait for it nor take it for a clean end.
        StoreFailure(boost::current_exception());
        interrupted.store(true);
        WakeAll(slotFilled);
    }
}

}  // namespace Ombrix::Proc
