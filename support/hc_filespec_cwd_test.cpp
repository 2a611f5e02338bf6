// The current directory, temporary files, existence by ANSI text and UTF-16
// joins.
#include "hc_filespec.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Halcyra;

namespace {

using TempFolder = hcos::testing::TempDir;

// Restores an environment variable when it goes.
class SavedVariable {
public:
    // Records whether the variable was set at all, and not just its text, so that the destructor
    // can tell an unset variable from one that held an empty string.
    explicit SavedVariable(const char* name) : m_name(name)
    {
        const char* value = std::getenv(name);
        m_set = value != nullptr;
        if (value)
            m_value = value;
    }
    // Puts the variable back as the constructor found it. A variable that was absent is unset
    // rather than set to an empty string.
    ~SavedVariable()
    {
        if (m_set)
            ::setenv(m_name, m_value.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name's storage must outlive this object; the string
    // literals used here do.
    const char* m_name;
    bool m_set;
    std::string m_value;
};

TEST(HCFileSpecCwd, CurrentDirectoryOfAnyLength)
{
    TempFolder folder;
    const std::string start = std::filesystem::current_path().string();
    // A path longer than 260 characters, made one level at a time.
    std::string deep = folder.path();
    // Entering the folder first lets each mkdir and chdir use a 40-character relative name while
    // the full path grows past 260.
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    // Twelve levels, each 40 letters plus a slash, add 492 characters to the folder's own path, so
    // the total exceeds 260 however short the folder is.
    for (int i = 0; i < 12; ++i) {
        // Each level repeats a different letter ('a', then 'b', and so on), so no two levels share
        // a name.
        const std::string level(40, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(level.c_str(), 0700), 0);
        ASSERT_EQ(::chdir(level.c_str()), 0);
        deep += "/" + level;
    }
    const HCFileSpec here = HCFileSpec::currentDirectory();
    // The test returns to its starting directory before any later assertion can end it, so those
    // checks never leave the process inside the deep tree.
    ASSERT_EQ(::chdir(start.c_str()), 0);
    ASSERT_NE(here.utf8Path(), nullptr);
    // The expected value is deep with its links resolved, which is the form in which
    // currentDirectory must report the path for this to pass.
    EXPECT_EQ(std::string(here.utf8Path()), std::filesystem::canonical(deep).string());
    EXPECT_GT(std::string(here.utf8Path()).size(), 260u);
}

TEST(HCFileSpecCwd, WideJoinAndAnsiExistence)
{
    // A UTF-16 folder and name are joined with one slash and come out as UTF-8.
    EXPECT_STREQ(HCFileSpec(u"/base/", u"caf\u00e9").utf8Path(), "/base/caf\xC3\xA9");
    EXPECT_STREQ(HCFileSpec(u"/base", nullptr).utf8Path(), "/base");
    // A high surrogate with no low surrogate after it cannot be converted. The whole path becomes
    // null rather than a shortened "/base/a".
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(HCFileSpec(u"/base", lone).utf8Path(), nullptr);
    // A null name is reported as absent rather than dereferenced.
    EXPECT_FALSE(HCFileSpec::existsAnsi(nullptr));
    EXPECT_TRUE(HCFileSpec::existsAnsi("/"));
    EXPECT_FALSE(HCFileSpec::existsAnsi("/no/such/file/here"));
}

TEST(HCFileSpecCwd, TempFilesFollowTheEnvironment)
{
    // Both variables are saved before the cases change them, and are restored when the test ends.
    SavedVariable tmpdir("TMPDIR"), temp("TEMP");
    TempFolder a, b;
    // Order of choice shown by the cases: a given directory first, then TMPDIR, then TEMP, then
    // /tmp. A TMPDIR naming a missing directory falls back to ".".
    const struct {
        const char* what;
        const char* tmpdir;
        const char* temp;
        std::string given;
        std::string expectedDir;
    } cases[] = {
        {"TMPDIR", a.path().c_str(), b.path().c_str(), "", a.path()},
        {"TEMP", nullptr, b.path().c_str(), "", b.path()},
        {"neither", nullptr, nullptr, "", "/tmp"},
        {"given directory", a.path().c_str(), nullptr, b.path(), b.path()},
        {"missing directory", "/no/such/dir", nullptr, "", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.tmpdir ? ::setenv("TMPDIR", c.tmpdir, 1) : ::unsetenv("TMPDIR");
        c.temp ? ::setenv("TEMP", c.temp, 1) : ::unsetenv("TEMP");
        HCFileSpec made;
        ASSERT_EQ(HCFileSpec::makeTempFile(HCFileSpec(c.given.c_str(), HCFileSpec::kUtf8), "hcvcnx", made), 0);
        const std::string path = made.utf8Path();
        // The prefix checked is the directory, a slash and the first three letters of "hcvcnx".
        // For "/tmp", the first 4 + 4 = 8 characters must be "/tmp/hcv".
        EXPECT_EQ(path.substr(0, c.expectedDir.size() + 4), c.expectedDir + "/hcv");
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        // No group or other permission bits may be set on the new file.
        EXPECT_EQ(st.st_mode & 077, 0u) << "private to the user";
        ::unlink(path.c_str());
    }
    ::unsetenv("TMPDIR");
    HCFileSpec made;
    // A null prefix gives a name starting "hci".
    ASSERT_EQ(HCFileSpec::makeTempFile(HCFileSpec(), nullptr, made), 0);
    EXPECT_EQ(std::string(made.basename()).substr(0, 3), "hci");
    ::unlink(made.utf8Path());
    // A prefix containing a slash is refused with status 3037.
    EXPECT_EQ(HCFileSpec::makeTempFile(HCFileSpec(), "a/b", made), 3037);
    ::setenv("TMPDIR", "/proc", 1); // exists, but no file can be made there
    // Unlike a missing TMPDIR, which falls back to ".", an existing directory where creation fails
    // gives 3037 with no fallback.
    EXPECT_EQ(HCFileSpec::makeTempFile(HCFileSpec(), "x", made), 3037);
}

} // namespace
