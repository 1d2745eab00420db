#pragma once
// HandOffSlot: the one-packet slot of the stream base (StreamImpl), through which its background
// reading thread hands packets to the callers of GetPacket, and where that thread leaves a failure
// for them. In synchronous mode it is only the look-ahead packet's place.
//
// Who calls what:
//   the reading thread (the producer; one at a time)  Put, StoreFailure, MarkStopped
//   the consumer: a caller of GetPacket or GetPosition, holding the stream's streamMutex, so one at
//   a time                                             Await, AwaitPeek, TakeIfAny, Pending, Fill,
//                                                      Drop, Failed, RethrowFailure
//   the stream's Interrupt, and the reading thread      WakeConsumer
//   whoever starts or stops the reading thread          WakeProducer, ClearStopped (once joined)
//   anyone                                              ConsumerWaits
//
// Locks. slotMutex guards pendingPacket and readingError in background mode (`shared`). In
// synchronous mode no reading thread exists: streamMutex alone guards them and nothing here takes
// slotMutex. The order is streamMutex, then slotMutex; the reading thread takes slotMutex only.
// While slotMutex is held nothing else is locked and nothing outside is called: a packet is
// released, a failure rethrown and a waiter woken only after it is given up. The reading thread
// in particular never calls out (parent, hooks, the consumer) while it holds it. The only calls
// made under it are the consumer's own `ended` test (the stream's lock-free IsInterrupted) and
// Boost's interruption test and checkpoint (which take Boost's own per-thread lock, never one of
// the stream's), and the copy of a stored failure (below).
//
// Failures. The stored failure is never rethrown itself: Boost shares an exception's error
// information between its copies under a count that is not atomic, so two consumers rethrowing one
// object from two threads corrupt it. Each consumer gets a copy of its own, made under slotMutex
// (Boost's clone copies the information too), which no other thread ever touches.
//
// Waiting. A side that finds the slot not ready spins a while on slotFull (a hint of whether the
// slot holds a packet, written under slotMutex, read without it), then sleeps on its condition
// variable, whose predicate it tests under slotMutex. How long it spins it learns from its own
// recent waits (AdaptiveSpin): while the other side has been quick, up to HAND_OVER_SPIN, which
// spares the sleep and the other side's wake-up call; while the other side keeps it waiting for
// long stretches, only BRIEF_SPIN, so that a waiting thread does not burn its core. Neither the
// spins nor the sleeps are interruption points: the reading thread meets a stop request at the
// checkpoint under slotMutex in Put, after a spin of at most HAND_OVER_SPIN, or as soon as
// WakeProducer wakes it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <boost/exception_ptr.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "host/IDataPacket.h"
#include "Proc/Errors/Throw.h"
#include "Proc/StreamTemplates/SpinWait.h"

namespace Ombrix::Proc {

class HandOffSlot {
public:
    using Packet = boost::intrusive_ptr<IDataPacket>;

    // shared: a reading thread uses the slot (the stream's background mode); fixed for its life.
    explicit HandOffSlot(bool shared) : shared(shared) {}
    HandOffSlot(const HandOffSlot&) = delete;
    HandOffSlot& operator=(const HandOffSlot&) = delete;

    // --- the reading thread ---

    // Waits until the slot is empty, then puts packet into it (an empty one is the end: the thread
    // has met the end of the stream or a failure) and wakes the consumer; packet is left empty. A
    // stop request of the calling boost::thread, met at the checkpoint under slotMutex, throws
    // boost::thread_interrupted instead: packet stays with the caller, unhanded. Only a consumer
    // that waits for this very packet gets it under a stop request (the stream's Stop asks before it
    // takes the stream's lock, which that consumer holds); nobody else waits while the thread is
    // stopped.
    void Put(Packet& packet)
    {
        SlotLock slot = LockSlot();
        if (pendingPacket)
            Wait(
                producerSpin, slotEmptied, slot, [this] { return !slotFull.load(std::memory_order_relaxed); },
                [this] { return !pendingPacket || boost::this_thread::interruption_requested(); });
        if (pendingPacket || !consumerWaits)
            boost::this_thread::interruption_point();
        Swap(packet);
        slot.unlock();
        slotFilled.notify_one();
    }

    // Keeps failure for the consumers, for the slot's whole life; only the first one is kept (a
    // later one is a consequence). Wakes the consumer.
    void StoreFailure(const boost::exception_ptr& failure)
    {
        {
            SlotLock slot = LockSlot();
            if (!readingError)
                readingError = failure;
        }
        slotFilled.notify_all();
    }

    // The reading thread, ending on a stop request: from now until ClearStopped, a consumer that
    // finds no packet and no failure fails (it would wait for a thread that hands nothing over any
    // more). Wakes the consumer.
    void MarkStopped()
    {
        {
            SlotLock slot = LockSlot();
            readerStopped = true;
        }
        slotFilled.notify_all();
    }

    // --- the consumer, streamMutex held ---

