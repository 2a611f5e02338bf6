// pixelchain's objects stacked over the real JPEG 2000 decoder in process:
// every buffer layout a host may ask for (padded strides, BGR maps,
// band-sequential planes, padded rows, fractional scene sizes), each on
// memory of exactly the size it describes, gives the same samples as the
// plain layout through the same chain, with the padding untouched.
#include "hc_j2kGuids.h"
#include "hc_pixelchainGuids.h"
#include "hchost_cartridge.h"
#include "hchost_services.h"
#include "hcv_pixelchainInterfaces.h"
#include "hcv_pixelchainTesting.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hchost;
using namespace Halcyra;
using Halcyra::testing::BufferShape;
using Halcyra::testing::TestBuffer;

// Test images: kOwn holds this suite's own files (rgb16.jp2, five8.jp2), kDecode the decoder's
// test files, reached through the parent directory.
const std::string kOwn = std::string(HC_SOURCE_DIR) + "/testdata/pixelchain/";
const std::string kDecode = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/decode/";

// Asks the library's class factory for an object of clsid and its interface iid; each failed step
// is recorded as a test failure, and the result then holds a null pointer.
template <class T>
ComRef<T> create(CartridgeLibrary& lib, const CLSID& clsid, const IID& iid)
{
    ComRef<IClassFactory> factory;
    EXPECT_EQ(S_OK, lib.getClassFactory(clsid, factory.put()));
    void* object = nullptr;
    // Without a factory, no instance is requested, so object stays null.
    if (factory) {
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, iid, &object));
    }
    return ComRef<T>(static_cast<T*>(object));
}

// Asks an existing object for another of its interfaces, such as the transposer's or replacer's
// setter, and wraps the pointer as T.
template <class T>
ComRef<T> query(const ComRef<IHCContentImp>& object, const IID& iid)
{
    void* p = nullptr;
    EXPECT_EQ(S_OK, object->QueryInterface(iid, &p));
    return ComRef<T>(static_cast<T*>(p));
}

class PixelchainObjects : public ::testing::Test {
protected:
    // Both cartridges are loaded before every test; a failed load stops the test with the loader's
    // reason.
    void SetUp() override
    {
        std::string why;
        m_j2k = CartridgeLibrary::load(HC_J2K_CARTRIDGE, &why);
        ASSERT_TRUE(m_j2k) << why;
        m_pixelchain = CartridgeLibrary::load(HC_PIXELCHAIN_CARTRIDGE, &why);
        ASSERT_TRUE(m_pixelchain) << why;
    }

    ComRef<IHCContentImp> decoder(const std::string& file)
    {
        char real[PATH_MAX];
        EXPECT_NE(nullptr, realpath(file.c_str(), real));
        ComRef<IHCContentImp> d = create<IHCContentImp>(*m_j2k, CLSID_HCJPEG2000Decoder, IID_IHCContentImp);
        ComRef<DataSource> source(new FileDataSource(std::string("file://") + real, real));
        EXPECT_EQ(S_OK, d->SetDataSource(source->unknown()));
        EXPECT_EQ(S_OK, d->Init());
        return d;
    }
    // A new object of the class linked over below and initialised.
    ComRef<IHCContentImp> over(const ComRef<IHCContentImp>& below, const CLSID& clsid)
    {
        ComRef<IHCContentImp> o = create<IHCContentImp>(*m_pixelchain, clsid, IID_IHCContentImp);
        // The object is linked over below before Init, so it is initialised with its source
        // already in place.
        EXPECT_EQ(S_OK, o->SetContainedImp(below.get()));
        EXPECT_EQ(S_OK, o->Init());
        return o;
    }

    // Objects go before the libraries (declared after them).
    std::unique_ptr<CartridgeLibrary> m_j2k;
    std::unique_ptr<CartridgeLibrary> m_pixelchain;
};

// The layouts of three samples a host may ask for.
std::vector<BufferShape> layouts(uint32_t type)
{
    // Entry 0 is the default shape that compareLayouts decodes as the reference; 1 packs reversed
    // bands into four-sample pixels, 2 only reverses the bands, 3 stores band-sequential planes
    // and 4 aligns rows to 8.
    std::vector<BufferShape> all(5);
    all[1].stride = 4;
    all[1].bandOrder = {2, 1, 0};
    all[2].bandOrder = {2, 1, 0};
    all[3].order = HCV_ORDER_BSQ;
    all[4].alignment = 8;
    for (BufferShape& s : all) {
        s.type = type;
        s.bits = 0;
    }
    return all;
}

