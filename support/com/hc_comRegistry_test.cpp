/*
 * Google tests for class registration, class-key values and category member lists, each run on an
 * empty registry fixture. A failure hook from hcreg::testhooks watches every registry operation
 * and can fail one, chosen by its key-path suffix and value name; some tests only record writes
 * through it. Category contents are checked both through enumerateCategory and as the raw bytes of
 * the category's "value". ComRegistryFile keeps the registry in a file of a temporary folder, to
 * show when a section reaches disk and what a file that cannot be written does.
 */
#include "hc_comCategory.h"
#include "hc_comRegistry.h"
#include "hc_comServer.h"
#include "hccom_guid.h"
#include "hcreg.h"
#include "hcreg_testing.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Halcyra;
using hcreg::testhooks::Operation;

// The ids differ only in their last byte; for example makeId(0xA1) prints as
// "{0A0B0C0D-1111-2222-3333-4444444444A1}".
GUID makeId(uint8_t last)
{
    return GUID{0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, last}};
}

const CLSID kA = makeId(0xA1), kB = makeId(0xB2), kC = makeId(0xC3), kD = makeId(0xD4);
const CATID kCat = makeId(0xCA);

HRESULT noCreator(IUnknown*, IUnknown** out)
{
    // Never makes an object; the rows only need a creator address.
    return out ? CLASS_E_CLASSNOTAVAILABLE : E_INVALIDARG;
}

