// End to end: hchost decode stacks pixelchain objects over the JPEG 2000
// decoder; each result is compared with hchost's decode of the same image
// without them (or opj_decompress's output), changed by an independent
// model of the object: bands picked, values replaced, indexes rotated, the
// corner overwritten.
#include "hchost_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

using hcos::testing::parsePnm;
using hcos::testing::Pnm;
using hcos::testing::readFile;
using hcos::testing::writeFile;

const std::string kOwn = std::string(HC_SOURCE_DIR) + "/testdata/pixelchain/";
const std::string kDecode = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/decode/";

// An image of samples as numbers: width, height, bands.
struct Image {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<int> samples;
    int at(int x, int y, int b) const { return samples[(size_t(y) * width + x) * bands + b]; }
    bool operator==(const Image& o) const
    {
        return width == o.width && height == o.height && bands == o.bands && samples == o.samples;
    }
};

Image fromPnm(const Pnm& p)
{
    Image image;
    if (!p.ok)
        return image;
    image.width = p.width;
    image.height = p.height;
    image.bands = p.bands;
    const bool wide = p.maxval > 255;
    for (size_t i = 0; i < p.samples.size(); i += wide ? 2 : 1)
        image.samples.push_back(wide ? (uint8_t(p.samples[i]) << 8 | uint8_t(p.samples[i + 1]))
                                     : uint8_t(p.samples[i]));
    return image;
}

// (x, y) of the image turned clockwise by angle comes from this pixel of
// the source of w x h.
Image rotate(const Image& in, int angle)
{
    Image out;
    const bool turned = angle == 90 || angle == 270;
    out.width = turned ? in.height : in.width;
    out.height = turned ? in.width : in.height;
    out.bands = in.bands;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int b = 0; b < in.bands; ++b) {
                int sx = x, sy = y;
                if (angle == 90) {
                    sx = y;
                    sy = in.height - 1 - x;
                } else if (angle == 180) {
                    sx = in.width - 1 - x;
                    sy = in.height - 1 - y;
                } else if (angle == 270) {
                    sx = in.width - 1 - y;
                    sy = x;
                }
                out.samples.push_back(in.at(sx, sy, b));
            }
    return out;
}

Image crop(const Image& in, int x0, int y0, int w, int h)
{
    Image out;
    out.width = w;
    out.height = h;
    out.bands = in.bands;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < in.bands; ++b)
                out.samples.push_back(in.at(x0 + x, y0 + y, b));
    return out;
}

class HostPixelchain : public hchost::testing::CartridgeTest {
protected:
    HostPixelchain() : CartridgeTest("hchost_pixelchain") {}
    using Result = hchost::testing::HostRun;
    Result run(const std::string& args)
    {
        return hchost::testing::runHchost(args, m_dir + "/registry.reg", m_dir + "/stderr.txt", 120);
    }
    // hchost decode of file with args, both cartridges given; the output
    // file's bytes, or empty on failure (reported).
    std::string decodeRaw(const std::string& file, const std::string& args)
    {
        const Result r = run("decode '" + file + "' --cartridge '" + m_j2k + "' --pixelchain '" + m_pixelchain +
                             "' --out '" + m_dir + "/out' " + args);
        EXPECT_EQ(0, r.code) << args << ": " << r.err;
        return r.code == 0 ? readFile(m_dir + "/out") : std::string();
    }
    Image decode(const std::string& file, const std::string& args)
    {
        const Pnm p = parsePnm(decodeRaw(file, args));
        EXPECT_TRUE(p.ok) << args;
        return fromPnm(p);
    }
};

