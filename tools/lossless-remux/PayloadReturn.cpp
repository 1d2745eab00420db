// Payloads released on one thread, freed on the thread that reads the file.

#include "tools/lossless-remux/PayloadReturn.h"

#include <cstdint>
#include <new>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
}

#include "Proc/StreamTemplates/SpinWait.h"

namespace Ombrix::Tools {

namespace {

// Held for one push or one swap: a waiter spins rather than sleeps.
class SpinLock {
public:
    explicit SpinLock(std::atomic_flag& flag) : flag(flag)
    {
        while (flag.test_and_set(std::memory_order_acquire))
            Proc::CpuRelax();
    }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;
    ~SpinLock() { flag.clear(std::memory_order_release); }

private:
    std::atomic_flag& flag;
};

// Room for this many returned payloads between two drains; one more is freed where it is
// released. A reading thread drains before each read, so a few are the most that wait.
constexpr std::size_t kReturnedCapacity = 256;

}  // namespace

struct PayloadReturn::Tracked {
    Shared* owner;
    AVBufferRef* payload;  // the demuxer's own reference
};

struct PayloadReturn::Shared {
    std::atomic<unsigned> references{1};  // the PayloadReturn and each tracked payload
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::vector<Tracked*> returned;  // busy; its capacity never changes, so a return never allocates
    bool closed = false;             // busy; the PayloadReturn is gone: free where released

    static void Free(Tracked* item)
    {
        Shared* owner = item->owner;
        av_buffer_unref(&item->payload);
        delete item;
        if (owner->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete owner;
    }

    // The wrapper's free callback: runs where the packet's last reference goes.
    static void GiveBack(void* opaque, std::uint8_t*)
    {
        auto* item = static_cast<Tracked*>(opaque);
        Shared* owner = item->owner;
        {
            SpinLock lock(owner->busy);
            if (!owner->closed && owner->returned.size() < owner->returned.capacity()) {
                owner->returned.push_back(item);
                return;
            }
        }
        Free(item);
    }
};

PayloadReturn::PayloadReturn() : shared(new Shared)
{
    shared->returned.reserve(kReturnedCapacity);
    draining.reserve(kReturnedCapacity);
}

PayloadReturn::~PayloadReturn()
{
    {
        SpinLock lock(shared->busy);
        shared->closed = true;
        shared->returned.swap(draining);
    }
    for (Tracked* item : draining)
        Shared::Free(item);
    if (shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete shared;
}

void PayloadReturn::Track(AVPacket& packet)
{
    if (packet.buf == nullptr)
        return;
    auto* item = new (std::nothrow) Tracked{shared, packet.buf};
    if (item == nullptr)
        return;
    // The same bytes, the same size: only who frees them changes.
    AVBufferRef* wrapper = av_buffer_create(packet.buf->data, packet.buf->size, &Shared::GiveBack, item, 0);
    if (wrapper == nullptr) {
        delete item;
        return;
    }
    shared->references.fetch_add(1, std::memory_order_relaxed);
    packet.buf = wrapper;
}

void PayloadReturn::Drain()
{
    {
        SpinLock lock(shared->busy);
        if (shared->returned.empty())
            return;
        shared->returned.swap(draining);
    }
    for (Tracked* item : draining)
        Shared::Free(item);
    draining.clear();
}

}  // namespace Ombrix::Tools
