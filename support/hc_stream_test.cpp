#include "hc_stream.h"
#include "hcos_faults_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Halcyra;
using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;
using ::testing::ElementsAre;

#if defined(__SANITIZE_ADDRESS__)
// Lets an allocation beyond 1 GiB fail with null instead of a report, so
// that the C library's allocator can be made to fail below.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#endif

namespace {

// Memory functions that fail on demand and remember what they were asked.
// New blocks are filled with 0xAA so that bytes the stream must clear show.
struct TestMemory {
    static int allocationsLeft;   // -1: no limit
    static int reallocationsLeft; // -1: no limit
    static std::vector<size_t> requests;
    static int releases;

    static void reset()
    {
        allocationsLeft = -1;
        reallocationsLeft = -1;
        requests.clear();
        releases = 0;
    }
    static void* allocate(size_t size)
    {
        requests.push_back(size);
        if (allocationsLeft == 0)
            return nullptr;
        if (allocationsLeft > 0)
            --allocationsLeft;
        void* block = std::malloc(size ? size : 1);
        std::memset(block, 0xAA, size);
        return block;
    }
    static void* reallocate(void* block, size_t size)
    {
        requests.push_back(size);
        if (reallocationsLeft == 0)
            return nullptr;
        if (reallocationsLeft > 0)
            --reallocationsLeft;
        return std::realloc(block, size ? size : 1);
    }
    static void release(void* block)
    {
        ++releases;
        std::free(block);
    }
};
int TestMemory::allocationsLeft = -1;
int TestMemory::reallocationsLeft = -1;
std::vector<size_t> TestMemory::requests;
int TestMemory::releases = 0;

class DynamicMemStream : public ::testing::Test {
protected:
    void SetUp() override { TestMemory::reset(); }

    // An open stream over the test memory functions.
    void openWith(uint32_t size, float growth, bool withRealloc = true)
    {
        ASSERT_EQ(stream.initialize(size, &TestMemory::allocate, &TestMemory::release,
                                    withRealloc ? &TestMemory::reallocate : nullptr, growth),
                  0);
        ASSERT_EQ(stream.open(), 0);
    }
    std::string contents() const
    {
        return std::string(reinterpret_cast<const char*>(stream.data()), stream.dataSize());
    }
    // Moves the position to target by seeks that each fit 32 bits.
    void seekTo(uint64_t target)
    {
        ASSERT_EQ(stream.seek(0, HC_SEEK_SET), 0);
        while (target > 0) {
            const uint64_t step = target > INT32_MAX ? INT32_MAX : target;
            ASSERT_EQ(stream.seek(static_cast<int64_t>(step), HC_SEEK_CUR), 0);
            target -= step;
        }
    }

    HCIODynamicMemStream stream;
};

} // namespace

TEST_F(DynamicMemStream, GrowthFactorMustLieAboveOneUpToTwo)
{
    const struct {
        float growth;
        int32_t expected;
    } cases[] = {{1.0f, 145011}, {2.5f, 145011}, {0.0f, 145011}, {-2.0f, 145011},
                 {std::nanf(""), 145011}, {2.0f, 0}, {1.0001f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.growth);
        HCIODynamicMemStream s;
        EXPECT_EQ(s.initialize(16, c.growth), c.expected);
    }
}

TEST_F(DynamicMemStream, InitializeWhileOpenIsRefusedAndKeepsTheFunctions)
{
    openWith(16, 2.0f);
    EXPECT_EQ(stream.initialize(16, 2.0f), 145012);
    EXPECT_EQ(stream.initialize(16, std::malloc, std::free, std::realloc, 2.0f), 145012);
    ASSERT_EQ(stream.write("x", 1), 1u);
    const int before = TestMemory::releases;
    stream.close();
    ASSERT_EQ(stream.initialize(8, 2.0f), 0); // old block goes back to its own release function
    EXPECT_EQ(TestMemory::releases, before + 1);
}

TEST_F(DynamicMemStream, CapacityDoublesThenJumpsToTheNeededSize)
{
    openWith(4096, 2.0f);
    const std::vector<char> bytes(40000, 'b');
    ASSERT_EQ(stream.write(bytes.data(), 4096), 4096u);
    EXPECT_EQ(stream.capacity(), 4096u);
    ASSERT_EQ(stream.write(bytes.data(), 1), 1u);
    EXPECT_EQ(stream.capacity(), 8192u);
    ASSERT_EQ(stream.write(bytes.data(), 4095), 4095u);
    EXPECT_EQ(stream.capacity(), 8192u);
    ASSERT_EQ(stream.write(bytes.data(), 1), 1u);
    EXPECT_EQ(stream.capacity(), 16384u);
    ASSERT_EQ(stream.write(bytes.data(), 40000), 40000u); // 8193 + 40000 > 32768
    EXPECT_EQ(stream.capacity(), 8193u + 40000u);
    EXPECT_EQ(stream.dataSize(), 8193u + 40000u);
    EXPECT_THAT(TestMemory::requests, ElementsAre(4096u, 8192u, 16384u, 48193u));
}

