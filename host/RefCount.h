#pragma once
// Intrusive reference counting shared by every host object.
//
// A new object's count is 0; the first boost::intrusive_ptr takes the first reference. Counts may
// change on any thread. Only the Release that brings the count to 0 destroys the object, which is
// why every interface has a protected destructor: no holder can delete through an interface.

#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "host/Export.h"

namespace Ombrix {

// Virtual operations in the order of their table slots, which the host shares: the destructor
// first, then AddRef, GetRefCount, Release.
class OMBRIX_HOST_API IRefCountable {
public:
    IRefCountable() = default;
    IRefCountable(const IRefCountable&) = delete;
    IRefCountable& operator=(const IRefCountable&) = delete;

protected:
    // 0
    virtual ~IRefCountable();

public:
    // 1
    virtual std::uint32_t AddRef() const = 0;
    // 2
    virtual std::uint32_t GetRefCount() const = 0;
    // 3: drops one reference; destroys the object and returns 0 when it was the last.
    virtual std::uint32_t Release() const = 0;
};

// The count embedded in a counted object. The object's own Release destroys it when ReleaseImpl
// answers 0. Increments are relaxed; the decrement that may reach 0 acquires and releases, so the
// destroying thread sees every write made through other references.
class OMBRIX_HOST_API RefCountImpl {
public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) = delete;
    RefCountImpl& operator=(const RefCountImpl&) = delete;
    ~RefCountImpl() = default;

    std::uint32_t AddRefImpl() const { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t ReleaseImpl() const { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    std::uint32_t GetRefCountImpl() const { return count.load(std::memory_order_acquire); }

private:
    mutable std::atomic<std::uint32_t> count{0};
};

OMBRIX_HOST_API void intrusive_ptr_add_ref(const IRefCountable* object);
OMBRIX_HOST_API void intrusive_ptr_release(const IRefCountable* object);

// Host-side convenience: implements the three counting operations for a host object. The
// plug-in's encoder writes its own (it embeds RefCountImpl as a member). The interface is a
// virtual base so that a class adding a derived interface of it (FormatCodecVideo adds
// IFormatCodecVideo to FormatCodec) still holds one interface part, whose operations this class's
// descendants implement. Streams built on the stream base use it too
// (RefCounted<StreamImpl<...>>), constructing that base themselves.
template <class Interface>
class RefCounted : public virtual Interface {
public:
    using Interface::Interface;
    // Written out, not defaulted: the most derived class constructs the virtual Interface base,
    // so a base without a default constructor (the stream base) must not be asked for one here.
    RefCounted() {}

    std::uint32_t AddRef() const override { return refCount.AddRefImpl(); }
    std::uint32_t GetRefCount() const override { return refCount.GetRefCountImpl(); }
    std::uint32_t Release() const override
    {
        if (const std::uint32_t left = refCount.ReleaseImpl())
            return left;
        delete this;
        return 0;
    }

protected:
    ~RefCounted() override = default;

private:
    RefCountImpl refCount;
};

}  // namespace Ombrix
