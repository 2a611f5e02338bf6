/*
 * Google Test cases for the file layer; each test works inside its own new TempDir. They cover the
 * file-time conversion at its limits and attributes of links compared with their targets. They
 * also cover directory listing, including readdir failures injected with failOnce and counted with
 * disarm, and openFile's refusal of directories. The rest check temporary-file naming, TMPDIR
 * handling, and moves within one file system and across two.
 */
#include "hcos_file.h"

#include "hcos_error.h"
#include "hcos_faults_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using hcos::testing::readFile;
using hcos::testing::writeFile;

// The shared helper makes its folders as "hcos_file_XXXXXX".
class TempDir : public hcos::testing::TempDir {
public:
    explicit TempDir(const std::string& parent) : hcos::testing::TempDir(parent, "hcos_file") {}
};

} // namespace

TEST(HcosFileTime, FromUnix)
{
    EXPECT_EQ(hcos::fileTimeFromUnix(0, 0), hcos::kFileTimeUnixEpoch);
    // One second is 10000000 units, and 250 ns is 2 whole units; the remaining 50 ns are dropped.
    EXPECT_EQ(hcos::fileTimeFromUnix(1, 250), hcos::kFileTimeUnixEpoch + 10000002);
    // Exactly the 1601 epoch reaches 0 by arithmetic; one second earlier reaches it through the
    // early return.
    EXPECT_EQ(hcos::fileTimeFromUnix(-11644473600, 0), 0u);
    EXPECT_EQ(hcos::fileTimeFromUnix(-11644473601, 0), 0u); // before 1601
    // The overflow guard saturates the result instead of wrapping.
    EXPECT_EQ(hcos::fileTimeFromUnix(INT64_MAX, 0), UINT64_MAX);
}

TEST(HcosFile, AttributesOfEntriesAndTheirTargets)
{
    TempDir dir(hcos::tempDirectory());
    ASSERT_FALSE(dir.path().empty());
    writeFile(dir / "ro", "12");
    // Mode 0444 clears the owner's write bit, so the file counts as read-only.
    chmod((dir / "ro").c_str(), 0444);
    ASSERT_EQ(symlink((dir / "ro").c_str(), (dir / "link").c_str()), 0);

    hcos::FileAttributes attrs;
    ASSERT_EQ(hcos::getFileAttributes((dir / "link").c_str(), &attrs), 0u);
    // Through the link, the target's read-only state and two-byte size are reported.
    EXPECT_TRUE(attrs.readOnly);
    EXPECT_EQ(attrs.size, 2u);
    EXPECT_NE(attrs.lastWriteTime, 0u);
    ASSERT_EQ(hcos::getEntryAttributes((dir / "link").c_str(), &attrs), 0u);
    // The entry view of the same link reports it as writable.
    EXPECT_FALSE(attrs.readOnly);

    // The link may go; its read-only target may not.
    EXPECT_EQ(hcos::deleteFile((dir / "ro").c_str()), hcos::kErrorAccessDenied);
    EXPECT_EQ(hcos::deleteFile((dir / "link").c_str()), 0u);
    EXPECT_EQ(readFile(dir / "ro"), "12");

    // A missing leaf gives file-not-found; a path under a missing folder gives path-not-found.
    EXPECT_EQ(hcos::getFileAttributes((dir / "none").c_str(), &attrs), hcos::kErrorFileNotFound);
    EXPECT_EQ(hcos::getFileAttributes((dir / "none/x").c_str(), &attrs), hcos::kErrorPathNotFound);
    EXPECT_EQ(hcos::getFileAttributes(nullptr, &attrs), hcos::kErrorInvalidParameter);
    // A directory is refused even though it is writable.
    EXPECT_EQ(hcos::deleteFile(dir.path().c_str()), hcos::kErrorAccessDenied);
}

TEST(HcosFile, DirectoryReaderListsEveryEntry)
{
    TempDir dir(hcos::tempDirectory());
    writeFile(dir / "f", "");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);

    hcos::DirectoryReader reader;
    std::string name;
    bool isDirectory = false;
    // A reader that was never opened returns false at once.
    EXPECT_FALSE(reader.next(name, isDirectory)); // not open yet
    ASSERT_EQ(reader.open(dir.path().c_str()), 0u);
    std::vector<std::string> seen;
    while (reader.next(name, isDirectory))
        seen.push_back(name + (isDirectory ? "/" : ""));
    // Sorted because the system's order is not fixed; a trailing "/" marks directories, with "."
    // and ".." included.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"../", "./", "d/", "f"}));

    // Opening a regular file as a directory maps to path-not-found.
    EXPECT_EQ(reader.open((dir / "f").c_str()), hcos::kErrorPathNotFound);
    EXPECT_EQ(reader.open((dir / "none").c_str()), hcos::kErrorFileNotFound);
}

