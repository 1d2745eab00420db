#pragma once
// TestStream: the smallest concrete stream on the stream base, for the base's own tests (and a
// model for read-ahead sources built on it).
//
// Its packet fetch is the parent's GetPacket; it counts every hook call, notes the thread that
// fetched, and checks that no fetch runs once its own members are gone (the base requires the
// concrete stream to stop the reading thread first; `FetchesAfterDestruction()` shows a breach).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/intrusive_ptr.hpp>

#include "host/IStream.h"
#include "host/RefCount.h"
#include "host/StreamVisitor.h"
#include "Proc/StreamTemplates/StreamBaseImpl.h"

namespace Ombrix::Testing {

struct TestStreamHooks {
    std::atomic<unsigned> accept{0};
    std::atomic<unsigned> readPacket{0};
    std::atomic<unsigned> seek{0};
    std::atomic<unsigned> control{0};
};

class TestStream : public RefCounted<Proc::StreamImpl<Proc::IStreamRaw, Proc::IStreamRaw>> {
    using Base = Proc::StreamImpl<Proc::IStreamRaw, Proc::IStreamRaw>;

public:
    static constexpr const char* kName = "TestStream";
    static constexpr int kFrameType = 42;

    static boost::intrusive_ptr<TestStream> Make(const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
                                                 bool backgroundReading)
    {
        return boost::intrusive_ptr<TestStream>(new TestStream(parent, backgroundReading));
    }

    using Base::StopBackgroundReading;

    mutable TestStreamHooks hooks;
    // Called at the start of every fetch, on the fetching thread (set before the stream is used).
    std::function<void()> onRead;

    std::thread::id LastReadThread() const
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        return lastReadThread;
    }
    std::shared_ptr<std::atomic<bool>> DestroyedFlag() const { return destroyed; }
    std::shared_ptr<std::atomic<unsigned>> FetchesAfterDestruction() const { return lateFetches; }

    // --- this stream's own output: the parent's, unchanged ---
    std::string GetFormatAttribute(const std::string& key) const override
    {
        return parentStream->GetFormatAttribute(key);
    }
    Core::Property GetProperties() const override { return Core::Property(kName); }
    Core::Property GetStatistic() override
    {
        Core::Property statistics = parentStream->GetStatistic();
        statistics.Add(Core::Property(kName));
        return statistics;
    }
    std::string GetRawAttribute(const std::string& key) const override { return parentStream->GetRawAttribute(key); }
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override
    {
        return parentStream->GetFormatCodec();
    }

protected:
    TestStream(const boost::intrusive_ptr<Proc::IStreamRaw>& parent, bool backgroundReading)
        : Base(parent, backgroundReading)
    {
    }

    ~TestStream() override
    {
        StopBackgroundReading();
        alive->store(false);
        destroyed->store(true);
    }

    void AcceptImpl(Proc::IStreamVisitor& visitor) override
    {
        ++hooks.accept;
        Proc::Visitors::AppendStreamEntry(visitor, kName, kFrameType);
    }

    boost::intrusive_ptr<Proc::IDataPacket> ReadPacketImpl() override
    {
        if (!alive->load())
            ++*lateFetches;
        ++hooks.readPacket;
        {
            std::lock_guard<std::mutex> lock(threadMutex);
            lastReadThread = std::this_thread::get_id();
        }
        if (onRead)
            onRead();
        return parentStream->GetPacket();
    }

    void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override
    {
        ++hooks.seek;
        parentStream->Seek(position, context);
    }

    std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) override
    {
        ++hooks.control;
        return parentStream->Control(command, argument);
    }

private:
    mutable std::mutex threadMutex;  // guards lastReadThread
    std::thread::id lastReadThread;
    // A member of the concrete stream that a late fetch would find gone (outlives the stream, so
    // the check itself stays valid).
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<unsigned>> lateFetches = std::make_shared<std::atomic<unsigned>>(0);
};

}  // namespace Ombrix::Testing