// kB's row has no description, so its class key gets no default value; the all-null row ends the
// table.
const HCComClassTableEntry kTable[] = {
    {&kA, &noCreator, "Class A", 0, 0},
    {&kB, &noCreator, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Gives marker strings for a missing key or value, so a failed EXPECT_EQ shows which step was
// missing.
std::string readString(const std::string& keyPath, const char* name)
{
    hcreg::KeyHolder key;
    if (hcreg::openKey(hcreg::classesRoot(), keyPath.c_str(), hcreg::Access::Read, key.receive()))
        return "<no key>";
    std::string bytes;
    if (readRegValue(key.get(), name, &bytes))
        return "<absent>";
    return bytes;
}

std::string text(const char* s)
{
    return std::string(s, std::strlen(s) + 1); // strings are stored with their NUL
}

bool keyExists(const std::string& path)
{
    hcreg::KeyHolder key;
    return hcreg::openKey(hcreg::classesRoot(), path.c_str(), hcreg::Access::Read, key.receive()) == hcreg::kOk;
}

std::string memberBytes(const std::vector<CLSID>& ids)
{
    // 16 bytes per id in memory order, the layout the category list is stored in.
    return std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * 16);
}

// Writes a category key directly: name and member bytes as stored.
void storeCategory(const CATID& id, const char* name, const std::string& bytes)
{
    hcreg::KeyHolder key;
    // An ASSERT in this void helper only leaves the helper; the calling test carries on.
    ASSERT_EQ(0u, hcreg::createKey(hcreg::classesRoot(), classKeyPath(id).c_str(), key.receive(), nullptr));
    if (name) {
        ASSERT_EQ(0u, hcreg::setValue(key.get(), nullptr, hcreg::kTypeString, name,
                                      static_cast<uint32_t>(std::strlen(name) + 1)));
    }
    ASSERT_EQ(0u, hcreg::setValue(key.get(), "value", hcreg::kTypeBinary, bytes.data(),
                                  static_cast<uint32_t>(bytes.size())));
}

std::vector<CLSID> members(const CATID& id)
{
    std::vector<CLSID> out;
    // Gives an empty list when no enumerator is returned.
    std::unique_ptr<HCComCatEnumerator> e = enumerateCategory(id);
    if (!e)
        return out;
    for (const CLSID* m = e->first(); m; m = e->next())
        out.push_back(*m);
    return out;
}

class ComRegistry : public hcreg::testhooks::EmptyRegistryTest {
protected:
    // Fails every operation `op` on a key whose path ends with `keySuffix`
    // and, when given, on the value `valueName`.
    void failOn(Operation op, const std::string& keySuffix, const char* valueName, uint32_t error)
    {
        // "*" matches every value name; an empty name matches the default value.
        std::string value = valueName ? valueName : "*";
        hcreg::testhooks::setFailureHook(
            [=](Operation o, const std::string& path, const std::string& name) -> uint32_t {
                // Suffix match: "InprocServer32" matches "CLSID\{…A1}\InprocServer32".
                bool pathMatches = path.size() >= keySuffix.size() &&
                                   path.compare(path.size() - keySuffix.size(), keySuffix.size(), keySuffix) == 0;
                // A non-zero result fails the operation with that error; 0 lets it go on.
                return o == op && pathMatches && (value == "*" || value == name) ? error : 0u;
            });
    }
};

TEST_F(ComRegistry, RegisterClassTableWritesServerKeyThenDescription)
{
    std::vector<std::string> writes;
    // Returns 0 each time, so it only records the last path part and the value name of each write;
    // the default value records as an empty name.
    hcreg::testhooks::setFailureHook([&](Operation op, const std::string& path, const std::string& value) -> uint32_t {
        if (op == Operation::SetValue)
            writes.push_back(path.substr(path.rfind('\\') + 1) + ":" + value);
        return 0;
    });
    ASSERT_EQ(S_OK, registerClassTable(kTable, "/opt/halcyra/libx.so"));
    hcreg::testhooks::setFailureHook(nullptr);

    const std::string a = classKeyPath(kA), b = classKeyPath(kB);
    EXPECT_EQ("CLSID\\{0A0B0C0D-1111-2222-3333-4444444444A1}", a);
    EXPECT_EQ(text("Class A"), readString(a, nullptr));
    EXPECT_EQ(text("/opt/halcyra/libx.so"), readString(a + "\\InprocServer32", nullptr));
    EXPECT_EQ(text("Both"), readString(a + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("<absent>", readString(b, nullptr)) << "a row without description writes none";
    EXPECT_EQ(text("/opt/halcyra/libx.so"), readString(b + "\\InprocServer32", nullptr));
    const std::string first = hccom::guidToString(kA);
    // Per row: the server path, then ThreadingModel, then the description; kB's row has no third
    // write.
    EXPECT_EQ((std::vector<std::string>{"InprocServer32:", "InprocServer32:ThreadingModel", first + ":",
                                        "InprocServer32:", "InprocServer32:ThreadingModel"}),
              writes);
}

TEST_F(ComRegistry, ModulePathIsStoredAndReadWhole)
{
    // 5000+ characters, so the path cannot fit in any small fixed buffer; its size counts the NUL.
    std::string longPath = "/" + std::string(5000, 'p') + "/lib.so";
    ASSERT_EQ(S_OK, registerClassTable(kTable, longPath.c_str()));
    std::unique_ptr<HCComRegEntry> entry = openClassRegEntry(kA, false);
    ASSERT_TRUE(entry);
    uint32_t size = 0;
    ASSERT_EQ(S_OK, entry->getValue("path", nullptr, &size));
    EXPECT_EQ(longPath.size() + 1, size);
    std::vector<char> buf(size);
    // A 10-byte buffer is too short: E_FAIL, and the size is set to what is needed.
    uint32_t small = 10;
    EXPECT_EQ(E_FAIL, entry->getValue("path", buf.data(), &small));
    EXPECT_EQ(size, small) << "a short buffer learns the size it needs";
    ASSERT_EQ(S_OK, entry->getValue("path", buf.data(), &size));
    EXPECT_EQ(longPath, std::string(buf.data()));
    // The previous call left the path's size in `size`, so it is reset to the buffer's capacity.
    size = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(S_OK, entry->getValue("name", buf.data(), &size));
    EXPECT_EQ("Class A", std::string(buf.data()));
}

TEST_F(ComRegistry, ReadingThePathNeverCreatesAKey)
{
    // Creating the entry makes the class key only, not InprocServer32.
    std::unique_ptr<HCComRegEntry> entry = openClassRegEntry(kC, true);
    ASSERT_TRUE(entry);
    char buf[64];
    uint32_t size = sizeof buf;
    EXPECT_EQ(E_FAIL, entry->getValue("path", buf, &size));
    EXPECT_FALSE(keyExists(classKeyPath(kC) + "\\InprocServer32"));
    EXPECT_FALSE(openClassRegEntry(kD, false)) << "opening without create needs the key";
    EXPECT_FALSE(keyExists(classKeyPath(kD)));
}

TEST_F(ComRegistry, RegisterClassTableReportsEveryFailedWrite)
{
    struct Case {
        Operation op;
        std::string keySuffix;
        const char* value;
    } cases[] = {
        {Operation::Create, hccom::guidToString(kA), nullptr},
        {Operation::Create, "InprocServer32", nullptr},
        {Operation::SetValue, "InprocServer32", ""},
        {Operation::SetValue, "InprocServer32", "ThreadingModel"},
        {Operation::SetValue, hccom::guidToString(kA), ""},
    };
    // Each case starts from a fresh registry and fails one write of kA's row; kB's key must then
    // be missing.
    for (const Case& c : cases) {
        hcreg::testhooks::reset();
        failOn(c.op, c.keySuffix, c.value, hcreg::kAccessDenied);
        EXPECT_EQ(HC_E_REGISTER_CLASS, registerClassTable(kTable, "/lib.so")) << c.keySuffix << ":"
                                                                            << (c.value ? c.value : "*");
        hcreg::testhooks::setFailureHook(nullptr);
        EXPECT_FALSE(keyExists(classKeyPath(kB))) << "registration stops at the first failure";
    }
}

TEST_F(ComRegistry, UnregisterClassTableTriesEveryRow)
{
    EXPECT_EQ(S_OK, unregisterClassTable(kTable)) << "absent keys count as removed";
    ASSERT_EQ(S_OK, registerClassTable(kTable, "/lib.so"));
    // Fails deleting kA's server sub-key: kA stays, kB's row is still removed, and the error is
    // returned as an HRESULT.
    failOn(Operation::Delete, hccom::guidToString(kA) + "\\InprocServer32", nullptr, hcreg::kAccessDenied);
    EXPECT_EQ(hresultFromWin32(hcreg::kAccessDenied), unregisterClassTable(kTable));
    hcreg::testhooks::setFailureHook(nullptr);
    EXPECT_TRUE(keyExists(classKeyPath(kA)));
    EXPECT_FALSE(keyExists(classKeyPath(kB))) << "the next row was still removed";
    EXPECT_EQ(S_OK, unregisterClassTable(kTable));
    EXPECT_FALSE(keyExists(classKeyPath(kA)));
}

TEST_F(ComRegistry, DeleteRegKeyTreeRemovesNestedKeys)
{
    hcreg::KeyHolder key;
    ASSERT_EQ(0u, hcreg::createKey(hcreg::classesRoot(), "CLSID\\t\\a\\b\\c", key.receive(), nullptr));
    ASSERT_EQ(0u, hcreg::createKey(hcreg::classesRoot(), "CLSID\\t\\a\\d", key.receive(), nullptr));
    ASSERT_EQ(0u, hcreg::createKey(hcreg::classesRoot(), "CLSID\\t\\e", key.receive(), nullptr));
    // Closes the last handle before the tree is deleted.
    key.reset();
    EXPECT_EQ(0u, deleteRegKeyTree(hcreg::classesRoot(), "CLSID\\t"));
    EXPECT_FALSE(keyExists("CLSID\\t"));
    // A second deletion finds no key and returns kNotFound.
    EXPECT_EQ(hcreg::kNotFound, deleteRegKeyTree(hcreg::classesRoot(), "CLSID\\t"));
}

TEST_F(ComRegistry, MemberListOrder)
{
    // Adding puts the new member first: {A} plus B gives {B, A}.
    storeCategory(kCat, "Cat", memberBytes({kA}));
    ASSERT_EQ(S_OK, openClassRegEntry(kB, true)->addToCategory(kCat));
    EXPECT_EQ((std::vector<CLSID>{kB, kA}), members(kCat));
    EXPECT_EQ(memberBytes({kB, kA}), readString(classKeyPath(kCat), "value"));

    storeCategory(kCat, "Cat", memberBytes({kB, kA, kC}));
    // Removing A from {B, A, C} moves the last member C into A's place, giving {B, C}.
    ASSERT_EQ(S_OK, openClassRegEntry(kA, true)->removeFromCategory(kCat));
    EXPECT_EQ((std::vector<CLSID>{kB, kC}), members(kCat));
    EXPECT_EQ(E_FAIL, openClassRegEntry(kA, true)->removeFromCategory(kCat)) << "not a member";

    ASSERT_EQ(S_OK, openClassRegEntry(kC, true)->addToCategory(kCat));
    EXPECT_EQ((std::vector<CLSID>{kB, kC}), members(kCat)) << "a member is not added twice";
}

TEST_F(ComRegistry, StoredLayoutIsGuidMemoryOrder)
{
    // An empty name and an empty list: the first member makes a 16-byte list.
    storeCategory(kCat, "", std::string());
    ASSERT_EQ(S_OK, openClassRegEntry(kA, true)->addToCategory(kCat));
    // Data1 0x0A0B0C0D shows up as 0D 0C 0B 0A: the id's in-memory bytes are stored as they are,
    // with no reordering.
    const unsigned char expected[16] = {0x0D, 0x0C, 0x0B, 0x0A, 0x11, 0x11, 0x22, 0x22,
                                        0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0xA1};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 16), readString(classKeyPath(kCat), "value"));
}

TEST_F(ComRegistry, PartialTrailingIdIsIgnored)
{
    // 40 bytes hold two whole ids (32) and 8 extra bytes, so two members are counted.
    storeCategory(kCat, "Cat", memberBytes({kA, kB, kC}).substr(0, 40));
    HCComCategory cat(kCat);
    EXPECT_FALSE(cat.failed());
    EXPECT_EQ(2, cat.memberCount());
}

TEST_F(ComRegistry, LargeCategoriesAndLongNamesSurviveEdits)
{
    std::vector<CLSID> many;
    // Data1 = i makes 300 distinct ids, a 4800-byte list, with a 3000-character name.
    for (uint32_t i = 0; i < 300; ++i) {
        CLSID id = makeId(0);
        id.Data1 = i;
        many.push_back(id);
    }
    std::string longName(3000, 'n');
    storeCategory(kCat, longName.c_str(), memberBytes(many));

    ASSERT_EQ(S_OK, openClassRegEntry(kA, true)->addToCategory(kCat));
    std::vector<CLSID> expected{kA};
    expected.insert(expected.end(), many.begin(), many.end());
    EXPECT_EQ(expected, members(kCat));
    EXPECT_EQ(text(longName.c_str()), readString(classKeyPath(kCat), nullptr));

    // kA is already a member, so the list stays unchanged.
    ASSERT_EQ(S_OK, registerCategoryEntry(kA, kCat, "jp2", nullptr));
    EXPECT_EQ(expected, members(kCat));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kA, kCat));
    EXPECT_EQ(many.size(), members(kCat).size());
}

