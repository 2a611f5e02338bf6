// Runs the hchost program on the built cartridge with a registry file.
#include "hchost_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using hcos::testing::readFile;
using hcos::testing::writeFile;

using Result = hchost::testing::HostRun;

class HostProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a pointer to a literal.
        char dir[] = "/tmp/hchost_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
        m_registry = m_dir + "/registry.reg";
        char real[PATH_MAX];
        // The resolved absolute path is what the expected registry text puts in each
        // InprocServer32 default value, so the tests compare against m_library rather than the
        // macro's path.
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_library = real;
    }
    void TearDown() override
    {
        // The directory name is single-quoted for the shell. TearDown runs even after an ASSERT in
        // a test body returned early, so each test's files are removed.
        std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(0, std::system(cmd.c_str()));
    }

    Result run(const std::string& args, bool withFile = true)
    {
        // With withFile false, runHchost gets an empty registry path; RegistryWithoutFileIsEmpty
        // uses this to run hchost without a registry file. Each run's stderr is captured in the
        // same file inside m_dir.
        return hchost::testing::runHchost(args, withFile ? m_registry : std::string(), m_dir + "/stderr.txt");
    }

    // Runs a shell command line with the registry file set; its exit code.
    int shell(const std::string& line)
    {
        // The variable is set and exported inside the shell, so it reaches every program the line
        // starts, including background jobs and the program an exec runs.
        std::string cmd = "HC_REGISTRY_FILE='" + m_registry + "'; export HC_REGISTRY_FILE; " + line;
        int status = std::system(cmd.c_str());
        // std::system returns a wait status. A child ended by a signal, for example SIGXFSZ,
        // yields -1 here, so it can never pass for an expected exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Fresh temporary directory for each test, removed in TearDown.
    std::string m_dir;
    // Lives inside m_dir; a test either writes it first or lets hchost create it.
    std::string m_registry;
    // The j2k cartridge's path as realpath resolves it.
    std::string m_library;
};

// Another component's decoder, registered beforehand.
const char kForeign[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\CLSID]\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}]\n"
    "@=\"\"\n"
    "\"value\"=hex:f0,f0,f0,f0,34,12,78,56,9a,bc,de,f0,12,34,56,78\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{F0F0F0F0-1234-5678-9ABC-DEF012345678}]\n"
    "@=\"Foreign Decoder\"\n"
    "\"ext\"=\"xyz\"\n"
    "\"mimetype\"=\"image/xyz\"\n"
    "\n";

