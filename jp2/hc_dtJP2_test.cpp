// The JPEG 2000 decoder content object over real files: initialisation from
// file and stream sources, band queries, and decodes compared with
// opj_decompress's output of the same files (testdata/decode, made by its
// script).
#include "hc_dtJP2.h"

#include "JPXBox.h"
#include "hc_dtTesting.h"
#include "hcos_testing.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <unistd.h>
#include <cstring>

using namespace Halcyra;
using namespace Halcyra::testing;
using hcos::testing::parsePnm;
using hcos::testing::readFile;

namespace {

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/decode/";

// A decoder over a fixture (count 1, released by the holder).
struct Opened {
    Opened(const std::string& file, const std::string& query = "", bool asStream = false,
           const std::string& folder = kData)
        : source("file://" + folder + file + query, folder + file, asStream)
    {
        decoder = new HCDtJPEG2000Reader();
        decoder->SetLogger(&logger);
        decoder->SetDataSource(source.unknown());
    }
    ~Opened() { static_cast<IHCContentImp*>(decoder)->Release(); }
    HRESULT init() { return decoder->Init(); }

    CapturingLogger logger{3};
    FileSource source;
    HCDtJPEG2000Reader* decoder = nullptr;
};

// The native-layout decode of a scene; the samples as PNM would store them
// (8-bit, or 16-bit big-endian).
std::string decodeSamples(HCDtJPEG2000Reader& d, HCvScene scene, HRESULT* result = nullptr)
{
    HCvRasterProps props;
    EXPECT_EQ(d.GetRasterProps(&props), S_OK);
    HCvDecodeBufConfig buf;
    HCvDecodeBufConfig::init(buf, scene, props, false);
    EXPECT_GT(HCvDecodeBufConfig::alloc(buf, nullptr), 0u);
    const HRESULT hr = d.Decode(&buf, HCV_BEST_QUALITY, nullptr);
    if (result)
        *result = hr;
    else
        EXPECT_EQ(hr, S_OK);
    const uint32_t s = HCvDecodeBufConfig::bytesPerSample(buf.layout.sampleType);
    std::string out;
    const uint8_t* bits = static_cast<const uint8_t*>(buf.pBits);
    for (uint32_t y = 0; y < uint32_t(scene.height); ++y)
        for (uint32_t x = 0; x < uint32_t(scene.width) * buf.layout.samplesPerPixel; ++x) {
            const uint8_t* at = bits + size_t(y) * buf.layout.rowBytes + size_t(x) * s;
            if (s == 2) {
                out += char(at[1]);
                out += char(at[0]);
            } else {
                out += char(at[0]);
            }
        }
    return out;
}

HCvScene wholeAt(HCDtJPEG2000Reader& d, int r)
{
    uint32_t w = 0, h = 0;
    EXPECT_EQ(d.GetDimsAtMag(1.0 / (1 << r), &w, &h), S_OK);
    return HCvScene{0, 0, double(w), double(h), 1.0 / (1 << r)};
}

TEST(JPEG2000Decoder, FileAndStreamSourcesDecodeAsOpjDecompress)
{
    for (bool asStream : {false, true}) {
        Opened o("rgb8.jp2", "", asStream);
        ASSERT_EQ(o.init(), S_OK);
        HCvRasterProps props;
        ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
        EXPECT_EQ(props.width, 61u);
        EXPECT_EQ(props.height, 43u);
        EXPECT_EQ(props.bands, 3u);
        EXPECT_EQ(props.colorModel, HCV_CM_RGB);
        EXPECT_EQ(props.flags, 0xCF23u);
        EXPECT_EQ(props.minMag, 0.125);
        EXPECT_EQ(props.maxMag, 1.0);
        for (int r = 0; r <= 2; ++r) {
            const std::string want = parsePnm(readFile(kData + "expected_rgb8_r" + std::to_string(r) + ".ppm")).samples;
            EXPECT_TRUE(decodeSamples(*o.decoder, wholeAt(*o.decoder, r)) == want) << r;
        }
        EXPECT_EQ(o.init(), S_OK); // a second Init changes nothing
    }
}

// A codestream whose image lies at (17, 12) on the canvas, with the lowest
// resolutions empty in many tiles (testdata/conformance): the whole image at
// every magnification gives opj_decompress's samples; at 1/32 and 1/64, where
// OpenJPEG 2.5.0 fails on the whole image too, the decode fails with its
// reason.
TEST(JPEG2000Decoder, ConformanceImageAtEveryMagnification)
{
    const std::string conformance = std::string(HC_SOURCE_DIR) + "/testdata/conformance/";
    Opened o("../conformance/p1_05.j2k");
    ASSERT_EQ(o.init(), S_OK);
    HCvRasterProps props;
    ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.minMag, 1.0 / 128);
    for (int r = 0; r <= 7; ++r) {
        SCOPED_TRACE(r);
        const HCvScene scene = wholeAt(*o.decoder, r);
        if (r == 5 || r == 6) {
            HRESULT hr = S_OK;
            decodeSamples(*o.decoder, scene, &hr);
            EXPECT_EQ(hr, HRESULT(0x8004C6D9u));
            EXPECT_TRUE(o.logger.has(1, "decoding failed: Failed to decode")) << o.logger.lines.size();
            continue;
        }
        const hcos::testing::Pnm want =
            parsePnm(readFile(conformance + "expected_p1_05_r" + std::to_string(r) + ".ppm"));
        ASSERT_TRUE(want.ok);
        EXPECT_EQ(scene.width, double(want.width));
        EXPECT_EQ(scene.height, double(want.height));
        EXPECT_TRUE(decodeSamples(*o.decoder, scene) == want.samples);
    }
}

