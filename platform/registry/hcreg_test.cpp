/*
 * Exercises the registry through its public calls only. The Registry fixture starts each test from
 * an empty in-memory registry; RegistryFile points HC_REGISTRY_FILE at a file in a fresh temporary
 * directory and calls testhooks::reset, so the next call reads that file. The tests cover keys,
 * values, enumeration, access rules and argument checks in memory, then the file form: its exact
 * text, hand-written input, refused and oversized files, failed writes, locking across forked
 * processes and threads, transactions, symbolic links and permissions. setString and getString
 * wrap setValue and queryValue for NUL-terminated text, and inChild runs a check in a forked child
 * with a time limit, so a call that blocks fails the test instead of hanging it.
 */
#include "hcreg.h"

#include "hcos_testing.h"
#include "hcreg_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace hcreg;

using hcos::testing::readFile;
using hcos::testing::writeFile;

// Strings carry their terminating NUL, so the size counts it: "jp2" is stored as 4 bytes. A test
// that means to store bytes without a NUL calls setValue directly.
uint32_t setString(Key key, const char* name, const std::string& text)
{
    return setValue(key, name, kTypeString, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

// Two-step read: the first query, with data null, learns the size; the second copies into a buffer
// one byte larger and zero-filled. The two markers keep a missing value apart from one that exists
// but cannot be read, which makes failure messages easier to follow.
std::string getString(Key key, const char* name)
{
    uint32_t size = 0;
    if (queryValue(key, name, nullptr, nullptr, &size) != kOk)
        return "<absent>";
    // The extra zero byte ends the text even when the stored bytes have no NUL: a 3-byte binary
    // "abc" fills bytes 0 to 2 and byte 3 stays 0. An embedded NUL cuts the result short.
    std::vector<char> buf(size + 1, '\0');
    if (queryValue(key, name, nullptr, buf.data(), &size) != kOk)
        return "<unreadable>";
    return std::string(buf.data());
}

// Each test starts from an empty in-memory registry.
class Registry : public testhooks::EmptyRegistryTest {};

// The same, with the registry kept in a file of a temporary directory.
class RegistryFile : public Registry {
protected:
    // mkdtemp replaces the XXXXXX in place, so the directory name is read back from dirTemplate.
    // The file itself is not created here, so each test starts with no registry file at all.
    void SetUp() override
    {
        char dirTemplate[] = "/tmp/hcreg_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dirTemplate));
        m_dir = dirTemplate;
        m_file = m_dir + "/registry.reg";
        // Overwrite set to 1 replaces a path left in the environment by an earlier test or by a
        // variable set inside a test. The reset then drops the state read from that older path.
        setenv("HC_REGISTRY_FILE", m_file.c_str(), 1);
        testhooks::reset();
    }
    void TearDown() override
    {
        // The base teardown runs first, while the directory still exists. Then the whole directory
        // goes, with the file and any ".lock" or ".writing" next to it.
        Registry::TearDown();
        std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(0, std::system(cmd.c_str()));
    }
    std::string m_dir;
    std::string m_file;
};

// Lookup with "clsid" finds the key, while enumeration returns it in its stored case, "CLSID". An
// empty registry holds exactly this one sub-key under the root.
TEST_F(Registry, ClsidAlwaysExists)
{
    KeyHolder key;
    EXPECT_EQ(kOk, openKey(classesRoot(), "clsid", Access::Read, key.receive()));
    std::string name;
    EXPECT_EQ(kOk, enumKey(classesRoot(), 0, &name));
    EXPECT_EQ("CLSID", name);
    EXPECT_EQ(kNoMoreItems, enumKey(classesRoot(), 1, &name));
}

TEST_F(Registry, CreateReportsNewAndNamesAreCaseInsensitive)
{
    KeyHolder key;
    bool created = false;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{ABC}\\InprocServer32", key.receive(), &created));
    EXPECT_TRUE(created);
    // The same path in another case: every level matches an existing key, so nothing is new.
    ASSERT_EQ(kOk, createKey(classesRoot(), "clsid\\{abc}\\inprocserver32", key.receive(), &created));
    EXPECT_FALSE(created);
    ASSERT_EQ(kOk, createKey(classesRoot(), "clsid\\{abc}", key.receive(), &created));
    EXPECT_FALSE(created) << "an intermediate key made earlier is not new";

    KeyHolder clsid;
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID", Access::Read, clsid.receive()));
    std::string name;
    ASSERT_EQ(kOk, enumKey(clsid.get(), 0, &name));
    EXPECT_EQ("{ABC}", name) << "the case of creation is kept";
    KeyHolder sub;
    // receive() closes the held handle first, so the failed open below is expected to leave the
    // slot null rather than keep the earlier key.
    EXPECT_EQ(kOk, openKey(clsid.get(), "{Abc}\\INPROCSERVER32", Access::Read, sub.receive()));
    EXPECT_EQ(kNotFound, openKey(clsid.get(), "{Abd}", Access::Read, sub.receive()));
    EXPECT_EQ(nullptr, sub.get());
}

TEST_F(Registry, SubKeysAreEnumeratedInNameOrder)
{
    KeyHolder key;
    // The keys are created in the order b, C, a. Enumeration must compare case-insensitively, so
    // "C" comes after "b", although in plain byte order uppercase letters sort before lowercase
    // ones.
    for (const char* name : {"b", "C", "a"})
        ASSERT_EQ(kOk, createKey(classesRoot(), (std::string("CLSID\\k\\") + name).c_str(), key.receive(), nullptr));
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\k", Access::Read, key.receive()));
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; enumKey(key.get(), i, &name) == kOk; ++i)
        names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "C"}), names);
    EXPECT_EQ(kNoMoreItems, enumKey(key.get(), 3, &name));
}

