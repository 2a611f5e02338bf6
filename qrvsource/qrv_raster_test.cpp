// Raster delivery: the decode buffer a stream asks for, the block it makes,
// the holder that frees the pixel memory.
#include "qrv_raster.h"

#include "hcv_contentBase.h"
#include "hcv_decodeBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Halcyra;

namespace {

// Content that records the buffer it is asked to fill and writes sample i
// of every pixel as 10 x (i + 1).
class RecordingContent final : public HCvContentBase {
public:
    // GetRasterProps reports exactly these props, so the navigator built from them and the stream
    // describe the same raster.
    explicit RecordingContent(const HCvRasterProps& props) : m_props(props) {}
    HRESULT GetRasterProps(HCvRasterProps* props) override
    {
        *props = m_props;
        return S_OK;
    }
    // The call, its quality and a copy of the buffer are recorded before result is checked, so a
    // failing decode still shows up in decodes and last. Only samplesPerPixel samples are written,
    // at their sampleMap offsets, so any other byte of a pixel (such as the expected 0xFF) is
    // whatever the stream left there. With an RGB map that places sample 0 at byte 2, a pixel
    // reads 30, 20, 10.
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress*) override
    {
        ++decodes;
        lastQuality = quality;
        last = *buffer;
        if (FAILED(result))
            return result;
        const HCvBufferLayout& l = buffer->layout;
        // The size is rounded the way the block rounds it, so 399.5 fills 400 columns.
        const uint32_t w = uint32_t(std::floor(buffer->scene.width + 0.5));
        const uint32_t h = uint32_t(std::floor(buffer->scene.height + 0.5));
        auto* bytes = static_cast<uint8_t*>(buffer->pBits);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t s = 0; s < l.samplesPerPixel; ++s)
                    bytes[y * l.rowBytes + x * l.pixelStride + l.sampleMap[s]] = uint8_t(10 * (s + 1));
        return S_OK;
    }
    int decodes = 0;
    int32_t lastQuality = -1;
    HCvDecodeBuffer last{};
    // A failing value makes Decode return before it writes any pixel.
    HRESULT result = S_OK;

private:
    HCvRasterProps m_props;
};

// The raster supports magnifications from 0.125 to 1 with 8-bit samples, and the flags allow
// subregions, strides and sample maps.
HCvRasterProps rasterProps(uint32_t w, uint32_t h, HCvColorModel model, uint32_t bands)
{
    HCvRasterProps p;
    p.flags = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG | HCV_CAP_OUTSIDE | HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE |
              HCV_CAP_SAMPLE_MAP;
    p.width = w;
    p.height = h;
    p.colorModel = model;
    p.bands = bands;
    p.bitsPerSample = 8;
    p.minMag = 0.125;
    p.maxMag = 1.0;
    p.pixel = HCIPixel(colorModelToColorSpace(model), uint16_t(bands), HCI_SAMPLE_UINT8);
    return p;
}

// A navigator on the scene (x, y, w, h) at full resolution of a raster
// whose upper-left corner is (ulx, uly), with 2 x -2 map units per pixel.
HCvGeoNavigator navigatorOn(const HCvRasterProps& p, HCvRect scene, double ulx = 1000, double uly = 5000)
{
    HCvGeoNavigator n;
    EXPECT_TRUE(n.setImage(p));
    EXPECT_TRUE(n.setGeoReference(HCvSpatialDomain{ulx, uly, 2, -2}));
    n.setMagnification(1.0, HCV_SPACE_NORMALIZED, 0.5);
    n.setView(scene, HCV_SPACE_IMAGE);
    return n;
}

// The block keeps its reference and the caller must release it; the pixels are a copy, taken
// before the variant is released.
struct Delivered {
    IImsRasterDataBlock* block = nullptr;
    std::vector<uint8_t> pixels;
};

// The raster is released before the stream is used, so a delivery only works if the stream holds
// its own reference on the content. hasMore must read 1 before the single getData and 0 after it.
Delivered deliver(IHCContentImp* imp, const HCvGeoNavigator& n)
{
    Delivered d;
    QRVRaster* raster = QRVRaster::create(imp, n);
    IImsRasterInputStream* stream = raster->getRGBStream();
    raster->release();
    EXPECT_EQ(stream->hasMore(), 1);
    d.block = stream->getData();
    EXPECT_EQ(stream->hasMore(), 0);
    stream->release();
    if (d.block) {
        CImsVariant* v = d.block->getData();
        const auto* bytes = static_cast<const uint8_t*>(v->m_data.blobVal.Val);
        d.pixels.assign(bytes, bytes + v->m_data.blobVal.Length);
        v->release();
    }
    return d;
}

// Counts countingFree calls; each test resets it before the call it checks.
int g_frees = 0;
void countingFree(void* p)
{
    ++g_frees;
    std::free(p);
}

} // namespace