// Every layout against the plain one through the chain, for whole and
// fractional scenes at full and half resolution.
void compareLayouts(IHCContentImp* top, uint32_t type, const char* what)
{
    // Scenes give a whole region, fractional sizes, a half magnification and one less than a pixel
    // high, so rounding of the buffer size is exercised in every layout.
    const HCvScene scenes[] = {{3, 5, 20, 9, 1}, {3, 5, 20.6, 9.3, 1}, {2, 1, 10.5, 6.4, 0.5}, {0, 0, 7.9, 0.7, 1}};
    for (const HCvScene& scene : scenes) {
        // The reference is decoded once per scene; the loop below includes entry 0 again, so a
        // repeated decode into the same layout must also match.
        BufferShape plainShape = layouts(type)[0];
        plainShape.width = scene.width;
        plainShape.height = scene.height;
        TestBuffer plain(plainShape);
        plain->scene = scene;
        ASSERT_EQ(S_OK, top->Decode(plain.get(), HCV_BEST_QUALITY, nullptr)) << what;
        for (BufferShape shape : layouts(type)) {
            shape.width = scene.width;
            shape.height = scene.height;
            TestBuffer b(shape);
            b->scene = scene;
            ASSERT_EQ(S_OK, top->Decode(b.get(), HCV_BEST_QUALITY, nullptr))
                << what << " order " << shape.order << " stride " << shape.stride << " scene " << scene.width << "x"
                << scene.height;
            // Each sample of b is checked against the plain buffer's sample at the same band, x
            // and y, whatever b's memory order.
            EXPECT_EQ(0, b.mismatches([&](uint32_t band, uint32_t x, uint32_t y) { return plain.get(band, x, y); }))
                << what << " order " << shape.order << " stride " << shape.stride << " align " << shape.alignment
                << " scene " << scene.width << "x" << scene.height << " at " << scene.mag;
            // Stride gaps and row alignment bytes must not be written by any object in the chain.
            EXPECT_TRUE(b.paddingUntouched()) << what;
        }
    }
}

TEST_F(PixelchainObjects, EveryLayoutGivesThePlainLayoutsSamples)
{
    {
        ComRef<IHCContentImp> d = decoder(kOwn + "rgb16.jp2");
        compareLayouts(d.get(), HCV_TYPE_UINT16, "decoder alone");
        for (uint32_t angle : {90u, 180u, 270u}) {
            // A fresh transposer is stacked over the same decoder for each angle.
            ComRef<IHCContentImp> t = over(d, CLSID_HCTransposer);
            ASSERT_EQ(S_OK, query<IHCTransposerImp>(t, IID_IHCTransposerImp)->SetAngle(angle));
            compareLayouts(t.get(), HCV_TYPE_UINT16, "transposer");
        }
    }
    {
        ComRef<IHCContentImp> s = over(decoder(kOwn + "five8.jp2"), CLSID_HCMultibandSelector);
        // Picking bands 4, 1 and 0 of the five-band image gives three samples per pixel, which the
        // three-sample layouts require.
        const uint16_t map[] = {4, 1, 0};
        ASSERT_EQ(S_OK, query<IHCMultibandSelector>(s, IID_IHCMultibandSelector)->SetBandMap(map, 3));
        compareLayouts(s.get(), HCV_TYPE_UINT8, "selector");
    }
    {
        ComRef<IHCContentImp> d = decoder(kDecode + "rgb8.jp2");
        ComRef<IHCContentImp> r = over(d, CLSID_HCPixelReplacer);
        // The value of the scene's pixel (2, 3), replaced by (1, 2, 3).
        BufferShape s;
        s.width = 20;
        s.height = 9;
        // A default-shaped buffer of the 20 x 9 scene, decoded straight from the decoder, supplies
        // the key colour; get takes band, x, y.
        TestBuffer probe(s);
        probe->scene = HCvScene{3, 5, 20, 9, 1};
        ASSERT_EQ(S_OK, d->Decode(probe.get(), HCV_BEST_QUALITY, nullptr));
        const uint8_t from[3] = {uint8_t(probe.get(0, 2, 3)), uint8_t(probe.get(1, 2, 3)), uint8_t(probe.get(2, 2, 3))};
        const uint8_t to[3] = {1, 2, 3};
        // The probe's layout tells the replacer how to read the bytes of from and to.
        ASSERT_EQ(S_OK, query<IHCPixelReplacerImp>(r, IID_IHCPixelReplacerImp)
                            ->SetReplacementValues(&probe->layout, from, to));
        compareLayouts(r.get(), HCV_TYPE_UINT8, "replacer");
        TestBuffer replaced(s);
        replaced->scene = probe->scene;
        ASSERT_EQ(S_OK, r->Decode(replaced.get(), HCV_BEST_QUALITY, nullptr));
        // Band 1 of pixel (2, 3) must now read to[1] = 2, showing the key was found.
        EXPECT_EQ(2.0, replaced.get(1, 2, 3));

        // The watermarker sits over the same decoder as the replacer, so the decoder serves two
        // chains.
        ComRef<IHCContentImp> w = over(d, CLSID_HCWatermarker);
        BufferShape markShape;
        markShape.width = 4;
        markShape.height = 3;
        markShape.samples = 1;
        TestBuffer mark(markShape);
        // Mark samples run from 0 at (0, 0) to 3 × 40 + 2 × 7 = 134 at (3, 2).
        mark.fill([](uint32_t, uint32_t x, uint32_t y) { return double(x * 40 + y * 7); });
        ASSERT_EQ(S_OK, query<IHCWatermarkerImp>(w, IID_IHCWatermarkerImp)->SetWatermark(mark.get()));
        compareLayouts(w.get(), HCV_TYPE_UINT8, "watermarker");
    }
}

} // namespace
