/*
 * Tests the recursive mutex, the scoped lock and the interlocked helpers, including unlocks from
 * the wrong thread, an abandoned mutex and release when an exception leaves.
 */
#include "hc_mutex.h"
#include "hc_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Halcyra;

TEST(HCWinMutex, RecursiveLockNeedsMatchingUnlocks)
{
    HCWinMutex m;
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    int fromOther = -1;
    // A thread that does not own the mutex cannot unlock it. The owner's two locks still need two
    // unlocks, and a third unlock fails.
    std::thread([&] { fromOther = m.unlock(); }).join();
    EXPECT_EQ(fromOther, HC_MUTEX_RELEASE_FAILED);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), HC_MUTEX_RELEASE_FAILED);
}

TEST(HCWinMutex, GuardsACounterAcrossThreads)
{
    HCWinMutex m;
    // Six threads times 20000 increments give 120000 only if the mutex keeps them apart.
    long counter = 0; // deliberately not atomic
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                if (m.lock() != 0)
                    ++failures[t];
                ++counter;
                if (m.unlock() != 0)
                    ++failures[t];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 120000);
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

// A mutex left locked by a thread that ended is abandoned: the next wait
// acquires it and answers 0.
TEST(HCWinMutex, AbandonedMutexCountsAsAcquired)
{
    auto* m = new HCWinMutex; // leaked only when the waiter hangs
    std::thread([m] { m->lock(); }).join();

    auto done = std::make_shared<std::promise<std::pair<int32_t, int32_t>>>();
    auto results = done->get_future();
    // Detached so a hanging lock cannot block the test; the future waits at most ten seconds.
    std::thread([m, done] {
        const int32_t locked = m->lock();
        done->set_value({locked, m->unlock()});
    }).detach();
    ASSERT_EQ(results.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the abandoned mutex is never acquired";
    EXPECT_EQ(results.get(), std::make_pair(0, 0));
    delete m;
}

TEST(HCWinMutexLock, ReleasesWhenAnExceptionLeaves)
{
    HCWinMutex m;
    try {
        HCWinMutexLock lock(&m);
        EXPECT_TRUE(lock.locked());
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    bool acquired = false;
    std::thread([&] {
        acquired = m.lock() == 0;
        m.unlock();
    }).join();
    EXPECT_TRUE(acquired);

    // A null mutex gives a lock that holds nothing, and its destructor unlocks nothing.
    HCWinMutexLock none(nullptr);
    EXPECT_FALSE(none.locked());
}

TEST(Atomics, IncrementDecrementAndCompareExchange)
{
    volatile int32_t n = 0;
    EXPECT_EQ(atomicIncrement(&n), 1);
    EXPECT_EQ(atomicDecrement(&n), 0);
    EXPECT_EQ(atomicDecrement(&n), -1);

    char a = 'a', b = 'b';
    char* volatile slot = nullptr;
    // The first exchange finds null and stores &a. The second expects null, finds &a, and leaves
    // the slot alone.
    EXPECT_TRUE(atomicCompareExchange(&slot, static_cast<char*>(nullptr), &a));
    EXPECT_FALSE(atomicCompareExchange(&slot, static_cast<char*>(nullptr), &b));
    EXPECT_EQ(slot, &a);
}
