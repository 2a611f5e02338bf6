/*
 * Tests the converters of hcx_transformer.h and the descriptions and palettes they depend on.
 * Pictures painted with sampleOf into Buffer rasters of several layouts go through
 * IdentityTransformer, which copies only for equal descriptions and types, and through
 * BasicRasterTransformer with a PixelCopier; the results are read back sample by sample. Each
 * refusal case spoils one setting and expects its code from codeOf, several also requiring the
 * output to keep its kSentinel bytes. Further tests cover palettes with a test inverse map, window
 * settings, ImageBufferInfo itself, its construction from decode buffers, and palette copies.
 */
#include "hcx_transformer.h"
#include "hcx_testing.h"

#include "hcv_decodeBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// A picture's sample (x, y, i), distinct enough to show any misplacement.
uint8_t sampleOf(uint32_t x, uint32_t y, uint32_t i)
{
    // Kept to its low eight bits: (2, 1, 1) gives 14 + 31 + 85 + 1 = 131, while (4, 2, 2) gives
    // 261 and is stored as 5.
    return static_cast<uint8_t>(x * 7 + y * 31 + i * 85 + 1);
}

template <class T>
void paint(Buffer<T>& b, uint32_t samples)
{
    // Writes through Buffer::set, so the same picture lands wherever the buffer's layout puts each
    // sample.
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            for (uint32_t i = 0; i < samples; ++i)
                b.set(x, y, i, static_cast<T>(sampleOf(x, y, i)));
}

// Every sample of the picture, times factor, is in place.
template <class T>
void expectPicture(const Buffer<T>& b, uint32_t samples, uint32_t factor)
{
    // sampleOf's uint8_t is promoted before the multiplication, so a factor of 256 checks 16-bit
    // results: 131 must read 33536. ASSERT_EQ leaves this function at the first wrong sample.
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            for (uint32_t i = 0; i < samples; ++i)
                ASSERT_EQ(b.get(x, y, i), sampleOf(x, y, i) * factor) << x << "," << y << "," << i;
}

struct NamedLayout {
    const char* name;
    Layout layout;
};

// Interleaved, permuted, padded (extra samples and row padding) and
// band-sequential layouts of a 5 x 3 picture.
std::vector<NamedLayout> layouts()
{
    // Fields: order, samples per pixel, sample map, and a last one that only the padded case sets.
    // BSQ maps hold plane offsets 15 samples apart; the extra-samples layout leaves pixel slots 0
    // and 3 unmapped.
    const uint32_t plane = 5 * 3; // samples of one plane of a 5 x 3 raster
    return {
        {"BIP", {HCX_BIP, 3, {0, 1, 2}, 0}},
        {"BIP permuted", {HCX_BIP, 3, {2, 0, 1}, 0}},
        {"BIP extra samples", {HCX_BIP, 5, {4, 1, 2}, 0}},
        {"BIP padded rows", {HCX_BIP, 3, {0, 1, 2}, 6}},
        {"BSQ", {HCX_BSQ, 1, {0, plane, 2 * plane}, 0}},
        {"BSQ reordered", {HCX_BSQ, 1, {2 * plane, 0, plane}, 0}},
    };
}

} // namespace

TEST(GeneralLoop, EveryLayoutPairGivesTheSamePixels)
{
    // All 36 ordered pairs. Differing sample types always send the 8-bit to 16-bit conversion
    // through the general loop, whose scale 65536 / 256 = 256 multiplies each sample.
    for (const NamedLayout& from : layouts()) {
        for (const NamedLayout& to : layouts()) {
            SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
            Buffer<uint8_t> in(5, 3, from.layout, HCI_CS_RGB, 8);
            paint(in, 3);
            // Compared afterwards, so any write into the source raster fails the test.
            const std::vector<unsigned char> before = in.memory;
            Buffer<uint16_t> out(5, 3, to.layout, HCI_CS_RGB, 16);
            IdentityTransformer<uint16_t, uint8_t> t;
            setRasters(t, out, in);
            t.transform();
            expectPicture(out, 3, 256);
            EXPECT_TRUE(out.othersUntouched(3));
            EXPECT_EQ(in.memory, before);

            // The same layouts within one type take the copy path.
            Buffer<uint8_t> same(5, 3, to.layout, HCI_CS_RGB, 8);
            IdentityTransformer<uint8_t, uint8_t> copy;
            setRasters(copy, same, in);
            copy.transform();
            expectPicture(same, 3, 1);
            EXPECT_TRUE(same.othersUntouched(3));
        }
    }
}

