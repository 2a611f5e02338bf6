// End to end through hchost: the area outside the image and the values a
// chain object writes, in every buffer type (u8, s8, u16, s16, f32). The
// images (testdata/background, made by its script with GDAL and
// opj_compress) have 1, 2, 3, 4 and 5 bands, 8, 12 and 16 bits, signed and
// unsigned samples and odd sizes; ref_NAME.raw holds what GDAL and OpenJPEG
// read from each.
//
// - A scene reaching outside the image holds, wherever the image is, the
//   whole decode's pixels (colour and alpha), and elsewhere the lowest
//   value the buffer's samples hold, in every band: transparent for an
//   image with alpha, the same level in every type.
// - An export of such a scene writes the same pixels whatever the type,
//   outside the image too.
// - Replacement values outside the range the buffer's samples hold are
//   refused with the reason and nothing is written; no PNM is written with
//   a sample above its maxval.
#include "hchost_decode.h"
#include "hchost_testing.h"
#include "hcos_testing.h"
#include "jp2_gdal_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using hcos::testing::parsePnm;
using hcos::testing::Pnm;
using hcos::testing::readFile;
using hcos::testing::writeFile;

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/background/";
const char* const kTypes[] = {"u8", "s8", "u16", "s16", "f32"};

struct Source {
    const char* name;
    int width, height, bands, bits;
    bool isSigned;
    bool alpha;
    bool world; // a world file beside it: it can be exported
};

const Source kSources[] = {
    {"greya8", 4, 3, 2, 8, false, true, true},  {"rgba16", 5, 3, 4, 16, false, true, false},
    {"rgba12", 7, 5, 4, 12, false, true, false}, {"five8a", 7, 3, 5, 8, false, true, false},
    {"grey8", 5, 3, 1, 8, false, false, true},  {"rgb8", 9, 7, 3, 8, false, false, true},
    {"two16", 5, 3, 2, 16, false, false, false}, {"grey12", 7, 5, 1, 12, false, false, true},
    {"s12", 5, 3, 1, 12, true, false, true},    {"s16", 3, 5, 1, 16, true, false, true},
    {"s8", 5, 3, 1, 8, true, false, false},
};

void PrintTo(const Source& s, std::ostream* os)
{
    *os << s.name;
}

std::string nativeType(const Source& s)
{
    return s.bits > 8 ? (s.isSigned ? "s16" : "u16") : (s.isSigned ? "s8" : "u8");
}

// The lowest value a buffer of the type holds for the image: its own bits
// in its own type, the type's whole range otherwise.
double lowest(const Source& s, const std::string& type)
{
    if (type == "s8")
        return -128;
    if (type == "s16")
        return type == nativeType(s) && s.bits < 16 ? -std::ldexp(1.0, s.bits - 1) : -32768;
    return 0;
}

// Samples as numbers, band-interleaved by pixel.
struct Samples {
    int width = 0, height = 0, bands = 0;
    std::vector<double> values;
    double at(int x, int y, int b) const { return values[(size_t(y) * width + x) * bands + b]; }
};

