/*
 * Maps the recursive mutex's success flags to 0 or a failure code. The scoped lock keeps the mutex
 * only when locking succeeded, and unlocks only then.
 */
#include "hc_mutex.h"

#include "hc_status.h"

namespace Halcyra {

int32_t HCWinMutex::lock()
{
    return m_mutex.lock() ? HC_OK : HC_MUTEX_WAIT_FAILED;
}

int32_t HCWinMutex::unlock()
{
    return m_mutex.unlock() ? HC_OK : HC_MUTEX_RELEASE_FAILED;
}

HCWinMutexLock::HCWinMutexLock(HCWinMutex* mutex)
{
    if (mutex && mutex->lock() == HC_OK)
        m_held = mutex;
}

HCWinMutexLock::~HCWinMutexLock()
{
    if (m_held)
        m_held->unlock();
}

} // namespace Halcyra
