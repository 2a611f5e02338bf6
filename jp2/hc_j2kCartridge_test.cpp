/*
 * Tests the cartridge's class table, library notifications, class factory lookups, registration
 * and unregistration against the empty registry that EmptyRegistryTest sets up. Registry states
 * are compared by exporting the whole registry as text. A failure hook makes chosen registry
 * operations fail with access denied, to reach the error paths. Each test clears the hook itself,
 * and the fixture's TearDown checks that DllCanUnloadNow gives S_OK, so no test may leave a
 * cartridge object or factory alive.
 */
#include "hc_comCategory.h"
#include "hc_comRegistry.h"
#include "hc_comTesting.h"
#include "hc_exportPlugin.h"
#include "hc_j2kCartridge.h"
#include "hc_j2kContentProxy.h"
#include "hcv_contentInterfaces.h"
#include "hccom_guid.h"
#include "hccom_module.h"
#include "hcreg.h"
#include "hcreg_testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// The exports, as linked into this test from the cartridge's own sources.
extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out);
extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

namespace {

using namespace Halcyra;
using hcreg::testhooks::Operation;

// An interface no class factory answers, for the E_NOINTERFACE case.
const IID IID_Other = {0x12345678, 0x0, 0x0, {0, 0, 0, 0, 0, 0, 0, 9}};
// A class id outside the class table: an unknown class for the lookup, and another component's
// decoder in the unregistration test.
const CLSID kForeign = {0xF0F0F0F0, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// A nonzero export result fails the test, but the text is still returned.
std::string exported()
{
    std::string text;
    EXPECT_EQ(0u, hcreg::exportText(&text));
    return text;
}

// The helper gives "<absent>" for a missing value and "<no key>" for a missing key, and the tests
// below rely on both.
std::string readString(const std::string& keyPath, const char* name)
{
    return Halcyra::testing::readClassString(keyPath, name);
}

std::vector<CLSID> members(const CATID& id)
{
    HCComCategory cat(id);
    return cat.members();
}

class J2kCartridge : public hcreg::testhooks::EmptyRegistryTest {
protected:
    // Checked after the registry reset, so every object and factory a test made must be released
    // by then.
    void TearDown() override
    {
        EmptyRegistryTest::TearDown();
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
};

TEST_F(J2kCartridge, ClassTable)
{
    struct Row {
        const char* id;
        const char* description;
    } expected[] = {
        {"{E452D1A9-0611-4FBA-A127-A27E9C528821}", "Halcyra JPEG2000 Decoder"},
        {"{A7AD2C20-F812-43F4-AC20-A476891E24E4}", "Halcyra JPEG2000 Content Proxy"},
        {"{369314C9-EACD-459E-B2AE-C02501E37772}", "Halcyra GMLJP2 Exporter"},
    };
    // The first three rows are the classes; the fourth must end the table.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(nullptr, g_j2kClassTable[i].clsid);
        EXPECT_EQ(expected[i].id, hccom::guidToString(*g_j2kClassTable[i].clsid));
        EXPECT_STREQ(expected[i].description, g_j2kClassTable[i].description);
    }
    EXPECT_EQ(nullptr, g_j2kClassTable[3].clsid);
    EXPECT_EQ("{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}", hccom::guidToString(CATID_HCDecoder));
    EXPECT_EQ("{7E42B87C-73D1-47D1-ADA0-726FCD19F8A0}", hccom::guidToString(CATID_HCContentProxy));
    EXPECT_EQ("{ADC5D443-61CC-11D5-B0F7-00E0188E25B4}", hccom::guidToString(CATID_HCExportPlugin));
}

TEST_F(J2kCartridge, AttachRecordedTheModulePathAndThreadNotificationsDoNothing)
{
    char exe[PATH_MAX];
    // The cartridge is linked into the test executable, so attach recorded that executable's
    // resolved path.
    ASSERT_NE(nullptr, realpath("/proc/self/exe", exe));
    EXPECT_EQ(exe, j2kModule().modulePath());
    EXPECT_FALSE(j2kLibraryEntry(nullptr, hccom::kThreadAttach, nullptr));
    EXPECT_FALSE(j2kLibraryEntry(nullptr, hccom::kThreadDetach, nullptr));
    EXPECT_EQ(exe, j2kModule().modulePath());
    // A second process attach, given an address inside this executable as its module, keeps the
    // same path.
    EXPECT_TRUE(j2kLibraryEntry(&g_j2kClassTable, hccom::kProcessAttach, nullptr));
    EXPECT_EQ(exe, j2kModule().modulePath());
    EXPECT_TRUE(j2kLibraryEntry(nullptr, hccom::kProcessDetach, nullptr)) << "term gives 0";
    EXPECT_EQ(exe, j2kModule().modulePath()) << "the path stays until the module object goes";
}

TEST_F(J2kCartridge, ClassObjectLookups)
{
    // Preset to a non-null value, so the test can see a failed lookup clear it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(kForeign, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, DllGetClassObject(CLSID_HCJPEG2000Decoder, IID_Other, &out));
    EXPECT_EQ(E_INVALIDARG, DllGetClassObject(CLSID_HCJPEG2000Decoder, IID_IClassFactory, nullptr));

    for (const HCComClassTableEntry* row = g_j2kClassTable; row->clsid; ++row) {
        ASSERT_EQ(S_OK, DllGetClassObject(*row->clsid, IID_IClassFactory, &out));
        auto* factory = static_cast<IClassFactory*>(out);
        // A class factory that is still held keeps the library from unloading.
        EXPECT_EQ(S_FALSE, DllCanUnloadNow());
        void* object = reinterpret_cast<void*>(1);
        {
            // Every class is made (the decoder and the content proxy
            // uninitialised); each keeps the library loaded while it lives.
            const IID& itf = *row->clsid == CLSID_HCJPEG2000Decoder         ? IID_IHCContentImp
                             : *row->clsid == CLSID_HCJPEG2000ContentProxy ? IID_IHCRasterProxy
                                                                            : IID_IHCExportPlugin2;
            ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, itf, &object));
            ASSERT_NE(nullptr, object);
            // The factory is released before the object, so the S_FALSE below comes from the
            // object alone.
            factory->Release();
            factory = nullptr;
            EXPECT_EQ(S_FALSE, DllCanUnloadNow());
            static_cast<IUnknown*>(object)->Release();
        }
        EXPECT_EQ(E_INVALIDARG, row->creator(nullptr, nullptr));
        if (factory) {
            EXPECT_EQ(E_INVALIDARG, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
            factory->Release();
        }
        // With the factory and the object released, the library can unload again before the next
        // row.
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
}

TEST_F(J2kCartridge, RegistrationWritesClassesCategoriesAndValues)
{
    ASSERT_EQ(S_OK, DllRegisterServer());
    const std::string path = j2kModule().modulePath();
    for (const HCComClassTableEntry* row = g_j2kClassTable; row->clsid; ++row) {
        std::string key = classKeyPath(*row->clsid);
        // The class key's default value holds the description; its InprocServer32 subkey holds the
        // module path and the Both threading model.
        EXPECT_EQ(row->description, readString(key, nullptr));
        EXPECT_EQ(path, readString(key + "\\InprocServer32", nullptr));
        EXPECT_EQ("Both", readString(key + "\\InprocServer32", "ThreadingModel"));
    }
    const std::string decoder = classKeyPath(CLSID_HCJPEG2000Decoder);
    const std::string proxy = classKeyPath(CLSID_HCJPEG2000ContentProxy);
    const std::string exporter = classKeyPath(CLSID_HCGMLJP2Exporter);
    EXPECT_EQ("jp2;jpx", readString(decoder, "ext"));
    EXPECT_EQ("image/jpeg2000;image/jpx", readString(decoder, "mimetype"));
    EXPECT_EQ("jp2;jpx", readString(proxy, "ext"));
    EXPECT_EQ("image/jpeg2000;image/jpx", readString(proxy, "mimetype"));
    // The second export entry overwrites the first one's values.
    EXPECT_EQ("jp2", readString(exporter, "ext"));
    EXPECT_EQ("GMLJP2 Exporter", readString(exporter, "desc"));
    EXPECT_EQ("image/jp2;subtype=\"gmljp2\"", readString(exporter, "mime"));

    EXPECT_EQ((std::vector<CLSID>{CLSID_HCJPEG2000Decoder}), members(CATID_HCDecoder));
    EXPECT_EQ((std::vector<CLSID>{CLSID_HCJPEG2000ContentProxy}), members(CATID_HCContentProxy));
    EXPECT_EQ((std::vector<CLSID>{CLSID_HCGMLJP2Exporter}), members(CATID_HCExportPlugin));
    // An empty string rather than "<absent>" shows that the category key exists, with an empty
    // default value.
    EXPECT_EQ("", readString(classKeyPath(CATID_HCDecoder), nullptr)) << "a new category has no name";

    // The exported text covers every key and value, not only those read above.
    const std::string once = exported();
    ASSERT_EQ(S_OK, DllRegisterServer());
    EXPECT_EQ(once, exported()) << "registering twice changes nothing";
}

TEST_F(J2kCartridge, UnregistrationUndoesRegistrationAndKeepsForeignMembers)
{
    // Another component's decoder, registered first.
    std::unique_ptr<HCComRegEntry> foreign = openClassRegEntry(kForeign, true);
    ASSERT_TRUE(foreign);
    ASSERT_EQ(S_OK, foreign->setValue("name", "Foreign", 8, false));
    // Registered before this cartridge, so the decoder category already exists and must survive
    // unregistration.
    ASSERT_EQ(S_OK, registerCategoryEntry(kForeign, CATID_HCDecoder, "xyz", "image/xyz"));
    foreign.reset();
    // Taken after the foreign entry, so unregistration must bring the registry back to exactly
    // this state, with the foreign member and the category key still present.
    const std::string before = exported();

    ASSERT_EQ(S_OK, DllRegisterServer());
    // The cartridge's decoder joins the foreign one in the same category.
    EXPECT_EQ((std::vector<CLSID>{CLSID_HCJPEG2000Decoder, kForeign}), members(CATID_HCDecoder));
    ASSERT_EQ(S_OK, DllUnregisterServer());
    EXPECT_EQ(before, exported());
    EXPECT_EQ(S_OK, DllUnregisterServer()) << "nothing left to remove is no failure";
    EXPECT_EQ(before, exported());
}

TEST_F(J2kCartridge, FailedClassRegistrationMakesNoCategoryEntry)
{
    // Fails only the ThreadingModel write on the exporter's key, the last class row, after the
    // decoder and content proxy keys have been written.
    hcreg::testhooks::setFailureHook([](Operation op, const std::string& path, const std::string& value) -> uint32_t {
        return op == Operation::SetValue && value == "ThreadingModel" &&
                       path.find("369314C9") != std::string::npos
                   ? hcreg::kAccessDenied
                   : 0u;
    });
    EXPECT_EQ(HC_E_REGISTER_CLASS, DllRegisterServer());
    hcreg::testhooks::setFailureHook(nullptr);
    hcreg::KeyHolder key;
    // No category key was created. The decoder's key, written by the class step, got no ext value.
    EXPECT_EQ(hcreg::kNotFound, hcreg::openKey(hcreg::classesRoot(), classKeyPath(CATID_HCDecoder).c_str(),
                                               hcreg::Access::Read, key.receive()));
    EXPECT_EQ("<absent>", readString(classKeyPath(CLSID_HCJPEG2000Decoder), "ext"));
}

TEST_F(J2kCartridge, ACategoryEntryThatCannotBeWrittenFailsRegistration)
{
    const struct {
        const CATID* category;
        const char* value;
    } cases[] = {
        {&CATID_HCDecoder, "value"},
        {&CATID_HCExportPlugin, "value"},
        {&CLSID_HCJPEG2000ContentProxy, "mimetype"},
    };
    // Each case fails one category write: a value named "value" under the decoder or export
    // category key, or the content proxy's mimetype value. Registration must report
    // HC_E_REGISTER_CLASS, and unregistration then clears what was written before the next case
    // runs.
    for (const auto& c : cases) {
        const std::string key = hccom::guidToString(*c.category);
        const std::string value = c.value;
        // The hook captures key and value by reference; it is cleared before they go out of scope
        // at the end of the iteration.
        hcreg::testhooks::setFailureHook([&](Operation op, const std::string& path, const std::string& name) -> uint32_t {
            return op == Operation::SetValue && name == value && path.find(key) != std::string::npos
                       ? hcreg::kAccessDenied
                       : 0u;
        });
        EXPECT_EQ(HC_E_REGISTER_CLASS, DllRegisterServer()) << key << " " << value;
        hcreg::testhooks::setFailureHook(nullptr);
        EXPECT_EQ(S_OK, DllUnregisterServer());
    }
}

TEST_F(J2kCartridge, FailedKeyDeletionIsReported)
{
    ASSERT_EQ(S_OK, DllRegisterServer());
    // Fails only deletions under the decoder's key path, the first class row.
    hcreg::testhooks::setFailureHook([](Operation op, const std::string& path, const std::string&) -> uint32_t {
        return op == Operation::Delete && path.find("E452D1A9") != std::string::npos ? hcreg::kAccessDenied : 0u;
    });
    // The registry error comes back converted to an HRESULT, yet the other class keys, the
    // exporter's included, are still deleted.
    EXPECT_EQ(hresultFromWin32(hcreg::kAccessDenied), DllUnregisterServer());
    hcreg::testhooks::setFailureHook(nullptr);
    EXPECT_EQ("<no key>", readString(classKeyPath(CLSID_HCGMLJP2Exporter), nullptr))
        << "the other classes were still removed";
    // With the hook cleared, the decoder's leftover keys are removed.
    EXPECT_EQ(S_OK, DllUnregisterServer());
}

} // namespace