TEST_F(DynamicMemStream, GrowsWithoutAReallocationFunction)
{
    openWith(4, 1.5f, false);
    ASSERT_EQ(stream.write("abcd", 4), 4u);
    ASSERT_EQ(stream.write("ef", 2), 2u);
    EXPECT_EQ(stream.capacity(), 6u);
    EXPECT_EQ(contents(), "abcdef");
    EXPECT_EQ(TestMemory::releases, 1); // the first block
}

TEST_F(DynamicMemStream, FailingAllocatorsLeaveTheDataIntact)
{
    TestMemory::allocationsLeft = 0;
    EXPECT_EQ(stream.initialize(64, &TestMemory::allocate, &TestMemory::release, &TestMemory::reallocate, 2.0f),
              145013);

    TestMemory::allocationsLeft = -1;
    openWith(4, 2.0f);
    ASSERT_EQ(stream.write("abcd", 4), 4u);
    EXPECT_EQ(stream.getLastError(), 1);

    TestMemory::reallocationsLeft = 0;
    EXPECT_EQ(stream.write("e", 1), 0u);
    EXPECT_EQ(stream.getLastError(), 145013);
    EXPECT_EQ(stream.capacity(), 4u);
    EXPECT_EQ(stream.tell(), 4);
    EXPECT_EQ(contents(), "abcd");

    TestMemory::reallocationsLeft = -1;
    EXPECT_EQ(stream.write("e", 1), 1u);
    EXPECT_EQ(stream.getLastError(), 1);
    EXPECT_EQ(contents(), "abcde");
}

TEST_F(DynamicMemStream, FailingAllocationWithoutReallocationKeepsTheOldBlock)
{
    openWith(4, 2.0f, false);
    ASSERT_EQ(stream.write("abcd", 4), 4u);
    TestMemory::allocationsLeft = 0;
    EXPECT_EQ(stream.write("e", 1), 0u);
    EXPECT_EQ(stream.getLastError(), 145013);
    EXPECT_EQ(contents(), "abcd");
    EXPECT_EQ(TestMemory::releases, 0);
}

TEST_F(DynamicMemStream, GapPastTheDataEndIsFilledWithZeros)
{
    openWith(4, 2.0f); // new blocks come filled with 0xAA
    ASSERT_EQ(stream.write("abc", 3), 3u);
    ASSERT_EQ(stream.seek(10, HC_SEEK_END), 0);
    EXPECT_EQ(stream.tell(), 13);
    EXPECT_EQ(stream.dataSize(), 3u); // seeking alone does not extend
    ASSERT_EQ(stream.write("z", 1), 1u);
    EXPECT_EQ(stream.dataSize(), 3u + 11u);
    EXPECT_EQ(contents(), std::string("abc") + std::string(10, '\0') + "z");
}

TEST_F(DynamicMemStream, EndFlagRules)
{
    openWith(16, 2.0f);
    ASSERT_EQ(stream.write("abcdef", 6), 6u);
    char buffer[8] = {};

    // At the data end: nothing, flag set; a seek clears it.
    EXPECT_EQ(stream.read(buffer, 1), 0u);
    EXPECT_TRUE(stream.isEOF());
    ASSERT_EQ(stream.seek(0, HC_SEEK_SET), 0);
    EXPECT_FALSE(stream.isEOF());

    // Exactly what is left: no flag; fewer than asked: flag.
    EXPECT_EQ(stream.read(buffer, 4), 4u);
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.read(buffer, 4), 2u);
    EXPECT_TRUE(stream.isEOF());

    // Past the data end a read moves the position back to the end.
    ASSERT_EQ(stream.seek(5, HC_SEEK_END), 0);
    EXPECT_EQ(stream.read(buffer, 1), 0u);
    EXPECT_EQ(stream.tell(), 6);

    // A write clears the flag.
    EXPECT_TRUE(stream.isEOF());
    ASSERT_EQ(stream.write("g", 1), 1u);
    EXPECT_FALSE(stream.isEOF());
}

TEST_F(DynamicMemStream, SeekRefusesPositionsOutsideTheRange)
{
    openWith(16, 2.0f);
    ASSERT_EQ(stream.write("abcdef", 6), 6u);
    ASSERT_EQ(stream.seek(2, HC_SEEK_SET), 0);

    EXPECT_EQ(stream.seek(-1, HC_SEEK_SET), 145011);
    EXPECT_EQ(stream.seek(-3, HC_SEEK_CUR), 145011);
    EXPECT_EQ(stream.seek(-7, HC_SEEK_END), 145011);
    EXPECT_EQ(stream.seek(int64_t(INT32_MAX) + 1, HC_SEEK_SET), 145011);
    EXPECT_EQ(stream.seek(int64_t(INT32_MIN) - 1, HC_SEEK_CUR), 145011);
    EXPECT_EQ(stream.seek(0, 5), 1);
    EXPECT_EQ(stream.seek(0, 1), 1);
    EXPECT_EQ(stream.tell(), 2);

    EXPECT_EQ(stream.seek(-6, HC_SEEK_END), 0);
    EXPECT_EQ(stream.tell(), 0);

    // The closed marker cannot be reached, and nothing lies beyond it.
    seekTo(4294967294u);
    EXPECT_EQ(stream.seek(1, HC_SEEK_CUR), 1);
    EXPECT_EQ(stream.seek(2, HC_SEEK_CUR), 145011);
    EXPECT_EQ(stream.tell(), 4294967294);
}

