#include "hcos_sync.h"

#include <cerrno>

namespace hcos {

RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return;
    // Recursive mutexes check ownership on unlock, as Win32 mutexes do; robust
    // ones report an owner that ended while holding them.
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0)
        m_valid = pthread_mutex_init(&m_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

RecursiveMutex::~RecursiveMutex()
{
    if (m_valid)
        pthread_mutex_destroy(&m_mutex);
}

bool RecursiveMutex::lock()
{
    if (!m_valid)
        return false;
    const int result = pthread_mutex_lock(&m_mutex);
    // Abandoned by a thread that ended: ours now, usable again once marked so.
    if (result == EOWNERDEAD)
        return pthread_mutex_consistent(&m_mutex) == 0;
    return result == 0;
}

bool RecursiveMutex::unlock()
{
    return m_valid && pthread_mutex_unlock(&m_mutex) == 0;
}

int32_t interlockedIncrement(volatile int32_t* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t interlockedDecrement(volatile int32_t* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

bool interlockedCompareExchangePointer(void* volatile* slot, void* expected, void* desired)
{
    return __atomic_compare_exchange_n(slot, &expected, desired, false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

} // namespace hcos
