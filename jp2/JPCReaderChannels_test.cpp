// Channel definitions (cdef boxes) as the codestream reader honours them.
// Fixtures: testdata/cdef, written by GDAL and edited in Python by its
// script; ref_NAME.raw is opj_decompress's decode of each (planar bytes,
// the colours in the order their channel definitions name, then the
// opacity), which a decode in the image's own colour space must equal.
#include "JPCReader.h"
#include "JPCTranscoders.h"
#include "hcos_testing.h"
#include "j2k_header.h"
#include "jp2_testing.h"
#include "jp2_write_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

constexpr uint32_t kWidth = 13, kHeight = 11;

Planes reference(const std::string& name, uint32_t bands)
{
    return readRawl(dataPath("cdef/ref_" + name + ".raw"), bands, kWidth * kHeight, false, false);
}

Planes wholeImage(JPCReader* reader)
{
    Planes got;
    EXPECT_EQ(readScene(reader, HCISceneRect(0, 0, kWidth, kHeight, 1.0), 4, got), 0);
    return got;
}

} // namespace

// Each file: its colour space, the components its bands take, and
// opj_decompress's samples band for band; a region at half resolution is
// the matching part of the whole decode at that level.
TEST(JPCReaderChannels, BandsFollowTheChannelDefinitions)
{
    struct Case {
        const char* name;
        HCIColorSpaceCode space;
        std::vector<uint16_t> components;
    };
    const Case cases[] = {
        // The opacity marked premultiplied (type 2).
        {"premul_rgba8", HCI_CS_RGB | HCI_CS_ALPHA_FLAGS, {0, 1, 2, 3}},
        {"premul_greya8", HCI_CS_GREY | HCI_CS_ALPHA_FLAGS, {0, 1}},
        // Components stored blue, green, red; opacity, red, green, blue.
        {"bgr8", HCI_CS_RGB, {2, 1, 0}},
        {"argb8", HCI_CS_RGB | HCI_CS_ALPHA, {1, 2, 3, 0}},
        // Four bands and an alpha in a file whose colour space is grey.
        {"five_alpha8", HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedReader opened = openReader(dataPath(std::string("cdef/") + c.name + ".jp2"));
        ASSERT_EQ(opened.status, 0);
        JPCReader* reader = opened.reader.get();
        EXPECT_EQ(reader->getColorSpace(), c.space);
        EXPECT_EQ(reader->getComponents(), c.components);
        const Jpeg2000ReaderManager::ImageInfo* info = opened.manager->getImageInfo(0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->colorSpace, c.space);
        const Planes want = reference(c.name, uint32_t(c.components.size()));
        EXPECT_EQ(wholeImage(reader), want);

        OpenedReader again = openReader(dataPath(std::string("cdef/") + c.name + ".jp2"));
        ASSERT_EQ(again.status, 0);
        Planes half, part;
        ASSERT_EQ(readScene(again.reader.get(), HCISceneRect(0, 0, 7, 6, 0.5), 6, half), 0);
        ASSERT_EQ(readScene(again.reader.get(), HCISceneRect(2, 1, 4, 4, 0.5), 3, part), 0);
        ASSERT_EQ(part.size(), c.components.size());
        for (size_t b = 0; b < part.size(); ++b)
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    ASSERT_EQ(part[b][y * 4 + x], half[b][(y + 1) * 7 + x + 2]) << "band " << b;
    }
}

// A band list names bands in the image's order (red, green, blue, then
// alpha), whatever order the components are stored in: the colour space
// says what the listed bands hold.
TEST(JPCReaderChannels, BandListsNameBandsInColourOrder)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> bands;
        std::vector<uint16_t> components;
        HCIColorSpaceCode space;
    };
    const Case cases[] = {
        {"bgr8", {0, 1, 2}, {2, 1, 0}, HCI_CS_RGB},
        {"bgr8", {2, 0}, {2, 0}, HCI_CS_MULTISPECTRAL}, // red and blue: components 2 and 0
        {"bgr8", {0}, {2}, HCI_CS_MULTISPECTRAL},
        {"argb8", {0, 1, 2, 3}, {1, 2, 3, 0}, HCI_CS_RGB | HCI_CS_ALPHA},
        {"argb8", {0, 1, 2}, {1, 2, 3}, HCI_CS_RGB},
        {"argb8", {0, 3}, {1, 0}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA},
        {"argb8", {3}, {0}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA},
        {"premul_rgba8", {1, 3}, {1, 3}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA_FLAGS},
        {"five_alpha8", {1, 4}, {1, 4}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bands.size()) + " bands");
        OpenedReader opened = openReader(dataPath(std::string("cdef/") + c.name + ".jp2"), 0, c.bands);
        ASSERT_EQ(opened.status, 0);
        JPCReader* reader = opened.reader.get();
        EXPECT_EQ(reader->getComponents(), c.components);
        EXPECT_EQ(reader->getColorSpace(), c.space);
        OpenedReader all = openReader(dataPath(std::string("cdef/") + c.name + ".jp2"));
        ASSERT_EQ(all.status, 0);
        const Planes whole = reference(c.name, all.reader->getNumBands());
        // The reader sorts the list.
        std::vector<uint16_t> sorted = c.bands;
        std::sort(sorted.begin(), sorted.end());
        const Planes got = wholeImage(reader);
        ASSERT_EQ(got.size(), sorted.size());
        for (size_t b = 0; b < got.size(); ++b)
            EXPECT_EQ(got[b], whole[sorted[b]]) << "band " << b;
    }
}