// Builds the exact registry text expected once the j2k cartridge is registered over kForeign. The
// shared category key's value grows from one 16-byte entry to two, with the cartridge's entry
// before the foreign one. The foreign class key is kept as it was.
std::string registeredText(const std::string& library)
{
    // Builds the InprocServer32 subkey that follows each of the cartridge's three class keys,
    // naming library with the Both threading model.
    auto server = [&](const char* clsid) {
        return std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + clsid + "\\InprocServer32]\n@=\"" + library +
               "\"\n\"ThreadingModel\"=\"Both\"\n\n";
    };
    // Keys are listed in sorted order of their names, so category keys and class keys interleave
    // and the foreign {F0F0F0F0-...} class comes last.
    return std::string("Windows Registry Editor Version 5.00\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\CLSID]\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\CLSID\\{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}]\n"
                       "@=\"\"\n"
                       "\"value\"=hex:a9,d1,52,e4,11,06,ba,4f,a1,27,a2,7e,9c,52,88,21,"
                       "f0,f0,f0,f0,34,12,78,56,9a,bc,de,f0,12,34,56,78\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\CLSID\\{369314C9-EACD-459E-B2AE-C02501E37772}]\n"
                       "@=\"Halcyra GMLJP2 Exporter\"\n"
                       "\"ext\"=\"jp2\"\n"
                       "\"desc\"=\"GMLJP2 Exporter\"\n"
                       "\"mime\"=\"image/jp2;subtype=\\\"gmljp2\\\"\"\n"
                       "\n") +
           server("{369314C9-EACD-459E-B2AE-C02501E37772}") +
           "[HKEY_CLASSES_ROOT\\CLSID\\{7E42B87C-73D1-47D1-ADA0-726FCD19F8A0}]\n"
           "@=\"\"\n"
           "\"value\"=hex:20,2c,ad,a7,12,f8,f4,43,ac,20,a4,76,89,1e,24,e4\n"
           "\n"
           "[HKEY_CLASSES_ROOT\\CLSID\\{A7AD2C20-F812-43F4-AC20-A476891E24E4}]\n"
           "@=\"Halcyra JPEG2000 Content Proxy\"\n"
           "\"ext\"=\"jp2;jpx\"\n"
           "\"mimetype\"=\"image/jpeg2000;image/jpx\"\n"
           "\n" +
           server("{A7AD2C20-F812-43F4-AC20-A476891E24E4}") +
           "[HKEY_CLASSES_ROOT\\CLSID\\{ADC5D443-61CC-11D5-B0F7-00E0188E25B4}]\n"
           "@=\"\"\n"
           "\"value\"=hex:c9,14,93,36,cd,ea,9e,45,b2,ae,c0,25,01,e3,77,72\n"
           "\n"
           "[HKEY_CLASSES_ROOT\\CLSID\\{E452D1A9-0611-4FBA-A127-A27E9C528821}]\n"
           "@=\"Halcyra JPEG2000 Decoder\"\n"
           "\"ext\"=\"jp2;jpx\"\n"
           "\"mimetype\"=\"image/jpeg2000;image/jpx\"\n"
           "\n" +
           server("{E452D1A9-0611-4FBA-A127-A27E9C528821}") +
           "[HKEY_CLASSES_ROOT\\CLSID\\{F0F0F0F0-1234-5678-9ABC-DEF012345678}]\n"
           "@=\"Foreign Decoder\"\n"
           "\"ext\"=\"xyz\"\n"
           "\"mimetype\"=\"image/xyz\"\n"
           "\n";
}

TEST_F(HostProgram, RegisterAndUnregisterRoundTrip)
{
    // Starting from kForeign checks that registration keeps another component's keys and its entry
    // in a shared category.
    writeFile(m_registry, kForeign);

    Result r = run("register '" + std::string(HC_J2K_CARTRIDGE) + "'");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("DllRegisterServer 0x00000000\n", r.out);
    const std::string expected = registeredText(m_library);
    EXPECT_EQ(expected, readFile(m_registry));

    // A second registration must leave the text byte for byte the same, with no duplicated
    // category entries.
    r = run("register '" + std::string(HC_J2K_CARTRIDGE) + "'");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(expected, readFile(m_registry)) << "registering twice changes nothing";

    // The registry command prints the file's text to stdout unchanged.
    r = run("registry");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(expected, r.out);

    r = run("unregister '" + std::string(HC_J2K_CARTRIDGE) + "'");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("DllUnregisterServer 0x00000000\n", r.out);
    // Unregistering removes the cartridge's keys and its entries in the category value, but keeps
    // the foreign entry and the category key itself.
    EXPECT_EQ(kForeign, readFile(m_registry)) << "exactly what registration added is gone";
}