// Every Part case of the band query.
TEST(JPEG2000Decoder, BandQueries)
{
    const std::string rgb = parsePnm(readFile(kData + "expected_rgb8_r0.ppm")).samples;
    auto reorder = [&](const std::vector<int>& bands) {
        std::string out;
        for (size_t p = 0; p < rgb.size(); p += 3)
            for (int b : bands)
                out += rgb[p + b];
        return out;
    };
    const struct {
        const char* query;
        HRESULT init;
        uint32_t bands;
        std::vector<int> picked;
    } cases[] = {
        {"?bands=\"3,2,1\"", S_OK, 3, {2, 1, 0}},
        {"?bands=\"1,2,3\"", S_OK, 3, {0, 1, 2}},
        {"?bands=\"2\"", S_OK, 1, {1}},
        {"?bands=\"5\"", S_OK, 3, {0, 1, 2}}, // a band the image lacks: ignored
        {"?bands=\"2,2,2\"", S_OK, 3, {1, 1, 1}},
        {"?bands=\"2,1\"", E_ABORT, 0, {}},
        {"?bands=\"0\"", E_INVALIDARG, 0, {}},
        {"?bands=\"a\"", E_INVALIDARG, 0, {}},
        {"?bands=\"1,,2\"", E_INVALIDARG, 0, {}},
        {"?bands=\"3,2,1", E_INVALIDARG, 0, {}}, // the URL ends before the closing quote
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Opened o("rgb8.jp2", c.query);
        ASSERT_EQ(o.init(), c.init);
        HCvRasterProps props;
        if (FAILED(c.init)) {
            EXPECT_EQ(o.decoder->GetRasterProps(&props), E_FAIL); // stays uninitialised
            continue;
        }
        ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
        EXPECT_EQ(props.bands, c.bands);
        EXPECT_TRUE(decodeSamples(*o.decoder, HCvScene{0, 0, 61, 43, 1.0}) == reorder(c.picked));
    }
}