    // Background mode: waits until the slot holds a packet, a failure is stored, the reading thread
    // has ended on a stop request (MarkStopped), or ended() (the stream is interrupted: the end)
    // answers true, and takes the packet. Without a packet it rethrows its own copy of a stored
    // failure, or throws std::runtime_error for the stop, or answers an empty packet (the end). Wakes
    // the reading thread when it took a packet.
    template <class Ended>
    Packet Await(Ended ended)
    {
        SlotLock slot = LockSlot();
        AwaitArrival(slot, ended);
        Packet result;
        Swap(result);
        if (!result) {
            RethrowUnlocked(slot);
            return result;
        }
        slot.unlock();
        slotEmptied.notify_all();
        return result;
    }

    // Background mode: waits as Await does, but leaves the packet in the slot: the next Await takes
    // it. Answers it (valid while the caller holds streamMutex: only the consumer empties the slot),
    // or null (the end) when there is none; then it throws as Await does.
    template <class Ended>
    const IDataPacket* AwaitPeek(Ended ended)
    {
        SlotLock slot = LockSlot();
        AwaitArrival(slot, ended);
        const IDataPacket* next = pendingPacket.get();
        if (!next)
            RethrowUnlocked(slot);
        return next;
    }

    // Takes the packet if there is one, without waiting. In background mode only while no reading
    // thread runs, or it would race the thread's hand-over.
    Packet TakeIfAny()
    {
        Packet result;
        if (!shared) {
            result.swap(pendingPacket);
        } else {
            SlotLock slot = LockSlot();
            Swap(result);
        }
        return result;
    }

    // The packet in the slot (valid while the caller holds streamMutex), or null.
    const IDataPacket* Pending()
    {
        if (!shared)
            return pendingPacket.get();
        SlotLock slot = LockSlot();
        return pendingPacket.get();
    }

    // Puts packet into the empty slot on the consumer's side (the look-ahead of a peek). In
    // background mode only while no reading thread runs.
    void Fill(Packet packet)
    {
        if (!shared) {
            pendingPacket.swap(packet);
        } else {
            SlotLock slot = LockSlot();
            Swap(packet);
        }
    }

    // Empties the slot. The packet is released after slotMutex is given up, and a reading thread
    // waiting for the slot, if there is one, is woken. (The stream drops its look-ahead only once it
    // has stopped its reading thread.)
    void Drop()
    {
        Packet dropped = TakeIfAny();
        if (shared)
            slotEmptied.notify_all();
    }

    // Whether a consumer waits in Await or AwaitPeek now (the tests wait for one to).
    bool ConsumerWaits()
    {
        SlotLock slot = LockSlot();
        return consumerWaits;
    }

    bool Failed()
    {
        if (!shared)
            return false;
        SlotLock slot = LockSlot();
        return static_cast<bool>(readingError);
    }

    // Rethrows the caller's own copy of the stored failure, if there is one.
    void RethrowFailure()
    {
        if (!shared)
            return;
        SlotLock slot = LockSlot();
        const boost::exception_ptr failure = OwnCopyOfFailure();
        slot.unlock();
        if (failure)
            boost::rethrow_exception(failure);
    }

    // After the reading thread that marked the slot stopped has been joined: consumers wait for the
    // next thread again.
    void ClearStopped()
    {
        if (!shared)
            return;
        SlotLock slot = LockSlot();
        readerStopped = false;
    }

    // --- waking a side that sleeps ---

    // After a change the consumer's `ended` test sees (the stream interrupted): wakes it.
    void WakeConsumer() { WakeAll(slotFilled); }
    // After a start of the reading thread, or a stop request to it: wakes it where it waits for the
    // slot, so that it meets its checkpoint.
    void WakeProducer() { WakeAll(slotEmptied); }

private:
    using SlotLock = std::unique_lock<std::mutex>;

    // A side spins up to HAND_OVER_SPIN while the other has been quick: a hand-off between two busy
    // cores takes well under a microsecond, while on a virtual machine a sleep costs the waker
    // about 14 us for its wake-up call and the sleeper about 40 us before it runs again (measured on
    // a 15-vCPU KVM guest; a round trip through condition variables took 80 us against 0.2 us
    // spinning). A wait of 15 us for slower work must therefore not end in a sleep, or the slower
    // side pays 10 to 20 %; and a spin much shorter than a wake-up lets both sides fall asleep for
    // good, each wake-up making the other side's wait longer still. It spins BRIEF_SPIN while the
    // other side keeps it waiting longer than HAND_OVER_SPIN (the consumer in a muxer's burst, a
    // parent that parses or waits for its input): then a spin only burns the core, and the
    // wake-up is small beside the wait. After YIELD_AFTER a spin also yields the processor: where
    // more threads are busy than there are cores, a pure spin made a hand-off cost the whole spin.
    // slotMutex is held only for a few loads and stores, so a taker that finds it held spins
    // SLOT_LOCK_SPIN on it first. None of these spins happens on a machine with one core
    // (MulticoreSpin).
    static constexpr std::chrono::nanoseconds HAND_OVER_SPIN{50000};
    static constexpr std::chrono::nanoseconds BRIEF_SPIN{2000};
    static constexpr std::chrono::nanoseconds YIELD_AFTER{2000};
    static constexpr std::chrono::nanoseconds SLOT_LOCK_SPIN{2000};
    static constexpr std::size_t CACHE_LINE = 64;

