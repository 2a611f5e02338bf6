/*
 * Tests the pixelchain cartridge through its exported functions and module object, each test
 * starting from an empty test registry. It covers the class table's contents, the attach and
 * detach notifications, and the failure path of fillConverters. It also covers the class factories
 * with their interfaces and lifetime counts, and registry registration, including a write refused
 * part way. The fixture's TearDown requires DllCanUnloadNow to answer S_OK, so each test must
 * release every object and server lock it took.
 */
#include "hc_comRegistry.h"
#include "hc_comTesting.h"
#include "hc_pixelchain.h"
#include "hcv_persistantPixelCache.h"
#include "hcv_pixelchainInterfaces.h"
#include "hccom_guid.h"
#include "hccom_module.h"
#include "hcreg.h"
#include "hcreg_testing.h"
#include "hcx_registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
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
using hcreg::testhooks::setFailureHook;

// A CLSID absent from the class table.
const CLSID kForeign = {0xF0F0F0F0, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

// The interfaces each class answers besides the content base's, and one it
// must not.
struct ClassInterfaces {
    const CLSID* clsid;
    std::vector<const IID*> own;
};
const ClassInterfaces kInterfaces[] = {
    {&CLSID_HCWatermarker, {&IID_IHCWatermarkerImp, &IID_IHCWatermarker}},
    {&CLSID_HCMultibandSelector, {&IID_IHCMultibandSelector}},
    {&CLSID_HCPixelReplacer, {&IID_IHCPixelReplacer, &IID_IHCPixelReplacer2, &IID_IHCPixelReplacerImp}},
    // The transposer turns the georeference with the pixels.
    {&CLSID_HCTransposer, {&IID_IHCTransposer, &IID_IHCTransposerImp, &IID_IHCGeoSpatialInfo}},
    {&CLSID_HCPersistantPixelCache,
     {&IID_IHCPersistantPixelCache, &IID_IHCPersistantPixelCache2, &IID_IHCGeoRaster, &IID_IHCGeoSpatialInfo,
      &IID_IHCResamplerConfig}},
};
// Every interface named in kInterfaces, so each class is also checked to refuse every other
// class's interfaces.
const IID* const kAllOwn[] = {&IID_IHCWatermarkerImp, &IID_IHCWatermarker,      &IID_IHCMultibandSelector,
                              &IID_IHCPixelReplacer,  &IID_IHCPixelReplacer2,   &IID_IHCPixelReplacerImp,
                              &IID_IHCTransposer,     &IID_IHCTransposerImp,    &IID_IHCPersistantPixelCache,
                              &IID_IHCPersistantPixelCache2, &IID_IHCGeoRaster, &IID_IHCGeoSpatialInfo,
                              &IID_IHCResamplerConfig};

std::string readString(const std::string& keyPath, const char* name)
{
    return Halcyra::testing::readClassString(keyPath, name);
}

// A default ImageBufferInfo used as both source and destination. The lookup returns a transformer
// only while the registry is filled, which makes it a probe of attach and detach.
ImageBufferInfo rgb()
{
    return ImageBufferInfo();
}

class Pixelchain : public hcreg::testhooks::EmptyRegistryTest {
protected:
    void TearDown() override
    {
        EmptyRegistryTest::TearDown();
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
};

TEST_F(Pixelchain, ClassTable)
{
    struct Row {
        const char* id;
        const char* description;
    } expected[] = {
        {"{4623B5AA-3AD9-455E-8928-84B9B4B582E2}", "Halcyra Watermarker Content Imp"},
        {"{DCA00775-E43B-4428-96DD-D4768E316BDE}", "Halcyra Multiband Selector Content Imp"},
        {"{8758FC15-78FE-4DF3-8813-8F57E61B9049}", "Halcyra Pixel Replacer Content Imp"},
        {"{04466950-3DCF-412F-88B8-12214F0B5510}", "Persistant Pixel Cache"},
        {"{B160D702-33A6-4779-9A56-0CC5EF03E67E}", "Halcyra Transposer Content Imp"},
    };
    // Table order matters: registration writes rows in this order, which
    // RegistrationStopsAtTheFirstFailedWrite relies on.
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_NE(nullptr, g_pixelchainClassTable[i].clsid);
        EXPECT_EQ(expected[i].id, hccom::guidToString(*g_pixelchainClassTable[i].clsid));
        EXPECT_STREQ(expected[i].description, g_pixelchainClassTable[i].description);
        EXPECT_EQ(0u, g_pixelchainClassTable[i].reserved1);
    }
    // The sixth row is the terminator that the loops below stop at.
    EXPECT_EQ(nullptr, g_pixelchainClassTable[5].clsid);
}

TEST_F(Pixelchain, AttachFilledTheConvertersAndRecordedThePath)
{
    char exe[PATH_MAX];
    // The cartridge sources are linked into the test executable, so the recorded module path is
    // that executable's resolved path.
    ASSERT_NE(nullptr, realpath("/proc/self/exe", exe));
    EXPECT_EQ(exe, pixelchainModule().modulePath());
    EXPECT_FALSE(pixelchainModule().attachFailed());
    std::unique_ptr<ImageTransformer> t(lookupColorSpaceTransformer(rgb(), rgb()));
    EXPECT_NE(nullptr, t);
    EXPECT_FALSE(pixelchainLibraryEntry(nullptr, hccom::kThreadAttach, nullptr));
    EXPECT_FALSE(pixelchainLibraryEntry(nullptr, hccom::kThreadDetach, nullptr));

    // Detach empties the registry; attach fills it again.
    EXPECT_TRUE(pixelchainLibraryEntry(nullptr, hccom::kProcessDetach, nullptr));
    EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(lookupColorSpaceTransformer(rgb(), rgb())));
    // Any address inside the module identifies it; the class table's address is used here.
    EXPECT_TRUE(pixelchainLibraryEntry(&g_pixelchainClassTable, hccom::kProcessAttach, nullptr));
    EXPECT_NE(nullptr, std::unique_ptr<ImageTransformer>(lookupColorSpaceTransformer(rgb(), rgb())));
}

