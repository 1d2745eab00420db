// The stream base's hand-off slot on its own: one packet at a time, the producer's stop request, the
// consumer's end, the stored failure, the peek and the drop, with packets of the scripted parent.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/exception/all.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "Proc/StreamTemplates/HandOffSlot.h"
#include "tests/common/FakeParentStream.h"

namespace Ombrix::Testing {
namespace {

using namespace std::chrono_literals;
using Packet = Proc::HandOffSlot::Packet;

constexpr auto kPatience = 5s;  // far beyond what any step here takes; only a regression waits it out

// A boost::thread (the slot's producer must be one: it meets Boost's interruption checkpoint) that
// notes when its body has ended, so that a test can wait for it with a bound.
class Worker {
public:
    template <class Body>
    explicit Worker(Body body)
        : thread([this, body] {
              struct NoteEnd {
                  std::atomic<bool>& done;
                  ~NoteEnd() { done = true; }
              } note{done};
              body();
          })
    {
    }
    ~Worker()
    {
        if (thread.joinable())
            thread.join();
    }

    void Interrupt() { thread.interrupt(); }

    // Joins the thread, or fails the whole run if it hangs.
    void JoinOrAbort(const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << what << " did not end";
                std::fprintf(stderr, "%s did not end: giving up\n", what);
                std::fflush(stderr);
                std::abort();
            }
            std::this_thread::sleep_for(1ms);
        }
        thread.join();
    }

private:
    std::atomic<bool> done{false};
    boost::thread thread;
};

// Long enough for a thread that should not return to show that it does.
void Linger()
{
    std::this_thread::sleep_for(30ms);
}

struct HandOff : ::testing::Test {
    boost::intrusive_ptr<FakeParentStream> parent = FakeParentStream::Make();
    Proc::HandOffSlot slot{true};
    std::atomic<bool> ended{false};

    void SetUp() override { parent->AddPackets(3, 0, 10); }
    void TearDown() override
    {
        slot.Drop();
        EXPECT_EQ(parent->LivePackets(), 0);
    }

    Packet Next() { return parent->GetPacket(); }
    Packet Await()
    {
        return slot.Await([this] { return ended.load(); });
    }
};

// The slot keeps one packet: a second Put waits until the consumer has taken the first.
TEST_F(HandOff, APutWaitsUntilTheConsumerHasTakenThePacketBefore)
{
    std::atomic<int> placed{0};
    Worker producer([&] {
        for (int i = 0; i < 2; ++i) {
            Packet packet = Next();
            slot.Put(packet);
            EXPECT_FALSE(packet) << "the slot took the packet";
            ++placed;
        }
    });
    while (placed.load() == 0)
        std::this_thread::yield();
    Linger();
    EXPECT_EQ(placed.load(), 1) << "a second packet went into the full slot";
    EXPECT_EQ(parent->LivePackets(), 2) << "one in the slot, one with the producer";

    EXPECT_EQ(Await()->GetTimeStamp(), 0);
    producer.JoinOrAbort("the second Put");
    EXPECT_EQ(Await()->GetTimeStamp(), 10);
}

// Stopping the producer where it waits for the slot: the request (interrupt, then WakeProducer)
// ends its Put at the checkpoint, the packet it held stays with it, and the slot's is untouched.
TEST_F(HandOff, AStopRequestEndsAWaitingPutAndLeavesThePacketWithTheProducer)
{
    Packet first = Next();
    slot.Put(first);
    std::atomic<bool> interrupted{false};
    std::atomic<bool> entered{false};
    Worker producer([&] {
        Packet second = Next();
        entered = true;
        try {
            slot.Put(second);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
            EXPECT_TRUE(second) << "an interrupted Put must not hand the packet over";
        }
    });
    while (!entered.load())
        std::this_thread::yield();
    Linger();  // well past the spin: the producer sleeps on slotEmptied
    producer.Interrupt();
    slot.WakeProducer();
    producer.JoinOrAbort("the interrupted Put");
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(Await()->GetTimeStamp(), 0);
}