TEST_F(ComRegistry, UnreadableCategoryIsAnErrorAndNeverWrittenBack)
{
    storeCategory(kCat, "Cat", memberBytes({kA, kB}));
    const std::string before = memberBytes({kA, kB});
    // Fails reading the member list, then the name ("" is the default value); every category
    // operation must fail and write nothing.
    const char* values[] = {"value", ""};
    for (const char* value : values) {
        failOn(Operation::QueryValue, hccom::guidToString(kCat), value, hcreg::kAccessDenied);
        EXPECT_EQ(E_FAIL, openClassRegEntry(kC, true)->addToCategory(kCat)) << value;
        EXPECT_EQ(E_FAIL, openClassRegEntry(kA, true)->removeFromCategory(kCat)) << value;
        // Only non-success is checked; the error code may differ from E_FAIL.
        EXPECT_NE(S_OK, registerCategoryEntry(kC, kCat, "x", "y")) << value;
        EXPECT_EQ(E_FAIL, registerCategory(kCat, "Renamed")) << value;
        EXPECT_EQ(E_FAIL, unregisterCategoryEntry(kA, kCat)) << value;
        EXPECT_EQ(nullptr, enumerateCategory(kCat)) << value;
        hcreg::testhooks::setFailureHook(nullptr);
        EXPECT_EQ(before, readString(classKeyPath(kCat), "value")) << value;
        EXPECT_EQ(text("Cat"), readString(classKeyPath(kCat), nullptr)) << value;
    }
}

