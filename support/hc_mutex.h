// Mutex, scoped lock and interlocked operations.
#pragma once

#include "hcos_sync.h"

#include <cstdint>

namespace Halcyra {

// One recursive mutex. lock and unlock return 0, or 3021 / 3022 on failure.
// Safe from any thread; the owning thread may lock again and must unlock as
// often.
class HCWinMutex {
public:
    HCWinMutex() = default;
    ~HCWinMutex() = default;
    HCWinMutex(const HCWinMutex&) = delete;
    HCWinMutex& operator=(const HCWinMutex&) = delete;

    int32_t lock();
    int32_t unlock();

private:
    hcos::RecursiveMutex m_mutex;
};

// Locks a mutex (when not null) for the life of the object, so that an
// exception leaving the region releases it.
class HCWinMutexLock {
public:
    explicit HCWinMutexLock(HCWinMutex* mutex);
    ~HCWinMutexLock();
    HCWinMutexLock(const HCWinMutexLock&) = delete;
    HCWinMutexLock& operator=(const HCWinMutexLock&) = delete;

    // True when the lock is held.
    bool locked() const { return m_held != nullptr; }

private:
    HCWinMutex* m_held = nullptr;
};

// Interlocked increment and decrement; each gives the new value.
inline int32_t atomicIncrement(volatile int32_t* counter)
{
    return hcos::interlockedIncrement(counter);
}

inline int32_t atomicDecrement(volatile int32_t* counter)
{
    return hcos::interlockedDecrement(counter);
}

// Stores desired in the slot when it holds expected; true when it did.
template <class T>
bool atomicCompareExchange(T* volatile* slot, T* expected, T* desired)
{
    return hcos::interlockedCompareExchangePointer(
        reinterpret_cast<void* volatile*>(slot), const_cast<void*>(static_cast<const void*>(expected)),
        const_cast<void*>(static_cast<const void*>(desired)));
}

} // namespace Halcyra
