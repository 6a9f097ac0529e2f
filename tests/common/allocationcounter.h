#pragma once

// Counts every operator new, and every malloc where no sanitizer supplies its
// own, made by a thread while its AllocationCounter::counting is set. Replaces
// the global allocation functions: include it in one file of a test only.

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RALLYXON_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RALLYXON_SANITIZED 1
#endif

namespace AllocationCounter {
inline std::atomic<long> allocations{0};
inline thread_local bool counting = false;

inline void Count()
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

// True when the hook sees an operator new made while counting; resets the count.
inline bool SeesOperatorNew()
{
    static void* volatile sink = nullptr;
    allocations = 0;
    counting = true;
    sink = new int(1);
    counting = false;
    delete static_cast<int*>(sink);
    return allocations.exchange(0) > 0;
}

inline void* Allocate(std::size_t size)
{
    Count();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace AllocationCounter

void* operator new(std::size_t size)
{
    return AllocationCounter::Allocate(size);
}
void* operator new[](std::size_t size)
{
    return AllocationCounter::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    AllocationCounter::Count();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    AllocationCounter::Count();
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

#if defined(__GLIBC__) && !defined(RALLYXON_SANITIZED)
// Qt's containers allocate with malloc and realloc; count those too.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    AllocationCounter::Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    AllocationCounter::Count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size)
{
    AllocationCounter::Count();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    __libc_free(p);
}
}
#define RALLYXON_COUNTS_MALLOC 1
#endif