// A producer asked to stop before its Put finds the slot empty: the packet goes only to a consumer
// that waits for it (the stream's Stop asks before it takes the lock such a consumer holds);
// without one, the request ends the Put and the packet stays with the producer.
TEST_F(HandOff, UnderAStopRequestAPutHandsOverOnlyToAWaitingConsumer)
{
    for (const bool consumerWaits : {true, false}) {
        SCOPED_TRACE(consumerWaits ? "a consumer waits" : "no consumer waits");
        std::atomic<bool> go{false};
        std::atomic<bool> interrupted{false};
        std::atomic<bool> kept{false};
        Packet received;
        std::unique_ptr<Worker> consumer;
        if (consumerWaits) {
            consumer = std::make_unique<Worker>([&] { received = Await(); });
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (!slot.ConsumerWaits()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ended = true;  // lets the consumer go
                    slot.WakeConsumer();
                    FAIL() << "the consumer never waits";
                }
                std::this_thread::yield();
            }
        }
        Worker producer([&] {
            Packet packet = Next();
            while (!go.load())
                std::this_thread::yield();
            try {
                slot.Put(packet);
            } catch (const boost::thread_interrupted&) {
                interrupted = true;
            }
            kept = static_cast<bool>(packet);
        });
        producer.Interrupt();
        go = true;
        producer.JoinOrAbort("the producer");
        EXPECT_EQ(interrupted.load(), !consumerWaits);
        EXPECT_EQ(kept.load(), !consumerWaits);
        if (consumer) {
            consumer->JoinOrAbort("the waiting consumer");
            ASSERT_TRUE(received);
            EXPECT_EQ(received->GetTimeStamp(), 0);
            received.reset();
        } else {
            EXPECT_EQ(slot.Pending(), nullptr);
        }
    }
}

// The consumer waits for a packet or the end; the end (ended() turned true, then WakeConsumer)
// releases it without any hand-over, but a packet already in the slot still comes first.
TEST_F(HandOff, AwaitEndsAtTheEndButAPacketInTheSlotComesFirst)
{
    std::atomic<bool> returned{false};
    Packet result = Next();
    Worker consumer([&] {
        result = Await();
        returned = true;
    });
    Linger();
    EXPECT_FALSE(returned.load());
    ended = true;
    slot.WakeConsumer();
    consumer.JoinOrAbort("the waiting Await");
    EXPECT_FALSE(result);

    Packet packet = Next();
    slot.Put(packet);
    EXPECT_EQ(Await()->GetTimeStamp(), 10);
    EXPECT_FALSE(Await());
}

// A failure is kept for the slot's life: the packet handed over before it still comes out, then
// every Await and AwaitPeek rethrows the first failure stored, never a later one.
TEST_F(HandOff, AStoredFailureFollowsThePacketHandedOverBeforeItForEver)
{
    Packet packet = Next();
    slot.Put(packet);
    const auto store = [&](const char* what) {
        try {
            BOOST_THROW_EXCEPTION(std::runtime_error(what));
        } catch (...) {
            slot.StoreFailure(boost::current_exception());
        }
    };
    store("first");
    store("second");
    EXPECT_TRUE(slot.Failed());
    EXPECT_EQ(Await()->GetTimeStamp(), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(
            {
                try {
                    Await();
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "first");
                    throw;
                }
            },
            std::runtime_error);
    }
    EXPECT_THROW(slot.AwaitPeek([] { return false; }), std::runtime_error);
    EXPECT_THROW(slot.RethrowFailure(), std::runtime_error);
}

// The peek waits like Await, but leaves the packet: the next Await hands out the same object.
TEST_F(HandOff, APeekLeavesThePacketForTheNextAwait)
{
    Worker producer([&] {
        Linger();  // the peek waits for it
        Packet packet = Next();
        slot.Put(packet);
    });
    const Proc::IDataPacket* peeked = slot.AwaitPeek([this] { return ended.load(); });
    ASSERT_NE(peeked, nullptr);
    EXPECT_EQ(peeked->GetTimeStamp(), 0);
    EXPECT_EQ(slot.Pending(), peeked);
    EXPECT_EQ(Await().get(), peeked);
    producer.JoinOrAbort("the producer");
}

// Drop releases the slot's packet at once and lets a producer waiting for the slot go on.
TEST_F(HandOff, DropReleasesThePacketAndLetsAWaitingProducerGoOn)
{
    Packet first = Next();
    slot.Put(first);
    Worker producer([&] {
        Packet second = Next();
        slot.Put(second);
    });
    Linger();
    slot.Drop();
    producer.JoinOrAbort("the waiting Put");
    EXPECT_EQ(parent->LivePackets(), 1) << "the dropped packet is still alive";
    EXPECT_EQ(Await()->GetTimeStamp(), 10);
}

}  // namespace
}  // namespace Ombrix::Testing