TEST_F(ComRegistry, FailedWriteBackIsReportedAndKeepsTheStoredList)
{
    storeCategory(kCat, "Cat", memberBytes({kA}));
    // Only the write-back of the list fails: the add is reported as failed, and
    // registerCategoryEntry then writes no "ext".
    failOn(Operation::SetValue, hccom::guidToString(kCat), "value", hcreg::kAccessDenied);
    EXPECT_EQ(E_FAIL, openClassRegEntry(kB, true)->addToCategory(kCat));
    EXPECT_EQ(E_FAIL, registerCategoryEntry(kB, kCat, "jp2", "image/jp2"));
    hcreg::testhooks::setFailureHook(nullptr);
    EXPECT_EQ((std::vector<CLSID>{kA}), members(kCat));
    EXPECT_EQ("<absent>", readString(classKeyPath(kB), "ext")) << "values follow only a successful add";
}

TEST_F(ComRegistry, WriteBackKeepsOtherDataOfTheCategoryKey)
{
    storeCategory(kCat, "Cat", memberBytes({kA}));
    hcreg::KeyHolder key;
    // A sub-key and a "note" value on the category key must survive edits and emptying.
    ASSERT_EQ(0u, hcreg::createKey(hcreg::classesRoot(), (classKeyPath(kCat) + "\\Extra").c_str(), key.receive(),
                                   nullptr));
    ASSERT_EQ(0u, hcreg::openKey(hcreg::classesRoot(), classKeyPath(kCat).c_str(), hcreg::Access::All,
                                 key.receive()));
    ASSERT_EQ(0u, hcreg::setValue(key.get(), "note", hcreg::kTypeString, "kept", 5));
    key.reset();
    ASSERT_TRUE(openClassRegEntry(kA, true));
    ASSERT_EQ(S_OK, openClassRegEntry(kB, true)->addToCategory(kCat));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kA, kCat));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kB, kCat));
    EXPECT_TRUE(keyExists(classKeyPath(kCat) + "\\Extra"));
    EXPECT_EQ(text("kept"), readString(classKeyPath(kCat), "note"));
    // The emptied list is removed, but the named key stays with its other data.
    EXPECT_EQ("<absent>", readString(classKeyPath(kCat), "value")) << "no members, no list";
}

