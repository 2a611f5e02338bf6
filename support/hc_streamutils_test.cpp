/*
 * Google Test cases for the stream helpers. They run against growable memory streams, fixed memory
 * streams, temporary files and ScriptedStream, a test double whose per-call read and write sizes,
 * end flag and last error each test sets. sourceOf builds filled sources positioned at the start,
 * pattern gives repeatable text with no NUL, and contentsOf reads back what a growable stream
 * holds. The StreamFiles fixture makes a private temporary directory for each test and removes its
 * files and the directory afterwards. The cases trace the helpers' edge cases: formatting scratch
 * thresholds, copy block boundaries, short reads and writes, and byte order.
 */
#include "hc_streamutils.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halcyra;

namespace {

std::string contentsOf(const HCIODynamicMemStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.data()), stream.dataSize());
}

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    // Letters step by 7 modulo 26 ('a', 'h', 'o', ...), so the text repeats every 26 bytes, a
    // misplaced block shows in comparisons, and no NUL cuts a %s argument short.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

// An open growable stream holding bytes, positioned at the start.
std::unique_ptr<HCIODynamicMemStream> sourceOf(const std::string& bytes)
{
    std::unique_ptr<HCIODynamicMemStream> stream(createDynamicMemStream());
    // ASSERT macros cannot be used in a function that returns a value, so failures here are
    // reported with EXPECT.
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    EXPECT_EQ(stream->seek(0, HC_SEEK_SET), 0);
    return stream;
}

// A stream over a growable one whose reads and writes can be cut short, with
// chosen end flag and last errors.
class ScriptedStream : public HCIOStreamInf {
public:
    ScriptedStream()
    {
        // Data lives in this growable stream, so seek and tell act on real bytes; the limits set
        // by a test only shorten each call.
        m_data.initialize(16, 2.0f);
        m_data.open();
    }

    uint32_t maxRead = UINT32_MAX;
    uint32_t maxWrite = UINT32_MAX;
    bool atEnd = false;
    int32_t lastError = 0;
    int writeCalls = 0;

    HCIODynamicMemStream& data() { return m_data; }

    bool isEOF() const override { return atEnd; }
    bool isOpen() const override { return true; }
    int32_t open() override { return 0; }
    int32_t close() override { return 0; }
    uint32_t read(void* buffer, uint32_t count) override
    {
        // Each call moves at most maxRead bytes even when more remain, while isEOF keeps giving
        // atEnd; this lets a test make a short read that is not at the end.
        return m_data.read(buffer, count < maxRead ? count : maxRead);
    }
    uint32_t write(const void* buffer, uint32_t count) override
    {
        // Calls moving 0 bytes are counted too, so a test can bound how often a stuck write was
        // retried.
        ++writeCalls;
        return m_data.write(buffer, count < maxWrite ? count : maxWrite);
    }
    int32_t seek(int64_t offset, int32_t origin) override { return m_data.seek(offset, origin); }
    int64_t tell() override { return m_data.tell(); }
    HCIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() const override { return lastError; }
    const char* getID() const override { return "scripted:"; }

private:
    HCIODynamicMemStream m_data;
};

class TempFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dir = ::testing::TempDir() + "hc_streamutils_XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so m_dir is set only
        // after the call.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        // Files go first because rmdir removes only an empty directory.
        for (const std::string& file : m_files)
            unlink(file.c_str());
        rmdir(m_dir.c_str());
    }
    std::string makeFile(const char* name, const std::string& bytes)
    {
        // The path is recorded before opening, so TearDown tries to remove it even when writing
        // fails.
        m_files.push_back(m_dir + "/" + name);
        FILE* f = std::fopen(m_files.back().c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return m_files.back();
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

int32_t printTwice(HCIOStreamInf* stream, const char* format, ...) HC_PRINTF_FORMAT(2, 3);
int32_t printTwice(HCIOStreamInf* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The same list serves both calls: the formatter works on copies.
    const int32_t first = streamVPrintf(stream, format, args);
    const int32_t second = streamVPrintf(stream, format, args);
    va_end(args);
    // -2 marks differing results, apart from the -1 either call may give on failure.
    return first == second ? first : -2;
}

} // namespace

using StreamFiles = TempFiles;

TEST_F(StreamFiles, OpenAndCloseAndDelete)
{
    const std::string path = makeFile("open.bin", "xyz");
    HCIOFileStream* stream = openFileStream(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(closeAndDeleteStream(stream), 0);
    EXPECT_EQ(stream, nullptr);
    // The pointer is now null, so this call does nothing and gives 0.
    EXPECT_EQ(closeAndDeleteStream(stream), 0);

    // A missing file, an empty spec and a null mode each give null.
    EXPECT_EQ(openFileStream(HCFileSpec((m_dir + "/missing").c_str(), HCFileSpec::kUtf8), "rb"), nullptr);
    EXPECT_EQ(openFileStream(HCFileSpec(), "rb"), nullptr);
    EXPECT_EQ(openFileStream(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), nullptr), nullptr);
}

TEST(CreateDynamicMemStream, OpenWithGrowthFactorOnePointSix)
{
    HCIODynamicMemStream* stream = createDynamicMemStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(stream->capacity(), 4096u);
    // One byte more than the first block, so the write forces exactly one growth.
    const std::string bytes = pattern(4097);
    ASSERT_EQ(stream->write(bytes.data(), 4097), 4097u);
    EXPECT_EQ(stream->capacity(), 6553u); // 4096 * 1.6, truncated
    // The non-template closeAndDeleteStream takes an HCIOStreamInf reference, so the stream passes
    // through a base pointer.
    HCIOStreamInf* base = stream;
    EXPECT_EQ(closeAndDeleteStream(base), 0);
}

TEST_F(StreamFiles, GetStreamSizeKeepsThePosition)
{
    auto memory = sourceOf(pattern(100));
    ASSERT_EQ(memory->seek(37, HC_SEEK_SET), 0);
    EXPECT_EQ(getStreamSize(memory.get()), 100);
    EXPECT_EQ(memory->tell(), 37);

    HCIOFileStream file;
    ASSERT_EQ(file.initialize(makeFile("size.bin", pattern(1234)).c_str(), "rb"), 0);
    EXPECT_EQ(getStreamSize(&file), -1); // closed: no position
    ASSERT_EQ(file.open(), 0);
    ASSERT_EQ(file.seek(1000, HC_SEEK_SET), 0);
    EXPECT_EQ(getStreamSize(&file), 1234);
    EXPECT_EQ(file.tell(), 1000);

    char block[9];
    HCIOMemStream fixed;
    ASSERT_EQ(fixed.initialize(block, 9), 0);
    ASSERT_EQ(fixed.open(), 0);
    ASSERT_EQ(fixed.seek(4, HC_SEEK_SET), 0);
    // The fixed stream measures as its whole 9-byte block, though nothing was written to it.
    EXPECT_EQ(getStreamSize(&fixed), 9);
    EXPECT_EQ(fixed.tell(), 4);

    EXPECT_EQ(getStreamSize(nullptr), -1);
}

TEST(StreamPrintf, LengthsAroundTheScratchSizes)
{
    // Traced through the doubling loop: 1, 1021 and 1022 stay in the 1024-byte stack buffer; 1023
    // and 2046 use a 2048-byte scratch; 5000 needs 8192; 100000 needs 131072.
    for (size_t length : {1u, 1021u, 1022u, 1023u, 2046u, 5000u, 100000u}) {
        SCOPED_TRACE(length);
        auto stream = sourceOf("");
        const std::string text = pattern(length);
        EXPECT_EQ(streamPrintf(stream.get(), "%s", text.c_str()), static_cast<int32_t>(length));
        EXPECT_EQ(contentsOf(*stream), text); // no NUL written
    }
}

TEST(StreamPrintf, FormatsArgumentsOnEveryAttempt)
{
    auto stream = sourceOf("");
    const std::string big = pattern(5000);
    // 5000 plus 9 for -12| and |0.50; the arguments on both sides of the long %s must survive the
    // second formatting pass.
    EXPECT_EQ(streamPrintf(stream.get(), "%d|%s|%.2f", -12, big.c_str(), 0.5), 5000 + 9);
    EXPECT_EQ(contentsOf(*stream), "-12|" + big + "|0.50");

    auto twice = sourceOf("");
    // Each call writes 5002 bytes (the text plus -7); equal results show the list was intact for
    // the second call.
    EXPECT_EQ(printTwice(twice.get(), "%s-%d", big.c_str(), 7), 5002);
    EXPECT_EQ(contentsOf(*twice), big + "-7" + big + "-7");
}

TEST(StreamPrintf, EmptyTooLongAndShortWrites)
{
    auto stream = sourceOf("");
    EXPECT_EQ(streamPrintf(stream.get(), "%s", ""), 0);
    EXPECT_EQ(stream->dataSize(), 0u);

    // 40 million characters do not fit 32 MiB.
    EXPECT_EQ(streamPrintf(stream.get(), "%*s", 40000000, ""), -1);
    // The oversized text is refused before any write.
    EXPECT_EQ(stream->dataSize(), 0u);

    char block[10];
    HCIOMemStream fixed;
    ASSERT_EQ(fixed.initialize(block, sizeof block), 0);
    ASSERT_EQ(fixed.open(), 0);
    // Twenty characters into a 10-byte block make a short write, so the result is -1.
    EXPECT_EQ(streamPrintf(&fixed, "%s", "twenty characters..."), -1);

    HCIODynamicMemStream closed;
    // A growable stream that was never initialised or opened gives -1, as does a null stream.
    EXPECT_EQ(streamPrintf(&closed, "x"), -1);
    EXPECT_EQ(streamPrintf(nullptr, "x"), -1);
}

TEST(CopyStream, CopiesToTheSourceEnd)
{
    const std::string bytes = pattern(200000); // several 64 KiB blocks
    auto source = sourceOf(bytes);
    ASSERT_EQ(source->seek(1000, HC_SEEK_SET), 0);
    auto target = sourceOf("");
    // From position 1000, the 199000 bytes come in three full 64 KiB reads and one of 2392 bytes,
    // then a read of 0 ends the copy.
    EXPECT_EQ(copyStream(target.get(), source.get()), 0);
    EXPECT_EQ(contentsOf(*target), bytes.substr(1000));

    char block[100];
    HCIOMemStream small;
    ASSERT_EQ(small.initialize(block, sizeof block), 0);
    ASSERT_EQ(small.open(), 0);
    source->seek(0, HC_SEEK_SET);
    // The first 65536-byte write into a 100-byte block is short, so copyStream gives HC_FAILURE,
    // 1.
    EXPECT_EQ(copyStream(&small, source.get()), 1);
}

TEST(CopyStreamBytes, CopiesExactlyTheCount)
{
    const std::string bytes = pattern(100000);
    auto source = sourceOf(bytes);
    auto target = sourceOf("");
    // 70000 bytes take one full block and then a 4464-byte read, so the source stops at 70000, not
    // at a block boundary.
    EXPECT_EQ(copyStreamBytes(target.get(), source.get(), 70000), 0);
    EXPECT_EQ(contentsOf(*target), bytes.substr(0, 70000));
    EXPECT_EQ(source->tell(), 70000);
    // A zero count returns before any allocation or read, so the target is unchanged.
    EXPECT_EQ(copyStreamBytes(target.get(), source.get(), 0), 0);
    EXPECT_EQ(target->dataSize(), 70000u);
}

TEST(CopyStreamBytes, FailsWhenTheSourceEndsEarly)
{
    const std::string bytes = pattern(100000);
    auto source = sourceOf(bytes);
    auto target = sourceOf("");
    // 150000 of 100000 fails, yet every byte the source had is written first.
    EXPECT_NE(copyStreamBytes(target.get(), source.get(), 150000), 0);
    EXPECT_EQ(contentsOf(*target), bytes);

    // Already at the end: the first read gives nothing.
    EXPECT_NE(copyStreamBytes(target.get(), source.get(), 1), 0);
}

TEST_F(StreamFiles, CopyStreamBytesPastATruncatedFile)
{
    const std::string bytes = pattern(1000);
    HCIOFileStream file;
    ASSERT_EQ(file.initialize(makeFile("trunc.bin", bytes).c_str(), "rb"), 0);
    ASSERT_EQ(file.open(), 0);
    auto target = sourceOf("");
    EXPECT_EQ(copyStreamBytes(target.get(), &file, 5000), 1); // no C library error: 1
    EXPECT_EQ(contentsOf(*target), bytes);
}

TEST(CopyStreamBytes, ShortReadBeforeTheEndGivesTheSourceError)
{
    ScriptedStream source;
    const std::string bytes = pattern(5000);
    source.data().write(bytes.data(), 5000);
    source.data().seek(0, HC_SEEK_SET);
    // Reads stop at 1000 bytes while atEnd stays false, so the first read fails before anything is
    // written and error 5 comes back unchanged.
    source.maxRead = 1000;
    source.lastError = 5;
    auto target = sourceOf("");
    EXPECT_EQ(copyStreamBytes(target.get(), &source, 5000), 5);

    source.data().seek(0, HC_SEEK_SET);
    source.lastError = 0;
    // With last error 0, the same short read gives HC_FAILURE, 1.
    EXPECT_EQ(copyStreamBytes(target.get(), &source, 5000), 1);
}

TEST(CopyStreamBytes, ShortWrites)
{
    const std::string bytes = pattern(70000);
    // Traced: with 1000-byte writes the first block takes 66 calls and the rest 5, ending with the
    // kept 11; 30000-byte writes take 4 calls; a 0-byte target stops after 17 stalled calls with
    // 11; error 28 ends at the first short write; error 0 becomes 1.
    const struct {
        const char* what;
        uint32_t maxWrite;
        int32_t error;
        int32_t expected;
        bool complete;
    } cases[] = {
        {"try again, progressing", 1000, 11, 11, true},
        {"interrupted, progressing", 30000, 4, 4, true},
        {"try again, stuck", 0, 11, 11, false},
        {"other error", 1000, 28, 28, false},
        {"no error number", 1000, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = sourceOf(bytes);
        ScriptedStream target;
        target.maxWrite = c.maxWrite;
        target.lastError = c.error;
        EXPECT_EQ(copyStreamBytes(&target, source.get(), bytes.size()), c.expected);
        EXPECT_EQ(contentsOf(target.data()) == bytes, c.complete);
        // Bounds the retry loop; the 71 progressing calls and 17 stalled ones stay under it.
        EXPECT_LT(target.writeCalls, 200);
    }
}

TEST(BigEndianStream, ByteOrder)
{
    auto stream = sourceOf("");
    HCIOBigEndianStream be(stream.get());
    // Two values written back to back give 8 bytes, read back below as one 64-bit number with the
    // first byte most significant.
    ASSERT_TRUE(be.writeUint32(0x01020304u));
    ASSERT_TRUE(be.writeUint32(0xA0B0C0D0u));
    EXPECT_EQ(contentsOf(*stream), std::string("\x01\x02\x03\x04\xA0\xB0\xC0\xD0", 8));

    stream->seek(0, HC_SEEK_SET);
    uint64_t value = 0;
    ASSERT_TRUE(be.readUint64(value));
    EXPECT_EQ(value, 0x01020304A0B0C0D0ull);

    // Only 4 bytes left: failure, value unchanged.
    stream->seek(4, HC_SEEK_SET);
    value = 42;
    EXPECT_FALSE(be.readUint64(value));
    EXPECT_EQ(value, 42u);

    char block[3];
    HCIOMemStream full;
    ASSERT_EQ(full.initialize(block, sizeof block), 0);
    ASSERT_EQ(full.open(), 0);
    // A 3-byte block cannot take 4 bytes, and a null stream is refused before any write.
    EXPECT_FALSE(HCIOBigEndianStream(&full).writeUint32(1));
    EXPECT_FALSE(HCIOBigEndianStream(nullptr).writeUint32(1));
}