TEST_F(Registry, DeleteRefusesKeyWithSubKeys)
{
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\parent\\child", key.receive(), nullptr));
    // While "child" exists, the parent is refused with kAccessDenied rather than deleted together
    // with its sub-key.
    EXPECT_EQ(kAccessDenied, deleteKey(classesRoot(), "CLSID\\parent"));
    // Deletion matches names case-insensitively too, so the sub-key goes first, then its parent; a
    // second delete of the parent finds nothing.
    EXPECT_EQ(kOk, deleteKey(classesRoot(), "CLSID\\PARENT\\CHILD"));
    EXPECT_EQ(kOk, deleteKey(classesRoot(), "CLSID\\parent"));
    EXPECT_EQ(kNotFound, deleteKey(classesRoot(), "CLSID\\parent"));
    // The handle to the deleted child now answers "key deleted".
    EXPECT_EQ(kKeyDeleted, setString(key.get(), nullptr, "x"));
}

TEST_F(Registry, ValuesStringBinaryAndSizeQueries)
{
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{X}", key.receive(), nullptr));
    ASSERT_EQ(kOk, setString(key.get(), nullptr, "default text"));
    ASSERT_EQ(kOk, setString(key.get(), "Ext", "jp2"));
    // The zero byte in the middle shows that values are byte counts, not C strings: the size stays
    // 5.
    const uint8_t bytes[5] = {0x1c, 0xb3, 0x00, 0xff, 0x06};
    ASSERT_EQ(kOk, setValue(key.get(), "value", kTypeBinary, bytes, 5));

    // An empty name and a null name (in getString's first call) both address the default value.
    EXPECT_EQ("default text", getString(key.get(), ""));
    EXPECT_EQ("jp2", getString(key.get(), "EXT"));

    uint32_t type = 0, size = 0;
    ASSERT_EQ(kOk, queryValue(key.get(), "VALUE", &type, nullptr, &size));
    EXPECT_EQ(kTypeBinary, type);
    EXPECT_EQ(5u, size);
    uint8_t small[3] = {9, 9, 9};
    // With a 3-byte buffer against a 5-byte value, the call answers kMoreData and rewrites size to
    // the 5 needed.
    size = 3;
    EXPECT_EQ(kMoreData, queryValue(key.get(), "value", nullptr, small, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(9, small[0]) << "nothing is copied into a short buffer";
    uint8_t out[8] = {};
    size = sizeof out;
    ASSERT_EQ(kOk, queryValue(key.get(), "value", nullptr, out, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0, std::memcmp(bytes, out, 5));

    EXPECT_EQ(kNotFound, queryValue(key.get(), "missing", nullptr, nullptr, &size));
    EXPECT_EQ(kOk, deleteValue(key.get(), "ext"));
    EXPECT_EQ(kNotFound, deleteValue(key.get(), "ext"));

    // After Ext is deleted, enumeration gives the default value first as "", then the one
    // remaining named value.
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; enumValue(key.get(), i, &name) == kOk; ++i)
        names.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"", "value"}), names);
}

TEST_F(Registry, ReadOnlyHandlesAndBadArguments)
{
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{R}", key.receive(), nullptr));
    KeyHolder readOnly;
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{R}", Access::Read, readOnly.receive()));
    EXPECT_EQ(kAccessDenied, setString(readOnly.get(), "a", "b"));
    // Creating under a read-only parent is refused like any other change.
    EXPECT_EQ(kAccessDenied, createKey(readOnly.get(), "sub", key.receive(), nullptr));
    EXPECT_EQ(kAccessDenied, deleteValue(readOnly.get(), "a"));

    // Rejected in turn: an empty level between two separators, a trailing separator, a leading
    // separator and a control character inside a name.
    const char* badPaths[] = {"CLSID\\\\x", "CLSID\\", "\\CLSID", "CLSID\\a\nb"};
    for (const char* path : badPaths)
        EXPECT_EQ(kInvalidParameter, createKey(classesRoot(), path, key.receive(), nullptr)) << path;
    // 256 characters is one past kMaxKeyNameLength.
    std::string longName(256, 'n');
    EXPECT_EQ(kInvalidParameter, createKey(classesRoot(), longName.c_str(), key.receive(), nullptr));
    // "CLSID" plus 512 "\\d" levels makes 513 levels, one past kMaxKeyDepth.
    std::string deep = "CLSID";
    for (size_t i = 0; i < kMaxKeyDepth; ++i)
        deep += "\\d";
    EXPECT_EQ(kInvalidParameter, createKey(classesRoot(), deep.c_str(), key.receive(), nullptr));
    // Value names are checked for control characters as key names are.
    EXPECT_EQ(kInvalidParameter, setString(classesRoot(), "bad\rname", "x"));

    // A raw Key rather than a KeyHolder, because it is closed by hand here and a holder would
    // close it again when it goes out of scope.
    Key closed = nullptr;
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID", Access::Read, &closed));
    ASSERT_EQ(kOk, closeKey(closed));
    std::string name;
    EXPECT_EQ(kInvalidHandle, enumKey(closed, 0, &name));
    // A second close of the same handle is expected to be detected and reported, not acted on.
    EXPECT_EQ(kInvalidHandle, closeKey(closed));
}