TEST_F(Pixelchain, AFailedAttachClearsTheRegistryAndRefusesClassObjects)
{
    // This fill registers everything and then throws, so the catch must clear a fully filled
    // registry.
    const int32_t failed = pixelchainModule().fillConverters([] {
        registerColorSpaceTransformers();
        throw HCUtilException(HC_OUT_OF_MEMORY);
    });
    EXPECT_LT(failed, 0);
    EXPECT_TRUE(pixelchainModule().attachFailed());
    EXPECT_EQ(nullptr, std::unique_ptr<ImageTransformer>(lookupColorSpaceTransformer(rgb(), rgb())));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_OUTOFMEMORY, DllGetClassObject(CLSID_HCTransposer, IID_IClassFactory, &out));

    // Refilling with the real registration clears the failed flag, so the same request now
    // succeeds and the factory must be released.
    EXPECT_EQ(0, pixelchainModule().fillConverters(&registerColorSpaceTransformers));
    EXPECT_FALSE(pixelchainModule().attachFailed());
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_HCTransposer, IID_IClassFactory, &out));
    static_cast<IUnknown*>(out)->Release();
}

TEST_F(Pixelchain, ClassObjectsAndCounts)
{
    // Out starts as a non-null marker, so the null check below shows that the failing calls reset
    // it.
    void* out = reinterpret_cast<void*>(1);
    // The interface is checked before the class.
    EXPECT_EQ(E_NOINTERFACE, DllGetClassObject(kForeign, IID_IHCContentImp, &out));
    EXPECT_EQ(E_NOINTERFACE, DllGetClassObject(CLSID_HCWatermarker, IID_IHCContentImp, &out));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(kForeign, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);

    for (const HCComClassTableEntry* row = g_pixelchainClassTable; row->clsid; ++row) {
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(S_OK, DllGetClassObject(*row->clsid, IID_IUnknown, &first));
        ASSERT_EQ(S_OK, DllGetClassObject(*row->clsid, IID_IClassFactory, &second));
        EXPECT_NE(first, second) << "factories are never shared";
        auto* factory = static_cast<IClassFactory*>(second);
        // Two factories are alive, so the library must refuse to unload.
        EXPECT_EQ(S_FALSE, DllCanUnloadNow());
        void* object = reinterpret_cast<void*>(1);
        {
            ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IHCContentImp, &object));
            auto* content = static_cast<IHCContentImp*>(object);
            const ClassInterfaces* expected = nullptr;
            for (const ClassInterfaces& c : kInterfaces)
                if (*c.clsid == *row->clsid)
                    expected = &c;
            ASSERT_NE(nullptr, expected);
            // Each class must answer exactly its own interfaces from kAllOwn and refuse the rest,
            // leaving a null out.
            for (const IID* iid : kAllOwn) {
                bool answers = false;
                for (const IID* own : expected->own)
                    answers = answers || own == iid;
                void* itf = reinterpret_cast<void*>(1);
                EXPECT_EQ(answers ? S_OK : E_NOINTERFACE, content->QueryInterface(*iid, &itf))
                    << row->description << " " << hccom::guidToString(*iid);
                if (answers)
                    static_cast<IUnknown*>(itf)->Release();
                else
                    EXPECT_EQ(nullptr, itf);
            }
            // Every class answers the logging and rendering-engine interfaces.
            for (const IID* iid : {&IID_IHCLoggable, &IID_IHCLoggable2, &IID_IHCRenderingEngineUser}) {
                void* itf = nullptr;
                ASSERT_EQ(S_OK, content->QueryInterface(*iid, &itf));
                static_cast<IUnknown*>(itf)->Release();
            }
            EXPECT_EQ(E_INVALIDARG, content->QueryInterface(IID_IHCContentImp, nullptr));
            // No object below: the content operations fail, nothing crashes.
            EXPECT_EQ(E_FAIL, content->Init());
            content->Release();
        }
        // Passing the IUnknown factory as an outer object asks for aggregation, which each class
        // refuses.
        EXPECT_EQ(CLASS_E_NOAGGREGATION,
                  factory->CreateInstance(static_cast<IUnknown*>(first), IID_IHCContentImp, &object));
        // The creators themselves reject a null out pointer.
        EXPECT_EQ(E_INVALIDARG, row->creator(nullptr, nullptr));
        static_cast<IUnknown*>(first)->Release();
        EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "one factory left";
        // LockServer(1) keeps the library from unloading after its last factory is released. A
        // fresh factory's LockServer(0) undoes the lock, and only then does DllCanUnloadNow give
        // S_OK.
        EXPECT_EQ(S_OK, factory->LockServer(1));
        factory->Release();
        EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "locked";
        ASSERT_EQ(S_OK, DllGetClassObject(*row->clsid, IID_IClassFactory, &second));
        factory = static_cast<IClassFactory*>(second);
        EXPECT_EQ(S_OK, factory->LockServer(0));
        factory->Release();
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
}

