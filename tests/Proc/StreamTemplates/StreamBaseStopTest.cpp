// The stream base in background mode under many threads: a Stop that ends a wait on a fetch that
// honours Boost's interruption, Stop and Seek refused on the reading thread itself, and a stored
// failure rethrown to many threads at once.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "host/Exception.h"
#include "Proc/Errors/Exceptions.h"
#include "tests/common/FakeParentStream.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestStream.h"

namespace Ombrix::Testing {
namespace {

using namespace std::chrono_literals;

// Far beyond what any step here takes, and well short of the parent's kBlockLimit: a call that
// returns within it did not wait for a blocked fetch to give up.
constexpr auto kPatience = 5s;
static_assert(kPatience < FakeParentStream::kBlockLimit, "a wait for the whole fetch must show");

// For the many-thread failure case: each of its throws is slow under ThreadSanitizer.
constexpr auto kHeavyPatience = 120s;

// A call that has not returned after kPatience hangs: fail the whole run rather than block in the
// future's destructor.
template <class T>
T Finish(std::future<T>& call, const char* what, std::chrono::seconds patience = kPatience)
{
    if (call.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << patience.count() << " s";
        std::fprintf(stderr, "%s did not return: giving up\n", what);
        std::fflush(stderr);
        std::abort();
    }
    return call.get();
}

// What a GetPacket ended with: a packet's time stamp, the end, or an exception's text.
struct Outcome {
    bool packet = false;
    std::int64_t timeStamp = 0;
    std::string error;  // empty unless it threw
};

Outcome Fetch(TestStream& stream)
{
    Outcome outcome;
    try {
        if (const auto packet = stream.GetPacket()) {
            outcome.packet = true;
            outcome.timeStamp = packet->GetTimeStamp();
        }
    } catch (const std::exception& e) {
        outcome.error = e.what();
        if (outcome.error.empty())
            outcome.error = "(no text)";
    }
    return outcome;
}

// A GetPacket waits for a reading thread that is blocked in the parent's fetch; Stop is called on
// another thread. Where the fetch honours Boost's interruption, both return at once: the waiting
// call fails (the stream was stopped; an empty packet would pass for the end), the parent's Stop is
// called once, and the stream reads on from where it was, the stopped fetch having consumed nothing.
TEST(BackgroundStreamStop, AStopEndsAWaitOnAFetchThatHonoursTheStopRequest)
{
    auto parent = FakeParentStream::Make();
    parent->AddPackets(3, 0, 10);
    parent->SetStopReleases(true);
    parent->SetBlocking(true, /*interruptReleases=*/false);
    auto stream = TestStream::Make(parent, true);

    auto consumer = std::async(std::launch::async, [stream] { return Fetch(*stream); });
    ASSERT_TRUE(parent->WaitUntilBlocked());
    auto stop = std::async(std::launch::async, [stream] { stream->Stop(); });
    const Outcome waited = Finish(consumer, "the waiting GetPacket");
    Finish(stop, "Stop");

    EXPECT_FALSE(waited.packet) << "a packet came out of a fetch that was stopped";
    EXPECT_NE(waited.error.find("stopped"), std::string::npos) << "ended with: '" << waited.error << "'";
    EXPECT_EQ(parent->calls.stoppedFetches, 1u);
    EXPECT_EQ(parent->calls.stop, 1u);
    EXPECT_EQ(parent->calls.blockTimeouts, 0u);
    EXPECT_FALSE(stream->IsInterrupted());

    parent->SetBlocking(false);
    for (std::int64_t t : {0, 10, 20}) {
        const Outcome next = Fetch(*stream);
        ASSERT_TRUE(next.packet) << next.error;
        EXPECT_EQ(next.timeStamp, t);
    }
    EXPECT_FALSE(Fetch(*stream).packet);
    stream.reset();
    EXPECT_EQ(parent->LivePackets(), 0);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

// The parent's fetch calls back into the stream on its reading thread while a consumer waits for
// that thread under the stream's lock. Stop, Seek, GetPacket and the peek there would wait for the
// thread that calls them: they fail instead, change nothing, and the consumer gets the packet.
TEST(BackgroundStreamStop, AStreamCallOnTheReadingThreadFailsInsteadOfWaitingForItself)
{
    struct Case {
        const char* name;
        std::function<void(TestStream&)> operation;
    };
    const Case cases[] = {
        {"Stop", [](TestStream& s) { s.Stop(); }},
        {"Seek", [](TestStream& s) { s.Seek(20, nullptr); }},
        {"GetPacket", [](TestStream& s) { s.GetPacket(); }},
        {"GetPosition", [](TestStream& s) { s.GetPosition(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = FakeParentStream::Make();
        parent->AddPackets(3, 0, 10);
        auto stream = TestStream::Make(parent, true);
        TestStream* const raw = stream.get();
        std::promise<std::string> refusal;
        bool first = true;  // the reading thread's own
        stream->onRead = [raw, &c, &refusal, &first] {
            if (!first)
                return;
            first = false;
            try {
                c.operation(*raw);
                refusal.set_value("");
            } catch (const std::logic_error& e) {
                refusal.set_value(e.what());
            }
        };
        auto refused = refusal.get_future();

        auto consumer = std::async(std::launch::async, [stream] { return Fetch(*stream); });
        const Outcome got = Finish(consumer, "the waiting GetPacket");
        const std::string text = Finish(refused, c.name);
        EXPECT_NE(text.find(std::string(c.name) + " called on the stream's own reading thread"), std::string::npos)
            << "'" << text << "'";
        ASSERT_TRUE(got.packet) << got.error;
        EXPECT_EQ(got.timeStamp, 0);
        EXPECT_EQ(parent->calls.stop, 0u);
        EXPECT_EQ(parent->calls.seek, 0u);
        const Outcome next = Fetch(*stream);
        ASSERT_TRUE(next.packet) << next.error;
        EXPECT_EQ(next.timeStamp, 10) << "the refused operation changed the stream";
        stream.reset();
        EXPECT_EQ(parent->LivePackets(), 0);
    }
}

// After a reading failure, every caller on every thread rethrows it and reads everything it
// carries at once (the description, the call stack, Boost's diagnostic text, which Boost caches
// inside the exception), while the others do the same.
TEST(BackgroundStreamFailure, EveryThreadGetsTheFailureAndReadsItAtOnce)
{
    constexpr unsigned kThreads = 8;
    constexpr unsigned kCallsPerThread = 5000;  // enough that a shared copy crashes every run
    LogCapture log;
    auto parent = FakeParentStream::Make();
    parent->AddPackets(3, 0, 10);
    parent->ThrowOnFetch(1);
    auto stream = TestStream::Make(parent, true);

    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<unsigned>> callers;
    for (unsigned t = 0; t < kThreads; ++t)
        callers.push_back(std::async(std::launch::async, [stream, start] {
            start.wait();
            unsigned failures = 0;
            std::vector<std::exception_ptr> kept;  // copies outlive the call, as a caller's may
            for (unsigned i = 0; i < kCallsPerThread; ++i) {
                try {
                    stream->GetPacket();
                } catch (const Proc::EncoderException& e) {
                    const std::string* description = boost::get_error_info<ErrorDescription>(e);
                    const std::string* stack = boost::get_error_info<ErrorCallStack>(e);
                    const std::string text = boost::diagnostic_information(e);
                    if (description && *description == FakeParentStream::kFetchFailure && stack &&
                        text.find(FakeParentStream::kFetchFailure) != std::string::npos)
                        ++failures;
                    kept.push_back(std::current_exception());
                    if (kept.size() > 4)
                        kept.erase(kept.begin());
                }
            }
            return failures;
        }));
    // The failure is stored before the stream is marked at its end: no call may answer the end.
    go.set_value();
    unsigned failures = 0;
    for (auto& caller : callers)
        failures += Finish(caller, "a caller of the failed stream", kHeavyPatience);
    EXPECT_EQ(failures, kThreads * kCallsPerThread) << "a call answered the end, or lost what the failure carries";
    EXPECT_EQ(parent->calls.getPacket, 1u);
    callers.clear();
    stream.reset();
    EXPECT_EQ(parent->LivePackets(), 0);
}

}  // namespace
}  // namespace Ombrix::Testing