TEST_F(Registry, FailureHookFailsTheOperationBeforeAnythingChanges)
{
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{H}", key.receive(), nullptr));
    std::vector<std::string> seen;
    // The hook records the key path and value name of every call it sees. It fails only SetValue
    // on the name "bad", and it touches test state only, never the registry, since the hook runs
    // under the registry's lock.
    testhooks::setFailureHook([&](testhooks::Operation op, const std::string& path, const std::string& value) -> uint32_t {
        seen.push_back(path + "|" + value);
        return op == testhooks::Operation::SetValue && value == "bad" ? 1234u : 0u;
    });
    EXPECT_EQ(1234u, setString(key.get(), "bad", "x"));
    EXPECT_EQ(kOk, setString(key.get(), "good", "x"));
    // nullptr becomes an empty std::function, which removes the hook, so the getString query below
    // is neither recorded nor failed.
    testhooks::setFailureHook(nullptr);
    EXPECT_EQ("<absent>", getString(key.get(), "bad"));
    // Only the two setString calls were seen. The path starts below the root, with no
    // HKEY_CLASSES_ROOT prefix.
    EXPECT_EQ((std::vector<std::string>{"CLSID\\{H}|bad", "CLSID\\{H}|good"}), seen);
}

TEST_F(RegistryFile, WritesTheExportForm)
{
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{B}\\InprocServer32", key.receive(), nullptr));
    // Quotes and backslashes inside a string are written escaped, as \" and \\.
    ASSERT_EQ(kOk, setString(key.get(), nullptr, "/opt/lib \"x\"\\y.so"));
    ASSERT_EQ(kOk, setString(key.get(), "ThreadingModel", "Both"));
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{A}", key.receive(), nullptr));
    // An empty string is one NUL byte; it is written as @="".
    ASSERT_EQ(kOk, setString(key.get(), nullptr, ""));
    const uint8_t bytes[4] = {0x1c, 0xb3, 0xc4, 0x06};
    ASSERT_EQ(kOk, setValue(key.get(), "value", kTypeBinary, bytes, 4));
    // Null data with size 0 is allowed and is written as "hex:" with no bytes after it.
    ASSERT_EQ(kOk, setValue(key.get(), "empty", kTypeBinary, nullptr, 0));
    // A string holding a newline cannot be written as a quoted line, so it goes out as hex(1),
    // with its terminating 00 among the bytes.
    ASSERT_EQ(kOk, setValue(key.get(), "two lines", kTypeString, "a\nb", 4));

    // Keys appear in name order, so {A} precedes {B} although {B} was made first. Every key, even
    // an empty intermediate one such as CLSID or {B}, gets its own line followed by a blank line.
    const std::string expected =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID]\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{A}]\n"
        "@=\"\"\n"
        "\"value\"=hex:1c,b3,c4,06\n"
        "\"empty\"=hex:\n"
        "\"two lines\"=hex(1):61,0a,62,00\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{B}]\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{B}\\InprocServer32]\n"
        "@=\"/opt/lib \\\"x\\\"\\\\y.so\"\n"
        "\"ThreadingModel\"=\"Both\"\n"
        "\n";
    EXPECT_EQ(expected, readFile(m_file));
    std::string exported;
    ASSERT_EQ(kOk, exportText(&exported));
    EXPECT_EQ(expected, exported);

    // A new start reads the same registry back.
    key.reset();
    // reset drops the in-memory copy, so the next call reads the file again.
    testhooks::reset();
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{b}\\inprocserver32", Access::Read, key.receive()));
    EXPECT_EQ("/opt/lib \"x\"\\y.so", getString(key.get(), nullptr));
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{A}", Access::Read, key.receive()));
    uint32_t type = 0, size = 0;
    ASSERT_EQ(kOk, queryValue(key.get(), "two lines", &type, nullptr, &size));
    EXPECT_EQ(kTypeString, type);
    EXPECT_EQ(4u, size);
    ASSERT_EQ(kOk, queryValue(key.get(), "empty", &type, nullptr, &size));
    EXPECT_EQ(0u, size);
    // Reading back through a fresh start must not rewrite the file.
    EXPECT_EQ(expected, readFile(m_file));
}