// Our own writer marks a premultiplied stage's alpha premultiplied and a
// multiband stage's alpha as the whole image's: read back, each is what
// was written.
TEST(JPCReaderChannels, WrittenAlphaReadsBackAsWritten)
{
    struct Case {
        HCIColorSpaceCode space;
        uint16_t bands;
        uint16_t alphaType; // of the last channel definition
    };
    const Case cases[] = {
        {HCI_CS_RGB | HCI_CS_ALPHA_FLAGS, 4, j2k::kChannelPremultipliedOpacity},
        {HCI_CS_GREY | HCI_CS_ALPHA_FLAGS, 2, j2k::kChannelPremultipliedOpacity},
        {HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA_FLAGS, 5, j2k::kChannelPremultipliedOpacity},
        {HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA, 5, j2k::kChannelOpacity},
        {HCI_CS_RGB | HCI_CS_ALPHA, 4, j2k::kChannelOpacity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.space);
        SourceImage image(c.space, c.bands, HCI_SAMPLE_UINT8, 37, 21);
        image.fillRandom(c.space + c.bands);
        HCIRefPtr<HCIImageStage> stage = image.stage();
        ASSERT_TRUE(stage);
        const WrittenFile written = writeStages({stage.get()});
        ASSERT_EQ(written.status, 0);
        MemoryReader read(written.bytes);
        ASSERT_EQ(read.status(), 0);
        const std::vector<j2k::ChannelDefinition>& channels = read.source->getFamily()->getChannelDefinitions();
        ASSERT_EQ(channels.size(), c.bands);
        EXPECT_EQ(channels.back().type, c.alphaType);
        EXPECT_EQ(read.reader()->getColorSpace(), c.space);
        Planes got;
        ASSERT_EQ(readScene(read.reader(), HCISceneRect(0, 0, 37, 21, 1.0), 8, got), 0);
        EXPECT_EQ(got, image.planes);
    }
}

// A codestream copied under new boxes keeps its components as stored: the
// new channel definitions say which colour each holds, so the copy reads
// as the source does.
TEST(JPCReaderChannels, ACopiedCodestreamKeepsItsColours)
{
    for (const char* name : {"bgr8", "argb8", "premul_rgba8"}) {
        SCOPED_TRACE(name);
        OpenedReader source = openReader(dataPath(std::string("cdef/") + name + ".jp2"));
        ASSERT_EQ(source.status, 0);
        const WrittenFile file =
            writeWith([&](JPXWriterManager& m) { return m.addTranscodedCodestream(source.reader.get()); });
        ASSERT_EQ(file.status, 0);
        MemoryReader copy(file.bytes);
        ASSERT_EQ(copy.status(), 0);
        EXPECT_EQ(copy.reader()->getColorSpace(), source.reader->getColorSpace());
        EXPECT_EQ(copy.reader()->getComponents(), source.reader->getComponents());
        EXPECT_EQ(wholeImage(copy.reader()), reference(name, source.reader->getNumBands()));
    }
}