TEST_F(ComRegistry, CategoryMadeMeanwhileByAnotherProcessKeepsItsMembers)
{
    char dir[] = "/tmp/hccom_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string file = std::string(dir) + "/registry.reg";
    // Points the registry at a file; reset makes it take effect.
    setenv("HC_REGISTRY_FILE", file.c_str(), 1);
    hcreg::testhooks::reset();

    // The other process stores the category just after this one found it
    // absent and before it creates it.
    std::string hex;
    // Encodes kD's 16 bytes as comma-separated lowercase hex for the file's "hex:" value.
    for (unsigned char b : memberBytes({kD})) {
        static const char kDigits[] = "0123456789abcdef";
        hex += hex.empty() ? "" : ",";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    const std::string theirs = "[HKEY_CLASSES_ROOT\\" + classKeyPath(kCat) + "]\n@=\"Theirs\"\n\"value\"=hex:" + hex + "\n";
    bool written = false;
    // On the first open of the category key, writes the file as another process would, then lets
    // the open go on.
    hcreg::testhooks::setFailureHook([&](Operation op, const std::string& path, const std::string&) -> uint32_t {
        if (!written && op == Operation::Open && path == classKeyPath(kCat)) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << theirs;
            written = true;
        }
        return 0;
    });
    // The kit's functions hold one section, so that no other process gets
    // in between; a category used outside one must still keep theirs.
    {
        // Used outside any section: the category must be found as already stored (created()
        // false), so its member and name are kept.
        HCComCategory cat(kCat, true, nullptr);
        EXPECT_FALSE(cat.failed());
        EXPECT_FALSE(cat.created());
        EXPECT_TRUE(cat.addMember(kA));
        EXPECT_EQ(S_OK, cat.save());
    }
    hcreg::testhooks::setFailureHook(nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ((std::vector<CLSID>{kA, kD}), members(kCat));
    EXPECT_EQ(text("Theirs"), readString(classKeyPath(kCat), nullptr));

    // Points the registry back away from the file and removes the folder.
    setenv("HC_REGISTRY_FILE", "", 1);
    hcreg::testhooks::reset();
    EXPECT_EQ(0, std::system(("rm -rf '" + std::string(dir) + "'").c_str()));
}

TEST_F(ComRegistry, RegisterCategoryCreatesOnceAndKeepsAStoredName)
{
    ASSERT_EQ(S_OK, registerCategory(kCat, "First"));
    EXPECT_EQ(text("First"), readString(classKeyPath(kCat), nullptr));
    EXPECT_EQ("<absent>", readString(classKeyPath(kCat), "value"));
    // A second registration keeps the stored name "First".
    ASSERT_EQ(S_OK, registerCategory(kCat, "Second"));
    EXPECT_EQ(text("First"), readString(classKeyPath(kCat), nullptr));

    const CATID other = makeId(0xCB);
    ASSERT_EQ(S_OK, registerCategory(other, nullptr));
    // A null name is stored as an empty string.
    EXPECT_EQ(text(""), readString(classKeyPath(other), nullptr));
}

TEST_F(ComRegistry, CategoryEntriesWriteOnlyTheGivenValues)
{
    // Only the values given are written; null arguments leave theirs absent.
    ASSERT_EQ(S_OK, registerCategoryEntry(kA, kCat, "jp2;jpx", "image/jpx"));
    EXPECT_EQ(text("jp2;jpx"), readString(classKeyPath(kA), "ext"));
    EXPECT_EQ(text("image/jpx"), readString(classKeyPath(kA), "mimetype"));

    ASSERT_EQ(S_OK, registerExportCategoryEntry(kB, kCat, nullptr, "Exporter", nullptr));
    EXPECT_EQ("<absent>", readString(classKeyPath(kB), "ext"));
    EXPECT_EQ(text("Exporter"), readString(classKeyPath(kB), "desc"));
    EXPECT_EQ("<absent>", readString(classKeyPath(kB), "mime"));
    // kB, added later, comes first.
    EXPECT_EQ((std::vector<CLSID>{kB, kA}), members(kCat));

    failOn(Operation::Create, hccom::guidToString(kC), nullptr, hcreg::kAccessDenied);
    // Failing to create kC's class key gives the category-specific error.
    EXPECT_EQ(HC_E_CATEGORY_CLASS_KEY, registerCategoryEntry(kC, kCat, "x", nullptr));
}

TEST_F(ComRegistry, UnregisterCategoryEntry)
{
    // kD is a member with no class key of its own.
    storeCategory(kCat, "", memberBytes({kD}));
    ASSERT_EQ(S_OK, registerCategoryEntry(kA, kCat, "jp2", nullptr));
    EXPECT_EQ(E_FAIL, unregisterCategoryEntry(kB, kCat)) << "not a member";
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kA, kCat));
    EXPECT_EQ((std::vector<CLSID>{kD}), members(kCat)) << "the foreign member stays";
    EXPECT_EQ(text("jp2"), readString(classKeyPath(kA), "ext")) << "the class key's values stay";

    // A category emptied of members and without a name goes; a named one stays.
    const CATID fresh = makeId(0xCC);
    // A category made by registerCategoryEntry has no name, so emptying it deletes its key; a
    // named one keeps the key and loses only "value".
    ASSERT_EQ(S_OK, registerCategoryEntry(kA, fresh, "jp2", nullptr));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kA, fresh));
    EXPECT_FALSE(keyExists(classKeyPath(fresh)));
    ASSERT_EQ(S_OK, registerCategory(fresh, "Named"));
    ASSERT_EQ(S_OK, registerCategoryEntry(kA, fresh, "jp2", nullptr));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kA, fresh));
    EXPECT_EQ(text("Named"), readString(classKeyPath(fresh), nullptr));
    EXPECT_EQ("<absent>", readString(classKeyPath(fresh), "value"));
}