// A registration that is already there, or the removal of one that is
// not, leaves the registry file as the user wrote it (a comment and all,
// same inode and times); a removal that changes something writes it anew,
// without the comment.
TEST_F(HostProgram, ARegistrationThatChangesNothingLeavesTheFileAsItIs)
{
    writeFile(m_registry, kForeign);
    Result r = run("register '" + std::string(HC_J2K_CARTRIDGE) + "'");
    ASSERT_EQ(0, r.code) << r.err;
    const std::string header = "Windows Registry Editor Version 5.00\n";
    std::string edited = readFile(m_registry);
    // rfind with position 0 can only match at the start, so this checks that the header line is a
    // prefix.
    ASSERT_EQ(edited.rfind(header, 0), 0u);
    // The comment line goes right after the header. Only a run that leaves the file untouched
    // keeps it.
    edited.insert(header.size(), "; registered for the bench, do not remove\n");
    writeFile(m_registry, edited);
    char pixelchain[PATH_MAX];
    // The pixelchain cartridge was never registered here, so unregistering it has nothing to
    // remove.
    ASSERT_NE(nullptr, realpath(HC_PIXELCHAIN_CARTRIDGE, pixelchain));
    for (const std::string& command :
         {"register '" + std::string(HC_J2K_CARTRIDGE) + "'", "unregister '" + std::string(pixelchain) + "'"}) {
        SCOPED_TRACE(command);
        struct stat before {};
        ASSERT_EQ(0, ::stat(m_registry.c_str(), &before));
        r = run(command);
        EXPECT_EQ(0, r.code) << r.err;
        struct stat after {};
        ASSERT_EQ(0, ::stat(m_registry.c_str(), &after));
        EXPECT_EQ(edited, readFile(m_registry));
        // An unchanged inode and modification time show the file was neither replaced by a rename
        // nor written in place.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    // Removing the j2k cartridge does change the file, so the rewrite drops the comment.
    r = run("unregister '" + std::string(HC_J2K_CARTRIDGE) + "'");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(kForeign, readFile(m_registry)) << "the comment is not kept by a rewrite";
}

TEST_F(HostProgram, PixelchainRegistersItsFiveClasses)
{
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(HC_PIXELCHAIN_CARTRIDGE, real));
    const std::string library = real;
    // Each class yields its key with the description as default value, then its InprocServer32
    // subkey naming the library.
    auto entry = [&](const char* clsid, const char* description) {
        return std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + clsid + "]\n@=\"" + description + "\"\n\n" +
               "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + library +
               "\"\n\"ThreadingModel\"=\"Both\"\n\n";
    };
    // Keys in the file's sorted order.
    const std::string expected = std::string("Windows Registry Editor Version 5.00\n"
                                             "\n"
                                             "[HKEY_CLASSES_ROOT\\CLSID]\n"
                                             "\n") +
                                 entry("{04466950-3DCF-412F-88B8-12214F0B5510}", "Persistant Pixel Cache") +
                                 entry("{4623B5AA-3AD9-455E-8928-84B9B4B582E2}", "Halcyra Watermarker Content Imp") +
                                 entry("{8758FC15-78FE-4DF3-8813-8F57E61B9049}", "Halcyra Pixel Replacer Content Imp") +
                                 entry("{B160D702-33A6-4779-9A56-0CC5EF03E67E}", "Halcyra Transposer Content Imp") +
                                 entry("{DCA00775-E43B-4428-96DD-D4768E316BDE}",
                                       "Halcyra Multiband Selector Content Imp");

    Result r = run("register '" + std::string(HC_PIXELCHAIN_CARTRIDGE) + "'");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("DllRegisterServer 0x00000000\n", r.out);
    r = run("registry");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(expected, r.out);

    r = run("unregister '" + std::string(HC_PIXELCHAIN_CARTRIDGE) + "'");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("DllUnregisterServer 0x00000000\n", r.out);
    // Once every class is gone, the header and the empty CLSID root key remain.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n", readFile(m_registry));
}

TEST_F(HostProgram, FreshRegistryFile)
{
    // No registry file exists yet, so this register has to create one.
    Result r = run("register '" + std::string(HC_J2K_CARTRIDGE) + "'");
    ASSERT_EQ(0, r.code) << r.err;
    std::string text = readFile(m_registry);
    // Only the InprocServer32 entry is checked here, together with the absolute library path it
    // must hold.
    EXPECT_NE(std::string::npos, text.find("@=\"" + m_library + "\"\n\"ThreadingModel\"=\"Both\"\n"));
    r = run("unregister '" + std::string(HC_J2K_CARTRIDGE) + "'");
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n", readFile(m_registry));
}