TEST(JPEG2000Decoder, AlphaStaysLastInABandQuery)
{
    Opened o("rgba8.jp2", "?bands=\"1\"");
    ASSERT_EQ(o.init(), S_OK);
    HCvRasterProps props;
    ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.bands, 2u);
    EXPECT_EQ(props.colorModel, HCV_CM_MULTIBAND_ALPHA);
    // Red and alpha planes of opj_decompress's planar output.
    const std::string planes = readFile(kData + "expected_rgba8_r0.rawl");
    const size_t n = 61 * 43;
    std::string want;
    for (size_t i = 0; i < n; ++i) {
        want += planes[i];
        want += planes[3 * n + i];
    }
    EXPECT_TRUE(decodeSamples(*o.decoder, HCvScene{0, 0, 61, 43, 1.0}) == want);
}

// Images with alpha written by GDAL (testdata/alpha, made by its script):
// the whole image decodes as GDAL reads it, and a scene that reaches one
// column or row outside the image, on any side, holds the image's own
// pixels wherever the image is (whatever their alpha) and the transparent
// background elsewhere, at full and half resolution.
TEST(JPEG2000Decoder, AlphaImagesInScenesReachingOutside)
{
    const std::string alpha = std::string(HC_SOURCE_DIR) + "/testdata/alpha/";
    const struct {
        const char* name;
        size_t bands, bytes;
    } images[] = {{"rgba8", 4, 1}, {"rgba16", 4, 2}, {"greya8", 2, 1}};
    const uint32_t width = 13, height = 11;
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        Opened o(std::string("../alpha/") + image.name + ".jp2");
        ASSERT_EQ(o.init(), S_OK);
        // GDAL's planar little-endian samples, laid out as decodeSamples does.
        const std::string planes = readFile(alpha + "gdal_" + image.name + ".raw");
        const size_t n = size_t(width) * height, pixel = image.bands * image.bytes;
        ASSERT_EQ(planes.size(), n * pixel);
        std::string gdal;
        for (size_t i = 0; i < n; ++i)
            for (size_t b = 0; b < image.bands; ++b)
                for (size_t k = image.bytes; k-- > 0;)
                    gdal += planes[(b * n + i) * image.bytes + k];
        EXPECT_TRUE(decodeSamples(*o.decoder, HCvScene{0, 0, double(width), double(height), 1.0}) == gdal);

        const struct {
            int x, y, dw, dh;
            const char* side;
        } sides[] = {{-1, 0, 1, 0, "left"}, {0, -1, 0, 1, "top"}, {0, 0, 1, 0, "right"}, {0, 0, 0, 1, "bottom"}};
        for (int r : {0, 1}) {
            const HCvScene whole = wholeAt(*o.decoder, r);
            const std::string inside = decodeSamples(*o.decoder, whole);
            const int64_t w = int64_t(whole.width), h = int64_t(whole.height);
            for (const auto& side : sides) {
                SCOPED_TRACE(::testing::Message() << side.side << " at reduction " << r);
                const int64_t sw = w + side.dw, sh = h + side.dh;
                const std::string got =
                    decodeSamples(*o.decoder, HCvScene{double(side.x), double(side.y), double(sw), double(sh), whole.mag});
                ASSERT_EQ(got.size(), size_t(sw * sh) * pixel);
                for (int64_t y = 0; y < sh; ++y)
                    for (int64_t x = 0; x < sw; ++x) {
                        const int64_t ix = x + side.x, iy = y + side.y;
                        const bool in = ix >= 0 && iy >= 0 && ix < w && iy < h;
                        const std::string want =
                            in ? inside.substr(size_t(iy * w + ix) * pixel, pixel) : std::string(pixel, '\0');
                        ASSERT_TRUE(got.substr(size_t(y * sw + x) * pixel, pixel) == want) << "pixel " << x << "," << y;
                    }
            }
        }
    }
}