namespace {

constexpr uint32_t kOpacityWidth = 16, kOpacityHeight = 12;

// GDAL's decode of a file of testdata/opacity (its stored components in
// stored order), each band taking the component components[b].
Planes storedPlanes(const std::string& name, const std::vector<uint16_t>& components)
{
    const uint32_t n = kOpacityWidth * kOpacityHeight;
    const std::string path = dataPath("opacity/gdal_" + name + ".raw");
    const Planes stored = readRawl(path, uint32_t(hcos::testing::readFile(path).size() / n), n, false, false);
    Planes planes;
    for (uint16_t c : components) {
        EXPECT_LT(c, stored.size());
        if (c >= stored.size())
            return {};
        planes.push_back(stored[c]);
    }
    return planes;
}

} // namespace

// Fixtures: testdata/opacity, made by its script. A CMYK or CMY image with
// an opacity keeps its colour space with alpha: its colours in the order
// the channel definitions name, the opacity last. A palette image reads as
// its index band, so an opacity taken through the palette is no alpha:
// with or without channel definitions the file reads alike. Band lists
// name bands in that order.
TEST(JPCReaderChannels, OpacityOfInksAndThroughAPalette)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> bands; // the band list (none: the whole image)
        HCIColorSpaceCode space;
        std::vector<uint16_t> components;
        bool opjKeepsComponents; // else opj_decompress converts to RGB
    };
    const Case cases[] = {
        {"cmyka8", {}, HCI_CS_CMYK | HCI_CS_ALPHA, {0, 1, 2, 3, 4}, false},
        {"premul_acmyk8", {}, HCI_CS_CMYK | HCI_CS_ALPHA_FLAGS, {1, 2, 3, 4, 0}, false},
        {"cmya8", {}, HCI_CS_CMY | HCI_CS_ALPHA, {0, 1, 2, 3}, true},
        {"cmy8", {}, HCI_CS_CMY, {0, 1, 2}, true},
        {"premul_aymc8", {}, HCI_CS_CMY | HCI_CS_ALPHA_FLAGS, {3, 2, 1, 0}, true},
        {"palette_rgba8", {}, HCI_CS_MULTISPECTRAL, {0}, false},
        {"palette_rgb8", {}, HCI_CS_MULTISPECTRAL, {0}, false},
        {"cmyka8", {0, 1, 2, 3, 4}, HCI_CS_CMYK | HCI_CS_ALPHA, {0, 1, 2, 3, 4}, false},
        {"cmyka8", {0, 1, 2, 3}, HCI_CS_CMYK, {0, 1, 2, 3}, false},
        {"cmyka8", {1, 4}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA, {1, 4}, false},
        {"premul_acmyk8", {0, 1, 2, 3, 4}, HCI_CS_CMYK | HCI_CS_ALPHA_FLAGS, {1, 2, 3, 4, 0}, false},
        {"cmya8", {0, 1, 2, 3}, HCI_CS_CMY | HCI_CS_ALPHA, {0, 1, 2, 3}, false},
        {"premul_aymc8", {0, 3}, HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA_FLAGS, {3, 0}, false},
        {"palette_rgba8", {0}, HCI_CS_MULTISPECTRAL, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " with " << c.bands.size() << " bands listed");
        OpenedReader opened = openReader(dataPath(std::string("opacity/") + c.name + ".jp2"), 0, c.bands);
        ASSERT_EQ(opened.status, 0);
        JPCReader* reader = opened.reader.get();
        EXPECT_EQ(reader->getColorSpace(), c.space);
        EXPECT_EQ(reader->getComponents(), c.components);
        if (c.bands.empty()) {
            const Jpeg2000ReaderManager::ImageInfo* info = opened.manager->getImageInfo(0);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->colorSpace, c.space);
        }
        Planes got;
        ASSERT_EQ(readScene(reader, HCISceneRect(0, 0, kOpacityWidth, kOpacityHeight, 1.0), 5, got), 0);
        EXPECT_EQ(got, storedPlanes(c.name, c.components));
        if (c.opjKeepsComponents) {
            EXPECT_EQ(got, readRawl(dataPath(std::string("opacity/ref_") + c.name + ".raw"),
                                    uint32_t(c.components.size()), kOpacityWidth * kOpacityHeight, false, false));
        }
    }
}