TEST_F(HostProgram, FailuresGiveANonZeroExit)
{
    writeFile(m_registry, "this is not a registry\n");
    Result r = run("register '" + std::string(HC_J2K_CARTRIDGE) + "'");
    // A registry that cannot be parsed gives exit 1, with the failing HRESULT still printed. Load
    // failures and usage errors give 2 instead.
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("DllRegisterServer 0x800480EA\n", r.out);
    EXPECT_EQ("this is not a registry\n", readFile(m_registry)) << "an unreadable registry is left alone";
    // The reason names the file and line; the first line does not parse as a header or a key, so
    // it is reported as a value with no key.
    const std::string reason = m_registry + ": line 1: value outside a key";
    EXPECT_NE(std::string::npos, r.err.find(reason)) << r.err;

    // The registry command still prints the raw text but exits 1 when the file does not parse.
    r = run("registry");
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("this is not a registry\n", r.out) << "the file is shown as it is";
    EXPECT_NE(std::string::npos, r.err.find(reason)) << r.err;

    r = run("register /nonexistent/libnothing.so");
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("cannot load")) << r.err;

    // The arguments cover none at all, register without a path, an unknown command and an extra
    // argument, and each gets a usage message with exit 2.
    for (const char* args : {"", "register", "frobnicate x", "registry extra"}) {
        r = run(args);
        EXPECT_EQ(2, r.code) << args;
        EXPECT_NE(std::string::npos, r.err.find("usage")) << args;
    }
}

TEST_F(HostProgram, RegistryWithoutFileIsEmpty)
{
    // With no file the command prints the empty skeleton with exit 0, and it names the variable on
    // stderr.
    Result r = run("registry", false);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("HC_REGISTRY_FILE")) << r.err;
}

TEST_F(HostProgram, UnwritableOutputAndNonRegularFilesFailAtOnce)
{
    const std::string program = std::string("'") + HCHOST_PROGRAM + "'";
    EXPECT_EQ(0, shell(program + " registry >/dev/null 2>&1"));
    // Writes to /dev/full fail with ENOSPC. The program must notice the lost output and exit 1
    // rather than 0.
    EXPECT_EQ(1, shell(program + " registry >/dev/full 2>/dev/null")) << "the output was lost";

    // A FIFO as registry file: refused at once, not waited on.
    ASSERT_EQ(0, mkfifo(m_registry.c_str(), 0600));
    for (const std::string& args : {std::string("registry"), "register '" + m_library + "'"}) {
        const std::string errFile = m_dir + "/fifo.txt";
        // timeout bounds a program that would block opening the FIFO. Its exit code then differs
        // from 1, so a hang fails the expectation instead of stalling the suite.
        EXPECT_EQ(1, shell("timeout 20 " + program + " " + args + " >/dev/null 2>'" + errFile + "'")) << args;
        EXPECT_NE(std::string::npos, readFile(errFile).find(m_registry + ": not a regular file")) << readFile(errFile);
    }
}

TEST_F(HostProgram, AFailedWriteNamesTheFileAndTheReason)
{
    // Big enough that the rewrite passes a file-size limit of 2048 bytes.
    std::string foreign = kForeign;
    // The 4000-character default value makes the file over 4000 bytes. Writing the registered
    // version back therefore exceeds the size limit.
    foreign += "[HKEY_CLASSES_ROOT\\CLSID\\{F1F1F1F1-1234-5678-9ABC-DEF012345678}]\n@=\"" + std::string(4000, 'p') +
               "\"\n\n";
    writeFile(m_registry, foreign);
    const std::string errFile = m_dir + "/stderr.txt", outFile = m_dir + "/stdout.txt";
    // An ignored SIGXFSZ stays ignored across exec. Going over the ulimit then makes the write
    // fail with EFBIG ("File too large") instead of killing the process. exec hands the program's
    // own exit code to shell.
    int code = shell("trap '' XFSZ; ulimit -f 4; exec '" + std::string(HCHOST_PROGRAM) + "' register '" + m_library +
                     "' >'" + outFile + "' 2>'" + errFile + "'");
    EXPECT_EQ(1, code);
    EXPECT_EQ("DllRegisterServer 0x800480EA\n", readFile(outFile));
    EXPECT_NE(std::string::npos, readFile(errFile).find(m_registry + ": cannot be written: File too large"))
        << readFile(errFile);
    // The failed write leaves the earlier content of the registry in place.
    EXPECT_EQ(foreign, readFile(m_registry)) << "the file is left as it was";
}

