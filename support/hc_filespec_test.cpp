/*
 * Tests HCFileSpec, a path held as UTF-8 text whose UTF-16 and ANSI forms are made on first
 * request and then returned again unchanged. The tests cover splitting into basename and
 * extension, joining parts given in UTF-8, ANSI or UTF-16 with a single separator, and conversions
 * that fail as a whole rather than truncate. File tests each run in a fresh mkdtemp folder that
 * TearDown removes, and they exercise stat, fopen, deletion, moves, listing and directory
 * creation, including injected readdir faults and many threads at once. Status records, Windows
 * file time conversion, sibling temporary files and link following are tested beside the class.
 */
#include "hc_filespec.h"

#include "hcos_faults_testing.h"
#include "hcos_file.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Halcyra;

namespace {

// A null path becomes "<null>", so string comparisons can report a missing path without reading
// through a null pointer.
std::string text(const HCFileSpec& spec)
{
    return spec.utf8Path() ? spec.utf8Path() : "<null>";
}

// Most tests start from a spec built from UTF-8 text.
HCFileSpec path(const char* utf8)
{
    return HCFileSpec(utf8, HCFileSpec::kUtf8);
}

} // namespace

TEST(HCFileSpecPaths, Basename)
{
    struct Case {
        const char* path;
        const char* basename;
    };
    // Trailing separators stay on the basename ("dir//"), both slash and backslash split
    // components, and a path that is only a root returns itself.
    const Case cases[] = {
        {"C:\\", "C:\\"},
        {"C:\\dir\\", "dir\\"},
        {"a.jp2", "a.jp2"},
        {"\\\\server\\share\\x.jp2", "x.jp2"},
        {"/data/images/a.jp2", "a.jp2"},
        {"/data/dir/", "dir/"},
        {"/data/dir//", "dir//"},
        {"/data\\mixed/b.j2k", "b.j2k"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(path(c.path).basename(), c.basename) << c.path;
    EXPECT_STREQ(HCFileSpec().basename(), "");
}

TEST(HCFileSpecPaths, IsAbsolute)
{
    struct Case {
        const char* path;
        bool absolute;
    };
    // A single forward slash is absolute but a single backslash is not. A drive needs a letter and
    // a separator after the colon, so "C:x" and "1:/x" are relative.
    const Case cases[] = {
        {"//host/x", true}, {"\\\\host\\x", true}, {"C:\\x", true}, {"c:/x", true},
        {"/data/a.jp2", true}, {"/", true}, {"C:x", false}, {"\\x", false},
        {"data/a.jp2", false}, {"1:/x", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path(c.path).isAbsolute(), c.absolute) << c.path;
    EXPECT_FALSE(HCFileSpec().isAbsolute());
}

// The extension comes from the last component only.
TEST(HCFileSpecPaths, Extension)
{
    struct Case {
        const char* path;
        const char* extension;
    };
    // A dot in a folder name such as "my.dir" does not count, and a name ending in a dot has an
    // empty extension.
    const Case cases[] = {
        {"/my.dir/image", ""}, {"C:\\my.dir\\image", ""}, {"/my.dir/image.jp2", "jp2"},
        {"a.tar.gz", "gz"}, {"noext", ""}, {"trailing.", ""}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(path(c.path).extension(), c.extension) << c.path;
    EXPECT_STREQ(HCFileSpec().extension(), "");
}

TEST(HCFileSpecPaths, ReplaceExtension)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* result;
    };
    // The new text replaces what follows the last dot of the last component, or is added after a
    // new dot. A null or empty extension keeps the dot: "/data/a.jp2" becomes "/data/a.".
    const Case cases[] = {
        {"/my.dir/image.jp2", "j2k", "/my.dir/image.j2k"},
        {"/my.dir/image", "j2k", "/my.dir/image.j2k"},
        {"C:\\my.dir\\image.jp2", "j2k", "C:\\my.dir\\image.j2k"},
        {"C:\\my.dir\\image", "j2k", "C:\\my.dir\\image.j2k"},
        {"a.tar.gz", "zip", "a.tar.zip"},
        {"/data/a.jp2", nullptr, "/data/a."},
        {"/data/a.jp2", "", "/data/a."},
        {"", "j2k", ".j2k"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(path(c.path).replaceExtension(c.extension)), c.result) << c.path;
    EXPECT_EQ(text(HCFileSpec().replaceExtension("j2k")), ".j2k");
}

TEST(HCFileSpecPaths, JoinDropsTrailingSeparatorsAndUsesSlash)
{
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // Trailing slashes and backslashes are stripped from the folder and one forward slash is
    // added. Inner backslashes stay ("C:\\data/a.jp2"), "//" reduces to the root, and an empty
    // name leaves the folder with a trailing slash.
    const Case cases[] = {
        {"/data/", "a.jp2", "/data/a.jp2"},
        {"/data", "a.jp2", "/data/a.jp2"},
        {"/data\\/\\", "a.jp2", "/data/a.jp2"},
        {"C:\\data\\", "a.jp2", "C:\\data/a.jp2"},
        {"/", "a.jp2", "/a.jp2"},
        {"", "a.jp2", "a.jp2"}, // relative, not at the root
        {"", "sub/a.jp2", "sub/a.jp2"},
        {"//", "a.jp2", "/a.jp2"},
        {"/data", "", "/data/"},
    };
    for (const Case& c : cases) {
        // Each case goes through both the text-name and the spec-name constructor, which must
        // agree.
        EXPECT_EQ(text(HCFileSpec(path(c.dir), c.name, HCFileSpec::kUtf8)), c.joined) << c.dir;
        EXPECT_EQ(text(HCFileSpec(path(c.dir), path(c.name))), c.joined) << c.dir;
    }
    EXPECT_EQ(text(HCFileSpec(path("/data/"), path("level1/"), path("r2.jp2"))),
              "/data/level1/r2.jp2");
    // An empty first part is skipped, so the three-part join stays relative.
    EXPECT_EQ(text(HCFileSpec(path(""), path("level1/"), path("r2.jp2"))), "level1/r2.jp2");
    EXPECT_EQ(text(HCFileSpec(HCFileSpec(), "a.jp2", HCFileSpec::kUtf8)), "a.jp2") << "no folder at all";
    // Without a first component the second is not used.
    EXPECT_EQ(text(HCFileSpec(path("/data"), HCFileSpec(), path("x"))), "/data");
    // A null name gives the folder alone.
    EXPECT_EQ(text(HCFileSpec(path("/data"), static_cast<const char*>(nullptr),
                              HCFileSpec::kUtf8)),
              "/data");
    // Two empty specs join to no text at all, a null path rather than an empty string.
    EXPECT_EQ(HCFileSpec(HCFileSpec(), HCFileSpec()).utf8Path(), nullptr);
}

TEST(HCFileSpecPaths, SetFromPartsMayUseItsOwnText)
{
    HCFileSpec spec = path("/data/images/a.jp2");
    // All three arguments point into spec's own text, so they must be read before it is replaced.
    // The extension is joined as a further component: "/data/images/a.jp2" + "/a.jp2" + "/jp2".
    spec.setFromParts(spec.utf8Path(), spec.basename(), spec.extension());
    EXPECT_EQ(text(spec), "/data/images/a.jp2/a.jp2/jp2");
}

// Names in other encodings are converted first; one that does not convert
// leaves the path empty rather than joining a shortened name.
TEST(HCFileSpecPaths, NamesInOtherEncodings)
{
    const HCFileSpec dir = path("/data");
    // ANSI input that is valid UTF-8 passes through unchanged.
    EXPECT_EQ(text(HCFileSpec(dir, "caf\xC3\xA9.jp2", HCFileSpec::kAnsi)), "/data/caf\xC3\xA9.jp2");
    // A byte that does not form valid UTF-8 fails the conversion, so the whole path is null, with
    // or without a folder.
    EXPECT_EQ(HCFileSpec(dir, "caf\xE9.jp2", HCFileSpec::kAnsi).utf8Path(), nullptr);
    EXPECT_EQ(HCFileSpec("caf\xE9.jp2", HCFileSpec::kAnsi).utf8Path(), nullptr);
    EXPECT_EQ(text(HCFileSpec("ok.jp2", HCFileSpec::kAnsi)), "ok.jp2");

    // A character outside the 16-bit range, written as a surrogate pair, becomes four UTF-8 bytes.
    EXPECT_EQ(text(HCFileSpec(dir, u"\U0001F600.jp2")), "/data/\xF0\x9F\x98\x80.jp2");
    EXPECT_EQ(HCFileSpec(dir, u"bad\xD800.jp2").utf8Path(), nullptr);
    EXPECT_EQ(text(HCFileSpec(dir, static_cast<const char16_t*>(nullptr))), "/data");
}

TEST(HCFileSpecPaths, CopiesTakeOnlyTheUtf8Text)
{
    HCFileSpec original = path("/data/\xC3\xA9.jp2");
    const char16_t* wide = original.widePath();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"/data/\u00e9.jp2");
    // The wide form is made once and cached: a second call returns the same pointer.
    EXPECT_EQ(original.widePath(), wide);

    HCFileSpec copy(original);
    // A copy owns its own UTF-8 buffer and builds its own wide form rather than sharing the
    // original's cache.
    EXPECT_NE(copy.utf8Path(), original.utf8Path());
    EXPECT_EQ(text(copy), text(original));
    EXPECT_NE(copy.widePath(), wide);
    EXPECT_EQ(std::u16string(copy.widePath()), std::u16string(wide));

    HCFileSpec assigned;
    assigned = original;
    EXPECT_EQ(text(assigned), text(original));
    const HCFileSpec& self = assigned;
    // Assigning a spec to itself through a reference keeps its text.
    assigned = self;
    EXPECT_EQ(text(assigned), text(original));

    HCFileSpec moved(std::move(copy));
    // A moved-from spec is left with no text.
    EXPECT_EQ(copy.utf8Path(), nullptr);
    EXPECT_EQ(text(moved), text(original));

    // Assigning an empty spec clears the cached wide and ANSI forms as well as the UTF-8 text.
    assigned = HCFileSpec();
    EXPECT_EQ(assigned.utf8Path(), nullptr);
    EXPECT_EQ(assigned.widePath(), nullptr);
    EXPECT_EQ(assigned.ansiPath(), nullptr);
}

TEST(HCFileSpecPaths, AnsiFormIsUtf8)
{
    HCFileSpec spec = path("/d/\xE2\x82\xAC\xE2\x82\xAC");
    // The ANSI form is the UTF-8 text itself, cached like the wide form.
    const char* ansi = spec.ansiPath();
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi, "/d/\xE2\x82\xAC\xE2\x82\xAC");
    EXPECT_EQ(spec.ansiPath(), ansi);

    // A byte sequence that is not valid UTF-8 gets neither a wide nor an ANSI form.
    HCFileSpec bad = path("/d/\xC0\x80");
    EXPECT_EQ(bad.widePath(), nullptr);
    EXPECT_EQ(bad.ansiPath(), nullptr);
}

// Every thread gets the one published form; losers free theirs (the leak
// checker would see a lost copy).
TEST(HCFileSpecPaths, LazyFormsFromManyThreads)
{
    // Each round uses a fresh spec, so every round races on the first creation of both cached
    // forms.
    for (int round = 0; round < 50; ++round) {
        HCFileSpec spec = path("/data/shared/\xC3\xA9.jp2");
        constexpr int kThreads = 8;
        std::vector<const char16_t*> wide(kThreads);
        std::vector<const char*> ansi(kThreads);
        hcos::testing::runTogether(kThreads, [&](int t) {
            wide[t] = spec.widePath();
            ansi[t] = spec.ansiPath();
        });
        for (int t = 0; t < kThreads; ++t) {
            // All eight threads must see the same published pointer.
            ASSERT_EQ(wide[t], wide[0]);
            ASSERT_EQ(ansi[t], ansi[0]);
        }
        ASSERT_NE(wide[0], nullptr);
    }
}

TEST(HCFileSpecConversions, NeverTruncate)
{
    // Null input gives null output from each conversion.
    EXPECT_EQ(HCFileSpec::utf8ToWide(nullptr), nullptr);
    EXPECT_EQ(HCFileSpec::ansiToUtf8(nullptr), nullptr);
    EXPECT_EQ(HCFileSpec::utf8ToAnsi(nullptr), nullptr);
    // An invalid sequence after valid text fails the whole call rather than returning "ab".
    EXPECT_EQ(HCFileSpec::utf8ToWide("ab\xED\xA0\x80"), nullptr);
    EXPECT_EQ(HCFileSpec::utf8ToAnsi("ab\xF4\x90\x80\x80"), nullptr);
    EXPECT_EQ(HCFileSpec::ansiToUtf8("ab\xE2\x82"), nullptr);

    // A four-byte character becomes a surrogate pair. Results are heap blocks the caller frees
    // with std::free.
    char16_t* wide = HCFileSpec::utf8ToWide("a\xF0\x9F\x98\x80");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"a\U0001F600");
    std::free(wide);
    // Three-byte characters: more than two bytes per UTF-16 unit.
    char* ansi = HCFileSpec::utf8ToAnsi("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    std::free(ansi);
}

TEST(HCFileSpecPlatform, NtFamily)
{
    // getWindowsPlatform reports the NT family.
    EXPECT_EQ(getWindowsPlatform(), HC_PLATFORM_WINNT);
}

// Windows file times to seconds since 1970, signed.
TEST(HCFileSpecPlatform, FileTimeToUnixTime)
{
    struct Case {
        uint64_t fileTime;
        int64_t seconds;
    };
    // Windows file times count 100 ns units. The epoch value maps to 0, and adding 10000000 gives
    // 1 second. Division truncates toward zero: +15000000 gives 1, and a file time of 1 gives (1 -
    // 116444736000000000) / 10^7 = -11644473599. UINT64_MAX gives 1833029933770.
    const Case cases[] = {
        {116444736000000000ull, 0},
        {116444736000000000ull + 10000000ull, 1},
        {116444736000000000ull + 15000000ull, 1},
        {0, 0},
        {116444736000000000ull - 10000000ull, -1},
        {116444736000000000ull - 864000000000ull, -86400},
        {1, -11644473599},
        {UINT64_MAX, 1833029933770},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileTimeToUnixTime(c.fileTime), c.seconds) << c.fileTime;
}

TEST(RecordFileSpec, PushedOnlyWhenAStackIsInstalled)
{
    const HCFileSpec file = path("/data/a.jp2");
    // No stack may be installed at the start; otherwise the first push would be recorded.
    ASSERT_EQ(StatusDataStack::installed(), nullptr);
    StatusDataStack::beginStatus(HC_FILE_DELETE_FAILED);
    // Calls made with no stack installed must do nothing and must not fail.
    StatusDataStack::pushFileSpec(file); // nothing installed: nothing happens
    StatusDataStack::end();

    StatusDataStack stack;
    StatusDataStack::install(&stack);
    StatusDataStack::beginStatus(HC_FILE_DELETE_FAILED);
    StatusDataStack::pushFileSpec(file);
    StatusDataStack::end();
    // The stack is removed before any checks, so a failing assertion cannot leave it installed for
    // later tests.
    StatusDataStack::install(nullptr);

    const StatusDataStack::RecordList* records = stack.lastStatus();
    ASSERT_NE(records, nullptr);
    // Two records are expected, and the file spec is the second.
    ASSERT_EQ(records->size(), 2u);
    ASSERT_EQ((*records)[1]->kind(), Record::kFileSpec);
    const auto& record = static_cast<const RecordFileSpec&>(*(*records)[1]);
    EXPECT_EQ(text(record.fileSpec()), "/data/a.jp2");
    // The record holds its own copy of the path text rather than the caller's buffer.
    EXPECT_NE(record.fileSpec().utf8Path(), file.utf8Path());
}

// File operations on a fresh temporary directory.
class HCFileSpecFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so it writes into the string's own
        // buffer.
        std::string pattern = hcos::tempDirectory() + "/hc_filespec_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_root = pattern;
        m_dir = path(m_root.c_str());
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing during teardown.
        std::filesystem::remove_all(m_root, ignored);
    }

    // Joins a name onto this test's temporary folder.
    HCFileSpec file(const char* name) const { return HCFileSpec(m_dir, name, HCFileSpec::kUtf8); }

    static void write(const HCFileSpec& spec, const std::string& content)
    {
        std::ofstream out(spec.utf8Path(), std::ios::binary);
        out << content;
    }
    static std::string read(const HCFileSpec& spec)
    {
        std::ifstream in(spec.utf8Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Mode 0444 removes every write bit. The delete and move tests rely on deleteFile refusing
    // such a file.
    static void makeReadOnly(const HCFileSpec& spec) { chmod(spec.utf8Path(), 0444); }

    std::string m_root;
    HCFileSpec m_dir;
};

TEST_F(HCFileSpecFiles, StatOfAFileAndADirectory)
{
    const HCFileSpec f = file("a.jp2");
    write(f, "12345");
    EXPECT_TRUE(f.exists());
    EXPECT_EQ(f.size(), 5);
    EXPECT_FALSE(f.isDirectory());

    // The first entry sets the access time and the second the modification time. stat reports
    // whole seconds, so the 500000000 ns are dropped.
    const struct timespec times[2] = {{1234567890, 0}, {1300000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.utf8Path(), times, 0), 0);
    HCFileStat st;
    ASSERT_EQ(f.stat(st), 0);
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.lastAccessTime, 1234567890);
    EXPECT_EQ(st.lastWriteTime, 1300000000);
    EXPECT_EQ(st.isDirectory, 0);
    EXPECT_GE(st.creationTime, 0);

    // Before 1970: negative seconds, not a huge unsigned value.
    const struct timespec early[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.utf8Path(), early, 0), 0);
    ASSERT_EQ(f.stat(st), 0);
    EXPECT_EQ(st.lastWriteTime, -86400);

    EXPECT_TRUE(m_dir.exists());
    EXPECT_TRUE(m_dir.isDirectory());
    ASSERT_EQ(m_dir.stat(st), 0);
    EXPECT_EQ(st.isDirectory, 1);
}