TEST_F(HostPixelchain, SelectedBandsAreTheBandQuerysAndTheFullDecodes)
{
    const std::string five = kOwn + "five8.jp2";
    for (const char* mag : {"1", "0.5"}) {
        const std::string m = std::string(" --mag ") + mag;
        // The full decode: five samples per pixel, raw.
        const std::string full = decodeRaw(five, m);
        const int w = std::string(mag) == "1" ? 48 : 24, h = std::string(mag) == "1" ? 32 : 16;
        ASSERT_EQ(full.size(), size_t(w * h * 5));
        struct Case {
            const char* select;
            const char* query;
            std::vector<int> bands;
        } cases[] = {{"4,1,0", "5,2,1", {4, 1, 0}}, {"2,3,4", "3,4,5", {2, 3, 4}}, {"3", "4", {3}}};
        for (const Case& c : cases) {
            const Image selected = decode(five, std::string("--select ") + c.select + m);
            const Image queried = decode(five, std::string("--bands ") + c.query + m);
            EXPECT_TRUE(selected == queried) << c.select << m;
            ASSERT_EQ(selected.width, w);
            ASSERT_EQ(selected.height, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (size_t b = 0; b < c.bands.size(); ++b)
                        ASSERT_EQ(selected.at(x, y, int(b)), uint8_t(full[(size_t(y) * w + x) * 5 + c.bands[b]]))
                            << c.select << m << " at " << x << "," << y;
        }
    }
    // Band numbers the image has not, and a selector over a transposer.
    Result r = run("decode '" + five + "' --cartridge '" + m_j2k + "' --pixelchain '" + m_pixelchain +
                   "' --out '" + m_dir + "/out' --select 5,1,0");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("--select")) << r.err;
    r = run("decode '" + five + "' --out x --transpose 90 --select 1");
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("before --transpose")) << r.err;
}

TEST_F(HostPixelchain, ReplacedValuesAreAPlainReplacementOfThePlainDecode)
{
    struct Case {
        std::string file;
        std::string type;
    } cases[] = {{kDecode + "rgb8.jp2", ""},
                 {kOwn + "rgb16.jp2", ""},
                 {kDecode + "grey8.jp2", ""},
                 // 8-bit samples decoded into 16 bits: values of two bytes.
                 {kDecode + "rgb8.jp2", "--type u16"},
                 {kDecode + "grey8.jp2", "--type u16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.type);
        const Image plain = decode(c.file, c.type);
        ASSERT_GT(plain.width, 12);
        // The value of pixel (7, 3), replaced by 1, 2, 3 (or 9).
        std::string from, to;
        std::vector<int> key, value;
        for (int b = 0; b < plain.bands; ++b) {
            key.push_back(plain.at(7, 3, b));
            value.push_back(plain.bands == 1 ? 9 : b + 1);
            from += (b ? "," : "") + std::to_string(key.back());
            to += (b ? "," : "") + std::to_string(value.back());
        }
        const Image replaced = decode(c.file, c.type + " --replace " + from + "=" + to);
        Image expected = plain;
        int hits = 0;
        for (int y = 0; y < plain.height; ++y)
            for (int x = 0; x < plain.width; ++x) {
                bool equal = true;
                for (int b = 0; b < plain.bands; ++b)
                    equal = equal && plain.at(x, y, b) == key[b];
                hits += equal;
                for (int b = 0; equal && b < plain.bands; ++b)
                    expected.samples[(size_t(y) * plain.width + x) * plain.bands + b] = value[b];
            }
        EXPECT_GE(hits, 1);
        EXPECT_TRUE(replaced == expected) << c.file;
    }
    // A value list of the wrong length for the buffer.
    const Result r = run("decode '" + kDecode + "rgb8.jp2' --cartridge '" + m_j2k + "' --pixelchain '" +
                         m_pixelchain + "' --out '" + m_dir + "/out' --replace 1,2=3,4");
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("needs 3 values")) << r.err;
}