TEST(GeneralLoop, CommonRowsAndColumnsOnly)
{
    Layout bip;
    // Once 6 x 4 into 3 x 2, once 3 x 2 into 6 x 4; both times only the common 3 x 2 block may
    // change.
    for (bool inputLarger : {true, false}) {
        Buffer<uint8_t> in(inputLarger ? 6 : 3, inputLarger ? 4 : 2, bip, HCI_CS_RGB, 8);
        paint(in, 3);
        Buffer<uint8_t> out(inputLarger ? 3 : 6, inputLarger ? 2 : 4, bip, HCI_CS_RGB, 8);
        // The identity converter and the plain general loop, each deleted through the interface by
        // the unique_ptr.
        for (auto* t : std::initializer_list<ImageTransformer*>{new IdentityTransformer<uint8_t, uint8_t>,
                                                                new BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>>}) {
            std::unique_ptr<ImageTransformer> owned(t);
            std::fill(out.memory.begin(), out.memory.end(), kSentinel);
            setRasters(*t, out, in);
            t->transform();
            for (uint32_t y = 0; y < out.height; ++y)
                for (uint32_t x = 0; x < out.width; ++x)
                    for (uint32_t i = 0; i < 3; ++i) {
                        const bool common = x < 3 && y < 2;
                        EXPECT_EQ(out.get(x, y, i), common ? sampleOf(x, y, i) : kSentinel);
                    }
        }
    }
}

TEST(GeneralLoop, RefusalsComeBeforeAnyWrite)
{
    Layout bip;
    Layout extra{HCX_BIP, 4, {0, 1, 2}, 0};
    // setup spoils one setting of a transformer already given valid 4 x 3 rasters; code is the
    // error transform must raise.
    struct Case {
        const char* what;
        std::function<void(Buffer<uint8_t>& out, Buffer<uint8_t>& in, ImageTransformer& t)> setup;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"null output", [](auto&, auto& in, auto& t) {
             t.setOutputRaster(nullptr, 4, 3, 12, in.info);
         }, HCX_NO_PIXELS},
        {"null input", [](auto& out, auto&, auto& t) {
             t.setInputRaster(nullptr, 4, 3, 12, out.info);
         }, HCX_NO_PIXELS},
        {"pixel step 0", [](auto& out, auto&, auto& t) {
             // Types and colour spaces still pass prepare, so the layout check that follows it
             // refuses a pixel of 0 samples.
             ImageBufferInfo info = out.info;
             info.samplesPerPixel = 0;
             t.setOutputRaster(out.memory.data(), 4, 3, 12, info);
         }, HCX_BAD_LAYOUT},
        {"map entry past the pixel", [](auto& out, auto&, auto& t) {
             ImageBufferInfo info = out.info;
             // Slot 3 lies outside a 3-sample pixel.
             const uint32_t map[] = {0, 1, 3};
             info.setSampleMap(map);
             t.setOutputRaster(out.memory.data(), 4, 3, 12, info);
         }, HCX_BAD_LAYOUT},
        {"row bytes short of a row", [](auto&, auto& in, auto& t) {
             // A row of 4 RGB pixels needs 12 bytes.
             t.setInputRaster(in.memory.data(), 4, 3, 11, in.info);
         }, HCX_BAD_LAYOUT},
        {"colour space 0", [](auto& out, auto& in, auto& t) {
             // Equal descriptions send the identity converter to its own prepare call, which
             // refuses colour space 0 as the loop does.
             ImageBufferInfo info = out.info;
             info.setColorSpace(HCI_CS_NONE);
             t.setOutputRaster(out.memory.data(), 4, 3, 12, info);
             t.setInputRaster(in.memory.data(), 4, 3, 12, info);
         }, HCX_CANNOT_COPY},
        {"RGB into CMYK", [](auto& out, auto&, auto& t) {
             ImageBufferInfo info = out.info;
             // The colour spaces differ and the destination is not grey, so the copier's prepare
             // refuses.
             info.setColorSpace(HCI_CS_CMYK);
             t.setOutputRaster(out.memory.data(), 3, 3, 12, info);
         }, HCX_CANNOT_COPY},
        {"grey from RGB", [](auto& out, auto&, auto& t) {
             ImageBufferInfo info = out.info;
             // Grey may only come from grey, YIQ or YIQK.
             info.setColorSpace(HCI_CS_GREY);
             t.setOutputRaster(out.memory.data(), 12, 3, 12, info);
         }, HCX_CANNOT_COPY},
        {"16-bit description", [](auto& out, auto&, auto& t) {
             ImageBufferInfo info = out.info;
             // The transformer writes uint8_t, so this description fails the type check after the
             // source has passed it.
             info.sampleType = HCX_UINT16;
             t.setOutputRaster(out.memory.data(), 2, 3, 12, info);
         }, HCX_SAMPLE_TYPE_MISMATCH},
        {"rows beyond the address range", [](auto&, auto& in, auto& t) {
             // Rows of 2^32 - 1 bytes, 2^32 - 1 of them, span about 2^64 bytes; the layout check
             // refuses although only 3 rows are common.
             t.setInputRaster(in.memory.data(), 1, 0xFFFFFFFFu, 0xFFFFFFFFu, in.info);
         }, HCX_BAD_LAYOUT},
        {"NaN window", [](auto&, auto&, auto& t) {
             // NaN differs from 0, so the centre counts as set and setRange refuses it, in the
             // identity converter before any copy.
             t.setInputRangeCenter(std::numeric_limits<float>::quiet_NaN());
         }, HCX_BAD_RANGE},
    };
    (void)extra;
    // Each case runs on the general loop and on the identity converter, on fresh buffers.
    for (const Case& c : cases) {
        for (bool identity : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (identity ? " (identity)" : ""));
            Buffer<uint8_t> in(4, 3, bip, HCI_CS_RGB, 8);
            paint(in, 3);
            Buffer<uint8_t> out(4, 3, bip, HCI_CS_RGB, 8);
            std::unique_ptr<ImageTransformer> t;
            if (identity)
                t.reset(new IdentityTransformer<uint8_t, uint8_t>);
            else
                t.reset(new BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>>);
            setRasters(*t, out, in);
            c.setup(out, in, *t);
            EXPECT_EQ(codeOf([&] { t->transform(); }), c.code);
            // A fresh Buffer must thus start filled with kSentinel, and every refusal leave it so.
            EXPECT_TRUE(std::all_of(out.memory.begin(), out.memory.end(), [](unsigned char b) { return b == kSentinel; }));
        }
    }
}