TEST_F(RegistryFile, HonoursAFileWrittenByHandAndLaterChanges)
{
    // The file mixes forms a writer can produce by hand: a UTF-8 byte order mark, CRLF line ends,
    // a comment, the root name in lower case, a hex value continued with a trailing backslash, a
    // dword, and spaces around '='.
    writeFile(m_file,
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; a comment\r\n"
              "[hkey_classes_root\\CLSID\\{H}]\r\n"
              "@=\"Hand made\"\r\n"
              "\"list\"=hex:01,02,\\\r\n"
              "  03,04\r\n"
              "\"n\"=dword:0000002a\r\n"
              "\"ext\" = \"jp2\"\r\n");
    KeyHolder key;
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{H}", Access::Read, key.receive()));
    EXPECT_EQ("Hand made", getString(key.get(), nullptr));
    EXPECT_EQ("jp2", getString(key.get(), "ext"));
    uint8_t bytes[8] = {};
    uint32_t size = sizeof bytes, type = 0;
    ASSERT_EQ(kOk, queryValue(key.get(), "list", &type, bytes, &size));
    EXPECT_EQ(4u, size);
    // The fourth byte comes from the continuation line, so the two lines were joined.
    EXPECT_EQ(4, bytes[3]);
    size = sizeof bytes;
    ASSERT_EQ(kOk, queryValue(key.get(), "n", &type, bytes, &size));
    EXPECT_EQ(kTypeDword, type);
    // dword:0000002a is expected to read back with 42 in its first byte, that is, least
    // significant byte first.
    EXPECT_EQ(42, bytes[0]);

    // Another writer replaces the file: the next call sees it.
    writeFile(m_file, "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\\{H}]\n@=\"Changed\"\n");
    EXPECT_EQ("Changed", getString(key.get(), nullptr));
    EXPECT_EQ("<absent>", getString(key.get(), "ext"));
}

// A call that leaves the registry as it was leaves a file written by hand
// as it is (its comments, layout and line ends; same inode and times), also
// when no file exists yet; the first real change writes the export form,
// without the comments.
TEST_F(RegistryFile, ACallThatChangesNothingLeavesTheFileAsItIs)
{
    const std::string hand =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "; kept by hand: the decoder of the test bench\r\n"
        "\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{H}]\r\n"
        "@=\"Hand made\"\r\n"
        "\r\n"
        "; the server\r\n"
        "[hkey_classes_root\\clsid\\{H}\\InprocServer32]\r\n"
        "@=\"/opt/h.so\"\r\n";
    const auto unchanged = [&](const char* why, const std::function<void()>& call) {
        SCOPED_TRACE(why);
        writeFile(m_file, hand);
        struct stat before {};
        ASSERT_EQ(0, ::stat(m_file.c_str(), &before));
        call();
        struct stat after {};
        ASSERT_EQ(0, ::stat(m_file.c_str(), &after));
        EXPECT_EQ(readFile(m_file), hand);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    };
    // Some lines of the file must parse as written for the cases to mean
    // anything.
    writeFile(m_file, hand);
    KeyHolder server;
    // Full access is needed for the setString calls in the cases below.
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{H}\\InprocServer32", Access::All, server.receive()));
    ASSERT_EQ("/opt/h.so", getString(server.get(), nullptr));

    unchanged("a key created again", [] {
        KeyHolder key;
        bool created = true;
        EXPECT_EQ(kOk, createKey(classesRoot(), "clsid\\{h}\\inprocserver32", key.receive(), &created));
        EXPECT_FALSE(created);
    });
    unchanged("the CLSID key every registry has", [] {
        KeyHolder key;
        EXPECT_EQ(kOk, createKey(classesRoot(), "CLSID", key.receive(), nullptr));
    });
    unchanged("a value set to what it holds", [&] { EXPECT_EQ(kOk, setString(server.get(), nullptr, "/opt/h.so")); });
    unchanged("a value that is not there deleted", [&] { EXPECT_EQ(kNotFound, deleteValue(server.get(), "x")); });
    unchanged("a key that is not there deleted", [] { EXPECT_EQ(kNotFound, deleteKey(classesRoot(), "CLSID\\{X}")); });
    // Changes made and then undone inside one section still leave the file alone, which shows that
    // the decision to write depends on the end state, not on whether any change was made.
    unchanged("a transaction that puts back what it changed", [&] {
        ASSERT_EQ(kOk, beginTransaction());
        KeyHolder key;
        EXPECT_EQ(kOk, createKey(classesRoot(), "CLSID\\{New}", key.receive(), nullptr));
        EXPECT_EQ(kOk, setString(key.get(), "v", "x"));
        EXPECT_EQ(kOk, deleteValue(key.get(), "v"));
        EXPECT_EQ(kOk, deleteKey(classesRoot(), "CLSID\\{New}"));
        EXPECT_EQ(kOk, setString(server.get(), nullptr, "/other.so"));
        EXPECT_EQ(kOk, setString(server.get(), nullptr, "/opt/h.so"));
        EXPECT_EQ(kOk, commitTransaction());
    });

    // No file, and nothing changes: still no file.
    ASSERT_EQ(0, ::unlink(m_file.c_str()));
    {
        KeyHolder key;
        EXPECT_EQ(kOk, createKey(classesRoot(), "CLSID", key.receive(), nullptr));
    }
    EXPECT_NE(0, ::access(m_file.c_str(), F_OK)) << "a file was made";

    // A change rewrites the file in the export form: the comments go.
    writeFile(m_file, hand);
    // A real change rewrites the file in the export form, without the comments, and keeps the
    // value read from the hand-written text.
    EXPECT_EQ(kOk, setString(server.get(), "ThreadingModel", "Both"));
    const std::string written = readFile(m_file);
    EXPECT_EQ(written.find(';'), std::string::npos) << written;
    EXPECT_NE(written.find("\"ThreadingModel\"=\"Both\"\n"), std::string::npos) << written;
    EXPECT_EQ("/opt/h.so", getString(server.get(), nullptr));
}

