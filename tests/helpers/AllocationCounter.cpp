#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of this test program. glibc's own entry
// points do the work; each call is counted while a CountedAllocations scope is open, on
// the thread that opened it: a loaded plug-in's own threads (its message thread) must not
// count against the audio thread.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
// A thread_local of the executable itself lives in static TLS: reading it never allocates.
thread_local bool counting = false;
std::atomic<std::size_t> allocations { 0 };

__attribute__((noinline)) void note() noexcept
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

CountedAllocations::CountedAllocations()
{
    allocations = 0;
    counting = true;
}

CountedAllocations::~CountedAllocations() { counting = false; }

std::size_t CountedAllocations::count() const { return allocations.load(); }

extern "C"
{
    void* malloc (std::size_t size)
    {
        note();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        note();
        return __libc_realloc (p, size);
    }
    void* memalign (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        note();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
    void free (void* p) { __libc_free (p); }
}

void* operator new (std::size_t size)
{
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