// hchost decode's output for the type: PNM for u8 and u16 with one or
// three bands, else the buffer's rows as they are (padded to their
// alignment), little-endian.
Samples parseOutput(const std::string& bytes, const std::string& type, int width, int height, int bands)
{
    Samples s;
    s.width = width;
    s.height = height;
    s.bands = bands;
    if ((type == "u8" || type == "u16") && (bands == 1 || bands == 3)) {
        const Pnm p = parsePnm(bytes);
        if (!p.ok || p.width != width || p.height != height || p.bands != bands)
            return Samples();
        const bool wide = p.maxval > 255;
        for (size_t i = 0; i < p.samples.size(); i += wide ? 2 : 1)
            s.values.push_back(wide ? (uint8_t(p.samples[i]) << 8 | uint8_t(p.samples[i + 1]))
                                    : uint8_t(p.samples[i]));
        return s;
    }
    const size_t size = type == "s8" || type == "u8" ? 1 : type == "f32" ? 4 : 2;
    if (height == 0 || bytes.size() % size_t(height) != 0 || bytes.size() / height < size * width * bands)
        return Samples();
    const size_t rowBytes = bytes.size() / height;
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < size_t(width) * bands; ++i) {
            const char* p = bytes.data() + y * rowBytes + i * size;
            if (type == "u8") {
                s.values.push_back(uint8_t(*p));
            } else if (type == "s8") {
                s.values.push_back(int8_t(*p));
            } else if (type == "u16") {
                uint16_t v;
                std::memcpy(&v, p, 2);
                s.values.push_back(v);
            } else if (type == "s16") {
                int16_t v;
                std::memcpy(&v, p, 2);
                s.values.push_back(v);
            } else {
                float v;
                std::memcpy(&v, p, 4);
                s.values.push_back(v);
            }
        }
    return s;
}

// The reference readers' samples of a source, band-interleaved by pixel.
Samples reference(const Source& s)
{
    const std::string raw = readFile(kData + "ref_" + s.name + ".raw");
    Samples r;
    const size_t n = size_t(s.width) * s.height;
    if (raw.size() != n * s.bands * 4)
        return r;
    r.width = s.width;
    r.height = s.height;
    r.bands = s.bands;
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < s.bands; ++b) {
            int32_t v;
            std::memcpy(&v, raw.data() + (size_t(b) * n + i) * 4, 4);
            r.values.push_back(v);
        }
    return r;
}

class HostBackground : public hchost::testing::CartridgeTest {
protected:
    HostBackground() : CartridgeTest("hchost_background") {}
    using Result = hchost::testing::HostRun;
    Result run(const std::string& args)
    {
        return hchost::testing::runHchost(args + " --cartridge '" + m_j2k + "' --pixelchain '" + m_pixelchain + "'",
                                          m_dir + "/registry.reg", m_dir + "/stderr.txt", 120);
    }
    // hchost decode of the source into a buffer of the type: columns x rows
    // samples of bands, or none (reported) on failure.
    Samples decode(const Source& s, const std::string& type, const std::string& args, int columns, int rows)
    {
        const std::string out = m_dir + "/out";
        ::unlink(out.c_str());
        const Result r = run("decode '" + kData + s.name + ".jp2' --out '" + out + "' --type " + type + " " + args);
        EXPECT_EQ(0, r.code) << args << ": " << r.err;
        Samples got = parseOutput(readFile(out), type, columns, rows, s.bands);
        EXPECT_EQ(got.values.size(), size_t(columns) * rows * s.bands) << args;
        return got;
    }
};

class EveryImage : public HostBackground, public ::testing::WithParamInterface<Source> {};