TEST_F(RegistryFile, UnreadableFileFailsEveryCallAndIsNeverOverwritten)
{
    // In turn: a root other than HKEY_CLASSES_ROOT, a one-digit hex byte, a string with no closing
    // quote, a value before any key line, an unknown escape, an empty key level, and a
    // key-deletion line.
    const char* broken[] = {
        "[HKEY_LOCAL_MACHINE\\Software]\n",
        "[HKEY_CLASSES_ROOT\\CLSID\\{H}]\n\"v\"=hex:1,2\n",
        "[HKEY_CLASSES_ROOT\\CLSID\\{H}]\n\"v\"=\"unterminated\n",
        "\"v\"=\"value before any key\"\n",
        "[HKEY_CLASSES_ROOT\\CLSID\\{H}]\n\"v\"=\"bad \\escape\"\n",
        "[HKEY_CLASSES_ROOT\\CLSID\\\\{H}]\n",
        "[-HKEY_CLASSES_ROOT\\CLSID\\{H}]\n",
    };
    for (const char* text : broken) {
        writeFile(m_file, text);
        KeyHolder key;
        EXPECT_EQ(kBadDatabase, openKey(classesRoot(), "CLSID", Access::Read, key.receive())) << text;
        EXPECT_EQ(kBadDatabase, createKey(classesRoot(), "CLSID\\{new}", key.receive(), nullptr)) << text;
        // Not even createKey writes: the broken text stays byte for byte as it was.
        EXPECT_EQ(text, readFile(m_file));
    }
    // Mended by hand, it is read again.
    writeFile(m_file, "[HKEY_CLASSES_ROOT\\CLSID\\{H}]\n");
    KeyHolder key;
    EXPECT_EQ(kOk, openKey(classesRoot(), "CLSID\\{H}", Access::Read, key.receive()));
}

TEST_F(RegistryFile, HostileFilesGiveTheLineAndReason)
{
    const std::string key = "[HKEY_CLASSES_ROOT\\CLSID\\{H}]\n";
    // The opening bracket and the root, then kMaxKeyDepth + 1 levels: one too many.
    std::string deep = "[HKEY_CLASSES_ROOT";
    for (size_t i = 0; i <= kMaxKeyDepth; ++i)
        deep += "\\d";
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {key + "\"v\"=\"no closing quote\n", "line 2: malformed value data"},
        {key + "\"v=\"text\"\n", "line 2: missing '='"},
        {key + "v=\"text\"\n", "line 2: malformed value name"},
        {key + "\"\"=\"empty name\"\n", "line 2: malformed value name"},
        {key + "\"v\"=text\n", "line 2: malformed value data"},
        {key + "\"v\"=\"a\"b\"\n", "line 2: malformed value data"},
        {key + "@\n", "line 2: missing '='"},
        {key + "\"v\"=hex:1c,b3,\n", "line 2: malformed value data"},
        {key + "\"v\"=hex:1c,zz\n", "line 2: malformed value data"},
        {key + "\"v\"=hex:1c,b3,\\\n", "line 2: malformed value data"}, // continued past the end
        {key + "\"v\"=hex(123456789):00\n", "line 2: malformed value data"},
        {key + "\"v\"=dword:2a\n", "line 2: malformed value data"},
        {key + std::string("\"a\0b\"=\"x\"\n", 11), "line 2: bad value name"},
        {"[HKEY_CLASSES_ROOT\\CLSID\\{H}\n", "line 1: malformed key line"},
        {"[HKEY_CLASSES_ROOT\\CLSID\\{H}] trailing\n", "line 1: malformed key line"},
        {"[HKEY_CLASSES_ROOT\\" + std::string(256, 'k') + "]\n", "line 1: bad key name"},
        {"[HKEY_CLASSES_ROOT\\a\tb]\n", "line 1: bad key name"},
        {deep + "]\n", "line 1: keys nested too deeply"},
        {"\r\n\r\n[HKEY_CURRENT_USER\\x]\r\n", "line 3: only HKEY_CLASSES_ROOT is kept"},
        // A registry export in UTF-16 is not the expected form.
        {std::string("\xFF\xFE[\0H\0]\0\n\0", 10), "UTF-16 text is not supported; save the file as UTF-8"},
        {std::string("\xFE\xFF\0[\0H\0]\0\n", 10), "UTF-16 text is not supported; save the file as UTF-8"},
    };
    for (const Case& c : cases) {
        writeFile(m_file, c.text);
        KeyHolder key;
        EXPECT_EQ(kBadDatabase, openKey(classesRoot(), "CLSID", Access::Read, key.receive())) << c.reason;
        std::string problem;
        // checkStore reports the same error as the call, naming the file and the reason.
        EXPECT_EQ(kBadDatabase, checkStore(&problem));
        EXPECT_EQ(m_file + ": " + c.reason, problem);
    }
    writeFile(m_file, key);
    // A file that parses leaves *problem untouched.
    std::string problem = "untouched";
    EXPECT_EQ(kOk, checkStore(&problem));
    EXPECT_EQ("untouched", problem);

    // The path names a directory, which is refused as not a regular file.
    const std::string dir = m_dir + "/dir.reg";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    setenv("HC_REGISTRY_FILE", dir.c_str(), 1);
    testhooks::reset();
    EXPECT_EQ(kBadDatabase, checkStore(&problem));
    EXPECT_EQ(dir + ": not a regular file", problem);
}

