/*
 * Tests CartridgeLibrary against the built cartridges in a fixture with an empty registry. The
 * tests read the ELF dynamic symbol table straight from each file to check that only the four
 * entry points are exported. They check that each cartridge's DllCanUnloadNow answer follows only
 * its own factories, objects and server locks, and that registering writes the library's real path
 * to the registry while unregistering removes it. They also check how loading fails. Under
 * AddressSanitizer a forked child runs a leak check after steering a cartridge's thread-local
 * block onto a page boundary.
 */
#include "hc_testCartridge.h"
#include "hccom_guid.h"
#include "hchost_cartridge.h"
#include "hcreg.h"
#include "hcreg_testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include "hcos_testing.h"

#include <sanitizer/lsan_interface.h>
#endif

namespace {

using hchost::CartridgeLibrary;

// {E452D1A9-0611-4FBA-A127-A27E9C528821}, the JPEG 2000 decoder.
const CLSID kDecoder = {0xE452D1A9, 0x0611, 0x4FBA, {0xA1, 0x27, 0xA2, 0x7E, 0x9C, 0x52, 0x88, 0x21}};

// Returns the library, or null with a test failure carrying the loader's reason; callers still
// assert on the result.
std::unique_ptr<CartridgeLibrary> mustLoad(const char* path)
{
    std::string error;
    std::unique_ptr<CartridgeLibrary> lib = CartridgeLibrary::load(path, &error);
    EXPECT_TRUE(lib) << path << ": " << error;
    return lib;
}

// Names of the symbols a shared library defines in its dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // True when [offset, offset+size) lies in the file; comparing size with the room left avoids
    // the overflow that offset + size could have.
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
    Elf64_Ehdr eh;
    if (!fits(0, sizeof eh))
        return names;
    std::memcpy(&eh, file.data(), sizeof eh);
    // Only 64-bit ELF with standard section header entries is read; anything else gives an empty
    // set, which fails the equality checks.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return names;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& sh : sections) {
        // For a dynamic symbol table, sh_link is the index of its string table; tables with a bad
        // link, entry size or extent are skipped.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym) ||
            !fits(sh.sh_offset, sh.sh_size))
            continue;
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        if (!fits(strtab.sh_offset, strtab.sh_size))
            continue;
        for (uint64_t i = 0; i < sh.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + i * sizeof sym, sizeof sym);
            // Undefined entries are the library's imports, not what it defines; an out-of-range
            // name offset is skipped too.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size)
                continue;
            const char* name = file.data() + strtab.sh_offset + sym.st_name;
            // strnlen is bounded by the rest of the string table, so a name without a terminator
            // stops at the table's end.
            if (*name)
                names.insert(std::string(name, strnlen(name, strtab.sh_size - sym.st_name)));
        }
    }
    return names;
}

class Host : public hcreg::testhooks::EmptyRegistryTest {};