// The whole image in its own type is what GDAL and OpenJPEG read; 8-bit
// unsigned samples fill the other types' ranges (GDAL's values less 128 in
// s8, times 257 in u16, times 257 less 32768 in s16, over 255 in f32).
// Scenes reaching outside the image on each side, on all sides, at one
// corner and wholly outside, at full and half resolution and through the
// tile cache, hold the whole decode's pixels wherever the image is and the
// lowest value of the type in every band elsewhere.
TEST_P(EveryImage, ScenesOutsideKeepThePixelsInsideInEveryType)
{
    const Source& s = GetParam();
    const Samples ref = reference(s);
    ASSERT_EQ(ref.values.size(), size_t(s.width) * s.height * s.bands) << "the fixture's reference reading";
    for (const char* typeName : kTypes) {
        const std::string type = typeName;
        SCOPED_TRACE(type);
        const Samples own = decode(s, type, "", s.width, s.height);
        if (type == nativeType(s)) {
            EXPECT_EQ(own.values, ref.values) << "the whole image against the reference readers";
        } else if (s.bits == 8 && !s.isSigned) {
            size_t off = 0;
            for (size_t i = 0; i < ref.values.size() && i < own.values.size(); ++i) {
                const double v = ref.values[i];
                const double want = type == "s8" ? v - 128 : type == "u16" ? v * 257 : type == "s16" ? v * 257 - 32768
                                                                                                     : v / 255;
                off += std::fabs(own.values[i] - want) > 1e-6;
            }
            EXPECT_EQ(off, 0u) << "8-bit samples over the whole range of the type";
        }
        const double low = lowest(s, type);
        for (double mag : {1.0, 0.5}) {
            const int w = int(std::ceil(s.width * mag)), h = int(std::ceil(s.height * mag));
            const std::string at = " --mag " + std::string(mag == 1.0 ? "1" : "0.5");
            const Samples whole = mag == 1.0 ? own : decode(s, type, at, w, h);
            struct Scene {
                int x, y, width, height;
                bool cached;
            };
            std::vector<Scene> scenes = {{-2, -1, w + 4, h + 3, false}, {w + 1, 0, 2, 2, false},
                                         {-1, -1, 2, 2, false}};
            if (mag == 1.0)
                scenes.insert(scenes.end(), {{-1, 0, w + 1, h, false},
                                             {0, -1, w, h + 1, false},
                                             {1, 0, w, h, false},
                                             {0, 1, w, h, false},
                                             {-2, -1, w + 4, h + 3, true}});
            for (const Scene& c : scenes) {
                std::string args = "--scene " + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                                   std::to_string(c.width) + "," + std::to_string(c.height) + at;
                if (c.cached)
                    args += " --cache '" + m_dir + "/cache' --cache-tile 2,2";
                SCOPED_TRACE(args);
                const Samples got = decode(s, type, args, c.width, c.height);
                if (got.values.size() != size_t(c.width) * c.height * s.bands)
                    continue;
                size_t inside = 0, outside = 0;
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        const int ix = c.x + x, iy = c.y + y;
                        const bool in = ix >= 0 && iy >= 0 && ix < w && iy < h;
                        for (int b = 0; b < s.bands; ++b) {
                            const double v = got.at(x, y, b);
                            if (in)
                                inside += v != whole.at(ix, iy, b);
                            else
                                outside += v != low;
                        }
                    }
                EXPECT_EQ(inside, 0u) << "samples inside the image that differ from the whole decode's";
                EXPECT_EQ(outside, 0u) << "samples outside the image other than " << low;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EveryImage, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// The image: grey 10, 60, 110, 160 with alpha 0, 1, 127, 128 in its
// first row, as GDAL reads it, decoded into s8 whole and through a scene
// one column wider on the left.
TEST_F(HostBackground, GreyWithAlphaInSignedBytes)
{
    const Source& s = kSources[0];
    ASSERT_STREQ("greya8", s.name);
    const std::vector<double> row = {-118, -128, -68, -127, -18, -1, 32, 0};
    const Samples whole = decode(s, "s8", "", 4, 3);
    ASSERT_EQ(whole.values.size(), 24u);
    EXPECT_EQ(std::vector<double>(whole.values.begin(), whole.values.begin() + 8), row);
    const Samples scene = decode(s, "s8", "--scene -1,0,5,3", 5, 3);
    ASSERT_EQ(scene.values.size(), 30u);
    EXPECT_EQ(std::vector<double>(scene.values.begin(), scene.values.begin() + 2), (std::vector<double>{-128, -128}));
    EXPECT_EQ(std::vector<double>(scene.values.begin() + 2, scene.values.begin() + 10), row);
}

// An export of a scene reaching outside the image, read back by GDAL, is
// the same in every type: 0 outside the image (the lowest level), and
// inside the u8 export's pixels, within one level (a conversion's
// rounding), which for 8-bit grey and RGB are GDAL's reading of the source.
TEST_F(HostBackground, ExportsOutsideTheImageAreTheSameInEveryType)
{
    for (const Source& s : kSources) {
        if (!s.world)
            continue;
        SCOPED_TRACE(s.name);
        const Samples ref = reference(s);
        for (double mag : {1.0, 0.5}) {
            const int w = int(std::ceil(s.width * mag)), h = int(std::ceil(s.height * mag));
            const int x0 = -1, y0 = -2, sw = w + 3, sh = h + 3;
            const std::string scene = " --scene " + std::to_string(x0) + "," + std::to_string(y0) + "," +
                                      std::to_string(sw) + "," + std::to_string(sh) +
                                      (mag == 1.0 ? " --mag 1" : " --mag 0.5");
            gdaltest::GdalView first;
            for (const char* type : kTypes) {
                SCOPED_TRACE(std::string(type) + scene);
                const std::string target = m_dir + "/export_" + type + ".jp2";
                const Result r = run("export '" + kData + s.name + ".jp2' '" + target + "' --type " + type + scene);
                ASSERT_EQ(0, r.code) << r.err;
                const gdaltest::GdalView got = gdaltest::readWithGdal(target, nullptr);
                ASSERT_TRUE(got.opened);
                ASSERT_EQ(sw, got.width);
                ASSERT_EQ(sh, got.height);
                ASSERT_EQ(size_t(sw) * sh * got.bands, got.pixels.size());
                if (!first.opened)
                    first = got;
                ASSERT_EQ(first.bands, got.bands);
                size_t outside = 0, differ = 0, unlikeSource = 0;
                for (int y = 0; y < sh; ++y)
                    for (int x = 0; x < sw; ++x)
                        for (int b = 0; b < got.bands; ++b) {
                            const size_t i = (size_t(y) * sw + x) * got.bands + b;
                            const int ix = x0 + x, iy = y0 + y;
                            if (ix < 0 || iy < 0 || ix >= w || iy >= h) {
                                outside += got.pixels[i] != 0;
                                continue;
                            }
                            differ += std::abs(int(got.pixels[i]) - int(first.pixels[i])) > 1;
                            if (mag == 1.0 && s.bits == 8 && !s.alpha && !s.isSigned)
                                unlikeSource += got.pixels[i] != ref.at(ix, iy, b);
                        }
                EXPECT_EQ(outside, 0u) << "exported samples outside the image other than 0";
                EXPECT_EQ(differ, 0u) << "exported samples inside the image unlike the u8 export's";
                EXPECT_EQ(unlikeSource, 0u) << "exported samples unlike GDAL's reading of the source";
            }
        }
    }
}

// Replacement values are checked against the range the buffer's samples
// hold: the image's own bits in its own type (0 to 4095 for 12 bits in
// u16, -2048 to 2047 for signed 12 bits in s16), a converted type's whole
// range, 0 to 1 in f32. Refused values name that range, and nothing is
// written (an earlier output stays as it was); values inside it replace
// and the PNM's samples stay within its maxval.
TEST_F(HostBackground, ReplacementsStayInTheBuffersRange)
{
    const struct Case {
        const char* source;
        const char* type;
        const char* replace;
        const char* refused; // the range named, or null when accepted
    } cases[] = {
        {"grey12", "u16", "0=65535", "outside 0 to 4095"},
        {"grey12", "u16", "0=4096", "outside 0 to 4095"},
        {"grey12", "u16", "4096=0", "outside 0 to 4095"},
        {"grey12", "u16", "0=-1", "outside 0 to 4095"},
        {"grey12", "u16", "0=4095", nullptr},
        {"grey12", "u8", "0=255", nullptr},
        {"grey12", "s16", "0=32767", nullptr},
        {"grey12", "f32", "0=1.5", "outside 0 to 1"},
        {"grey12", "f32", "0=0.25", nullptr},
        {"s12", "s16", "-2048=3000", "outside -2048 to 2047"},
        {"s12", "s16", "-2048=2047", nullptr},
        {"s12", "u16", "0=65535", nullptr},
        {"s8", "s8", "-128=-129", "outside -128 to 127"},
        {"s8", "s8", "-128=127", nullptr},
        {"grey8", "u16", "7=65535", nullptr},
        {"grey8", "s8", "0=128", "outside -128 to 127"},
        {"rgb8", "u8", "0,0,0=256,0,0", "outside 0 to 255"},
        {"rgba12", "u16", "0,0,0,0=4095,4095,4095,4096", "outside 0 to 4095"},
        {"rgba16", "u16", "0,0,0,0=65535,65535,65535,65535", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " --type " + c.type + " --replace " + c.replace);
        const Source* s = nullptr;
        for (const Source& candidate : kSources)
            if (std::string(candidate.name) == c.source)
                s = &candidate;
        ASSERT_NE(nullptr, s);
        const std::string out = m_dir + "/replaced";
        writeFile(out, "earlier");
        const Result r = run("decode '" + kData + s->name + ".jp2' --out '" + out + "' --type " + c.type +
                             " --replace " + c.replace);
        if (c.refused) {
            EXPECT_EQ(2, r.code);
            EXPECT_NE(std::string::npos, r.err.find(c.refused)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("nothing written")) << r.err;
            EXPECT_EQ("earlier", readFile(out));
            continue;
        }
        ASSERT_EQ(0, r.code) << r.err;
        const std::string bytes = readFile(out);
        if (bytes.compare(0, 1, "P") == 0) {
            const Pnm p = parsePnm(bytes);
            ASSERT_TRUE(p.ok);
            const bool wide = p.maxval > 255;
            for (size_t i = 0; i < p.samples.size(); i += wide ? 2 : 1) {
                const int v = wide ? uint8_t(p.samples[i]) << 8 | uint8_t(p.samples[i + 1]) : uint8_t(p.samples[i]);
                ASSERT_LE(v, p.maxval) << "sample " << i;
            }
        }
    }
}

// The last guard: a PNM is never written with a sample above its maxval,
// whatever put it there; the file is not made.
TEST(HostWriteDecoded, NoSampleAboveTheMaxval)
{
    hcos::testing::TempDir dir{"/tmp", "hchost_maxval"};
    for (uint32_t samples : {1u, 3u}) {
        Halcyra::HCvDecodeBufConfig b;
        Halcyra::HCvRasterProps props;
        props.width = 3;
        props.height = 2;
        props.bands = samples;
        props.colorModel = samples == 1 ? Halcyra::HCV_CM_GREY : Halcyra::HCV_CM_RGB;
        props.bitsPerSample = 8;
        Halcyra::HCvDecodeBufConfig::init(b, Halcyra::HCvScene{0, 0, 3, 2, 1.0}, props, false);
        Halcyra::HCvDecodeBufConfig::setDataType(b, Halcyra::HCV_TYPE_UINT16);
        ASSERT_EQ(Halcyra::HCV_TYPE_UINT16, b.layout.sampleType);
        ASSERT_NE(0u, Halcyra::HCvDecodeBufConfig::alloc(b, nullptr));
        std::memset(b.pBits, 0, size_t(Halcyra::HCvDecodeBufConfig::getBufferSize(b)));
        const std::string path = dir.path() + "/out" + std::to_string(samples);
        std::string why;
        ASSERT_TRUE(hchost::writeDecoded(path, b, 12, why)) << why;
        const uint16_t high = 4096;
        std::memcpy(static_cast<uint8_t*>(b.pBits) + b.layout.rowBytes + 2 * samples, &high, 2);
        ::unlink(path.c_str());
        EXPECT_FALSE(hchost::writeDecoded(path, b, 12, why));
        EXPECT_NE(std::string::npos, why.find("above the maxval 4095")) << why;
        struct stat st;
        EXPECT_NE(0, ::stat(path.c_str(), &st)) << "a file was written";
    }
}

} // namespace