TEST_F(RegistryFile, LargeFilesAreReadInBoundedTimeAndSpace)
{
    // Many values in one key, many blank lines and one long hexadecimal
    // value spread over continuation lines.
    std::string text = "Windows Registry Editor Version 5.00\r\n[HKEY_CLASSES_ROOT\\CLSID\\{Big}]\r\n";
    for (int i = 0; i < 100000; ++i)
        text += "\"v" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    // One MiB of blank lines between the values and the long blob.
    text += std::string(1 << 20, '\n');
    text += "\"blob\"=hex:";
    // 300000 pieces "ab,", with a backslash continuation after every twentieth, then "cd": 300001
    // bytes in all.
    for (int i = 0; i < 300000; ++i)
        text += (i % 20 == 19) ? "ab,\\\r\n  " : "ab,";
    text += "cd";
    writeFile(m_file, text);
    KeyHolder key;
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{big}", Access::Read, key.receive()));
    EXPECT_EQ("99999", getString(key.get(), "V99999"));
    uint32_t size = 0;
    ASSERT_EQ(kOk, queryValue(key.get(), "blob", nullptr, nullptr, &size));
    EXPECT_EQ(300001u, size);

    // Key lines repeat their whole path: a tree whose text form would
    // outgrow the size limit is refused instead of expanded.
    std::string deep;
    // Each line holds 511 levels of 255 characters, about 130 KB, so the file is about 2.6 MB.
    // Written back, every intermediate level needs its own line with its whole path, about 256 ×
    // 511 × 512 / 2 ≈ 33 MB for each top key, or about 670 MB for twenty, far past the 64 MiB
    // limit.
    for (int j = 0; j < 20; ++j) {
        deep += "[HKEY_CLASSES_ROOT\\" + std::to_string(j);
        for (size_t i = 1; i < kMaxKeyDepth; ++i)
            deep += "\\" + std::string(kMaxKeyNameLength, 'a');
        deep += "]\n";
    }
    writeFile(m_file, deep);
    std::string problem;
    EXPECT_EQ(kBadDatabase, checkStore(&problem));
    EXPECT_NE(std::string::npos, problem.find(": the registry is too large")) << problem;
}

TEST_F(RegistryFile, ARegistryTooLargeToReadBackIsNotWritten)
{
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{Q}", key.receive(), nullptr));
    const std::string before = readFile(m_file);
    // 24 MiB at three characters a byte is about 72 MiB of text, past the 64 MiB limit.
    std::vector<uint8_t> blob(24u << 20, 0xab); // three characters a byte in the file
    EXPECT_EQ(kQuotaExceeded, setValue(key.get(), "blob", kTypeBinary, blob.data(), static_cast<uint32_t>(blob.size())));
    // The refused value leaves no trace in the file or in memory, and later small changes still
    // succeed.
    EXPECT_EQ(before, readFile(m_file));
    uint32_t size = 0;
    EXPECT_EQ(kNotFound, queryValue(key.get(), "blob", nullptr, nullptr, &size));
    EXPECT_EQ(kOk, setString(key.get(), "small", "fits"));
    EXPECT_EQ("fits", getString(key.get(), "small"));
}

TEST_F(RegistryFile, FailedSaveLeavesNothingBehind)
{
    std::string missingDir = m_dir + "/missing/registry.reg";
    setenv("HC_REGISTRY_FILE", missingDir.c_str(), 1);
    testhooks::reset();
    KeyHolder key;
    EXPECT_NE(kOk, createKey(classesRoot(), "CLSID\\{S}", key.receive(), nullptr));
    EXPECT_EQ(nullptr, key.get());
    // While the folder is missing, even a read fails with kPathNotFound instead of treating the
    // registry as empty.
    EXPECT_EQ(kPathNotFound, openKey(classesRoot(), "CLSID\\{S}", Access::Read, key.receive()));
}

TEST_F(RegistryFile, ConcurrentProcessesLoseNoChange)
{
    const int kChildren = 4, kKeys = 20;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // Each child has its own copy of the in-process registry but shares the file. Each change
        // re-reads the file under the lock, so all 80 keys must survive.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int k = 0; k < kKeys; ++k) {
                std::string path = "CLSID\\{c" + std::to_string(c) + "k" + std::to_string(k) + "}";
                Key key = nullptr;
                failures += createKey(classesRoot(), path.c_str(), &key, nullptr) != kOk;
                failures += setString(key, nullptr, path) != kOk;
                closeKey(key);
            }
            // _exit skips the test framework's exit handling and static destructors in the child;
            // the exit status carries the result.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    KeyHolder clsid;
    // The parent made no change itself, so this call reads the file the children left.
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID", Access::Read, clsid.receive()));
    int count = 0;
    std::string name;
    while (enumKey(clsid.get(), static_cast<uint32_t>(count), &name) == kOk)
        ++count;
    EXPECT_EQ(kChildren * kKeys, count);
}