TEST_F(HostPixelchain, RotationsAreIndexRotations)
{
    // 8 bits (the five-band image's first three bands, selected below the
    // transposer; and the odd-sized 61 x 43 RGB file, whose last column and
    // row are half pixels at the reduced magnifications) and 16 bits; whole
    // images and a non-square scene.
    struct Source {
        std::string file;
        std::string below; // options stacked under the transposer
        std::vector<std::string> mags;
    } sources[] = {{kOwn + "five8.jp2", "--select 0,1,2 ", {"1", "0.5"}},
                   {kOwn + "rgb16.jp2", "", {"1", "0.5"}},
                   {kDecode + "rgb8.jp2", "", {"1", "0.5", "0.25"}}};
    for (const Source& s : sources)
        for (const std::string& mag : s.mags) {
            const Image plain = decode(s.file, s.below + "--mag " + mag);
            ASSERT_GT(plain.width, 0);
            for (int angle : {90, 180, 270}) {
                const std::string turn = s.below + "--mag " + mag + " --transpose " + std::to_string(angle);
                const Image whole = decode(s.file, turn);
                const Image expected = rotate(plain, angle);
                EXPECT_TRUE(whole == expected) << s.file << " at " << mag << " turned " << angle;
                if (expected.width < 3 + 11 || expected.height < 5 + 7)
                    continue; // the scene would reach outside the image
                const Image scene = decode(s.file, turn + " --scene 3,5,11,7");
                EXPECT_TRUE(scene == crop(expected, 3, 5, 11, 7)) << s.file << " at " << mag << " turned " << angle;
            }
            const Image fourTimes =
                decode(s.file, s.below + "--mag " + mag + " --transpose 90 --transpose 90 --transpose 90 --transpose 90");
            EXPECT_TRUE(fourTimes == plain) << s.file << " at " << mag;
        }
}

// Multiband buffers of two, three and four bands (the band query of the
// five-band file) turn whole pixels like any other.
TEST_F(HostPixelchain, MultibandRotationsAreIndexRotations)
{
    const std::string five = kOwn + "five8.jp2";
    const auto raw = [](const std::string& bytes, int w, int h, int bands) {
        Image image;
        image.width = w;
        image.height = h;
        image.bands = bands;
        for (unsigned char c : bytes)
            image.samples.push_back(c);
        return image;
    };
    const struct {
        const char* query;
        int bands;
    } cases[] = {{"2,4", 2}, {"1,3,5", 3}, {"1,2,3,4", 4}};
    for (const auto& c : cases) {
        // Three bands come out as PPM, the others as raw samples.
        const auto image = [&](const std::string& args, int w, int h) {
            return c.bands == 3 ? decode(five, args) : raw(decodeRaw(five, args), w, h, c.bands);
        };
        const std::string bands = std::string("--bands ") + c.query + " --order bip";
        const Image plain = image(bands, 48, 32);
        ASSERT_EQ(size_t(48 * 32 * c.bands), plain.samples.size()) << c.query;
        for (int angle : {90, 180, 270}) {
            const bool turned = angle != 180;
            const Image got =
                image(bands + " --transpose " + std::to_string(angle), turned ? 32 : 48, turned ? 48 : 32);
            EXPECT_TRUE(got == rotate(plain, angle)) << c.query << " turned " << angle;
        }
    }
}