    SlotLock LockSlot()
    {
        SlotLock slot(slotMutex, std::defer_lock);
        LockAfterSpin(slot, MulticoreSpin(SLOT_LOCK_SPIN));
        return slot;
    }

    // slotMutex held (given up while it waits): returns once a packet, a failure, the stop of the
    // reading thread or ended().
    template <class Ended>
    void AwaitArrival(SlotLock& slot, Ended& ended)
    {
        if (!pendingPacket && !readingError && !readerStopped && !ended()) {
            consumerWaits = true;
            Wait(
                consumerSpin, slotFilled, slot,
                [this, &ended] { return slotFull.load(std::memory_order_relaxed) || ended(); },
                [this, &ended] { return pendingPacket || readingError || readerStopped || ended(); });
            consumerWaits = false;
        }
    }

    // slotMutex held by slot, no packet for the consumer: gives slotMutex up, then rethrows its own
    // copy of a stored failure, or throws for a stopped reading thread; returns (the end) otherwise.
    void RethrowUnlocked(SlotLock& slot)
    {
        const boost::exception_ptr failure = OwnCopyOfFailure();
        const bool stopped = readerStopped;
        slot.unlock();
        if (failure)
            boost::rethrow_exception(failure);
        if (stopped)
            OMBRIX_THROW_WITH_STACK(
                std::runtime_error("GetPacket: the stream was stopped while this call waited for its packet"));
    }

    // slotMutex held: a copy of the stored failure that shares nothing with it (empty when none is
    // stored). Rethrowing the stored one under the lock and capturing it again clones it whole,
    // error information included; that temporary rethrow is the only one of the stored object.
    boost::exception_ptr OwnCopyOfFailure() const
    {
        if (!readingError)
            return boost::exception_ptr();
        try {
            boost::rethrow_exception(readingError);
        } catch (...) {
            return boost::current_exception();
        }
    }

    // slotMutex held by slot, ready() false: spins on hint() without the lock, then sleeps on
    // waiters until ready(), and tells spin how long that took. A wait that the spin ended was
    // shorter than the spin: the clock is read again only after a sleep.
    template <class Hint, class Ready>
    void Wait(AdaptiveSpin& spin, std::condition_variable& waiters, SlotLock& slot, Hint hint, Ready ready)
    {
        const auto start = std::chrono::steady_clock::now();
        slot.unlock();
        const bool spun = SpinUntil(hint, MulticoreSpin(spin.Budget()), YIELD_AFTER);
        LockAfterSpin(slot, MulticoreSpin(SLOT_LOCK_SPIN));
        if (spun && ready()) {
            spin.Record(std::chrono::nanoseconds(0));
            return;
        }
        waiters.wait(slot, ready);
        spin.Record(std::chrono::steady_clock::now() - start);
    }

    // slotMutex held (background mode): exchanges packet with the slot's content, keeping the hint.
    void Swap(Packet& packet)
    {
        pendingPacket.swap(packet);
        slotFull.store(static_cast<bool>(pendingPacket), std::memory_order_relaxed);
    }

    // Passes slotMutex once, then wakes every waiter: a waiter that tested its predicate before the
    // caller's change is asleep by then, so the wake-up cannot fall between its test and its wait.
    void WakeAll(std::condition_variable& waiters)
    {
        if (!shared)
            return;
        {
            const SlotLock slot(slotMutex);
        }
        waiters.notify_all();
    }

    const bool shared;
    std::mutex slotMutex;  // the hand-off lock: pendingPacket and readingError in background mode
    // The runtime's condition variables, not Boost's: a Boost one adds a mutex of its own that the
    // waker and the woken thread contend for, and its waits would be interruption points.
    std::condition_variable slotEmptied;  // with slotMutex: the reading thread waits for an empty slot
    std::condition_variable slotFilled;   // with slotMutex: the consumer waits for a packet or the end
    boost::exception_ptr readingError;    // slotMutex; once set, kept for the slot's life
    bool readerStopped = false;           // slotMutex; from MarkStopped to ClearStopped
    bool consumerWaits = false;           // slotMutex; a consumer waits for a packet (AwaitArrival)
    Packet pendingPacket;                 // slotMutex (background) or streamMutex (synchronous)
    // Each side's spin record on a cache line of its own, away from the hint the other side spins
    // on: a side writes its record after every wait.
    [[maybe_unused]] char beforeHint[CACHE_LINE];
    std::atomic<bool> slotFull{false};  // whether pendingPacket holds a packet; see Waiting above
    [[maybe_unused]] char beforeProducerSpin[CACHE_LINE];
    AdaptiveSpin producerSpin{HAND_OVER_SPIN, BRIEF_SPIN};  // the reading thread's (threads run one at a time)
    [[maybe_unused]] char beforeConsumerSpin[CACHE_LINE];
    AdaptiveSpin consumerSpin{HAND_OVER_SPIN, BRIEF_SPIN};  // streamMutex
};

}  // namespace Ombrix::Proc