// Channel definitions (testdata/cdef, made by its script): the colour model
// says what the bands hold, and a native decode gives opj_decompress's
// samples (the colours in the order their channel definitions name, then
// the opacity); a premultiplied alpha is an alpha band whose samples come
// as coded, also in a scene reaching outside the image. A band query names
// bands in that order too.
TEST(JPEG2000Decoder, ChannelDefinitionsGiveTheModelAndTheColourOrder)
{
    const std::string folder = std::string(HC_SOURCE_DIR) + "/testdata/cdef/";
    const uint32_t width = 13, height = 11;
    const size_t n = size_t(width) * height;
    // opj_decompress's planar samples, bands picked (all when empty) and
    // interleaved as decodeSamples lays them out.
    const auto reference = [&](const char* name, size_t bands, std::vector<size_t> picked = {}) {
        const std::string planes = readFile(folder + "ref_" + name + ".raw");
        EXPECT_EQ(planes.size(), n * bands);
        if (picked.empty())
            for (size_t b = 0; b < bands; ++b)
                picked.push_back(b);
        std::string out;
        for (size_t i = 0; i < n && planes.size() == n * bands; ++i)
            for (size_t b : picked)
                out += planes[b * n + i];
        return out;
    };
    const struct {
        const char* name;
        HCvColorModel model;
        uint32_t bands;
    } images[] = {
        {"premul_rgba8", HCV_CM_RGB_ALPHA, 4}, {"premul_greya8", HCV_CM_GREY_ALPHA, 2}, {"bgr8", HCV_CM_RGB, 3},
        {"argb8", HCV_CM_RGB_ALPHA, 4},        {"five_alpha8", HCV_CM_MULTIBAND_ALPHA, 5},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        Opened o(std::string(image.name) + ".jp2", "", false, folder);
        ASSERT_EQ(o.init(), S_OK);
        HCvRasterProps props;
        ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
        EXPECT_EQ(props.colorModel, image.model);
        EXPECT_EQ(props.bands, image.bands);
        const std::string whole = reference(image.name, image.bands);
        EXPECT_TRUE(decodeSamples(*o.decoder, HCvScene{0, 0, double(width), double(height), 1.0}) == whole);
        // Two columns and a row more on every side: the image's own pixels,
        // transparent (or lowest) samples around them.
        const std::string got = decodeSamples(*o.decoder, HCvScene{-2, -1, width + 4.0, height + 2.0, 1.0});
        const size_t pixel = image.bands;
        ASSERT_EQ(got.size(), size_t(width + 4) * (height + 2) * pixel);
        for (uint32_t y = 0; y < height + 2; ++y)
            for (uint32_t x = 0; x < width + 4; ++x) {
                const bool in = x >= 2 && y >= 1 && x < width + 2 && y < height + 1;
                const std::string want =
                    in ? whole.substr(((y - 1) * width + x - 2) * pixel, pixel) : std::string(pixel, '\0');
                ASSERT_TRUE(got.substr((size_t(y) * (width + 4) + x) * pixel, pixel) == want) << x << "," << y;
            }
    }

    const struct {
        const char* name;
        const char* query;
        HCvColorModel model;
        size_t bands;
        std::vector<size_t> picked; // planes of the reference
    } queries[] = {
        {"bgr8", "?bands=\"1,2,3\"", HCV_CM_RGB, 3, {0, 1, 2}},
        {"bgr8", "?bands=\"3,2,1\"", HCV_CM_RGB, 3, {2, 1, 0}},
        {"bgr8", "?bands=\"1\"", HCV_CM_MULTIBAND, 3, {0}},
        {"argb8", "?bands=\"1\"", HCV_CM_MULTIBAND_ALPHA, 4, {0, 3}},
        {"argb8", "?bands=\"1,2,3\"", HCV_CM_RGB_ALPHA, 4, {0, 1, 2, 3}},
        {"argb8", "?bands=\"3,2,1\"", HCV_CM_RGB_ALPHA, 4, {2, 1, 0, 3}},
        {"premul_rgba8", "?bands=\"2\"", HCV_CM_MULTIBAND_ALPHA, 4, {1, 3}},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(std::string(q.name) + q.query);
        Opened o(std::string(q.name) + ".jp2", q.query, false, folder);
        ASSERT_EQ(o.init(), S_OK);
        HCvRasterProps props;
        ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
        EXPECT_EQ(props.colorModel, q.model);
        EXPECT_EQ(props.bands, q.picked.size());
        EXPECT_TRUE(decodeSamples(*o.decoder, HCvScene{0, 0, double(width), double(height), 1.0}) ==
                    reference(q.name, q.bands, q.picked));
    }
}