TEST_F(DynamicMemStream, WritesThatWouldPassTheSizeLimitFailWithoutAllocating)
{
    openWith(16, 2.0f);
    const std::vector<char> bytes(64, 'x');
    const size_t requestsBefore = TestMemory::requests.size();

    seekTo(4294967280u); // p + n wraps 32 bits
    EXPECT_EQ(stream.write(bytes.data(), 32), 0u);
    EXPECT_EQ(stream.getLastError(), 145013);

    seekTo(2147483646u); // just past 2147483647
    EXPECT_EQ(stream.write(bytes.data(), 2), 0u);
    EXPECT_EQ(stream.getLastError(), 145013);

    EXPECT_EQ(TestMemory::requests.size(), requestsBefore);
    EXPECT_EQ(stream.dataSize(), 0u);
    EXPECT_EQ(stream.capacity(), 16u);
}

TEST_F(DynamicMemStream, ClosedStreamKeepsItsDataAndReopensAtTheStart)
{
    openWith(16, 2.0f);
    ASSERT_EQ(stream.write("abc", 3), 3u);
    ASSERT_EQ(stream.close(), 0);
    char buffer[4] = {};
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.read(buffer, 3), 0u);
    EXPECT_EQ(stream.write("x", 1), 0u);
    EXPECT_EQ(stream.tell(), 4294967295);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.tell(), 0);
    EXPECT_EQ(stream.read(buffer, 3), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_STREQ(stream.getID(), "hc_dynamicmemstream:");
}

TEST_F(DynamicMemStream, DuplicateCopiesTheDataIntoItsOwnBlock)
{
    openWith(8, 2.0f);
    ASSERT_EQ(stream.write("0123456789", 10), 10u);
    std::unique_ptr<HCIOStreamInf> copy(stream.duplicate());
    ASSERT_NE(copy, nullptr);
    auto* dynamic = dynamic_cast<HCIODynamicMemStream*>(copy.get());
    ASSERT_NE(dynamic, nullptr);
    EXPECT_FALSE(copy->isOpen());
    EXPECT_EQ(dynamic->capacity(), stream.capacity());
    EXPECT_EQ(dynamic->dataSize(), 10u);
    EXPECT_NE(dynamic->data(), stream.data());
    EXPECT_EQ(TestMemory::requests.back(), 16u); // made with the source's functions

    ASSERT_EQ(copy->open(), 0);
    ASSERT_EQ(copy->write("AB", 2), 2u);
    EXPECT_EQ(contents(), "0123456789");
    char buffer[11] = {};
    copy->seek(0, HC_SEEK_SET);
    EXPECT_EQ(copy->read(buffer, 10), 10u);
    EXPECT_STREQ(buffer, "AB23456789");

    // Growth factor carried over: 16 * 2 = 32.
    copy->seek(0, HC_SEEK_END);
    ASSERT_EQ(copy->write("0123456789", 7), 7u);
    EXPECT_EQ(dynamic->capacity(), 32u);

    TestMemory::allocationsLeft = 0;
    EXPECT_EQ(stream.duplicate(), nullptr);
}

TEST_F(DynamicMemStream, DetachBufferHandsOverTheBlock)
{
    openWith(8, 2.0f);
    ASSERT_EQ(stream.write("payload", 7), 7u);
    const uint32_t size = stream.dataSize();
    void* block = nullptr;
    stream.detachBuffer(block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(block), size), "payload");
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.data(), nullptr);
    EXPECT_EQ(stream.dataSize(), 0u);
    EXPECT_EQ(stream.capacity(), 0u);
    TestMemory::release(block);

    // The stream stays usable and frees nothing of the caller's.
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write("n", 1), 1u);
    EXPECT_EQ(contents(), "n");
}

// Runs in a child process: blocks from the C library's allocator beyond what
// it may give (an address-space limit, or under AddressSanitizer its
// allocation limit). Exits 0 when every stream reported 145013 and stayed
// usable with its data.
[[noreturn]] void allocateBeyondTheLimit()
{
#if !defined(__SANITIZE_ADDRESS__)
    const rlim_t limit = rlim_t(1) << 30;
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_AS, &lim);
#endif
    bool ok = true;
    HCIOMemStream fixed;
    ok = ok && fixed.initialize(0xF0000000u) == 145013 && fixed.data() == nullptr && fixed.size() == 0;
    ok = ok && fixed.initialize(8) == 0 && fixed.size() == 8;

    HCIODynamicMemStream dynamic;
    ok = ok && dynamic.initialize(0xF0000000u, 2.0f) == 145013 && dynamic.capacity() == 0;
    ok = ok && dynamic.initialize(16, 2.0f) == 0 && dynamic.open() == 0;
    ok = ok && dynamic.write("abc", 3) == 3;
    // Growing to 1.75 GiB fails in the C library's realloc.
    ok = ok && dynamic.seek(0x70000000, HC_SEEK_SET) == 0 && dynamic.write("z", 1) == 0 &&
         dynamic.getLastError() == 145013;
    ok = ok && dynamic.capacity() == 16 && dynamic.dataSize() == 3 &&
         std::memcmp(dynamic.data(), "abc", 3) == 0;
    _exit(ok ? 0 : 1);
}