TEST_F(HostProgram, ALibraryKnownOnlyByARelativeNameIsNotRegistered)
{
    // A working folder whose path is longer than realpath can resolve (made
    // one level at a time: a shell's cd refuses such paths).
    const std::string library = readFile(HC_TEST_CARTRIDGE);
    ASSERT_FALSE(library.empty());
    const std::string outFile = m_dir + "/out.txt";
    // The deep chdir happens in a forked child so the test process keeps its working directory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 24 levels of 200 characters, with slashes, come to 4824 bytes, more than Linux's
        // PATH_MAX of 4096.
        const std::string level(200, 'd');
        // Exit codes 90 to 93 tell which step of the child failed. _exit skips atexit handlers and
        // stdio flushing inherited from the test process.
        if (chdir(m_dir.c_str()) != 0)
            _exit(90);
        for (int i = 0; i < 24; ++i)
            if (mkdir(level.c_str(), 0700) != 0 || chdir(level.c_str()) != 0)
                _exit(91);
        writeFile("libdeep.so", library);
        // Stdout is reopened on outFile and stderr is duplicated onto it, so both outputs of the
        // exec'd program land in one file.
        FILE* out = std::freopen(outFile.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0)
            _exit(92);
        setenv("HC_REGISTRY_FILE", m_registry.c_str(), 1);
        // The library is given only by a relative name, and realpath cannot resolve it from this
        // folder.
        execl(HCHOST_PROGRAM, "hchost", "register", "./libdeep.so", static_cast<char*>(nullptr));
        // Reached only if execl failed.
        _exit(93);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status)) << readFile(outFile);
    // 0x80004005 is E_FAIL. The registry must gain no InprocServer32 entry, since no absolute path
    // could be written.
    EXPECT_NE(std::string::npos, readFile(outFile).find("DllRegisterServer 0x80004005")) << readFile(outFile);
    EXPECT_EQ(std::string::npos, readFile(m_registry).find("InprocServer32")) << readFile(m_registry);
}

// The test cartridge built under class id `variant`.
std::string testCartridge(int variant)
{
    // Variant 0 is the path itself. Others insert the number before the last ".so", so dir/libt.so
    // with variant 2 becomes dir/libt2.so. A path without ".so" makes substr throw out_of_range.
    std::string path = HC_TEST_CARTRIDGE;
    if (variant == 0)
        return path;
    size_t dot = path.rfind(".so");
    return path.substr(0, dot) + std::to_string(variant) + path.substr(dot);
}

// The stored form of the test cartridge's class id for a variant.
std::string memberHex(int variant)
{
    char text[64];
    // The last byte is 0x8f plus the variant, so variant 0 gives 8f and variant 3 gives 92. It is
    // lower-case two-digit hex, matching the file's form.
    std::snprintf(text, sizeof text, "e5,a1,c0,5e,57,7e,0a,4c,9b,1d,3a,2b,1c,0d,9e,%02x", 0x8f + variant);
    return text;
}