TEST_F(HostPixelchain, WatermarksOverwriteTheCornerConverted)
{
    // An 8-bit grey and a 16-bit RGB watermark of 9 x 5, on the RGB 8-bit
    // scene of 61 x 43 (opj_decompress's own decode as the plain image).
    const Image plain = fromPnm(parsePnm(readFile(kDecode + "expected_rgb8_r0.ppm")));
    ASSERT_EQ(61, plain.width);
    struct Case {
        const char* name;
        int bands;
        int maxval;
    } cases[] = {{"grey.pgm", 1, 255}, {"rgb16.ppm", 3, 65535}};
    for (const Case& c : cases) {
        std::string file = std::string(c.bands == 1 ? "P5" : "P6") + "\n9 5\n" + std::to_string(c.maxval) + "\n";
        std::vector<int> mark;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                for (int b = 0; b < c.bands; ++b) {
                    const int v = (x * 29 + y * 53 + b * 71) * (c.maxval / 255) % (c.maxval + 1);
                    mark.push_back(v);
                    if (c.maxval > 255)
                        file += char(v >> 8);
                    file += char(v & 0xFF);
                }
        const std::string path = m_dir + "/" + c.name;
        writeFile(path, file);
        const Image stamped = decode(kDecode + "rgb8.jp2", "--watermark '" + path + "'");
        Image expected = plain;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                for (int b = 0; b < 3; ++b) {
                    const int v = mark[(size_t(y) * 9 + x) * c.bands + (c.bands == 1 ? 0 : b)];
                    // Grey to RGB copies the grey; 16 to 8 bits keeps the high byte.
                    expected.samples[(size_t(38 + y) * 61 + 52 + x) * 3 + b] = c.maxval > 255 ? v >> 8 : v;
                }
        EXPECT_TRUE(stamped == expected) << c.name;
    }
    // Files that are not watermarks.
    writeFile(m_dir + "/short.pgm", "P5\n9 5\n255\nabc");
    writeFile(m_dir + "/text.pgm", "P2\n1 1\n255\n0\n");
    writeFile(m_dir + "/huge.pgm", "P5\n999999999 999999999\n255\n" + std::string(64, 'x'));
    writeFile(m_dir + "/deep.pgm", "P5\n1 1\n65536\nxx");
    ASSERT_EQ(0, mkfifo((m_dir + "/fifo.pgm").c_str(), 0600));
    for (const char* name : {"short.pgm", "text.pgm", "huge.pgm", "deep.pgm", "fifo.pgm", "missing.pgm"}) {
        const Result r = run("decode '" + kDecode + "rgb8.jp2' --cartridge '" + m_j2k + "' --pixelchain '" +
                             m_pixelchain + "' --out '" + m_dir + "/out' --watermark '" + m_dir + "/" + name + "'");
        EXPECT_EQ(1, r.code) << name;
        EXPECT_NE(std::string::npos, r.err.find("cannot read")) << r.err;
    }
}

// Samples of hchost's output for a buffer of the given type (PNM for u8 and
// u16, raw little-endian samples for the others), mapped from the range
// that type holds (the PNM's maxval; s8 and s16 their whole signed range,
// f32 0 to 1) onto 0 to 255.
std::vector<double> levels(const std::string& bytes, const std::string& type)
{
    std::vector<double> out;
    if (type == "u8" || type == "u16") {
        const Pnm p = parsePnm(bytes);
        for (int v : fromPnm(p).samples)
            out.push_back(v * 255.0 / p.maxval);
        return out;
    }
    const size_t size = type == "s8" ? 1 : type == "s16" ? 2 : 4;
    for (size_t i = 0; i + size <= bytes.size(); i += size) {
        if (type == "s8") {
            out.push_back((int8_t(bytes[i]) + 128) * 255.0 / 255);
        } else if (type == "s16") {
            int16_t v;
            std::memcpy(&v, &bytes[i], 2);
            out.push_back((v + 32768) * 255.0 / 65535);
        } else {
            float v;
            std::memcpy(&v, &bytes[i], 4);
            out.push_back(v * 255.0);
        }
    }
    return out;
}

// Samples that differ by more than one level of 255.
size_t offByMoreThanOne(const std::vector<double>& a, const std::vector<double>& b)
{
    size_t off = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        off += std::fabs(a[i] - b[i]) > 1.0 + 1e-9;
    return off;
}

