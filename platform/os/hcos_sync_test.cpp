/*
 * Tests RecursiveMutex, the interlocked helpers and one errno mapping with gtest. Each test makes
 * its own objects. The abandoned-mutex test waits on a detached thread with a time limit, so a
 * mutex that is never acquired fails the test instead of hanging the run.
 */
#include "hcos_error.h"
#include "hcos_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

TEST(RecursiveMutex, OwnerRelocksAndOthersCannotUnlock)
{
    hcos::RecursiveMutex m;
    ASSERT_TRUE(m.valid());
    ASSERT_TRUE(m.lock());
    ASSERT_TRUE(m.lock());
    bool foreignUnlock = true;
    // The test thread owns the mutex, so an unlock from another thread must fail and leave both
    // locks held.
    std::thread([&] { foreignUnlock = m.unlock(); }).join();
    EXPECT_FALSE(foreignUnlock);
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    // Two locks, two unlocks: the mutex is no longer owned, so a third unlock fails.
    EXPECT_FALSE(m.unlock());
}

// A thread that ends holding the mutex abandons it; the next lock takes it
// over instead of waiting for ever, and the mutex works as before.
TEST(RecursiveMutex, AbandonedMutexIsAcquiredByTheNextLock)
{
    auto* m = new hcos::RecursiveMutex; // leaked only when the waiter hangs
    // Locks twice and ends without unlocking, which abandons the mutex.
    std::thread([m] {
        m->lock();
        m->lock();
    }).join();

    // Shared ownership keeps the promise alive for the detached thread even if the test gives up
    // after the timeout.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> acquired = done->get_future();
    std::thread([m, done] {
        const bool locked = m->lock();
        // One unlock by the thread that took over must free the mutex, as the later checks on the
        // test thread expect.
        done->set_value(locked && m->unlock());
    }).detach();
    ASSERT_EQ(acquired.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the abandoned mutex is never acquired";
    EXPECT_TRUE(acquired.get());

    EXPECT_TRUE(m->lock());
    EXPECT_TRUE(m->lock());
    EXPECT_TRUE(m->unlock());
    EXPECT_TRUE(m->unlock());
    EXPECT_FALSE(m->unlock());
    delete m;
}

TEST(Interlocked, CountsFromManyThreads)
{
    volatile int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                hcos::interlockedIncrement(&counter);
                hcos::interlockedIncrement(&counter);
                hcos::interlockedDecrement(&counter);
            }
        });
    for (auto& th : threads)
        th.join();
    // 8 threads × 10000 rounds × (+2 − 1) = 80000; any lost update gives less.
    EXPECT_EQ(counter, 80000);
}

TEST(Interlocked, CompareExchangePublishesOnce)
{
    int a = 0, b = 0;
    void* volatile slot = nullptr;
    EXPECT_TRUE(hcos::interlockedCompareExchangePointer(&slot, nullptr, &a));
    // The slot now holds &a, not null, so this exchange fails and the first pointer stays.
    EXPECT_FALSE(hcos::interlockedCompareExchangePointer(&slot, nullptr, &b));
    EXPECT_EQ(slot, &a);
}

TEST(Win32Error, MapsCommonErrnoValues)
{
    EXPECT_EQ(hcos::win32ErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(hcos::win32ErrorFromErrno(EACCES), 5u);
    EXPECT_EQ(hcos::win32ErrorFromErrno(ENOTEMPTY), 145u);
    EXPECT_EQ(hcos::win32ErrorFromErrno(EIO), 31u);
}