TEST_F(Pixelchain, RegistrationWritesEveryClassAndUnregistrationRemovesThem)
{
    // Never registered: the last row's "not found", not a failure.
    EXPECT_EQ(S_OK, DllUnregisterServer());
    ASSERT_EQ(S_OK, DllRegisterServer());
    const std::string path = pixelchainModule().modulePath();
    for (const HCComClassTableEntry* row = g_pixelchainClassTable; row->clsid; ++row) {
        const std::string key = classKeyPath(*row->clsid);
        // Each class key holds its description as default value, and its InprocServer32 key holds
        // the module path with ThreadingModel Both.
        EXPECT_EQ(row->description, readString(key, nullptr));
        EXPECT_EQ(path, readString(key + "\\InprocServer32", nullptr));
        EXPECT_EQ("Both", readString(key + "\\InprocServer32", "ThreadingModel"));
    }
    EXPECT_EQ("Persistant Pixel Cache", readString(classKeyPath(CLSID_HCPersistantPixelCache), nullptr));
    std::string once;
    // Comparing the whole registry text before and after a second registration shows that
    // registering again writes the same values.
    ASSERT_EQ(0u, hcreg::exportText(&once));
    ASSERT_EQ(S_OK, DllRegisterServer());
    std::string twice;
    ASSERT_EQ(0u, hcreg::exportText(&twice));
    EXPECT_EQ(once, twice) << "registering twice overwrites the same values";

    EXPECT_EQ(S_OK, DllUnregisterServer());
    // After unregistration, readString reports each class key as missing.
    for (const HCComClassTableEntry* row = g_pixelchainClassTable; row->clsid; ++row)
        EXPECT_EQ("<no key>", readString(classKeyPath(*row->clsid), nullptr));
}

TEST_F(Pixelchain, RegistrationStopsAtTheFirstFailedWrite)
{
    const std::string refused = classKeyPath(CLSID_HCPixelReplacer);
    // The hook refuses any write whose path contains the pixel replacer's key path less its first
    // six characters.
    setFailureHook([refused](Operation, const std::string& path, const std::string&) -> uint32_t {
        return path.find(refused.substr(6)) != std::string::npos ? hcreg::kAccessDenied : 0u;
    });
    // Registration stops at the first failed write. The watermarker row before the refused one is
    // present, and the transposer row after it was never written.
    EXPECT_EQ(HC_E_REGISTER_CLASS, DllRegisterServer());
    hcreg::testhooks::setFailureHook(nullptr);
    EXPECT_EQ("Halcyra Watermarker Content Imp", readString(classKeyPath(CLSID_HCWatermarker), nullptr));
    EXPECT_EQ("<no key>", readString(classKeyPath(CLSID_HCTransposer), nullptr));
}

} // namespace
