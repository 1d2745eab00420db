// Replaced allocation functions that count calls and then hand the work to glibc's allocator.
// The binary exports them (ENABLE_EXPORTS), so libraries loaded later, the plug-in and FFmpeg,
// resolve malloc and operator new to these as well. glibc only: the benchmarks run on Linux.

#include "bench/AllocCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// glibc's own names for its allocator. The functions below must call these and not malloc or free,
// which would lead back into the replacements and recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Relaxed: the figure is read only after the allocating threads have handed their results over.
std::atomic<std::uint64_t> allocations{0};

// Adds one per request, whatever its size, and before the outcome is known, so a failed request
// counts too. The counter is constant-initialised, so allocations made by static constructors
// before main are counted correctly.
void Count()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}

// Goes straight to __libc_malloc, so one new counts once and not a second time through malloc.
// Counting stands outside the loop for the same reason: retries after a new-handler belong to the
// same request.
void* NewOrThrow(std::size_t size)
{
    Count();
    // operator new must return a non-null pointer even for zero bytes, so the request becomes one
    // byte.
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* pointer = __libc_malloc(size))
            return pointer;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        // The handler has to free some memory, install another handler, throw or end the process.
        // If it just returns with nothing changed, this loop keeps trying.
        handler();
    }
}

// The same loop for over-aligned types. glibc's free accepts memalign's pointers, so the aligned
// deletes need no path of their own.
void* AlignedNewOrThrow(std::size_t size, std::align_val_t alignment)
{
    Count();
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* pointer = __libc_memalign(static_cast<std::size_t>(alignment), size))
            return pointer;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

// A power of two has a single bit set, and subtracting one clears it: 16 & 15 is 0, while 24 & 23
// is 16. Zero would pass the bit test, hence the separate check.
bool IsPowerOfTwo(std::size_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

std::uint64_t Ombrix::Bench::AllocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

// Counts as one request even when the block grows in place.
void* realloc(void* pointer, std::size_t size)
{
    Count();
    return __libc_realloc(pointer, size);
}

// Releases are not counted, so the figure is a number of requests and not of live blocks.
void free(void* pointer)
{
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

void* valloc(std::size_t size)
{
    Count();
    return __libc_valloc(size);
}

// Reports failure by its return value and leaves *result untouched then. With 8-byte pointers, 16
// is accepted, 4 fails the multiple test and 24 the power-of-two test; a rejected alignment is not
// counted.
int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    Count();
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

}  // extern "C"

void* operator new(std::size_t size)
{
    return NewOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return NewOrThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AlignedNewOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AlignedNewOrThrow(size, alignment);
}

// Runs the throwing version, so the new-handler still gets its chance. The catch takes everything,
// since an exception leaving a noexcept function would end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return AlignedNewOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return AlignedNewOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// This and the other delete forms all end in __libc_free, because each operator new above takes
// its memory from glibc. The size and alignment arguments are not needed to find the block.
void operator delete(void* pointer) noexcept
{
    __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept
{
    __libc_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
    __libc_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
    __libc_free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
    __libc_free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
    __libc_free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    __libc_free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    __libc_free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    __libc_free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    __libc_free(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    __libc_free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    __libc_free(pointer);
}