TEST(GeneralLoop, RowBytesMustHoldWholeSamples)
{
    ImageBufferInfo grey;
    grey.setColorSpace(HCI_CS_GREY);
    grey.sampleType = HCX_UINT16;
    std::vector<uint16_t> in(6, 1);
    std::vector<unsigned char> out(15, kSentinel);
    IdentityTransformer<uint16_t, uint16_t> t;
    t.setInputRaster(in.data(), 2, 3, 4, grey);
    // Input rows are 2 x 2 = 4 bytes; the output's 5 bytes hold a row but not whole 16-bit
    // samples, and the layout check refuses before the copy path writes.
    t.setOutputRaster(out.data(), 2, 3, 5, grey);
    EXPECT_EQ(codeOf([&] { t.transform(); }), HCX_BAD_LAYOUT);
    EXPECT_EQ(out, std::vector<unsigned char>(15, kSentinel));
}

TEST(GeneralLoop, GreyTakesYThroughTheSourceMap)
{
    // Y sits in slot 1 of each pixel. Grey has one sample, so the copier reads only the source
    // map's first entry, which points at Y, not at slot 0.
    Layout yiq{HCX_BIP, 3, {1, 2, 0}, 0};
    Buffer<uint8_t> in(4, 2, yiq, HCI_CS_YIQ, 8);
    paint(in, 3);
    Layout one{HCX_BIP, 1, {0}, 0};
    Buffer<uint16_t> out(4, 2, one, HCI_CS_GREY, 16);
    IdentityTransformer<uint16_t, uint8_t> t;
    setRasters(t, out, in);
    t.transform();
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(out.get(x, y, 0), sampleOf(x, y, 0) * 256);
}