TEST_F(HCFileSpecFiles, MissingAndEmptyPaths)
{
    const HCFileSpec missing = file("missing.jp2");
    HCFileStat st;
    // size is preset to 77 to show that a failed stat leaves its output untouched.
    st.size = 77;
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.stat(st), 2); // file not found
    EXPECT_EQ(st.size, 77u);
    EXPECT_EQ(missing.size(), -1);
    EXPECT_FALSE(missing.isDirectory());
    // A path below a missing file gives status 3, where a missing file gives 2.
    EXPECT_EQ(HCFileSpec(missing, "x", HCFileSpec::kUtf8).stat(st), 3); // path not found

    const HCFileSpec empty;
    EXPECT_FALSE(empty.exists());
    // A spec with no text fails every file operation.
    EXPECT_NE(empty.stat(st), 0);
    EXPECT_EQ(empty.fopen("rb"), nullptr);
    EXPECT_EQ(empty.deleteFile(), HC_FILE_DELETE_FAILED);
}

// A file whose name is not valid UTF-8 exists on disk, but its path cannot be
// converted, so every operation on it fails.
TEST_F(HCFileSpecFiles, UnconvertiblePathFailsTheOperation)
{
    // Byte 0xFF cannot appear in valid UTF-8, so the file is made with a raw open that never goes
    // through HCFileSpec.
    const std::string raw = m_root + "/bad\xFF.jp2";
    const int fd = ::open(raw.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const HCFileSpec bad = path(raw.c_str());
    HCFileStat st;
    EXPECT_FALSE(bad.exists());
    EXPECT_NE(bad.stat(st), 0);
    EXPECT_EQ(bad.fopen("rb"), nullptr);
    EXPECT_EQ(bad.deleteFile(), HC_FILE_DELETE_FAILED);
    // The file is still on disk: the failed delete touched nothing.
    EXPECT_EQ(::access(raw.c_str(), F_OK), 0);
}

TEST_F(HCFileSpecFiles, Fopen)
{
    const HCFileSpec f = file("\xC3\xA9t\xC3\xA9.txt");
    FILE* out = f.fopen("wb");
    ASSERT_NE(out, nullptr);
    std::fputs("hello", out);
    std::fclose(out);
    EXPECT_EQ(read(f), "hello");

    EXPECT_EQ(f.fopen(nullptr), nullptr);
    // Modes of up to nine characters are accepted; ten are refused.
    FILE* nine = f.fopen("rbbbbbbbb");
    EXPECT_NE(nine, nullptr);
    if (nine)
        std::fclose(nine);
    EXPECT_EQ(f.fopen("rbbbbbbbbb"), nullptr); // 10 characters: refused
    EXPECT_EQ(file("missing").fopen("rb"), nullptr);
    EXPECT_EQ(m_dir.fopen("rb"), nullptr); // a directory is not a file
}

TEST_F(HCFileSpecFiles, DeleteFile)
{
    const HCFileSpec f = file("a.jp2");
    write(f, "x");
    EXPECT_EQ(f.deleteFile(), 0);
    EXPECT_FALSE(f.exists());
    EXPECT_EQ(f.deleteFile(), HC_FILE_DELETE_FAILED);

    const HCFileSpec readOnly = file("ro.jp2");
    write(readOnly, "keep");
    makeReadOnly(readOnly);
    // A read-only file is refused, and its contents stay.
    EXPECT_EQ(readOnly.deleteFile(), HC_FILE_DELETE_FAILED);
    EXPECT_EQ(read(readOnly), "keep");

    const HCFileSpec sub = file("sub");
    ASSERT_EQ(mkdir(sub.utf8Path(), 0755), 0);
    // deleteFile does not remove directories.
    EXPECT_EQ(sub.deleteFile(), HC_FILE_DELETE_FAILED);
    EXPECT_TRUE(sub.isDirectory());
}

TEST_F(HCFileSpecFiles, MoveToANewName)
{
    const HCFileSpec from = file("from.jp2");
    const HCFileSpec to = file("to.jp2");
    write(from, "data");
    EXPECT_EQ(HCFileSpec::move(from, to), 0);
    EXPECT_FALSE(from.exists());
    EXPECT_EQ(read(to), "data");
}

TEST_F(HCFileSpecFiles, MoveReplacesAnExistingDestination)
{
    const HCFileSpec from = file("from.jp2");
    const HCFileSpec to = file("to.jp2");
    write(from, "new");
    write(to, "old contents");
    // An existing destination is replaced.
    EXPECT_EQ(HCFileSpec::move(from, to), 0);
    EXPECT_FALSE(from.exists());
    EXPECT_EQ(read(to), "new");
}

TEST_F(HCFileSpecFiles, MoveOntoAReadOnlyOrDirectoryDestinationKeepsBoth)
{
    const HCFileSpec from = file("from.jp2");
    const HCFileSpec to = file("to.jp2");
    write(from, "new");
    write(to, "old");
    makeReadOnly(to);
    // When the destination cannot be removed, the status is HC_FILE_DELETE_FAILED and both files
    // keep their contents.
    EXPECT_EQ(HCFileSpec::move(from, to), HC_FILE_DELETE_FAILED);
    EXPECT_EQ(read(from), "new");
    EXPECT_EQ(read(to), "old");

    const HCFileSpec dir = file("dir");
    ASSERT_EQ(mkdir(dir.utf8Path(), 0755), 0);
    EXPECT_EQ(HCFileSpec::move(from, dir), HC_FILE_DELETE_FAILED);
    EXPECT_EQ(read(from), "new");
    EXPECT_TRUE(dir.isDirectory());
}

// A move that fails never loses the destination it would have replaced.
TEST_F(HCFileSpecFiles, FailedMoveKeepsTheDestination)
{
    const HCFileSpec to = file("to.jp2");
    write(to, "old");
    // A missing source gives HC_FILE_MOVE_FAILED, and the existing destination survives.
    EXPECT_EQ(HCFileSpec::move(file("missing.jp2"), to), HC_FILE_MOVE_FAILED);
    EXPECT_EQ(read(to), "old");

    // Onto itself: nothing to delete first, the file stays.
    EXPECT_EQ(HCFileSpec::move(to, to), 0);
    EXPECT_EQ(read(to), "old");

    // Into a folder that does not exist.
    EXPECT_EQ(HCFileSpec::move(to, HCFileSpec(file("nowhere"), "x", HCFileSpec::kUtf8)),
              HC_FILE_MOVE_FAILED);
    EXPECT_EQ(read(to), "old");
}

TEST_F(HCFileSpecFiles, ListDirectory)
{
    write(file("a.jp2"), "a");
    write(file("b.txt"), "b");
    ASSERT_EQ(mkdir(file("sub").utf8Path(), 0755), 0);
    write(HCFileSpec(file("sub"), "inner", HCFileSpec::kUtf8), "i");
    // A link to a directory is listed among the directories under the link's own name.
    ASSERT_EQ(symlink(file("sub").utf8Path(), file("link").utf8Path()), 0);

    std::vector<HCFileSpec> files;
    std::vector<HCFileSpec> dirs;
    // An entry placed beforehand shows that the listing appends rather than clears.
    files.push_back(path("kept"));
    // Listing through a path with a trailing separator joins cleanly.
    const HCFileSpec dirWithSlash = path((m_root + "/").c_str());
    ASSERT_EQ(dirWithSlash.listDirectory(files, dirs), 0);

    auto names = [](const std::vector<HCFileSpec>& list) {
        std::vector<std::string> out;
        for (const HCFileSpec& s : list)
            out.push_back(text(s));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> expectedFiles = {m_root + "/a.jp2", m_root + "/b.txt", "kept"};
    const std::vector<std::string> expectedDirs = {m_root + "/link", m_root + "/sub"};
    EXPECT_EQ(names(files), expectedFiles);
    EXPECT_EQ(names(dirs), expectedDirs);
    EXPECT_EQ(text(files[0]), "kept"); // appended after what was there
}

TEST_F(HCFileSpecFiles, ListDirectoryOfSomethingElse)
{
    const HCFileSpec f = file("a.jp2");
    write(f, "a");
    std::vector<HCFileSpec> files(1, path("x"));
    std::vector<HCFileSpec> dirs(1, path("y"));
    // A file, a missing path and a spec with no text all give HC_NOT_A_DIRECTORY and leave both
    // vectors unchanged.
    EXPECT_EQ(f.listDirectory(files, dirs), HC_NOT_A_DIRECTORY);
    EXPECT_EQ(file("missing").listDirectory(files, dirs), HC_NOT_A_DIRECTORY);
    EXPECT_EQ(HCFileSpec().listDirectory(files, dirs), HC_NOT_A_DIRECTORY);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(text(files[0]), "x");
    EXPECT_EQ(text(dirs[0]), "y");

    std::vector<HCFileSpec> none;
    std::vector<HCFileSpec> noDirs;
    EXPECT_EQ(file("").listDirectory(none, noDirs), 0); // "<dir>/" is the directory
    // The directory's only entry, a.jp2, is added to the one-entry list.
    EXPECT_EQ(none.size(), 1u);
}

// A listing that fails part way is no listing: nothing is appended.
TEST_F(HCFileSpecFiles, ListDirectoryThatFailsToReadAppendsNothing)
{
    for (const char* name : {"a.jp2", "b.jp2", "c.jp2"})
        write(file(name), "x");
    // A failure on the first read and one part way through the listing both leave the lists as
    // they were.
    for (const int nth : {1, 3}) {
        SCOPED_TRACE("read " + std::to_string(nth) + " fails");
        std::vector<HCFileSpec> files(1, path("x"));
        std::vector<HCFileSpec> dirs;
        hcos::testing::failOnce(hcos::testing::FailingCall::kReaddir, m_root, EIO, nth);
        EXPECT_EQ(m_dir.listDirectory(files, dirs), HC_NOT_A_DIRECTORY);
        EXPECT_EQ(hcos::testing::disarm().failures, 1);
        EXPECT_EQ(files.size(), 1u);
        EXPECT_TRUE(dirs.empty());
        EXPECT_EQ(m_dir.listDirectory(files, dirs), HC_OK);
        // After the fault is disarmed, the same call succeeds: 1 existing entry + 3 files = 4.
        EXPECT_EQ(files.size(), 4u);
    }
}

TEST(HCFileSpecPaths, JoinsTextsWithOneOrTwoComponents)
{
    EXPECT_EQ(text(HCFileSpec("/data/", "a.jp2", HCFileSpec::kUtf8)), "/data/a.jp2");
    EXPECT_EQ(text(HCFileSpec("/data", nullptr, HCFileSpec::kUtf8)), "/data");
    EXPECT_EQ(text(HCFileSpec("/data\\", "\xC3\xA9t\xC3\xA9", HCFileSpec::kAnsi)), "/data/\xC3\xA9t\xC3\xA9");
    // A component such as "1.000000" keeps its dot; it is joined as text, not treated as an
    // extension.
    EXPECT_EQ(text(HCFileSpec(path("/tiles/"), "1.000000", "3", HCFileSpec::kUtf8)), "/tiles/1.000000/3");
    EXPECT_EQ(text(HCFileSpec(path("/tiles"), "x", nullptr, HCFileSpec::kAnsi)), "/tiles/x");
    // An empty or null base gives the component alone, not a root path.
    EXPECT_EQ(text(HCFileSpec("", "x.raw", HCFileSpec::kUtf8)), "x.raw");
    EXPECT_EQ(text(HCFileSpec(static_cast<const char*>(nullptr), "x.raw", HCFileSpec::kAnsi)), "x.raw");
    EXPECT_EQ(text(HCFileSpec(HCFileSpec(), "1.000000", "3", HCFileSpec::kUtf8)), "1.000000/3");
    // A part that cannot be converted is never joined in part.
    EXPECT_EQ(HCFileSpec("/data", "bad\xFF", HCFileSpec::kAnsi).utf8Path(), nullptr);
    EXPECT_EQ(HCFileSpec("bad\xFF", "a", HCFileSpec::kAnsi).utf8Path(), nullptr);
    EXPECT_EQ(HCFileSpec(path("/data"), "a", "bad\xFF", HCFileSpec::kAnsi).utf8Path(), nullptr);
}

TEST(HCFileSpecPaths, ParentDirectory)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    // Trailing separators are dropped before the last component is removed, and a root is its own
    // parent. A bare name or empty text gives ".", and a drive root keeps its backslash ("C:\\a"
    // gives "C:\\").
    const Case cases[] = {
        {"D:\\tiles\\1.000000\\3\\x.raw", "D:\\tiles\\1.000000\\3"},
        {"C:\\a\\b\\", "C:\\a"},
        {"C:\\a", "C:\\"},
        {"D:\\", "D:\\"},
        {"\\a", "\\"},
        {"a", "."},
        {"x.raw", "."},
        {"/data/tiles/x.raw", "/data/tiles"},
        {"/data/tiles//", "/data"},
        {"/a", "/"},
        {"/", "/"},
        {"///", "/"},
        {"a/b", "a"},
        {"", "."},
    };
    for (const Case& c : cases) {
        // The output is pre-filled so that each case proves it is overwritten.
        HCFileSpec parent(path("/previous"));
        path(c.path).parentDirectory(parent);
        EXPECT_EQ(text(parent), c.parent) << c.path;
    }
    HCFileSpec parent;
    HCFileSpec().parentDirectory(parent);
    EXPECT_EQ(text(parent), ".");
    // The output may be the path itself.
    HCFileSpec self = path("/a/b/c");
    // The output may be the same object as the input.
    self.parentDirectory(self);
    EXPECT_EQ(text(self), "/a/b");
}

TEST(HCFileSpecPaths, IsValidPath)
{
    struct Case {
        const char* path;
        bool valid;
    };
    // Rejected: * ? " < > |, invalid UTF-8, and control bytes such as 0x01, 0x1E and tab after a
    // folder. A lone 0x1F passes. Empty text is valid, but a spec with no text is not.
    const Case cases[] = {
        {"", true},
        {"/data/tiles/1.000000/x.raw", true},
        {"relative/name with spaces", true},
        // No drive-letter rules here: a colon is an ordinary character.
        {"/data/a:b", true},
        {"C:/x", true},
        {":x", true},
        {"\x1F", true},
        {"/data/a*", false},
        {"/data/a?", false},
        {"/data/\"a\"", false},
        {"/data/<a", false},
        {"/data/a>", false},
        {"/data/a|b", false},
        {"/data/\x01", false},
        {"/data/\x1E", false},
        {"/data/\t", false},
        {"bad\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path(c.path).isValidPath(), c.valid) << c.path;
    EXPECT_FALSE(HCFileSpec().isValidPath());
}

TEST_F(HCFileSpecFiles, MakeDirectoryWithParentsCreatesEveryLevelFromTheTop)
{
    // deep is <root>/x/y and deepest is deep/z.
    const HCFileSpec deep(m_dir, "x", "y", HCFileSpec::kUtf8);
    const HCFileSpec deepest(deep, "z", nullptr, HCFileSpec::kUtf8);
    // Without parents, a missing level fails and nothing is created.
    EXPECT_EQ(deepest.makeDirectory(false), HC_MAKE_DIRECTORY_FAILED);
    EXPECT_FALSE(file("x").exists());
    EXPECT_EQ(deepest.makeDirectory(true), HC_OK);
    EXPECT_TRUE(file("x").isDirectory());
    EXPECT_TRUE(deep.isDirectory());
    EXPECT_TRUE(deepest.isDirectory());
    // Again: it exists, which is success, with or without parents.
    EXPECT_EQ(deepest.makeDirectory(true), HC_OK);
    EXPECT_EQ(deepest.makeDirectory(false), HC_OK);
    // A trailing separator names the same directory.
    const std::string trailing = text(deepest) + "/w/";
    // A trailing separator names the same directory "w".
    EXPECT_EQ(path(trailing.c_str()).makeDirectory(true), HC_OK);
    EXPECT_TRUE(HCFileSpec(deepest, "w", HCFileSpec::kUtf8).isDirectory());
}

TEST_F(HCFileSpecFiles, MakeDirectoryFailures)
{
    write(file("plain"), "x");
    const HCFileSpec underFile(file("plain"), "sub", HCFileSpec::kUtf8);
    // A 5000-character name is longer than the file system accepts.
    const std::string tooLong = m_root + "/" + std::string(5000, 'a');
    struct Case {
        const char* what;
        HCFileSpec spec;
        bool withParents;
        int32_t status;
    };
    const Case cases[] = {
        {"no text", HCFileSpec(), true, HC_MAKE_DIRECTORY_FAILED},
        {"empty text", path(""), true, HC_OK},
        {"a file of that name", file("plain"), false, HC_MAKE_DIRECTORY_FAILED},
        {"a file as parent", underFile, true, HC_MAKE_DIRECTORY_FAILED},
        {"an invalid character", file("a?b"), true, HC_MAKE_DIRECTORY_FAILED},
        {"too long", path(tooLong.c_str()), true, HC_MAKE_DIRECTORY_FAILED},
        {"the root", path("/"), true, HC_OK},
        {"the current directory", path("."), true, HC_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.spec.makeDirectory(c.withParents), c.status) << c.what;
    EXPECT_FALSE(file("a?b").exists());
    EXPECT_EQ(read(file("plain")), "x");
    // After all the failures, only "plain" remains in the folder.
    std::vector<HCFileSpec> files, dirs;
    ASSERT_EQ(m_dir.listDirectory(files, dirs), HC_OK);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(dirs.empty());
}

TEST_F(HCFileSpecFiles, MakeDirectoryFollowsALinkedParent)
{
    ASSERT_EQ(mkdir(file("real").utf8Path(), 0777), 0);
    ASSERT_EQ(symlink(file("real").utf8Path(), file("link").utf8Path()), 0);
    // A linked parent counts as an existing directory, so the new levels are made inside the
    // link's target.
    EXPECT_EQ(HCFileSpec(file("link"), "a", "b", HCFileSpec::kUtf8).makeDirectory(true), HC_OK);
    EXPECT_TRUE(HCFileSpec(file("real"), "a", "b", HCFileSpec::kUtf8).isDirectory());
}

TEST_F(HCFileSpecFiles, MakeDirectoryFromManyThreadsAtOnce)
{
    // Each thread makes the same tree; whoever is second finds the levels
    // made meanwhile and must still succeed.
    const HCFileSpec target(m_dir, "p/q/r", "s/t", HCFileSpec::kUtf8);
    std::vector<int32_t> results(8, -1);
    // Eight threads make the same tree at once. A level made by another thread in the meantime
    // must still count as success.
    hcos::testing::runTogether(static_cast<int>(results.size()), [&](int i) { results[i] = target.makeDirectory(true); });
    for (int32_t r : results)
        EXPECT_EQ(r, HC_OK);
    EXPECT_TRUE(target.isDirectory());
}

// A file made beside another starts with the bits asked for (less the
// umask), readable and writable by its owner, so that the replacement of a
// private file is never readable by others while it is written.
TEST_F(HCFileSpecFiles, SiblingFilesStartWithTheBitsAskedFor)
{
    // A fixed umask of 022 makes the expected bits certain. The owner's read and write bits are
    // added before the mask: 0444 | 0600 = 0644, then & ~022 gives 0644; 0 becomes 0600.
    const mode_t oldMask = ::umask(022);
    const struct {
        mode_t asked;
        mode_t made;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0444, 0644}, {0666, 0644}, {0777, 0755}, {0, 0600}};
    const std::string target = std::string(file("out.jp2").utf8Path());
    for (const auto& c : cases) {
        std::string temp;
        int fd = -1;
        ASSERT_TRUE(createSiblingFile(target, temp, fd, c.asked)) << std::strerror(errno);
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.made) << std::oct << c.asked;
        EXPECT_EQ(::close(fd), 0);
        // The temporary name sits in the target's folder and starts with a dot, the target's name
        // and another dot. rfind at position 0 is a prefix test.
        EXPECT_EQ(temp.rfind(m_root + "/.out.jp2.", 0), 0u) << temp;
        EXPECT_EQ(::unlink(temp.c_str()), 0);
    }
    ::umask(oldMask);
}

// Links are followed by reading them, relative ones from the link's own
// folder, without making any path absolute.
TEST_F(HCFileSpecFiles, FollowLinksReadsEachLink)
{
    ASSERT_EQ(mkdir(file("sub").utf8Path(), 0777), 0);
    const std::string sub = m_root + "/sub";
    // Relative targets are read from the link's own folder and joined without normalising. chain
    // leads to sub/up, which gives sub + "/../real".
    ASSERT_EQ(symlink("../real", (sub + "/up").c_str()), 0);
    ASSERT_EQ(symlink("sub/up", (m_root + "/chain").c_str()), 0);
    ASSERT_EQ(symlink((m_root + "/real").c_str(), (m_root + "/absolute").c_str()), 0);
    ASSERT_EQ(symlink("loop", (m_root + "/loop").c_str()), 0);
    const struct {
        std::string path;
        bool followed;
        std::string target;
    } cases[] = {
        {m_root + "/real", true, m_root + "/real"}, // no link (missing): itself
        {sub + "/up", true, sub + "/../real"},
        {m_root + "/chain", true, sub + "/../real"},
        {m_root + "/absolute", true, m_root + "/real"},
        {"relative", true, "relative"},
        {m_root + "/loop", false, ""},
    };
    for (const auto& c : cases) {
        std::string target;
        EXPECT_EQ(followLinks(c.path, target), c.followed) << c.path;
        if (c.followed)
            EXPECT_EQ(target, c.target) << c.path;
        else
            EXPECT_EQ(errno, ELOOP) << c.path;
    }
}