TEST(DefaultAllocator, FailingAllocationsAreReportedAndKeepTheData)
{
    EXPECT_EXIT(allocateBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- fixed block

TEST(MemStream, WritesStopAtTheEndOfTheBlock)
{
    char block[4] = {};
    HCIOMemStream stream;
    ASSERT_EQ(stream.initialize(block, sizeof block), 0);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write("abcdef", 6), 4u);
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.write("g", 1), 0u);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(std::string(block, 4), "abcd");

    char buffer[8] = {};
    ASSERT_EQ(stream.seek(1, HC_SEEK_SET), 0);
    EXPECT_EQ(stream.read(buffer, 8), 3u);
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.read(buffer, 1), 0u);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), 1);
    EXPECT_STREQ(stream.getID(), "hc_memstream:");
}

TEST(MemStream, NothingMovesPastTheEndAfterASeek)
{
    std::vector<char> block(8, 'm'); // ASan guards the heap block's end
    HCIOMemStream stream;
    ASSERT_EQ(stream.initialize(block.data(), 8), 0);
    ASSERT_EQ(stream.open(), 0);

    ASSERT_EQ(stream.seek(100, HC_SEEK_SET), 0);
    EXPECT_TRUE(stream.isEOF());
    char buffer[16];
    EXPECT_EQ(stream.read(buffer, 16), 0u);
    EXPECT_EQ(stream.write("xx", 2), 0u);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(stream.tell(), 100);

    ASSERT_EQ(stream.seek(0, HC_SEEK_END), 0); // at the size: not past it
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.read(buffer, 1), 0u);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(std::string(block.begin(), block.end()), "mmmmmmmm");
}

TEST(MemStream, SeekOriginsAndRange)
{
    HCIOMemStream stream;
    ASSERT_EQ(stream.initialize(10), 0);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.seek(0, 5), 3);
    EXPECT_EQ(stream.seek(-1, HC_SEEK_SET), 145011);
    EXPECT_EQ(stream.seek(int64_t(INT32_MAX) + 1, HC_SEEK_SET), 145011);
    EXPECT_EQ(stream.seek(-4, HC_SEEK_END), 0);
    EXPECT_EQ(stream.tell(), 6);
    EXPECT_EQ(stream.seek(-2, HC_SEEK_CUR), 0);
    EXPECT_EQ(stream.tell(), 4);
    EXPECT_EQ(stream.seek(-5, HC_SEEK_CUR), 145011);
    EXPECT_EQ(stream.tell(), 4);
}

TEST(MemStream, EmptyBlockStartsAtTheEnd)
{
    HCIOMemStream owned;
    ASSERT_EQ(owned.initialize(0u), 0);
    EXPECT_TRUE(owned.isEOF());
    char block[1];
    HCIOMemStream borrowed;
    ASSERT_EQ(borrowed.initialize(block, 0), 0);
    EXPECT_TRUE(borrowed.isEOF());
    EXPECT_EQ(borrowed.duplicate(), nullptr);
}