namespace {

// Answers the entry whose first sample equals the colour's first sample;
// or a fixed answer when one is given.
class FirstSampleInverse : public ClutInverseMap {
public:
    FirstSampleInverse(const Clut* owner, int fixed = -2) : m_owner(owner), m_fixed(fixed) {}
    // Compares the sample at the palette map's first slot of both entry and colour, matching the
    // scratch colour the general loop fills through the output palette's own map; -1 when no entry
    // matches.
    int indexOf(const void* samples) override
    {
        // -2 marks no fixed answer, so a fixed -1 can still be given.
        if (m_fixed != -2)
            return m_fixed;
        const uint8_t* s = static_cast<const uint8_t*>(samples);
        const uint32_t spp = m_owner->info.samplesPerPixel;
        for (uint32_t e = 0; e < m_owner->entryCount; ++e)
            if (m_owner->entry<uint8_t>(e)[m_owner->info.sampleMap()[0]] == s[m_owner->info.sampleMap()[0]])
                return static_cast<int>(e);
        (void)spp;
        return -1;
    }
    // The clone reads the palette it is given, so a copied palette's map answers from the copy's
    // entries.
    ClutInverseMap* clone(const Clut& owner) const override { return new FirstSampleInverse(&owner, m_fixed); }

private:
    const Clut* m_owner;
    int m_fixed;
};

// A palette of `count` RGB entries, each `spp` samples apart, with a
// permuted map; entry e holds (10 e, 10 e + 1, 10 e + 2).
Clut palette(uint32_t count, uint32_t spp)
{
    ImageBufferInfo layout;
    layout.setColorSpace(HCI_CS_RGB);
    layout.samplesPerPixel = spp;
    // With palette(6, 4), entry 2 holds 21 and 22 in slots 0 and 1 and 20 in slot 3; slot 2 is
    // never written.
    const uint32_t map[] = {spp - 1, 0, 1};
    layout.setSampleMap(map);
    Clut clut;
    clut.allocate(layout, count);
    for (uint32_t e = 0; e < count; ++e)
        for (uint32_t i = 0; i < 3; ++i)
            clut.entry<uint8_t>(e)[map[i]] = static_cast<uint8_t>(10 * e + i);
    return clut;
}

ImageBufferInfo indexRaster()
{
    ImageBufferInfo info;
    info.setColorSpace(HCI_CS_RGB);
    // One sample per pixel, of the default 8-bit type, in the palettes' colour space, as checkClut
    // demands of an index raster.
    info.samplesPerPixel = 1;
    return info;
}

} // namespace

TEST(GeneralLoop, InputPaletteColoursEachIndex)
{
    // Each index picks an entry, read through the palette's map, so index 5 gives 50, 51, 52.
    const Clut clut = palette(6, 4);
    const uint8_t indices[2][3] = {{0, 5, 2}, {3, 3, 1}};
    Buffer<uint8_t> out(3, 2, Layout{}, HCI_CS_RGB, 8);
    BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>> t;
    t.setInputClut(clut);
    t.setInputRaster(indices, 3, 2, 3, indexRaster());
    t.setOutputRaster(out.memory.data(), 3, 2, out.rowBytes, out.info);
    t.transform();
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            for (uint32_t i = 0; i < 3; ++i)
                EXPECT_EQ(out.get(x, y, i), 10 * indices[y][x] + i);
}

TEST(GeneralLoop, OutputPaletteWritesTheInverseMapsIndex)
{
    // setOutputClut copies the palette with a clone of the map bound to the copy. Pixel x holds
    // entry 4 - x, so the 99s become 4, 3, 2.
    Clut clut = palette(6, 5);
    clut.inverseMap.reset(new FirstSampleInverse(&clut));
    Buffer<uint8_t> in(3, 1, Layout{}, HCI_CS_RGB, 8);
    for (uint32_t x = 0; x < 3; ++x)
        for (uint32_t i = 0; i < 3; ++i)
            in.set(x, 0, i, static_cast<uint8_t>(10 * (4 - x) + i));
    uint8_t indices[3] = {99, 99, 99};
    BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>> t;
    t.setOutputClut(clut);
    t.setOutputRaster(indices, 3, 1, 3, indexRaster());
    t.setInputRaster(in.memory.data(), 3, 1, in.rowBytes, in.info);
    t.transform();
    EXPECT_EQ(indices[0], 4);
    EXPECT_EQ(indices[1], 3);
    EXPECT_EQ(indices[2], 2);
}