TEST(QRVRGBStream, BuffersByBandCount)
{
    const struct {
        HCvColorModel model;
        uint32_t bands;
        uint32_t samples, stride, depth;
        std::vector<uint8_t> pixel; // the bytes of one delivered pixel
    } cases[] = {
        {HCV_CM_GREY, 1, 3, 4, 7, {10, 20, 30, 0xFF}},
        {HCV_CM_RGB, 3, 3, 4, 7, {30, 20, 10, 0xFF}},
        {HCV_CM_RGB_ALPHA, 4, 3, 4, 7, {30, 20, 10, 0xFF}},
        {HCV_CM_CMYK, 4, 3, 4, 7, {30, 20, 10, 0xFF}},
        {HCV_CM_YIQ, 3, 3, 4, 7, {30, 20, 10, 0xFF}},
        {HCV_CM_MULTIBAND, 3, 3, 4, 7, {30, 20, 10, 0xFF}},
        {HCV_CM_MULTIBAND, 2, 2, 2, 3, {10, 20}},
        {HCV_CM_MULTIBAND, 5, 5, 5, 3, {10, 20, 30, 40, 50}},
    };
    // In each case, the expected layout is taken from what the content was asked to fill, and the
    // expected pixels from what came out of the block.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " bands " << c.bands);
        const HCvRasterProps p = rasterProps(64, 32, c.model, c.bands);
        auto* content = new RecordingContent(p);
        // An odd width, so that padded rows would show.
        const Delivered d = deliver(content, navigatorOn(p, HCvRect{3, 4, 13, 5}));
        ASSERT_NE(d.block, nullptr);
        EXPECT_EQ(content->lastQuality, HCV_BEST_QUALITY);
        EXPECT_EQ(content->last.layout.sampleType, HCV_TYPE_UINT8);
        // Depth-7 cases are decoded as RGB whatever the source model; depth-3 cases keep their own
        // model.
        EXPECT_EQ(content->last.layout.colorModel, c.depth == 7 ? HCV_CM_RGB : c.model);
        EXPECT_EQ(content->last.layout.samplesPerPixel, c.samples);
        EXPECT_EQ(content->last.layout.pixelStride, c.stride);
        // Rows are not padded: 13 four-byte pixels give 52 bytes per row.
        EXPECT_EQ(content->last.layout.rowBytes, 13 * c.stride);
        EXPECT_EQ(d.block->getPixelDepth(), int32_t(c.depth));
        EXPECT_EQ(d.block->getWidth(), 13);
        EXPECT_EQ(d.block->getHeight(), 5);
        // 13 x 5 pixels of stride 4 give 260 bytes, and of stride 5 give 325 bytes.
        ASSERT_EQ(d.pixels.size(), size_t(13 * 5) * c.stride);
        for (size_t i = 0; i < d.pixels.size(); i += c.stride)
            ASSERT_EQ(std::vector<uint8_t>(d.pixels.begin() + i, d.pixels.begin() + i + c.stride), c.pixel) << i;
        d.block->release();
        content->Release();
    }
}

TEST(QRVRGBStream, DeliversOnceUntilReset)
{
    const HCvRasterProps p = rasterProps(64, 32, HCV_CM_RGB, 3);
    auto* content = new RecordingContent(p);
    QRVRaster* raster = QRVRaster::create(content, navigatorOn(p, HCvRect{0, 0, 8, 8}));
    IImsRasterInputStream* stream = raster->getRGBStream();
    IImsRasterDataBlock* first = stream->getData();
    ASSERT_NE(first, nullptr);
    // A second getData gives nothing without decoding again, so decodes stays 1.
    EXPECT_EQ(stream->getData(), nullptr);
    EXPECT_EQ(content->decodes, 1);
    // reset makes the stream pending again, and the next getData decodes a second time.
    stream->reset();
    EXPECT_EQ(stream->hasMore(), 1);
    IImsRasterDataBlock* second = stream->getData();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(content->decodes, 2);
    EXPECT_EQ(stream->getFetchModes(), 4);
    EXPECT_EQ(stream->setFetchMode(9), 0);

    // A failing decode: no block, and nothing more until reset.
    content->result = E_FAIL;
    // The failed attempt still uses up the pending state: getData gives null and hasMore then
    // reads 0.
    stream->reset();
    EXPECT_EQ(stream->getData(), nullptr);
    EXPECT_EQ(stream->hasMore(), 0);
    first->release();
    second->release();
    stream->release();
    raster->release();
    content->Release();
}

TEST(QRVRGBStream, ABufferTooLargeForABlockGivesNone)
{
    // 100000 x 100000 four-byte pixels: beyond the 32-bit length of a blob.
    const HCvRasterProps p = rasterProps(100000, 100000, HCV_CM_RGB, 3);
    auto* content = new RecordingContent(p);
    const Delivered d = deliver(content, navigatorOn(p, HCvRect{0, 0, 100000, 100000}));
    // 100000 x 100000 x 4 is 40,000,000,000 bytes, over 4,294,967,295, so the stream gives up
    // before it calls Decode.
    EXPECT_EQ(d.block, nullptr);
    EXPECT_EQ(content->decodes, 0);
    content->Release();
}