TEST(MemStream, OwnedAndBorrowedBlocks)
{
    HCIOMemStream owned;
    ASSERT_EQ(owned.initialize(nullptr, 3), 0); // null block: owned block of the size
    ASSERT_EQ(owned.open(), 0);
    EXPECT_EQ(owned.write("abc", 3), 3u);
    EXPECT_EQ(owned.initialize(5), 145012);
    EXPECT_EQ(owned.close(), 0);
    EXPECT_EQ(owned.tell(), 4294967295);
    char buffer[3];
    EXPECT_EQ(owned.read(buffer, 3), 0u);
    ASSERT_EQ(owned.open(), 0);
    EXPECT_EQ(owned.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // Destruction frees the owned block (leak checker) and never the caller's:
    // a stack block freed by mistake would abort under ASan.
    char stackBlock[2] = {'s', 't'};
    HCIOMemStream borrowed;
    ASSERT_EQ(borrowed.initialize(stackBlock, 2), 0);
}

TEST(MemStream, DuplicateSharesTheBlock)
{
    HCIOMemStream empty;
    EXPECT_EQ(empty.duplicate(), nullptr);

    char block[] = {'1', '2', '3', '4'};
    std::unique_ptr<HCIOMemStream> stream(new HCIOMemStream());
    ASSERT_EQ(stream->initialize(block, 4), 0);
    ASSERT_EQ(stream->open(), 0);
    ASSERT_EQ(stream->seek(2, HC_SEEK_SET), 0);
    std::unique_ptr<HCIOStreamInf> copy(stream->duplicate());
    ASSERT_NE(copy, nullptr);
    stream.reset(); // the copy does not depend on its source
    EXPECT_FALSE(copy->isOpen());
    ASSERT_EQ(copy->open(), 0);
    char buffer[4];
    EXPECT_EQ(copy->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "1234");
    copy->seek(0, HC_SEEK_SET);
    copy->write("x", 1);
    EXPECT_EQ(block[0], 'x');

    // A duplicate of an owned block borrows it, so it is freed only once.
    HCIOMemStream owner;
    ASSERT_EQ(owner.initialize(4), 0);
    std::unique_ptr<HCIOStreamInf> borrower(owner.duplicate());
    ASSERT_NE(borrower, nullptr);
}

// ---------------------------------------------------------------- file stream

namespace {

class FileStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "hc_stream_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        for (const std::string& file : m_files)
            unlink(file.c_str());
        rmdir(m_dir.c_str());
    }
    std::string pathOf(const char* name)
    {
        m_files.push_back(m_dir + "/" + name);
        return m_files.back();
    }
    std::string makeFile(const char* name, const std::string& bytes)
    {
        const std::string path = pathOf(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

} // namespace

TEST_F(FileStream, ArgumentsAndStates)
{
    HCIOFileStream stream;
    EXPECT_EQ(stream.open(), 145003);
    EXPECT_EQ(stream.initialize(HCFileSpec(), "rb"), 145011);
    EXPECT_EQ(stream.initialize(HCFileSpec("", HCFileSpec::kUtf8), "rb"), 145011);
    EXPECT_EQ(stream.initialize(HCFileSpec("a", HCFileSpec::kUtf8), nullptr), 145011);
    EXPECT_EQ(stream.initialize(static_cast<const char*>(nullptr), "rb"), 145011);
    EXPECT_EQ(stream.initialize("a", nullptr), 145011);
    EXPECT_EQ(stream.duplicate(), nullptr); // nothing to duplicate yet

    // Closed: every call answers without a file.
    char buffer[4];
    EXPECT_TRUE(stream.isEOF());
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.read(buffer, 4), 0u);
    EXPECT_EQ(stream.write("x", 1), 0u);
    EXPECT_EQ(stream.seek(0, HC_SEEK_SET), 145012);
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_EQ(stream.getLastError(), 145012);
    EXPECT_EQ(stream.close(), 0);

    ASSERT_EQ(stream.initialize(pathOf("missing.bin").c_str(), "rb"), 0);
    EXPECT_EQ(stream.open(), 1);

    ASSERT_EQ(stream.initialize(makeFile("a.bin", "abc").c_str(), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.open(), 145012);
    EXPECT_EQ(stream.seek(0, 5), 145011);
    EXPECT_EQ(stream.seek(0, 1), 145011);
    EXPECT_EQ(stream.seek(-1, HC_SEEK_SET), 1);
    EXPECT_EQ(stream.getLastError(), 0);
}

TEST_F(FileStream, IdentifyingUris)
{
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/data/a.jp2", "file:///data/a.jp2"},
        {"C:\\data\\a.jp2", "file://C:/data/a.jp2"},
        {"data\\a.jp2", "data/a.jp2"},
        {"data/sub/a.jp2", "data/sub/a.jp2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HCIOFileStream stream;
        ASSERT_EQ(stream.initialize(c.path, "rb"), 0);
        EXPECT_STREQ(stream.getID(), c.uri);
        EXPECT_FALSE(stream.isOpen());
    }
    HCIOFileStream uninitialised;
    EXPECT_STREQ(uninitialised.getID(), "");
}

TEST_F(FileStream, ReadsAndWritesInterleave)
{
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(pathOf("rw.bin").c_str(), "w+b"), 0);
    ASSERT_EQ(stream.open(), 0);
    ASSERT_EQ(stream.write("hello", 5), 5u);
    ASSERT_EQ(stream.seek(0, HC_SEEK_SET), 0);
    char buffer[8] = {};
    ASSERT_EQ(stream.read(buffer, 2), 2u);
    ASSERT_EQ(stream.write("XY", 2), 2u); // right after a read
    EXPECT_EQ(stream.tell(), 4);
    ASSERT_EQ(stream.read(buffer, 8), 1u); // right after a write
    EXPECT_EQ(buffer[0], 'o');
    EXPECT_TRUE(stream.isEOF());
    ASSERT_EQ(stream.seek(-5, HC_SEEK_END), 0);
    EXPECT_FALSE(stream.isEOF());
    ASSERT_EQ(stream.read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "heXYo");
    EXPECT_EQ(stream.close(), 0);
    EXPECT_FALSE(stream.isOpen());
}

TEST_F(FileStream, TruncatedFileGivesWhatIsThere)
{
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(makeFile("short.bin", std::string(10, 's')).c_str(), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    char buffer[16];
    EXPECT_EQ(stream.read(buffer, 16), 10u);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), 0); // the end is not an error
    EXPECT_EQ(stream.read(buffer, 16), 0u);
}