TEST_F(ComRegistry, EnumeratorWalksACopy)
{
    HCComCatEnumeratorXP e({kA, kB});
    const CLSID* m = e.first();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(kA, *m);
    EXPECT_EQ(kB, *e.next());
    // Past the end, next() stays null; first() starts over.
    EXPECT_EQ(nullptr, e.next());
    EXPECT_EQ(nullptr, e.next());
    EXPECT_EQ(kA, *e.first());
    HCComCatEnumeratorXP empty({});
    EXPECT_EQ(nullptr, empty.first());
    // A null enumerator would pick &kA and fail, so an absent category must still give an
    // enumerator whose first() is null.
    EXPECT_EQ(nullptr, enumerateCategory(kCat) ? enumerateCategory(kCat)->first() : &kA)
        << "an absent category has no members";
}

TEST_F(ComRegistry, GuidComparison)
{
    EXPECT_TRUE(isEqualGuid(kA, makeId(0xA1)));
    GUID changed = kA;
    // One flipped bit in the last byte, then in Data2, must each make the ids differ.
    changed.Data4[7] ^= 1;
    EXPECT_FALSE(isEqualGuid(kA, changed));
    changed = kA;
    changed.Data2 ^= 1;
    EXPECT_FALSE(isEqualGuid(kA, changed));
}