// testdata/opacity (made by its script): a CMYK or CMY image with an
// opacity is multiband with alpha, its colours in the order the channel
// definitions name and the opacity last, each band the component GDAL
// reads (CMY without one has no colour model); a palette image with an
// opacity among its columns reads as its index band, as the same file
// without channel definitions does. A band query picks among those bands.
TEST(JPEG2000Decoder, OpacityWithoutAColourModelOrThroughAPalette)
{
    const std::string folder = std::string(HC_SOURCE_DIR) + "/testdata/opacity/";
    const uint32_t width = 16, height = 12;
    const size_t n = size_t(width) * height;
    // GDAL's planar decode (the components as stored), components picked
    // and interleaved as decodeSamples lays them out.
    const auto stored = [&](const char* name, const std::vector<size_t>& components) {
        const std::string planes = readFile(folder + "gdal_" + name + ".raw");
        std::string out;
        for (size_t i = 0; i < n; ++i)
            for (size_t c : components)
                out += c < planes.size() / n ? planes[c * n + i] : '?';
        return out;
    };
    const struct {
        const char* name;
        const char* query;
        HCvColorModel model;
        std::vector<size_t> components;
    } cases[] = {
        {"cmyka8", "", HCV_CM_MULTIBAND_ALPHA, {0, 1, 2, 3, 4}},
        {"premul_acmyk8", "", HCV_CM_MULTIBAND_ALPHA, {1, 2, 3, 4, 0}},
        {"cmya8", "", HCV_CM_MULTIBAND_ALPHA, {0, 1, 2, 3}},
        {"cmy8", "", HCV_CM_NONE, {0, 1, 2}},
        {"premul_aymc8", "", HCV_CM_MULTIBAND_ALPHA, {3, 2, 1, 0}},
        {"palette_rgba8", "", HCV_CM_MULTIBAND, {0}},
        {"palette_rgb8", "", HCV_CM_MULTIBAND, {0}},
        {"cmyka8", "?bands=\"1,2,3,4\"", HCV_CM_MULTIBAND_ALPHA, {0, 1, 2, 3, 4}},
        {"cmyka8", "?bands=\"2\"", HCV_CM_MULTIBAND_ALPHA, {1, 4}},
        {"premul_acmyk8", "?bands=\"3,2,1\"", HCV_CM_MULTIBAND_ALPHA, {3, 2, 1, 0}},
        {"premul_aymc8", "?bands=\"1,2,3\"", HCV_CM_MULTIBAND_ALPHA, {3, 2, 1, 0}},
        {"palette_rgba8", "?bands=\"1\"", HCV_CM_MULTIBAND, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.query);
        Opened o(std::string(c.name) + ".jp2", c.query, false, folder);
        ASSERT_EQ(o.init(), S_OK);
        HCvRasterProps props;
        ASSERT_EQ(o.decoder->GetRasterProps(&props), S_OK);
        EXPECT_EQ(props.colorModel, c.model);
        EXPECT_EQ(props.bands, c.components.size());
        EXPECT_TRUE(decodeSamples(*o.decoder, HCvScene{0, 0, double(width), double(height), 1.0}) ==
                    stored(c.name, c.components));
    }
}