TEST(GeneralLoop, PalettesThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>>&, uint8_t* indices, uint8_t* rgb)> setup;
    };
    const Clut clut = palette(4, 3);
    const std::vector<Case> cases = {
        {"index beyond the palette", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             // Passes every check before the loop; the second pixel's index is refused there.
             idx[1] = 4;
             t.setInputClut(clut);
             t.setInputRaster(idx, 3, 1, 3, indexRaster());
             t.setOutputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"index raster of two samples", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             ImageBufferInfo info = indexRaster();
             info.samplesPerPixel = 2;
             t.setInputClut(clut);
             t.setInputRaster(idx, 1, 1, 3, info);
             t.setOutputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"index raster of another colour space", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             ImageBufferInfo info;
             info.setColorSpace(HCI_CS_GREY);
             t.setInputClut(clut);
             t.setInputRaster(idx, 3, 1, 3, info);
             t.setOutputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"16-bit index raster for 8-bit samples", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             ImageBufferInfo info = indexRaster();
             info.sampleType = HCX_UINT16;
             t.setInputClut(clut);
             t.setInputRaster(idx, 1, 1, 3, info);
             t.setOutputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"entries beyond their memory", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             Clut big = clut;
             // The copy keeps 12 bytes of entries; 5 entries of 3 one-byte samples need 15.
             big.entryCount = 5;
             t.setInputClut(big);
             t.setInputRaster(idx, 3, 1, 3, indexRaster());
             t.setOutputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"entry map past the entry", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             Clut wide = clut;
             const uint32_t map[] = {0, 1, 3};
             wide.info.setSampleMap(map);
             t.setInputClut(wide);
             t.setInputRaster(idx, 3, 1, 3, indexRaster());
             t.setOutputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"output palette without an inverse map", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             // palette() sets no inverse map, and an output palette needs one.
             t.setOutputClut(clut);
             t.setOutputRaster(idx, 3, 1, 3, indexRaster());
             t.setInputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"inverse map answers outside the palette", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             Clut c = clut;
             c.inverseMap.reset(new FirstSampleInverse(&c, 4));
             t.setOutputClut(c);
             t.setOutputRaster(idx, 3, 1, 3, indexRaster());
             t.setInputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
        {"inverse map answers a negative index", [&](auto& t, uint8_t* idx, uint8_t* rgb) {
             Clut c = clut;
             c.inverseMap.reset(new FirstSampleInverse(&c, -1));
             t.setOutputClut(c);
             t.setOutputRaster(idx, 3, 1, 3, indexRaster());
             t.setInputRaster(rgb, 3, 1, 9, ImageBufferInfo());
         }},
    };
    for (const Case& c : cases) {
        uint8_t indices[3] = {0, 1, 2};
        uint8_t rgb[9] = {};
        BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>> t;
        c.setup(t, indices, rgb);
        EXPECT_EQ(codeOf([&] { t.transform(); }), HCX_BAD_CLUT) << c.what;
    }
    // 256 entries cannot be indexed by a larger palette of 8-bit indices.
    Clut large = palette(300, 3);
    // Index 256 lies within 300 entries, but uint8_t indices end at 255; the refusal leaves the
    // index at 7.
    large.inverseMap.reset(new FirstSampleInverse(&large, 256));
    uint8_t idx[1] = {7};
    uint8_t rgb[3] = {};
    BasicRasterTransformer<PixelCopier<uint8_t, uint8_t>> t;
    t.setOutputClut(large);
    t.setOutputRaster(idx, 1, 1, 1, indexRaster());
    t.setInputRaster(rgb, 1, 1, 3, ImageBufferInfo());
    EXPECT_EQ(codeOf([&] { t.transform(); }), HCX_BAD_CLUT);
    EXPECT_EQ(idx[0], 7);
    // Float indices are refused.
    BasicRasterTransformer<PixelCopier<uint8_t, float>> f;
    // checkClut accepts only integer index types, whatever the values.
    ImageBufferInfo floatIndex = indexRaster();
    floatIndex.sampleType = HCX_FLOAT;
    const float fidx[1] = {1.0f};
    f.setInputClut(large);
    f.setInputRaster(fidx, 1, 1, 4, floatIndex);
    f.setOutputRaster(rgb, 1, 1, 3, ImageBufferInfo());
    EXPECT_EQ(codeOf([&] { f.transform(); }), HCX_BAD_CLUT);
}