TEST_F(FileStream, PositionsAre64Bit)
{
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(pathOf("big.bin").c_str(), "w+b"), 0);
    ASSERT_EQ(stream.open(), 0);
    const int64_t far = 5000000000LL;
    ASSERT_EQ(stream.seek(far, HC_SEEK_SET), 0);
    EXPECT_EQ(stream.tell(), far);
    ASSERT_EQ(stream.seek(7, HC_SEEK_CUR), 0);
    EXPECT_EQ(stream.tell(), far + 7);
}

TEST_F(FileStream, FailedWriteReportsItsErrno)
{
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(makeFile("ro.bin", "abc").c_str(), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write("x", 1), 0u);
    errno = 0; // the error is the write's, not whatever errno holds now
    EXPECT_EQ(stream.getLastError(), EBADF);

    // Neither a later call's errno nor a read that merely ends replaces it
    // (the error indicator stays set).
    errno = EAGAIN;
    EXPECT_EQ(stream.getLastError(), EBADF);
    char buffer[8];
    EXPECT_EQ(stream.read(buffer, 8), 3u);
    errno = EAGAIN;
    EXPECT_EQ(stream.getLastError(), EBADF);
}

TEST_F(FileStream, DirectoryIsNotAFile)
{
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(m_dir.c_str(), "rb"), 0);
    EXPECT_EQ(stream.open(), 1);
    EXPECT_FALSE(stream.isOpen());
}