// A PNM sample means value / maxval whatever the maxval: a watermark of
// white, black and half grey stamps the top, the bottom and the middle of
// every buffer type's range; a sample above the maxval refuses the file.
TEST_F(HostPixelchain, AWatermarkSampleIsItsShareOfTheMaxval)
{
    const std::string mark = m_dir + "/mark.pgm";
    for (const int maxval : {1, 100, 255, 1000, 4095, 65535}) {
        SCOPED_TRACE("maxval " + std::to_string(maxval));
        const int half = maxval / 2;
        std::string file = "P5\n3 1\n" + std::to_string(maxval) + "\n";
        for (const int v : {maxval, 0, half}) {
            if (maxval > 255)
                file += char(v >> 8);
            file += char(v & 0xFF);
        }
        writeFile(mark, file);
        for (const char* type : {"u8", "s8", "u16", "s16", "f32"}) {
            SCOPED_TRACE(type);
            const std::vector<double> got = levels(
                decodeRaw(kDecode + "rgb8.jp2", std::string("--type ") + type + " --watermark '" + mark + "'"), type);
            ASSERT_EQ(got.size(), 61u * 43 * 3);
            // The mark sits in the bottom-right corner of the 61 x 43 RGB scene.
            const double want[] = {255.0, 0.0, 255.0 * half / maxval};
            for (int x = 0; x < 3; ++x)
                for (int b = 0; b < 3; ++b)
                    EXPECT_NEAR(got[(size_t(42) * 61 + 58 + x) * 3 + b], want[x], 1.0) << "pixel " << x;
        }
    }
    writeFile(m_dir + "/above.pgm", std::string("P5\n2 1\n100\n") + char(100) + char(101));
    const Result r = run("decode '" + kDecode + "rgb8.jp2' --cartridge '" + m_j2k + "' --pixelchain '" +
                         m_pixelchain + "' --out '" + m_dir + "/out' --watermark '" + m_dir + "/above.pgm'");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("a sample of 101 above the maxval 100")) << r.err;
}

// A watermark stamped into a buffer of any sample type lands in the range
// that type holds there (another type than the image's spans its whole
// range, floats 0 to 1): decodes through u8, s8, u16, s16 and f32 buffers of
// 8-bit RGB, 12-bit and 16-bit grey sources are the u8 decode mapped onto
// the type's range, mark included, and exports through them are the u8
// export.
TEST_F(HostPixelchain, WatermarksLandInTheRangeOfEveryBufferType)
{
    const std::string data = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/";
    const std::string cartridges = " --cartridge '" + m_j2k + "' --pixelchain '" + m_pixelchain + "'";
    const std::string mark = m_dir + "/mark.pgm";
    const std::vector<int> marked{0, 255, 128, 64, 200, 17};
    std::string file = "P5\n3 2\n255\n";
    for (int v : marked)
        file += char(v);
    writeFile(mark, file);
    const std::string stamp = " --watermark '" + mark + "'";
    for (const char* name : {"rgb_4326", "grey12_32633", "grey16_32632"}) {
        SCOPED_TRACE(name);
        const std::string source = data + name + ".jp2";
        const std::string ownBytes = decodeRaw(source, "--type u8" + stamp);
        const Image own = fromPnm(parsePnm(ownBytes));
        ASSERT_GT(own.width, 3);
        // The mark sits in the bottom-right corner of the u8 decode.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int b = 0; b < own.bands; ++b)
                    ASSERT_EQ(own.at(own.width - 3 + x, own.height - 2 + y, b), marked[y * 3 + x]);
        const std::vector<double> expected = levels(ownBytes, "u8");
        for (const char* type : {"s8", "u16", "s16", "f32"}) {
            SCOPED_TRACE(type);
            const std::vector<double> got = levels(decodeRaw(source, std::string("--type ") + type + stamp), type);
            EXPECT_EQ(offByMoreThanOne(got, expected), 0u);
        }

        // Exports decoded back; the signed types through a band-sequential
        // buffer and a memory block.
        const std::string exported = m_dir + "/export.jp2";
        Result r = run("export '" + source + "' '" + exported + "' --type u8" + stamp + cartridges);
        ASSERT_EQ(0, r.code) << r.err;
        const Image u8 = decode(exported, "");
        for (const char* type : {"s8", "u16", "s16", "f32"}) {
            const std::string extra = type[0] == 's' ? " --memory --order bsq" : "";
            SCOPED_TRACE(type + extra);
            r = run("export '" + source + "' '" + exported + "' --type " + type + extra + stamp + cartridges);
            ASSERT_EQ(0, r.code) << r.err;
            const Image typed = decode(exported, "");
            ASSERT_EQ(typed.samples.size(), u8.samples.size());
            size_t off = 0;
            for (size_t i = 0; i < u8.samples.size(); ++i)
                off += std::abs(typed.samples[i] - u8.samples[i]) > 1;
            EXPECT_EQ(off, 0u);
        }
    }
}