TEST(QRVRasterDataBlock, SizeAndGeoreferenceKeepTheirPrecision)
{
    const HCvRasterProps p = rasterProps(1000, 1000, HCV_CM_RGB, 3);
    // Corners with fractional parts show whether the georeference is computed without losing
    // digits.
    HCvGeoNavigator n = navigatorOn(p, HCvRect{0, 0, 1000, 1000}, 4000000.3, 6000000.7);
    n.setMagnification(0.5, HCV_SPACE_NORMALIZED, 0.5);

    HCvDecodeBufConfig buffer;
    // A scene of 399.5 x 300.2 pixels at magnification 0.5 starting at (10, 20); the block must
    // round it to 400 x 300.
    HCvDecodeBufConfig::init(buffer, HCvScene{10, 20, 399.5, 300.2, 0.5}, p, false);
    ASSERT_GT(HCvDecodeBufConfig::alloc(buffer, nullptr), 0u);
    auto* block = new QRVRasterDataBlock();
    g_frees = 0;
    ASSERT_TRUE(block->init(7, buffer, n, &countingFree));
    // init has taken the memory, so the buffer no longer points at it and cannot free it twice.
    EXPECT_EQ(buffer.pBits, nullptr);
    EXPECT_EQ(block->getWidth(), 400);
    EXPECT_EQ(block->getHeight(), 300);
    EXPECT_EQ(block->getOffsetX(), 0);
    EXPECT_EQ(block->getOffsetY(), 0);
    EXPECT_STREQ(block->getRasterID().narrow(), "0");
    double g[6];
    block->getGeoReference(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
    // At magnification 0.5 a pixel is 4 x -4 units; pixel (10, 20) at that
    // magnification is full-resolution pixel (20, 40).
    EXPECT_EQ(g[0], 4.0);
    EXPECT_EQ(g[1], 0.0);
    // Full-resolution pixel 20 at 2 units each: 4000000.3 + 40 = 4000040.3. Likewise 6000000.7 -
    // 80 below.
    EXPECT_EQ(g[2], 4000000.3 + 20 * 2.0);
    EXPECT_EQ(g[3], 0.0);
    EXPECT_EQ(g[4], -4.0);
    EXPECT_EQ(g[5], 6000000.7 - 40 * 2.0);

    // The server's reference outlives the block's; the memory goes once,
    // with the last.
    CImsVariant* pixels = block->getData();
    EXPECT_EQ(pixels->m_type, CImsVariant::kBlob);
    // Three bytes per pixel for this three-band buffer: 400 x 300 x 3 = 360000.
    EXPECT_EQ(pixels->m_data.blobVal.Length, 400u * 300 * 3);
    block->release();
    EXPECT_EQ(g_frees, 0);
    pixels->release();
    EXPECT_EQ(g_frees, 1);
}

TEST(DirectMemoryHolder, FreesWithItsFunctionOrArrayDelete)
{
    g_frees = 0;
    DirectMemoryHolder* holder = DirectMemoryHolder::create(std::malloc(16), 16, &countingFree);
    // clear frees the memory once and nulls the blob pointer, so the later release finds nothing
    // left to free.
    holder->clear();
    EXPECT_EQ(g_frees, 1);
    EXPECT_EQ(holder->m_data.blobVal.Val, nullptr);
    holder->release();
    EXPECT_EQ(g_frees, 1);
    // No function: the memory was made with new[].
    DirectMemoryHolder::create(new uint8_t[8], 8, nullptr)->release();
    // A free function that throws is ignored.
    DirectMemoryHolder::create(std::malloc(4), 4, [](void* p) {
        std::free(p);
        throw 1;
    })->release();
}

TEST(QRVRaster, AnswersItsInterfaceIds)
{
    const HCvRasterProps p = rasterProps(64, 32, HCV_CM_RGB, 3);
    auto* content = new RecordingContent(p);
    QRVRaster* raster = QRVRaster::create(content, navigatorOn(p, HCvRect{0, 0, 8, 8}));
    IImsRasterInputStream* stream = raster->getRGBStream();
    IImsRasterDataBlock* block = stream->getData();
    const struct {
        IImsObject* object;
        int32_t own;
    } objects[] = {{raster, IMS_ID_RASTER}, {stream, IMS_ID_RASTER_STREAM}, {block, IMS_ID_RASTER_BLOCK}};
    for (const auto& o : objects) {
        // Both the shared object id and the object's own id must give back the same object, with a
        // reference the test then gives back.
        for (int32_t id : {IMS_ID_OBJECT, o.own}) {
            IImsObject* answer = o.object->queryInterface(id);
            EXPECT_EQ(answer, o.object) << id;
            if (answer)
                answer->release();
        }
        // Any other id must give null.
        for (int32_t id : {0, 4, 43, 47, 100, 103 + 104 + 106 - o.own}) {
            if (id != o.own) {
                EXPECT_EQ(o.object->queryInterface(id), nullptr) << id;
            }
        }
        // None of the three objects can be cloned, and the raster offers no stream collection.
        EXPECT_EQ(o.object->clone(), nullptr);
    }
    EXPECT_EQ(raster->getStreams(), nullptr);
    block->release();
    stream->release();
    raster->release();
    content->Release();
}