TEST_F(FileStream, DuplicateIsClosedOnTheSameFile)
{
    const std::string path = makeFile("dup.bin", "content");
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    std::unique_ptr<HCIOStreamInf> copy(stream.duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    EXPECT_STREQ(copy->getID(), ("file://" + path).c_str());
    ASSERT_EQ(copy->open(), 0);
    char buffer[7];
    EXPECT_EQ(copy->read(buffer, 7), 7u);
    EXPECT_EQ(std::string(buffer, 7), "content");

    // Re-initialising a stream with its own path and mode is safe, and closes.
    ASSERT_EQ(stream.initialize(stream.path(), "rb"), 0);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_STREQ(stream.getID(), ("file://" + path).c_str());
}

// ------------------------------------------------ a reading stream's one file

namespace {

struct timespec modifiedTime(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Explicit times: two writes within one tick of the file system's clock
// may leave the same time.
void setModifiedTime(const std::string& path, struct timespec when)
{
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void overwrite(const std::string& path, long at, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

} // namespace

// Between two accesses the file is changed in one way; the stream opens it
// again by name. Only the same file (device, inode, size, time to the
// nanosecond) opens; once found changed, no later open succeeds, even when
// the file comes back.
TEST_F(FileStream, ReopenFindsTheFileItFirstOpened)
{
    const struct {
        const char* change;
        int32_t reopen;
    } cases[] = {
        {"nothing", HC_OK},
        {"renamed away and back", HC_OK},
        {"another file of the same size and time renamed over it", HC_FILE_CHANGED},
        {"written in place, same size", HC_FILE_CHANGED},
        {"appended in place, time kept", HC_FILE_CHANGED},
        {"time moved by a nanosecond", HC_FILE_CHANGED},
        {"removed", HC_FILE_CHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string path = makeFile("image.bin", "0123456789");
        const std::string aside = pathOf("aside.bin");
        const std::string other = makeFile("other.bin", "abcdefghij");
        const struct timespec time = modifiedTime(path);
        setModifiedTime(other, time);

        HCIOFileStream stream;
        ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0);
        ASSERT_EQ(stream.open(), 0);
        char buffer[10] = {};
        ASSERT_EQ(stream.read(buffer, 4), 4u);
        ASSERT_EQ(stream.close(), 0);

        const std::string change = c.change;
        if (change == "renamed away and back") {
            ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
            ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
        } else if (change == "another file of the same size and time renamed over it") {
            ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0); // keeps the inode taken
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        } else if (change == "written in place, same size") {
            overwrite(path, 4, "XY");
            setModifiedTime(path, {time.tv_sec + 1, time.tv_nsec});
        } else if (change == "appended in place, time kept") {
            overwrite(path, 10, "more");
            setModifiedTime(path, time);
        } else if (change == "time moved by a nanosecond") {
            setModifiedTime(path, {time.tv_sec, (time.tv_nsec + 1) % 1000000000});
        } else if (change == "removed") {
            ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
        }

        ASSERT_EQ(stream.open(), c.reopen);
        EXPECT_EQ(stream.isOpen(), c.reopen == HC_OK);
        if (c.reopen == HC_OK) {
            ASSERT_EQ(stream.seek(4, HC_SEEK_SET), 0);
            ASSERT_EQ(stream.read(buffer + 4, 6), 6u);
            EXPECT_EQ(std::string(buffer, 10), "0123456789");
            EXPECT_EQ(stream.close(), 0);
        } else {
            // Why a file is gone: the open's errno.
            EXPECT_EQ(stream.getLastError(), change == "removed" ? ENOENT : HC_STREAM_WRONG_STATE);
            // The first file back under its name changes nothing.
            if (::access(aside.c_str(), F_OK) == 0) {
                ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
            }
            EXPECT_EQ(stream.open(), HC_FILE_CHANGED);
            stream.close();
        }
        for (const std::string& f : {path, aside, other})
            ::unlink(f.c_str());
    }
}

// Written in place while open, the file read is not one file: the close
// says so, and so does every open after it.
TEST_F(FileStream, CloseFindsAFileModifiedWhileOpen)
{
    const std::string path = makeFile("image.bin", "0123456789");
    const struct timespec time = modifiedTime(path);
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    overwrite(path, 0, "XY");
    setModifiedTime(path, {time.tv_sec + 1, time.tv_nsec});
    EXPECT_EQ(stream.close(), HC_FILE_CHANGED);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.open(), HC_FILE_CHANGED);

    // Renamed over while open, the open file is still the one read.
    const std::string other = makeFile("other.bin", "abcdefghij");
    HCIOFileStream renamed;
    ASSERT_EQ(renamed.initialize(other.c_str(), "rb"), 0);
    ASSERT_EQ(renamed.open(), 0);
    ASSERT_EQ(std::rename(path.c_str(), other.c_str()), 0);
    char buffer[10];
    EXPECT_EQ(renamed.read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
    EXPECT_EQ(renamed.close(), 0);
    EXPECT_EQ(renamed.open(), HC_FILE_CHANGED);
}

// Duplicates read the file of the first open among them; a new stream
// told the identity an earlier stream found is held to it.
TEST_F(FileStream, DuplicatesAndLaterStreamsShareTheFirstOpen)
{
    const std::string path = makeFile("image.bin", "0123456789");
    const std::string aside = pathOf("aside.bin");
    const std::string other = makeFile("other.bin", "abcdefghij");

    HCIOFileStream first;
    HCFileIdentity identity;
    ASSERT_EQ(first.initialize(path.c_str(), "rb"), 0);
    EXPECT_FALSE(first.getFirstOpened(identity));
    std::unique_ptr<HCIOStreamInf> early(first.duplicate()); // before any open
    ASSERT_NE(early, nullptr);
    ASSERT_EQ(early->open(), 0); // records the file for all of them
    ASSERT_TRUE(first.getFirstOpened(identity));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(identity.device, uint64_t(st.st_dev));
    EXPECT_EQ(identity.inode, uint64_t(st.st_ino));
    EXPECT_EQ(identity.size, 10);
    EXPECT_EQ(identity.modifiedSeconds, int64_t(st.st_mtim.tv_sec));
    EXPECT_EQ(identity.modifiedNanoseconds, int64_t(st.st_mtim.tv_nsec));
    std::unique_ptr<HCIOStreamInf> late(first.duplicate());
    ASSERT_NE(late, nullptr);

    HCIOFileStream later;
    ASSERT_EQ(later.initialize(path.c_str(), "rb"), 0);
    ASSERT_EQ(later.expectFile(identity), 0);
    ASSERT_EQ(later.open(), 0);
    EXPECT_EQ(later.close(), 0);
    HCIOFileStream unrelated; // no identity given: takes what it finds
    ASSERT_EQ(unrelated.initialize(path.c_str(), "rb"), 0);

    ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(first.open(), HC_FILE_CHANGED);
    EXPECT_EQ(late->open(), HC_FILE_CHANGED);
    EXPECT_EQ(later.open(), HC_FILE_CHANGED);
    EXPECT_EQ(unrelated.open(), 0);
    // The one open before the change still reads the first file.
    char buffer[10];
    EXPECT_EQ(early->read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(early->close(), 0);

    // A new initialisation names a new file.
    ASSERT_EQ(first.initialize(path.c_str(), "rb"), 0);
    EXPECT_FALSE(first.getFirstOpened(identity));
    EXPECT_EQ(first.open(), 0);
    EXPECT_EQ(first.expectFile(identity), 145012); // open
    HCIOFileStream blank;
    EXPECT_EQ(blank.expectFile(identity), 145003);
}

// One reopen of a reading stream fails as the system may fail it. Only a
// path that leads to no file, or to a folder, loses the file for good: 3034
// then, and for every open after it, the duplicates' too, which all give
// the errno that lost it whatever fails later. Any other failure fails that
// open alone, with its errno, and the next open reads the file first
// opened.
TEST_F(FileStream, AReopenThatFailsLosesTheFileOnlyWhenThePathLeadsToNone)
{
    const struct {
        int error;
        bool gone;
    } cases[] = {
        {EMFILE, false}, {ENFILE, false}, {ENOMEM, false}, {EACCES, false}, {EIO, false},
        {EINTR, false},  {ENOENT, true},  {ENOTDIR, true}, {EISDIR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        const std::string path = makeFile("image.bin", "0123456789");
        HCIOFileStream stream;
        ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0);
        ASSERT_EQ(stream.open(), 0);
        ASSERT_EQ(stream.close(), 0);
        std::unique_ptr<HCIOStreamInf> copy(stream.duplicate());
        ASSERT_NE(copy, nullptr);

        failOnce(FailingCall::kFopen, path, c.error);
        EXPECT_EQ(stream.open(), c.gone ? HC_FILE_CHANGED : HC_FAILURE);
        EXPECT_EQ(disarm().failures, 1) << "the stream did not open the file again";
        EXPECT_FALSE(stream.isOpen());
        EXPECT_EQ(stream.getLastError(), c.error);
        if (c.gone) {
            failOnce(FailingCall::kFopen, path, EMFILE);
            EXPECT_EQ(copy->open(), HC_FILE_CHANGED);
            EXPECT_EQ(copy->getLastError(), c.error);
            EXPECT_EQ(stream.open(), HC_FILE_CHANGED);
            EXPECT_EQ(stream.getLastError(), c.error);
        } else {
            for (HCIOStreamInf* s : {static_cast<HCIOStreamInf*>(&stream), copy.get()}) {
                ASSERT_EQ(s->open(), 0);
                char buffer[10];
                EXPECT_EQ(s->read(buffer, 10), 10u);
                EXPECT_EQ(std::string(buffer, 10), "0123456789");
                EXPECT_EQ(s->close(), 0);
            }
        }
        disarm();
        ::unlink(path.c_str());
    }

    // Lost to another file, it stays lost to that, though the path later
    // leads to none.
    const std::string path = makeFile("image.bin", "0123456789");
    HCIOFileStream stream;
    ASSERT_EQ(stream.initialize(path.c_str(), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    ASSERT_EQ(stream.close(), 0);
    makeFile("image.bin", "abc");
    EXPECT_EQ(stream.open(), HC_FILE_CHANGED);
    EXPECT_EQ(stream.getLastError(), HC_STREAM_WRONG_STATE);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(stream.open(), HC_FILE_CHANGED);
    EXPECT_EQ(stream.getLastError(), HC_STREAM_WRONG_STATE);
}

// A stream that writes changes its file itself: nothing is checked.
TEST_F(FileStream, WritingStreamsReopenWhateverIsThere)
{
    const std::string path = makeFile("log.txt", "a");
    for (const char* mode : {"ab", "r+b", "w+b"}) {
        SCOPED_TRACE(mode);
        HCIOFileStream stream;
        ASSERT_EQ(stream.initialize(path.c_str(), mode), 0);
        ASSERT_EQ(stream.open(), 0);
        ASSERT_EQ(stream.write("bcd", 3), 3u);
        EXPECT_EQ(stream.close(), 0);
        setModifiedTime(path, {1000000, 5});
        EXPECT_EQ(stream.open(), 0);
        HCFileIdentity identity;
        EXPECT_FALSE(stream.getFirstOpened(identity));
        EXPECT_EQ(stream.close(), 0);
    }
}

// A stream attached to a descriptor writes the file the descriptor names,
// whatever is put under the file's name meanwhile, and never opens a file
// by name: not again once closed, nor as a duplicate.
TEST_F(FileStream, AnAttachedStreamWritesItsDescriptorsFileOnly)
{
    const auto contents = [](const std::string& path) {
        std::string bytes(64, '\0');
        FILE* f = std::fopen(path.c_str(), "rb");
        bytes.resize(f ? std::fread(&bytes[0], 1, bytes.size(), f) : 0);
        if (f)
            std::fclose(f);
        return bytes;
    };
    const std::string path = pathOf("new.part"), kept = pathOf("kept"), other = makeFile("other", "other's");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0); // the descriptor's file, by another name
    HCIOFileStream stream;
    ASSERT_EQ(stream.attach(fd, HCFileSpec(path.c_str(), HCFileSpec::kUtf8)), 0);
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.descriptor(), fd);
    EXPECT_EQ(stream.duplicate(), nullptr);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(stream.write("written", 7), 7u);
    EXPECT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.descriptor(), -1);
    EXPECT_EQ(stream.open(), 145012);
    EXPECT_EQ(stream.duplicate(), nullptr);
    EXPECT_EQ(contents(kept), "written");
    EXPECT_EQ(contents(other), "other's");

    // initialize makes it a stream by name again; a bad descriptor is refused.
    EXPECT_EQ(stream.initialize(HCFileSpec(other.c_str(), HCFileSpec::kUtf8), "rb"), 0);
    EXPECT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.attach(-1, HCFileSpec(path.c_str(), HCFileSpec::kUtf8)), 145011);
    const int readOnly = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    const int copy = ::dup(readOnly);
    EXPECT_EQ(stream.attach(copy, HCFileSpec(other.c_str(), HCFileSpec::kUtf8)), 1) << "not open for writing";
    EXPECT_EQ(::fcntl(copy, F_GETFD), -1) << "the stream closed the descriptor it was given";
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.open(), 145012) << "nor is its file opened by name";
    ::close(readOnly);
}