TEST_F(ComRegistry, RemovalMovesTheLastMemberIntoThePlaceOfEachCopy)
{
    // No class key exists for any member: removal needs none.
    const struct {
        std::vector<CLSID> stored;
        CLSID removed;
        std::vector<CLSID> left;
    } cases[] = {
        {{kA, kB, kC}, kA, {kC, kB}},
        {{kA, kB, kC}, kC, {kA, kB}},
        {{kA, kB, kA, kC}, kA, {kC, kB}},
        {{kA, kA}, kA, {}},
        {{kB, kA, kD, kA}, kA, {kB, kD}},
    };
    for (const auto& c : cases) {
        storeCategory(kCat, "Cat", memberBytes(c.stored));
        EXPECT_EQ(S_OK, unregisterCategoryEntry(c.removed, kCat));
        EXPECT_EQ(c.left, members(kCat));
        // No copy remains, so a second removal fails.
        EXPECT_EQ(E_FAIL, unregisterCategoryEntry(c.removed, kCat)) << "no copy is left";
        EXPECT_FALSE(keyExists(classKeyPath(c.removed))) << "no class key is made";
    }
}

TEST_F(ComRegistry, BytesAfterTheLastWholeMemberAreKept)
{
    const std::string tail("\x01\x02\x03\x04", 4);
    // 16 bytes of member plus 4 tail bytes: the tail stays at the end through adds and removals.
    storeCategory(kCat, "Cat", memberBytes({kA}) + tail); // 20 bytes
    ASSERT_EQ(S_OK, registerCategoryEntry(kB, kCat, "x", nullptr));
    EXPECT_EQ(memberBytes({kB, kA}) + tail, readString(classKeyPath(kCat), "value"));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kA, kCat));
    ASSERT_EQ(S_OK, unregisterCategoryEntry(kB, kCat));
    EXPECT_EQ(tail, readString(classKeyPath(kCat), "value"));
    // Only the tail is left, and the key is not dropped.
    EXPECT_TRUE(keyExists(classKeyPath(kCat))) << "a list with bytes left is not dropped";
}