// Decoders of one file on several threads, and one decoder shared by them,
// give the serial result.
TEST(JPEG2000Decoder, ThreadsGiveTheSerialResult)
{
    std::vector<std::string> serial(3);
    {
        Opened o("rgb8_tiled97.jp2");
        ASSERT_EQ(o.init(), S_OK);
        for (int r = 0; r <= 2; ++r)
            serial[r] = decodeSamples(*o.decoder, wholeAt(*o.decoder, r));
    }
    std::atomic<int> wrong{0};
    hcos::testing::runTogether(6, [&](int t) {
        Opened own("rgb8_tiled97.jp2", "", t % 2 == 1);
        if (own.init() != S_OK) {
            ++wrong;
            return;
        }
        for (int i = 0; i < 4; ++i) {
            const int r = (t + i) % 3;
            if (decodeSamples(*own.decoder, wholeAt(*own.decoder, r)) != serial[r])
                ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);

    Opened shared("rgb8_tiled97.jp2");
    hcos::testing::runTogether(6, [&](int t) {
        // Init from every thread at once: one opens, the others find it open.
        if (shared.init() != S_OK) {
            ++wrong;
            return;
        }
        for (int i = 0; i < 4; ++i) {
            const int r = (t + i) % 3;
            if (decodeSamples(*shared.decoder, wholeAt(*shared.decoder, r)) != serial[r])
                ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

TEST(JPEG2000Decoder, InitFailures)
{
    {
        Opened o("missing.jp2");
        EXPECT_EQ(o.init(), E_FAIL);
    }
    {
        // A source that is neither stream, file nor renderer.
        UrlSource bare("mem:nothing");
        auto* d = new HCDtJPEG2000Reader();
        d->SetDataSource(bare.unknown());
        EXPECT_EQ(d->Init(), E_NOINTERFACE);
        static_cast<IHCContentImp*>(d)->Release();
        EXPECT_EQ(bare.count, 1);
    }
    {
        auto* d = new HCDtJPEG2000Reader();
        EXPECT_EQ(d->Init(), E_FAIL); // no data source
        static_cast<IHCContentImp*>(d)->Release();
    }
}

// A tiled file cut short, as JP2 and as a bare codestream, from a file and
// from a stream: cut inside its boxes or main header, Init fails; cut in its
// tile data, it opens (its headers are whole) and decodes fail with the
// kit's error, as opj_decompress's do. Either way the level-1 line names the
// file and the reason.
TEST(JPEG2000Decoder, FilesCutShortAreRefusedWithTheirReason)
{
    const std::string jp2 = readFile(kData + "rgb8_tiled97.jp2");
    const size_t box = jp2.find("jp2c");
    ASSERT_NE(box, std::string::npos);
    const std::string j2k = jp2.substr(box + 4);
    const size_t firstTile = j2k.find("\xFF\x90");
    ASSERT_NE(firstTile, std::string::npos);
    const size_t boxStart = box - 4; // the jp2c box's length field
    const size_t inJp2 = box + 4;    // offset of the codestream in the JP2 file

    struct Cut {
        const char* name;
        bool isJp2;
        size_t length;
        HRESULT init;
        const char* reason;
    };
    const Cut cuts[] = {
        {"inside the file type box", true, 20, E_FAIL, "the JP2 file cannot be read: the file ends inside its ftyp box"},
        {"inside the header box", true, 40, E_FAIL, "the JP2 file cannot be read: the file ends inside its jp2h box"},
        {"inside the codestream box's header", true, boxStart + 5, E_FAIL, "the file holds no codestream"},
        {"inside the main header", true, inJp2 + 30, E_FAIL, "marker segment runs past the codestream"},
        {"before the first tile", true, inJp2 + firstTile, E_FAIL, "codestream ends inside its main header"},
        {"inside the first tile", true, inJp2 + firstTile + 40, S_OK, "decoding failed: "},
        {"at 60%", true, jp2.size() * 6 / 10, S_OK, "decoding failed: "},
        {"one byte short", true, jp2.size() - 1, S_OK, "decoding failed: "},
        {"inside the main header", false, 30, E_FAIL, "marker segment runs past the codestream"},
        {"before the first tile", false, firstTile, E_FAIL, "codestream ends inside its main header"},
        {"inside the first tile", false, firstTile + 40, S_OK, "decoding failed: "},
        {"at 60%", false, j2k.size() * 6 / 10, S_OK, "decoding failed: "},
    };
    hcos::testing::TempDir dir;
    const std::string folder = dir.path() + "/";
    for (const Cut& c : cuts)
        for (bool asStream : {false, true}) {
            const std::string name = std::string(c.isJp2 ? "cut.jp2" : "cut.j2k");
            SCOPED_TRACE(name + " " + c.name + (asStream ? ", stream" : ", file"));
            hcos::testing::writeFile(folder + name, (c.isJp2 ? jp2 : j2k).substr(0, c.length));
            Opened o(name, "", asStream, folder);
            const HRESULT hr = o.init();
            ASSERT_EQ(hr, c.init);
            if (hr == S_OK) {
                HRESULT decoded = S_OK;
                decodeSamples(*o.decoder, wholeAt(*o.decoder, 0), &decoded);
                EXPECT_EQ(decoded, HRESULT(0x8004C6D9u)); // status 50905
            }
            const std::string want = "HCDtJPEG2000Reader: file://" + folder + name + ": " + c.reason;
            EXPECT_TRUE(o.logger.has(1, want)) << want << "\n" << o.logger.text(1);
        }
}

// A file whose labelled associations cannot be kept is refused with the
// reason, not as a file of another kind.
TEST(JPEG2000Decoder, AssociationsThatCannotBeKeptAreNamed)
{
    using j2k::testing::box;
    const std::string jp2 = readFile(kData + "rgb8_tiled97.jp2");
    std::string deep = box("lbl ", "bottom");
    for (int i = 0; i < j2k::InputBox::kMaxDepth + 3; ++i)
        deep = box("asoc", i == j2k::InputBox::kMaxDepth + 2 ? box("lbl ", "top") + deep : deep);
    std::string many = box("lbl ", "many");
    for (uint32_t i = 0; i < JPXBox::kMaxKeptBoxes; ++i)
        many += box("lbl ", "");
    const struct {
        const char* name;
        std::string boxes;
        const char* reason;
    } cases[] = {
        {"nested", deep, "the JP2 file cannot be read: boxes are nested more than 32 deep"},
        {"overlong", box("asoc", box("lbl ", "x") + j2k::testing::be32(50) + "xml <a/>"),
         "the JP2 file cannot be read: a box is longer than what contains it"},
        {"many", box("asoc", many), "the JP2 file cannot be read: more than 100000 boxes in labelled associations"},
    };
    hcos::testing::TempDir dir;
    const std::string folder = dir.path() + "/";
    for (const auto& c : cases)
        for (bool asStream : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (asStream ? ", stream" : ", file"));
            hcos::testing::writeFile(folder + "boxes.jp2", jp2 + c.boxes);
            Opened o("boxes.jp2", "", asStream, folder);
            EXPECT_EQ(o.init(), E_FAIL);
            const std::string want = "HCDtJPEG2000Reader: file://" + folder + "boxes.jp2: " + c.reason;
            EXPECT_TRUE(o.logger.has(1, want)) << want << "\n" << o.logger.text(1);
        }
}

// Samples deeper than the decoder delivers (20 bits, from opj_compress;
// opj_decompress and GDAL read them) fail Init as any unusable image does,
// with the depth in the log, from a file and from a stream.
TEST(JPEG2000Decoder, SamplesDeeperThanSixteenBitsAreRefusedWithTheirDepth)
{
    for (bool asStream : {false, true}) {
        SCOPED_TRACE(asStream ? "stream" : "file");
        Opened o("../deep/grey20.jp2", "", asStream);
        EXPECT_EQ(o.init(), E_FAIL);
        EXPECT_TRUE(o.logger.has(1, "/deep/grey20.jp2: the samples are 20 bits deep, more than the 16 bits the "
                                    "decoder delivers"))
            << (o.logger.lines.empty() ? "" : o.logger.lines.front().second);
        HCvRasterProps props;
        EXPECT_EQ(o.decoder->GetRasterProps(&props), E_FAIL);
    }
}

} // namespace

