// Threads and atomics: the small part of the Win32 synchronisation API that
// the support library stands on.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace hcos {

// A recursive mutex with Win32 mutex semantics: the owning thread may lock
// it again and must unlock it as often; unlocking from a thread that does not
// own it fails; a mutex whose owning thread ended without releasing it is
// abandoned, and the next lock acquires it.
class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    bool valid() const { return m_valid; }
    // Waits without a time limit. False when the wait fails; acquiring an
    // abandoned mutex succeeds.
    bool lock();
    // False when the calling thread does not own the mutex.
    bool unlock();

private:
    pthread_mutex_t m_mutex;
    bool m_valid = false;
};

// Interlocked operations on 32-bit counters; each gives the new value.
int32_t interlockedIncrement(volatile int32_t* value);
int32_t interlockedDecrement(volatile int32_t* value);

// Interlocked compare-exchange on a pointer slot: stores desired when the
// slot holds expected. True when the exchange happened.
bool interlockedCompareExchangePointer(void* volatile* slot, void* expected, void* desired);

} // namespace hcos