TEST_F(Host, CartridgesExportOnlyTheirEntryPoints)
{
    const std::set<std::string> entryPoints{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    EXPECT_EQ(entryPoints, definedDynamicSymbols(HC_J2K_CARTRIDGE));
    EXPECT_EQ(entryPoints, definedDynamicSymbols(HC_TEST_CARTRIDGE));
    EXPECT_EQ(entryPoints, definedDynamicSymbols(HC_PIXELCHAIN_CARTRIDGE));
}

TEST_F(Host, PixelchainCountersStayApartFromJ2kcartridges)
{
    // {B160D702-33A6-4779-9A56-0CC5EF03E67E}: the transposer's class.
    const CLSID transposer = {0xB160D702, 0x33A6, 0x4779, {0x9A, 0x56, 0x0C, 0xC5, 0xEF, 0x03, 0xE6, 0x7E}};
    std::unique_ptr<CartridgeLibrary> j2k = mustLoad(HC_J2K_CARTRIDGE);
    std::unique_ptr<CartridgeLibrary> pixelchain = mustLoad(HC_PIXELCHAIN_CARTRIDGE);
    ASSERT_TRUE(j2k && pixelchain);
    IClassFactory* factory = nullptr;
    // A live pixelchain factory makes only that cartridge answer S_FALSE; a j2k decoder factory
    // then does the same the other way, and each returns to S_OK once its factory is released.
    ASSERT_EQ(S_OK, pixelchain->getClassFactory(transposer, &factory));
    EXPECT_EQ(S_FALSE, pixelchain->canUnloadNow());
    EXPECT_EQ(S_OK, j2k->canUnloadNow());
    IClassFactory* decoder = nullptr;
    ASSERT_EQ(S_OK, j2k->getClassFactory(kDecoder, &decoder));
    factory->Release();
    EXPECT_EQ(S_OK, pixelchain->canUnloadNow());
    EXPECT_EQ(S_FALSE, j2k->canUnloadNow());
    decoder->Release();
    EXPECT_EQ(S_OK, j2k->canUnloadNow());
}

TEST_F(Host, EachCartridgeKeepsItsOwnCounters)
{
    std::unique_ptr<CartridgeLibrary> j2k = mustLoad(HC_J2K_CARTRIDGE);
    std::unique_ptr<CartridgeLibrary> test = mustLoad(HC_TEST_CARTRIDGE);
    ASSERT_TRUE(j2k && test);
    EXPECT_EQ(S_OK, j2k->canUnloadNow());
    EXPECT_EQ(S_OK, test->canUnloadNow());

    IClassFactory* testFactory = nullptr;
    ASSERT_EQ(S_OK, test->getClassFactory(CLSID_HCTestThing, &testFactory));
    void* thing = nullptr;
    ASSERT_EQ(S_OK, testFactory->CreateInstance(nullptr, IID_IUnknown, &thing));
    testFactory->Release();
    EXPECT_EQ(S_FALSE, test->canUnloadNow()) << "its object is alive";
    EXPECT_EQ(S_OK, j2k->canUnloadNow()) << "the other cartridge's counters are its own";

    IClassFactory* j2kFactory = nullptr;
    ASSERT_EQ(S_OK, j2k->getClassFactory(kDecoder, &j2kFactory));
    EXPECT_EQ(S_FALSE, j2k->canUnloadNow());
    // The lock keeps the cartridge loaded after its last factory is gone; it is undone through a
    // fresh factory below, which brings back S_OK.
    EXPECT_EQ(S_OK, j2kFactory->LockServer(1));
    j2kFactory->Release();
    EXPECT_EQ(S_FALSE, j2k->canUnloadNow()) << "locked";

    static_cast<IUnknown*>(thing)->Release();
    EXPECT_EQ(S_OK, test->canUnloadNow());
    EXPECT_EQ(S_FALSE, j2k->canUnloadNow());

    ASSERT_EQ(S_OK, j2k->getClassFactory(kDecoder, &j2kFactory));
    EXPECT_EQ(S_OK, j2kFactory->LockServer(0));
    j2kFactory->Release();
    EXPECT_EQ(S_OK, j2k->canUnloadNow());
}

TEST_F(Host, CartridgesWriteToTheProcessRegistry)
{
    std::unique_ptr<CartridgeLibrary> j2k = mustLoad(HC_J2K_CARTRIDGE);
    ASSERT_TRUE(j2k);
    ASSERT_EQ(S_OK, j2k->registerServer());

    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
    std::string key = "CLSID\\" + hccom::guidToString(kDecoder) + "\\InprocServer32";
    hcreg::KeyHolder server;
    ASSERT_EQ(0u, hcreg::openKey(hcreg::classesRoot(), key.c_str(), hcreg::Access::Read, server.receive()));
    char path[PATH_MAX + 1] = {};
    uint32_t size = PATH_MAX;
    // The null value name reads the key's default value; size leaves the last byte of path zero so
    // the result can be compared as a string with the library's realpath.
    ASSERT_EQ(0u, hcreg::queryValue(server.get(), nullptr, nullptr, path, &size));
    EXPECT_STREQ(real, path);
    server.reset();

    ASSERT_EQ(S_OK, j2k->unregisterServer());
    EXPECT_EQ(hcreg::kNotFound, hcreg::openKey(hcreg::classesRoot(), key.c_str(), hcreg::Access::Read,
                                               server.receive()));
}

#if defined(__SANITIZE_ADDRESS__)
// The heap may place a cartridge's thread-local block 16 bytes past a page
// boundary: the leak check must still scan the program's threads cleanly.
// A child steers the allocator so that the test cartridge's block, made on
// its first DllCanUnloadNow, lands there (the block and the probes are
// 32-byte chunks, handed out in address order), then checks for leaks.
TEST_F(Host, LeakCheckAfterACartridgeThreadLocalBlockOnAPageBoundary)
{
    hcos::testing::TempDir temp{"/tmp", "hchost_tls"};
    ASSERT_FALSE(temp.path().empty());
    const std::string errFile = temp.path() + "/stderr.txt";
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child's stderr goes to a file so the parent can read any sanitizer report; exit
        // codes 3 and 4 mark setup failures, not a leak-check result.
        if (!std::freopen(errFile.c_str(), "w", stderr))
            _exit(3);
        std::string why;
        std::unique_ptr<CartridgeLibrary> lib = CartridgeLibrary::load(HC_TEST_CARTRIDGE, &why);
        if (!lib)
            _exit(4);
        // Each 8-byte probe comes from a 32-byte chunk; the loop stops when the next chunk would
        // start 16 bytes past a page boundary. For a probe at 0x0FF0, 0x0FF0 + 32 = 0x1010, and
        // 0x1010 % 4096 = 16.
        for (;;) {
            void* probe = std::malloc(8);
            const bool nextOnBoundary = (reinterpret_cast<uintptr_t>(probe) + 32) % 4096 == 16;
            std::free(probe); // quarantined: not handed out again
            if (nextOnBoundary)
                break;
        }
        // The first DllCanUnloadNow makes the cartridge's thread-local block, which should take
        // that next chunk.
        lib->canUnloadNow();
        __lsan_do_leak_check();
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    const std::string err = hcos::testing::readFile(errFile);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    // A leak-check report names the sanitizer in stderr, so its absence means the scan ran without
    // complaint.
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}
#endif

TEST_F(Host, LoadFailures)
{
    std::string error;
    EXPECT_FALSE(CartridgeLibrary::load("/nonexistent/libnothing.so", &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // This library loads but lacks the entry points; the message names DllGetClassObject, the
    // first one looked for.
    EXPECT_FALSE(CartridgeLibrary::load(HC_REGISTRY_LIBRARY, &error)) << "a library without the entry points";
    EXPECT_NE(std::string::npos, error.find("DllGetClassObject")) << error;
    // A bare name is looked for in the current directory only.
    EXPECT_FALSE(CartridgeLibrary::load("libc.so.6", &error));
    // An empty path is refused before dlopen is called.
    EXPECT_FALSE(CartridgeLibrary::load("", &error));
}

} // namespace