TEST_F(HostPixelchain, ObjectsComeFromTheRegistry)
{
    ASSERT_EQ(0, run("register '" + m_pixelchain + "'").code);
    ASSERT_EQ(0, run("register '" + m_j2k + "'").code);
    Result r = run("decode '" + kDecode + "rgb8.jp2' --out '" + m_dir + "/out' --transpose 180");
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(fromPnm(parsePnm(readFile(m_dir + "/out"))) ==
                rotate(fromPnm(parsePnm(readFile(kDecode + "expected_rgb8_r0.ppm"))), 180));
    ASSERT_EQ(0, run("unregister '" + m_pixelchain + "'").code);
    r = run("decode '" + kDecode + "rgb8.jp2' --out '" + m_dir + "/out' --transpose 180");
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("not registered")) << r.err;
}

// GDAL's geotransform of a file, from gdalinfo -json; empty when it gives
// none.
std::vector<double> gdalGeoTransform(const std::string& file)
{
    std::vector<double> gt;
    FILE* pipe = popen(("gdalinfo -json '" + file + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return gt;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    pclose(pipe);
    const size_t key = text.find("\"geoTransform\"");
    const size_t open = text.find('[', key);
    if (key == std::string::npos || open == std::string::npos)
        return gt;
    const char* at = text.c_str() + open + 1;
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        gt.push_back(std::strtod(at, &end));
        at = std::strchr(end, i < 5 ? ',' : ']');
        if (!at) {
            gt.clear();
            return gt;
        }
        ++at;
    }
    return gt;
}

// The map position of the centre of pixel (x, y) under a geotransform.
void centre(const std::vector<double>& gt, int x, int y, double& X, double& Y)
{
    X = gt[0] + (x + 0.5) * gt[1] + (y + 0.5) * gt[2];
    Y = gt[3] + (x + 0.5) * gt[4] + (y + 0.5) * gt[5];
}

// A turned export places each pixel where GDAL places the source's: the
// corner pixels of the export turned by 180 degrees lie, read by GDAL, where
// the source's opposite corners lie (the turned grid runs west and south:
// the export must keep both resolutions' signs). Turns by 90 and 270 would need
// rotation terms the host's georeference has not: they are refused with the
// reason, and no file is written.
TEST_F(HostPixelchain, TurnedExportsKeepEachPixelInPlace)
{
    const std::string source = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/grey_32610.jp2";
    const std::string cartridges = " --cartridge '" + m_j2k + "' --pixelchain '" + m_pixelchain + "'";
    const std::vector<double> was = gdalGeoTransform(source);
    ASSERT_EQ(6u, was.size());
    const int w = 13, h = 9; // the source's size
    const std::string turned = m_dir + "/turned.jp2";
    Result r = run("export '" + source + "' '" + turned + "' --transpose 180" + cartridges);
    ASSERT_EQ(0, r.code) << r.err;
    const std::vector<double> is = gdalGeoTransform(turned);
    ASSERT_EQ(6u, is.size()) << "the turned export has a georeference";
    for (const auto& corner : {std::pair<int, int>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        centre(is, corner.first, corner.second, x1, y1);
        centre(was, w - 1 - corner.first, h - 1 - corner.second, x0, y0);
        EXPECT_NEAR(x1, x0, 1e-6) << corner.first << "," << corner.second;
        EXPECT_NEAR(y1, y0, 1e-6) << corner.first << "," << corner.second;
    }
    // The pixels are the source's turned.
    const Image plain = decode(source, "");
    EXPECT_TRUE(decode(turned, "") == rotate(plain, 180));

    for (const char* angle : {"90", "270"}) {
        const std::string target = m_dir + "/turned" + angle + ".jp2";
        r = run("export '" + source + "' '" + target + "' --transpose " + angle + cartridges);
        EXPECT_EQ(2, r.code) << angle;
        EXPECT_NE(std::string::npos, r.err.find("rotation terms")) << r.err;
        struct stat st;
        EXPECT_NE(0, stat(target.c_str(), &st)) << angle;
    }
}

} // namespace