// A read that fails ends the listing with its errno, whether at the first
// entry or further on; a listing read to its end says so with 0.
TEST(HcosFile, DirectoryReaderTellsAFailedReadFromTheEnd)
{
    TempDir dir(hcos::tempDirectory());
    for (const char* name : {"a", "b", "c", "d"})
        writeFile(dir / name, "");
    const struct {
        int nth;
        int error;
    } cases[] = {{1, EIO}, {1, ENOMEM}, {4, EIO}, {6, EOVERFLOW}};
    for (const auto& c : cases) {
        SCOPED_TRACE("read " + std::to_string(c.nth) + " fails with " + std::to_string(c.error));
        hcos::DirectoryReader reader;
        ASSERT_EQ(reader.open(dir.path().c_str()), 0u);
        hcos::testing::failOnce(hcos::testing::FailingCall::kReaddir, dir.path(), c.error, c.nth);
        std::string name;
        bool isDirectory = false;
        int read = 0;
        while (reader.next(name, isDirectory))
            ++read;
        // Exactly one injected failure fired.
        EXPECT_EQ(hcos::testing::disarm().failures, 1);
        // Every read before the failing one still yields an entry, so nth - 1 entries are seen.
        EXPECT_EQ(read, c.nth - 1);
        EXPECT_EQ(reader.readError(), c.error);
        // Opened again, the folder lists whole.
        ASSERT_EQ(reader.open(dir.path().c_str()), 0u);
        EXPECT_EQ(reader.readError(), 0);
        read = 0;
        while (reader.next(name, isDirectory))
            ++read;
        EXPECT_EQ(read, 6);
        EXPECT_EQ(reader.readError(), 0);
    }
}

TEST(HcosFile, OpenFileRefusesDirectories)
{
    TempDir dir(hcos::tempDirectory());
    writeFile(dir / "f", "abc");
    FILE* file = hcos::openFile((dir / "f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    errno = 0;
    // errno is cleared first, so EISDIR shows that openFile set it.
    EXPECT_EQ(hcos::openFile(dir.path().c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    // With write access a directory is refused as well.
    EXPECT_EQ(hcos::openFile(dir.path().c_str(), "r+b"), nullptr);
    EXPECT_EQ(hcos::openFile(nullptr, "rb"), nullptr);
}

TEST(HcosFile, TempFiles)
{
    TempDir dir(hcos::tempDirectory());
    std::string first, second;
    ASSERT_EQ(hcos::createTempFile(dir.path().c_str(), "hc", first), 0u);
    int fd = -1;
    // A directory with a trailing slash must not produce a doubled slash.
    ASSERT_EQ(hcos::createTempFile((dir.path() + "/").c_str(), "hc", second, &fd), 0u);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "xyz", 3), 3);
    close(fd);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.path() + "/hc", 0), 0u);
    // Directory, one '/', the two-character prefix and six unique characters.
    EXPECT_EQ(first.size(), dir.path().size() + 1 + 2 + 6);
    EXPECT_EQ(readFile(first), "");
    EXPECT_EQ(readFile(second), "xyz");
    // A missing directory makes mkostemp fail with file-not-found.
    EXPECT_EQ(hcos::createTempFile((dir / "none").c_str(), "hc", first), hcos::kErrorFileNotFound);
}

TEST(HcosFile, TempDirectoryFollowsTmpdir)
{
    TempDir dir(hcos::tempDirectory());
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // Both trailing slashes are dropped from the returned path.
    setenv("TMPDIR", (dir.path() + "//").c_str(), 1);
    EXPECT_EQ(hcos::tempDirectory(), dir.path());
    // A TMPDIR naming no directory falls back to "/tmp".
    setenv("TMPDIR", (dir / "none").c_str(), 1);
    EXPECT_EQ(hcos::tempDirectory(), "/tmp");
    // Restores TMPDIR, or unsets it if it was unset, so later tests see the environment they
    // started with.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(HcosFile, MoveReplacesInOneStep)
{
    TempDir dir(hcos::tempDirectory());
    writeFile(dir / "a", "new");
    writeFile(dir / "b", "old");
    // On one file system this is a single rename that replaces "b".
    EXPECT_EQ(hcos::moveFileReplacing((dir / "a").c_str(), (dir / "b").c_str()), 0u);
    EXPECT_EQ(readFile(dir / "b"), "new");
    EXPECT_EQ(access((dir / "a").c_str(), F_OK), -1);
    // With the source gone the move fails, and the destination keeps the earlier move's content.
    EXPECT_EQ(hcos::moveFileReplacing((dir / "a").c_str(), (dir / "b").c_str()),
              hcos::kErrorFileNotFound);
    EXPECT_EQ(readFile(dir / "b"), "new");
}

// Between file systems the file is copied next to the destination, then
// renamed over it; the source goes last.
TEST(HcosFile, MoveAcrossFileSystems)
{
    TempDir here(hcos::tempDirectory());
    // /dev/shm is used as a second file system; the test is skipped when it is missing or shares a
    // device with the first folder.
    TempDir there("/dev/shm");
    struct stat a, b;
    if (there.path().empty() || stat(here.path().c_str(), &a) != 0 ||
        stat(there.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move to";

    // 200000 bytes span several 64 KiB blocks, and the letter pattern makes misordered or repeated
    // blocks show.
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    writeFile(here / "src", big);
    chmod((here / "src").c_str(), 0640);
    writeFile(there / "dst", "old");
    ASSERT_EQ(hcos::moveFileReplacing((here / "src").c_str(), (there / "dst").c_str()), 0u);
    EXPECT_EQ(readFile(there / "dst"), big);
    EXPECT_EQ(access((here / "src").c_str(), F_OK), -1);
    struct stat st;
    ASSERT_EQ(stat((there / "dst").c_str(), &st), 0);
    // The source's 0640 replaces the 0600 the temporary file was created with.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // No temporary file is left behind.
    std::vector<std::string> left;
    // Only "dst" may remain; a leftover ".hcmove" file would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(there.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"dst"});

    // A directory does not move across.
    ASSERT_EQ(mkdir((here / "d").c_str(), 0755), 0);
    // A directory fails the regular-file check before anything is created, and the source stays in
    // place.
    EXPECT_NE(hcos::moveFileReplacing((here / "d").c_str(), (there / "d").c_str()), 0u);
    EXPECT_EQ(access((here / "d").c_str(), F_OK), 0);
}
