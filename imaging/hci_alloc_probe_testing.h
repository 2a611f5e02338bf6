// Test helper (header-only): replaces the global allocation functions of the
// test program so that a test can see the largest single allocation made
// while a probe is active, or make one request fail. Include it in exactly one source file of a test
// program. Blocks still come from malloc, so the sanitizers see them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace Halcyra {
namespace testing {

inline std::atomic<bool>& allocProbeActive()
{
    static std::atomic<bool> active{false};
    return active;
}

inline std::atomic<size_t>& allocProbeLargest()
{
    static std::atomic<size_t> largest{0};
    return largest;
}

// Requests of exactly this many bytes fail once `skip` of them have passed;
// 0: none. One failure, then the setting clears.
inline std::atomic<size_t>& allocFailSize()
{
    static std::atomic<size_t> size{0};
    return size;
}

inline std::atomic<int>& allocFailSkip()
{
    static std::atomic<int> skip{0};
    return skip;
}

inline void failAllocationOf(size_t size, int skip = 0)
{
    allocFailSkip() = skip;
    allocFailSize() = size;
}

inline void* probedAllocate(size_t size)
{
    if (size != 0 && allocFailSize().load() == size) {
        if (allocFailSkip().fetch_sub(1) == 0) {
            allocFailSize() = 0;
            return nullptr;
        }
    }
    if (allocProbeActive().load(std::memory_order_relaxed)) {
        size_t seen = allocProbeLargest().load(std::memory_order_relaxed);
        while (size > seen && !allocProbeLargest().compare_exchange_weak(seen, size)) {
        }
    }
    return std::malloc(size ? size : 1);
}

// Records the largest allocation made during its life.
class AllocProbe {
public:
    AllocProbe()
    {
        allocProbeLargest() = 0;
        allocProbeActive() = true;
    }
    ~AllocProbe() { allocProbeActive() = false; }
    size_t largest() const { return allocProbeLargest().load(); }
};

} // namespace testing
} // namespace Halcyra

void* operator new(size_t size)
{
    if (void* p = Halcyra::testing::probedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Halcyra::testing::probedAllocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Halcyra::testing::probedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