TEST(GeneralLoop, WindowSettingsApplyAtEachTransform)
{
    uint8_t in[4] = {63, 64, 127, 191};
    ImageBufferInfo grey;
    grey.setColorSpace(HCI_CS_GREY);
    uint8_t out[4] = {};
    IdentityTransformer<uint8_t, uint8_t> t;
    t.setInputRaster(in, 4, 1, 4, grey);
    t.setOutputRaster(out, 4, 1, 4, grey);
    // Width 128 about the default centre 127.5 gives half 63.5 and the window 64 to 191, and scale
    // 256 / 128 = 2; the windows differ, so the loop runs. 63 clamps to 64 and gives 0; 127 gives
    // (127 - 64) x 2 = 126; 191 gives 254.
    t.setInputRangeWidth(128);
    t.transform();
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 126, 254}));
    // Again after another description: the windows apply anew.
    t.transform();
    // prepare rebuilds the ranges from the descriptions at each transform before the stored width
    // is applied again, so the result does not drift.
    EXPECT_EQ(out[3], 254);
    // Exactly FLT_MAX and 0 are unset: a plain copy.
    t.setInputRangeWidth(FLT_MAX);
    t.setOutputRangeCenter(0.0f);
    // With nothing set both windows are the full range, so the identity converter copies the
    // samples as they are.
    t.transform();
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>(in, in + 4)));
}