// Runs fn in a child process: its exit status, or -1 when it has not ended
// within the time given (the child is then killed).
template <class Fn>
int inChild(Fn fn, int seconds = 10)
{
    // -2 means fork failed, -3 means the child ended by a signal, and -1 means time ran out. The
    // child's result passes through an exit status, so only its low 8 bits arrive.
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0)
        _exit(fn());
    // Polls every 10 ms, so the default of 10 seconds allows 1000 polls.
    for (int waited = 0; waited < seconds * 100; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(RegistryFile, ValueTypesRoundTripThroughTheFile)
{
    // Type numbers beyond the three named ones, down to 0 and up to the largest, are stored and
    // returned as given.
    const uint32_t types[] = {0, 1, 3, 4, 7, 9, 10, 11, 0xff, 0xffffffffu};
    const uint8_t data[3] = {0x01, 0x00, 0xfe}; // never a plain string
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{T}", key.receive(), nullptr));
    for (uint32_t type : types) {
        std::string name = "t" + std::to_string(type);
        ASSERT_EQ(kOk, setValue(key.get(), name.c_str(), type, data, sizeof data)) << type;
    }
    // A type other than kTypeBinary is written as hex(...) with the type number in lower-case
    // hexadecimal: 11 becomes hex(b).
    EXPECT_NE(std::string::npos, readFile(m_file).find("\"t11\"=hex(b):01,00,fe\n"));
    EXPECT_NE(std::string::npos, readFile(m_file).find("\"t4294967295\"=hex(ffffffff):01,00,fe\n"));
    // Every later write reads the file back and writes it again.
    for (int round = 0; round < 3; ++round) {
        key.reset();
        testhooks::reset();
        ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{T}", key.receive(), nullptr)) << round;
        ASSERT_EQ(kOk, setString(key.get(), "round", std::to_string(round)));
        for (uint32_t type : types) {
            std::string name = "t" + std::to_string(type);
            uint32_t got = 0;
            uint8_t back[8] = {};
            uint32_t size = sizeof back;
            ASSERT_EQ(kOk, queryValue(key.get(), name.c_str(), &got, back, &size)) << type;
            EXPECT_EQ(type, got) << "round " << round;
            EXPECT_EQ(0, std::memcmp(data, back, sizeof data)) << type;
        }
    }
}

TEST_F(RegistryFile, ATransactionReadsOnceWritesOnceAndLocksOthersOut)
{
    writeFile(m_file, "[HKEY_CLASSES_ROOT\\CLSID\\{Foreign}]\n@=\"kept\"\n");
    struct stat before {};
    ASSERT_EQ(0, stat(m_file.c_str(), &before));
    ASSERT_EQ(kOk, beginTransaction());
    // The second begin only deepens the nesting; the first one holds the lock.
    ASSERT_EQ(kOk, beginTransaction()) << "sections nest";
    KeyHolder key;
    for (int i = 0; i < 5; ++i) {
        std::string path = "CLSID\\{N" + std::to_string(i) + "}";
        ASSERT_EQ(kOk, createKey(classesRoot(), path.c_str(), key.receive(), nullptr));
        ASSERT_EQ(kOk, setString(key.get(), nullptr, path));
    }
    // The inner commit answers 0 and writes nothing.
    EXPECT_EQ(kOk, commitTransaction());
    struct stat inner {};
    ASSERT_EQ(0, stat(m_file.c_str(), &inner));
    EXPECT_EQ(before.st_ino, inner.st_ino) << "nothing is written before the outermost commit";

    // Another process cannot take the lock; another thread waits.
    const std::string lockFile = m_file + ".lock";
    // The child opens the lock file anew, so its flock conflicts with the section's lock even
    // though fork copied the parent's descriptors. A non-blocking attempt must fail with
    // EWOULDBLOCK.
    EXPECT_EQ(1, inChild([&] {
        int fd = open(lockFile.c_str(), O_RDWR);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0;
    }));
    std::atomic<bool> done{false};
    // The other thread blocks inside createKey until the section owned by this thread ends.
    std::thread other([&] {
        KeyHolder k;
        createKey(classesRoot(), "CLSID\\{Other}", k.receive(), nullptr);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "another thread waits for the section to end";
    EXPECT_EQ(before.st_ino, inner.st_ino);

    // The outermost commit writes once and releases the lock; only then can the other thread's
    // change go through.
    EXPECT_EQ(kOk, commitTransaction());
    other.join();
    EXPECT_TRUE(done.load());
    std::string text = readFile(m_file);
    // The final file holds the foreign key read at the start, the section's keys and the other
    // thread's key, which was written after them.
    for (const char* name : {"{Foreign}]\n@=\"kept\"", "{N0}]", "{N4}]\n@=\"CLSID\\\\{N4}\"", "{Other}]"})
        EXPECT_NE(std::string::npos, text.find(name)) << name << "\n" << text;
    EXPECT_EQ(kInvalidParameter, commitTransaction()) << "no section is open";
}

TEST_F(RegistryFile, NonRegularFilesAreRefusedWithoutBlocking)
{
    // Opening a FIFO for reading can block until a writer appears. The check runs in a child with
    // a 5-second limit, so a blocking open fails the test instead of hanging it.
    const std::string fifo = m_dir + "/fifo.reg";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    setenv("HC_REGISTRY_FILE", fifo.c_str(), 1);
    testhooks::reset();
    EXPECT_EQ(0, inChild([&] {
        std::string problem;
        if (checkStore(&problem) == kOk || problem != fifo + ": not a regular file")
            return 1;
        KeyHolder key;
        return createKey(classesRoot(), "CLSID\\{F}", key.receive(), nullptr) == kOk ? 2 : 0;
    }, 5)) << "a FIFO is refused at once";
}

TEST_F(RegistryFile, ASymbolicLinkIsFollowedAndItsTargetWritten)
{
    const std::string realDir = m_dir + "/real";
    ASSERT_EQ(0, mkdir(realDir.c_str(), 0700));
    const std::string target = realDir + "/target.reg";
    writeFile(target, "[HKEY_CLASSES_ROOT\\CLSID\\{Foreign}]\n@=\"kept\"\n");
    // A relative link target is resolved against the link's folder.
    ASSERT_EQ(0, symlink("real/target.reg", m_file.c_str())); // relative to the link's folder

    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{L}", key.receive(), nullptr));
    struct stat st {};
    ASSERT_EQ(0, lstat(m_file.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    std::string text = readFile(target);
    EXPECT_NE(std::string::npos, text.find("{L}]")) << text;
    EXPECT_NE(std::string::npos, text.find("{Foreign}]\n@=\"kept\"")) << text;
    // The lock file lies next to the target, not next to the link.
    EXPECT_EQ(0, access((target + ".lock").c_str(), F_OK)) << "the target's lock is taken";
}

TEST_F(RegistryFile, AFileWithoutWritePermissionIsNotRewritten)
{
    const std::string text = "[HKEY_CLASSES_ROOT\\CLSID\\{Foreign}]\n@=\"kept\"\n";
    writeFile(m_file, text);
    // Read-only for everyone: the change is refused with kAccessDenied, and the failure names the
    // file.
    ASSERT_EQ(0, chmod(m_file.c_str(), 0444));
    KeyHolder key;
    EXPECT_EQ(kAccessDenied, createKey(classesRoot(), "CLSID\\{W}", key.receive(), nullptr));
    EXPECT_EQ(text, readFile(m_file));
    EXPECT_NE(std::string::npos, lastFailure().find(m_file)) << lastFailure();
    ASSERT_EQ(kOk, openKey(classesRoot(), "CLSID\\{Foreign}", Access::Read, key.receive()));
    // The refused key is not kept in memory either.
    EXPECT_EQ(kNotFound, openKey(classesRoot(), "CLSID\\{W}", Access::Read, key.receive()));
}

TEST_F(RegistryFile, ProblemsNameTheFileAndTheReason)
{
    std::string problem;
    const std::string inMissingDir = m_dir + "/missing/registry.reg";
    setenv("HC_REGISTRY_FILE", inMissingDir.c_str(), 1);
    testhooks::reset();
    EXPECT_NE(kOk, checkStore(&problem)) << "not an empty registry";
    EXPECT_EQ(inMissingDir + ": the folder does not exist", problem);
    KeyHolder key;
    EXPECT_NE(kOk, openKey(classesRoot(), "CLSID", Access::Read, key.receive()));

    // A failed write names the file and the reason.
    setenv("HC_REGISTRY_FILE", m_file.c_str(), 1);
    testhooks::reset();
    // A directory without write permission prevents the temporary file from being made. The
    // superuser ignores such permissions, hence the geteuid checks.
    ASSERT_EQ(0, chmod(m_dir.c_str(), 0500));
    if (geteuid() != 0) {
        EXPECT_NE(kOk, createKey(classesRoot(), "CLSID\\{X}", key.receive(), nullptr));
        EXPECT_NE(std::string::npos, lastFailure().find(m_file)) << lastFailure();
        EXPECT_NE(std::string::npos, lastFailure().find("ermission denied")) << lastFailure();
        writeFile(m_file, "");
    }
    // Write permission comes back before the rest of the test and before teardown removes the
    // directory.
    ASSERT_EQ(0, chmod(m_dir.c_str(), 0700));
    if (geteuid() != 0) {
        writeFile(m_file, "[HKEY_CLASSES_ROOT\\CLSID\\{R}]\n");
        // Mode 0 makes the file unreadable, and reset forces a fresh read of it.
        ASSERT_EQ(0, chmod(m_file.c_str(), 0));
        testhooks::reset();
        EXPECT_NE(kOk, checkStore(&problem));
        EXPECT_EQ(m_file + ": cannot be read: Permission denied", problem);
    }
}

TEST_F(RegistryFile, ATemporaryFileLeftByAKilledWriterIsRemoved)
{
    const std::string left = m_file + ".writing";
    // A leftover temporary file like one a killed writer would leave; the next write must clear it
    // and still write the registry.
    writeFile(left, "half a registr");
    KeyHolder key;
    ASSERT_EQ(kOk, createKey(classesRoot(), "CLSID\\{K}", key.receive(), nullptr));
    EXPECT_NE(0, access(left.c_str(), F_OK));
    EXPECT_NE(std::string::npos, readFile(m_file).find("{K}]"));
}

} // namespace