// A module that registers its class table and one category entry.
class CategoryDllInfo : public HCComDllInfo {
public:
    CategoryDllInfo() : HCComDllInfo(kTable) { setModulePath("/opt/lib/libmodule.so"); }
    HRESULT registerServer() override
    {
        HRESULT hr = HCComDllInfo::registerServer();
        if (FAILED(hr))
            return hr;
        // Snapshots the file in the middle of registration, before the section commits.
        fileDuringRegistration = hcos::testing::readFile(hcreg::storeFile());
        return FAILED(registerCategoryEntry(kA, kCat, "ext", nullptr)) ? HC_E_REGISTER_CLASS : S_OK;
    }
    HRESULT unregisterServer() override
    {
        // Its result is ignored; the base class's result is returned.
        unregisterCategoryEntry(kA, kCat);
        return HCComDllInfo::unregisterServer();
    }
    std::string fileDuringRegistration;
};

// The registry kept in a file of a temporary folder.
class ComRegistryFile : public ComRegistry {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        // Each test in this fixture uses its own file; reset makes the registry read it.
        setenv("HC_REGISTRY_FILE", m_file.c_str(), 1);
        hcreg::testhooks::reset();
    }
    hcos::testing::TempDir m_dir{"/tmp", "hccom_test"};
    std::string m_file = m_dir / "registry.reg";
};

TEST_F(ComRegistryFile, RegistrationIsOneSectionOfTheFile)
{
    const std::string foreign = "[HKEY_CLASSES_ROOT\\CLSID\\{Foreign}]\n@=\"kept\"\n";
    hcos::testing::writeFile(m_file, foreign);
    CategoryDllInfo module;
    ASSERT_EQ(S_OK, module.dllRegisterServer());
    // The file is unchanged mid-registration, so everything is written when the section ends.
    EXPECT_EQ(foreign, module.fileDuringRegistration) << "nothing is written before the section ends";
    EXPECT_EQ((std::vector<CLSID>{kA}), members(kCat));
    EXPECT_EQ(text("/opt/lib/libmodule.so"), readString(classKeyPath(kA) + "\\InprocServer32", nullptr));
    ASSERT_EQ(S_OK, module.dllUnregisterServer());
    EXPECT_FALSE(keyExists(classKeyPath(kA)));
    EXPECT_FALSE(keyExists(classKeyPath(kCat)));
    // Searched as a substring, since the file now also holds other keys.
    EXPECT_NE(std::string::npos, hcos::testing::readFile(m_file).find("{Foreign}]\n@=\"kept\""));
}

TEST_F(ComRegistryFile, AFileThatCannotBeWrittenFailsTheExports)
{
    const std::string foreign = "[HKEY_CLASSES_ROOT\\CLSID\\{Foreign}]\n@=\"kept\"\n";
    hcos::testing::writeFile(m_file, foreign);
    // A read-only file fails registration, leaves the file as it was, and lastFailure names the
    // file.
    ASSERT_EQ(0, chmod(m_file.c_str(), 0444));
    CategoryDllInfo module;
    EXPECT_EQ(HC_E_REGISTER_CLASS, module.dllRegisterServer());
    EXPECT_EQ(foreign, hcos::testing::readFile(m_file));
    EXPECT_NE(std::string::npos, hcreg::lastFailure().find(m_file)) << hcreg::lastFailure();
    ASSERT_EQ(0, chmod(m_file.c_str(), 0644));
    ASSERT_EQ(S_OK, module.dllRegisterServer());
    ASSERT_EQ(0, chmod(m_file.c_str(), 0444));
    // Unregistration fails with access denied, and the registration stays in the file.
    EXPECT_EQ(hresultFromWin32(hcreg::kAccessDenied), module.dllUnregisterServer());
    EXPECT_TRUE(keyExists(classKeyPath(kA))) << "the file still holds the registration";

    // A relative module path would name another file from another folder.
    ASSERT_EQ(0, chmod(m_file.c_str(), 0644));
    module.setModulePath("./libmodule.so");
    // A relative path is refused, and the earlier absolute path stays stored.
    EXPECT_EQ(E_FAIL, module.dllRegisterServer());
    EXPECT_EQ(text("/opt/lib/libmodule.so"), readString(classKeyPath(kA) + "\\InprocServer32", nullptr));
}

} // namespace