TEST(BufferInfo, ColourSpacesSamplesAndEquality)
{
    ImageBufferInfo info;
    EXPECT_EQ(info.colorSpace(), HCI_CS_RGB);
    EXPECT_EQ(info.samplesPerPixel, 3u);
    EXPECT_EQ(info.sampleCount(), 3u);
    info.setColorSpace(HCI_CS_GREY);
    EXPECT_EQ(info.samplesPerPixel, 1u);
    info.samplesPerPixel = 6;
    // Grey brought the count from 3 to 1, but CMYK keeps the 6 set before it.
    info.setColorSpace(HCI_CS_CMYK);
    EXPECT_EQ(info.samplesPerPixel, 6u);
    EXPECT_EQ(std::vector<uint32_t>(info.sampleMap(), info.sampleMap() + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
    info.setColorSpace(HCI_CS_MULTISPECTRAL);
    EXPECT_EQ(info.sampleCount(), 1u);
    info.setColorSpace(HCI_CS_NONE);
    EXPECT_EQ(info.sampleCount(), 0u);

    ImageBufferInfo a, b;
    b.sampleType = HCX_FLOAT;
    // b differs from a only in sample type and still compares equal.
    EXPECT_TRUE(a == b);
    const uint32_t map[] = {2, 1, 0};
    b.setSampleMap(map);
    EXPECT_FALSE(a == b);
    a = b;
    EXPECT_TRUE(a == b);
    // The map is set from its own storage and must survive that.
    a.setSampleMap(a.sampleMap()); // from itself
    EXPECT_TRUE(a == b);
    ImageBufferInfo c(b);
    EXPECT_EQ(c.sampleMap()[0], 2u);
    // The copy holds its own map, not b's.
    EXPECT_NE(c.sampleMap(), b.sampleMap());
    struct Size {
        uint32_t type;
        uint32_t bytes;
    } sizes[] = {{0, 1}, {1, 2}, {2, 4}, {10, 4}, {11, 8}, {3, 0}, {12, 0}};
    for (const Size& s : sizes) {
        c.sampleType = s.type;
        EXPECT_EQ(c.getBytesPerSample(), s.bytes) << s.type;
    }
}

namespace {

HCvDecodeBufConfig* decodeBuffer(HCvColorModel model, uint32_t type, uint32_t order, const uint8_t* bandOrder)
{
    // 8 x 4 pixels of 8 bits; grey and multiband get one band, RGB three, any other model four.
    // The caller owns the result.
    auto* b = new HCvDecodeBufConfig;
    HCvRasterProps props;
    props.width = 8;
    props.height = 4;
    props.colorModel = model;
    props.bands = model == HCV_CM_GREY || model == HCV_CM_MULTIBAND ? 1 : model == HCV_CM_RGB ? 3 : 4;
    props.bitsPerSample = 8;
    HCvDecodeBufConfig::init(*b, HCvScene{0, 0, 8, 4, 1}, props, false);
    HCvDecodeBufConfig::setDataType(*b, type);
    HCvDecodeBufConfig::setOrder(*b, order);
    if (bandOrder)
        HCvDecodeBufConfig::setSampleMap(*b, bandOrder);
    return b;
}

} // namespace

TEST(BufferInfo, FromDecodeBuffers)
{
    const uint8_t reversed[] = {2, 1, 0};
    struct Case {
        const char* what;
        HCvColorModel model;
        uint32_t type;
        uint32_t order;
        const uint8_t* bandOrder;
        HCIColorSpaceCode colorSpace;
        uint32_t sampleType;
        uint32_t samplesPerPixel;
        std::vector<uint32_t> map;
    };
    // Signed types map to the unsigned type of their size, float BSQ planes lie 8 x 4 = 32 samples
    // apart, and RGB with alpha gets colour space 0, whose sample count of 0 leaves the map empty.
    const std::vector<Case> cases = {
        {"RGB 8-bit", HCV_CM_RGB, HCV_TYPE_UINT8, HCV_ORDER_BIP, nullptr, HCI_CS_RGB, HCX_UINT8, 3, {0, 1, 2}},
        {"RGB 16-bit reversed", HCV_CM_RGB, HCV_TYPE_UINT16, HCV_ORDER_BIP, reversed, HCI_CS_RGB, HCX_UINT16, 3,
         {2, 1, 0}},
        {"signed 16-bit", HCV_CM_RGB, HCV_TYPE_INT16, HCV_ORDER_BIP, nullptr, HCI_CS_RGB, HCX_UINT16, 3, {0, 1, 2}},
        {"float BSQ", HCV_CM_RGB, HCV_TYPE_FLOAT32, HCV_ORDER_BSQ, nullptr, HCI_CS_RGB, HCX_FLOAT, 1,
         {0, 32, 64}},
        {"CMYK", HCV_CM_CMYK, HCV_TYPE_UINT8, HCV_ORDER_BIP, nullptr, HCI_CS_CMYK, HCX_UINT8, 4, {0, 1, 2, 3}},
        {"grey", HCV_CM_GREY, HCV_TYPE_INT8, HCV_ORDER_BIP, nullptr, HCI_CS_GREY, HCX_UINT8, 1, {0}},
        {"one-band multiband", HCV_CM_MULTIBAND, HCV_TYPE_UINT16, HCV_ORDER_BIP, nullptr, HCI_CS_MULTISPECTRAL,
         HCX_UINT16, 1, {0}},
        {"RGB with alpha", HCV_CM_RGB_ALPHA, HCV_TYPE_UINT8, HCV_ORDER_BIP, nullptr, HCI_CS_NONE, HCX_UINT8, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<HCvDecodeBufConfig> b(decodeBuffer(c.model, c.type, c.order, c.bandOrder));
        ImageBufferInfo info;
        decodeBufferToImageBufferInfo(*b, info);
        EXPECT_EQ(info.colorSpace(), c.colorSpace);
        EXPECT_EQ(info.sampleType, c.sampleType);
        EXPECT_EQ(info.samplesPerPixel, c.samplesPerPixel);
        // The decode buffer's order code is expected unchanged.
        EXPECT_EQ(info.order, c.order);
        EXPECT_EQ(std::vector<uint32_t>(info.sampleMap(), info.sampleMap() + info.sampleCount()), c.map);
    }
}

TEST(BufferInfo, DecodeBuffersThatCannotBeDescribedAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(HCvDecodeBuffer&)> spoil;
    };
    // Each spoils one field of a valid 8 x 4 RGB 16-bit buffer. Offsets count bytes: 3 splits a
    // 2-byte sample, 6 lies past a 6-byte pixel, and a row needs 48 bytes, not 10.
    const std::vector<Case> cases = {
        {"offset not a whole sample", [](HCvDecodeBuffer& b) { b.layout.sampleMap[1] = 3; }},
        {"several multiband bands", [](HCvDecodeBuffer& b) { b.layout.colorModel = HCV_CM_MULTIBAND; }},
        {"fewer samples than the colour space", [](HCvDecodeBuffer& b) { b.layout.colorModel = HCV_CM_CMYK; }},
        {"row bytes short of a row", [](HCvDecodeBuffer& b) { b.layout.rowBytes = 10; }},
        {"unknown sample type", [](HCvDecodeBuffer& b) { b.layout.sampleType = 7; }},
        {"map past the pixel", [](HCvDecodeBuffer& b) { b.layout.sampleMap[2] = 6; }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<HCvDecodeBufConfig> b(decodeBuffer(HCV_CM_RGB, HCV_TYPE_UINT16, HCV_ORDER_BIP, nullptr));
        c.spoil(*b);
        ImageBufferInfo info;
        // A marker: a refused conversion must leave the description as it was.
        info.bitsPerSample = 5;
        EXPECT_EQ(codeOf([&] { decodeBufferToImageBufferInfo(*b, info); }), HCX_BAD_LAYOUT) << c.what;
        EXPECT_EQ(info.bitsPerSample, 5u) << c.what;
    }
}

TEST(Palettes, CopiesOwnTheirEntriesAndCloneTheInverseMap)
{
    Clut original = palette(3, 4);
    original.inverseMap.reset(new FirstSampleInverse(&original));
    Clut copy;
    // Assignment copies the entries into new memory: 3 entries of 4 one-byte samples make 12
    // bytes, entry 2 keeping 20 in slot 3.
    copy = original;
    ASSERT_TRUE(copy.inUse());
    EXPECT_NE(copy.entries.get(), original.entries.get());
    EXPECT_EQ(copy.entryBytes(), 12u);
    EXPECT_EQ(copy.entry<uint8_t>(2)[3], 20);
    ASSERT_NE(copy.inverseMap, nullptr);
    EXPECT_NE(copy.inverseMap.get(), original.inverseMap.get());
    // The clone answers from the copy's entries.
    copy.entry<uint8_t>(1)[3] = 77;
    // Slot 3 holds the compared first colour sample; the original's entries hold 0, 10 and 20
    // there, so its map finds none.
    uint8_t colour[4] = {0, 0, 0, 77};
    EXPECT_EQ(copy.inverseMap->indexOf(colour), 1);
    EXPECT_EQ(original.inverseMap->indexOf(colour), -1);
    copy = copy; // itself: nothing changes
    EXPECT_EQ(copy.entry<uint8_t>(1)[3], 77);
    // Entries beyond any memory: out of memory, the palette left unused.
    ImageBufferInfo huge;
    // Type code 11 has 8 bytes per sample by the size table above, so this cannot be allocated,
    // and the palette must end up unused.
    huge.samplesPerPixel = 0xFFFFFFFFu;
    huge.sampleType = 11;
    EXPECT_EQ(codeOf([&] { copy.allocate(huge, 0xFFFFFFFFu); }), HC_OUT_OF_MEMORY);
    EXPECT_FALSE(copy.inUse());
    Clut unused;
    // Assigning an unused palette clears its entries and inverse map.
    copy = unused;
    EXPECT_FALSE(copy.inUse());
    EXPECT_EQ(copy.inverseMap, nullptr);
}

TEST(Palettes, PixelsGatherThroughTheMap)
{
    ImageBufferInfo info;
    info.setColorSpace(HCI_CS_RGB);
    info.samplesPerPixel = 5;
    info.sampleType = HCX_UINT16;
    const uint32_t map[] = {4, 0, 2};
    info.setSampleMap(map);
    const uint16_t source[5] = {10, 11, 12, 13, 14};
    // FLT_MAX and 0 are the unset window values. The pixel gathers the mapped samples into a plain
    // BIP pixel of its own: map 4, 0, 2 picks 14, 10, 12.
    TypedPixel<uint16_t> pixel(source, info, FLT_MAX, 0.0f);
    EXPECT_EQ(pixel.info.order, HCX_BIP);
    EXPECT_EQ(pixel.info.samplesPerPixel, 3u);
    EXPECT_EQ(std::vector<uint32_t>(pixel.info.sampleMap(), pixel.info.sampleMap() + 3),
              (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<uint16_t>(pixel.typedSamples(), pixel.typedSamples() + 3),
              (std::vector<uint16_t>{14, 10, 12}));
    TypedPixel<uint16_t> bare(nullptr, info, FLT_MAX, 0.0f);
    EXPECT_EQ(bare.samples, nullptr);
}