TEST_F(HostProgram, CartridgesRegisteredAndUnregisteredAtOnceLoseNothing)
{
    // A named test category with a foreign member and a foreign value, and a
    // foreign class.
    const std::string foreign =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID]\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{5EC0CA75-7E57-4C0A-9B1D-3A2B1C0D9E00}]\n"
        "@=\"Test things\"\n"
        "\"value\"=hex:f0,f0,f0,f0,34,12,78,56,9a,bc,de,f0,12,34,56,78\n"
        "\"extra\"=\"kept\"\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{F0F0F0F0-1234-5678-9ABC-DEF012345678}]\n"
        "@=\"Foreign Decoder\"\n"
        "\n";
    writeFile(m_registry, foreign);
    // Test cartridges of both shapes (in a section of their own, and not),
    // and j2kcartridge, all at once.
    const int kCartridges = HC_TEST_CARTRIDGE_VARIANTS + 1;
    // Starts kCartridges + 1 hchost runs in the background, one per test variant plus the j2k
    // cartridge, each appending to its own out<v>.txt. A bare wait returns 0, so each run's
    // success is checked through its output file instead.
    auto all = [&](const char* command) {
        std::string line;
        for (int v = 0; v <= kCartridges; ++v)
            line += "'" + std::string(HCHOST_PROGRAM) + "' " + command + " '" +
                    (v < kCartridges ? testCartridge(v) : m_library) + "' >>'" + m_dir + "/out" + std::to_string(v) +
                    ".txt' 2>&1 & ";
        return shell(line + "wait");
    };
    // Four rounds give the concurrent writers several chances to lose an update.
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(0, all("register"));
        std::string text = readFile(m_registry);
        // Finds the value line that follows the test category's key, the one every test variant
        // adds its entry to.
        size_t list = text.find("\"value\"=hex:", text.find("{5EC0CA75"));
        ASSERT_NE(std::string::npos, list) << text;
        std::string members = text.substr(list, text.find('\n', list) - list);
        // No backslash means the hex list was written on a single line, with no continuation.
        EXPECT_EQ(std::string::npos, members.find('\\')) << "one line";
        for (int v = 0; v < kCartridges; ++v) {
            EXPECT_NE(std::string::npos, members.find(memberHex(v))) << "round " << round << " variant " << v;
            EXPECT_NE(std::string::npos, text.find(testCartridge(v).substr(testCartridge(v).rfind('/')))) << v;
        }
        EXPECT_NE(std::string::npos, members.find("f0,f0,f0,f0,34,12,78,56,9a,bc,de,f0,12,34,56,78"));
        // n 16-byte entries take n*16 two-digit hex values and n*16-1 commas, 48n-1 characters,
        // plus 12 for the "value"=hex: prefix. With kCartridges 3 that is 4*48-1+12 = 203, so
        // exactly one entry per variant plus the foreign one.
        EXPECT_EQ(size_t(kCartridges + 1) * 16 * 3 - 1 + 12, members.size()) << members;
        EXPECT_NE(std::string::npos, text.find("\"extra\"=\"kept\"\n")) << text;
        EXPECT_NE(std::string::npos, text.find("@=\"Foreign Decoder\"\n")) << text;
        // j2kcartridge's three categories, each with its member.
        for (const char* member : {"\"value\"=hex:a9,d1,52,e4,11,06,ba,4f,a1,27,a2,7e,9c,52,88,21\n",
                                   "\"value\"=hex:20,2c,ad,a7,12,f8,f4,43,ac,20,a4,76,89,1e,24,e4\n",
                                   "\"value\"=hex:c9,14,93,36,cd,ea,9e,45,b2,ae,c0,25,01,e3,77,72\n"})
            EXPECT_NE(std::string::npos, text.find(member)) << "round " << round << " " << member;

        // After all the concurrent removals, the file must equal the foreign text, with its extra
        // value and foreign member.
        ASSERT_EQ(0, all("unregister"));
        EXPECT_EQ(foreign, readFile(m_registry)) << "round " << round;
    }
    std::string reports;
    // Each run appends one register and one unregister report per round, so every output file must
    // hold this sequence four times, every report a success.
    for (int round = 0; round < 4; ++round)
        reports += "DllRegisterServer 0x00000000\nDllUnregisterServer 0x00000000\n";
    for (int v = 0; v <= kCartridges; ++v)
        EXPECT_EQ(reports, readFile(m_dir + "/out" + std::to_string(v) + ".txt")) << v;
}

} // namespace
