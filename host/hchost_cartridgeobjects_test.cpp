// The cartridge's decoder and content proxy made through its class factory
// and driven with the host's own data sources.
#include "hc_dtInterfaces.h"
#include "hc_j2kGuids.h"
#include "hchost_cartridge.h"
#include "hchost_services.h"
#include "hcv_rasterProxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace hchost;
using namespace Halcyra;

// Makes one object through the cartridge's class factory, which is released when factory leaves
// scope; if the factory or CreateInstance fails, object stays null and the returned ComRef is
// empty.
template <class T>
ComRef<T> create(CartridgeLibrary& lib, const CLSID& clsid, const IID& iid)
{
    ComRef<IClassFactory> factory;
    EXPECT_EQ(S_OK, lib.getClassFactory(clsid, factory.put()));
    void* object = nullptr;
    if (factory) {
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, iid, &object));
    }
    return ComRef<T>(static_cast<T*>(object));
}

class CartridgeObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        m_lib = CartridgeLibrary::load(HC_J2K_CARTRIDGE, &why);
        ASSERT_TRUE(m_lib) << why;
    }
    std::unique_ptr<CartridgeLibrary> m_lib;
};

// A rendered-scene source: the decoder asks for each scene as a JPEG file
// at its octave and decodes it; the files are gone afterwards.
TEST_F(CartridgeObjects, DecoderOverASceneRenderer)
{
    RasterImage image;
    image.width = 64;
    image.height = 48;
    image.bands = 3;
    // Band 0 is x*4 (0 to 252), band 1 is y*5 (0 to 235) and band 2 is 128, so every source pixel
    // is known.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                image.pixels.push_back(uint8_t(b == 0 ? x * 4 : b == 1 ? y * 5 : 128));
    // The renderer writes its scene files under this fresh directory, which must be empty again by
    // the end of the test.
    char dir[] = "/tmp/hchost_render.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ComRef<SceneRendererDataSource> source(SceneRendererDataSource::create("render:test", image, dir));
    ASSERT_TRUE(source);
    source->setQuality(100);

    ComRef<IHCContentImp> decoder = create<IHCContentImp>(*m_lib, CLSID_HCJPEG2000Decoder, IID_IHCContentImp);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(S_OK, decoder->SetDataSource(source->unknown()));
    ASSERT_EQ(S_OK, decoder->Init());
    HCvRasterProps props;
    ASSERT_EQ(S_OK, decoder->GetRasterProps(&props));
    EXPECT_EQ(props.width, 64u);
    EXPECT_EQ(props.height, 48u);

    // Magnification 1 decodes the full 64×48 scene; 0.5 decodes 32×24, one octave down.
    for (double mag : {1.0, 0.5}) {
        HCvDecodeBufConfig buf;
        const double w = 64 * mag, h = 48 * mag;
        HCvDecodeBufConfig::init(buf, HCvScene{0, 0, w, h, mag}, props, false);
        ASSERT_GT(HCvDecodeBufConfig::alloc(buf, nullptr), 0u);
        Progress progress;
        ASSERT_EQ(S_OK, decoder->Decode(&buf, HCV_BEST_QUALITY, &progress));
        // Progress is reported once at the start and once at the end of each decode.
        EXPECT_EQ(progress.fractions(), (std::vector<double>{0.0, 1.0}));
        // JPEG at quality 100: within a few levels of the sampled image.
        const uint8_t* bits = static_cast<const uint8_t*>(buf.pBits);
        // At 0.5, step is 2 and each output pixel is compared with the centre of its 2×2 block:
        // output (0,0) against source (1,1), whose bands are 4, 5 and 128.
        const uint32_t step = uint32_t(1 / mag);
        int worst = 0;
        for (uint32_t y = 0; y < uint32_t(h); ++y)
            for (uint32_t x = 0; x < uint32_t(w); ++x)
                for (uint32_t b = 0; b < 3; ++b) {
                    const int got = bits[y * buf.layout.rowBytes + x * 3 + b];
                    const int want = image.pixels[((y * step + step / 2) * 64 + x * step + step / 2) * 3 + b];
                    worst = std::max(worst, std::abs(got - want));
                }
        EXPECT_LE(worst, 6) << mag;
    }
    // One render for each magnification.
    EXPECT_EQ(source->renderCount(), 2u);
    // rmdir fails on a non-empty directory, so success shows the rendered files were removed.
    EXPECT_EQ(0, std::system((std::string("rmdir '") + dir + "'").c_str())) << "rendered files were left behind";
}

TEST_F(CartridgeObjects, ContentProxyKindAndStream)
{
    ComRef<IHCRasterProxy> proxy = create<IHCRasterProxy>(*m_lib, CLSID_HCJPEG2000ContentProxy, IID_IHCRasterProxy);
    ASSERT_TRUE(proxy);
    ComRef<StreamDataSource> source(StreamDataSource::overBytes("mem:image.jp2", "abc", 3));
    ASSERT_EQ(S_OK, proxy->SetDataSource(source->unknown()));
    // Before Init the proxy reports no MIME type; Init succeeds on three arbitrary bytes and the
    // proxy then reports JPEG 2000.
    EXPECT_STREQ(proxy->GetMimeType(), "");
    ASSERT_EQ(S_OK, proxy->Init());
    EXPECT_STREQ(proxy->GetSourceName(), "mem:image.jp2");
    EXPECT_STREQ(proxy->GetMimeType(), "image/jpeg2000");
    EXPECT_STREQ(proxy->GetExtension(), "jp2");
    EXPECT_EQ(proxy->IsSupported(), 1);
    EXPECT_EQ(proxy->GetContentClass(), 3);
    HCvStreamObject* stream = nullptr;
    // A second argument of 1 yields a stream over the data source's bytes, which the caller opens,
    // reads, closes and releases; 2 is refused with E_INVALIDARG.
    ASSERT_EQ(S_OK, proxy->GetStreamOfKind(0, 1, &stream));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(0, stream->open());
    char bytes[3] = {};
    EXPECT_EQ(3u, stream->read(bytes, 3));
    EXPECT_EQ(0, std::memcmp(bytes, "abc", 3));
    stream->close();
    stream->Release();
    EXPECT_EQ(E_INVALIDARG, proxy->GetStreamOfKind(0, 2, &stream));
}

} // namespace
