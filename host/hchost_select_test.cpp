// End to end: hchost decode --select over images of 1 to 5 bands, 8, 12
// and 16 bits, signed and unsigned, odd sizes, into every buffer type. Each
// selected band must be the plain decode's band it names, sample for
// sample; lists the selector cannot apply are refused before anything is
// written.
#include "hchost_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using hcos::testing::parsePnm;
using hcos::testing::Pnm;
using hcos::testing::readFile;

const std::string kOwn = std::string(HC_SOURCE_DIR) + "/testdata/select/";

struct Fixture {
    const char* file;
    int width;
    int height;
    int bands;
    int bits;
    bool isSigned;
    int type; // index of the image's own type in kTypes
};

// host/testdata/select/make_fixtures.sh lists how each was made.
const Fixture kFixtures[] = {
    {"grey8.jp2", 7, 5, 1, 8, false, 0},    {"two12.jp2", 9, 7, 2, 12, false, 2},
    {"rgb12.jp2", 9, 7, 3, 12, false, 2},   {"three8s.jp2", 3, 11, 3, 8, true, 1},
    {"rgba8.jp2", 11, 5, 4, 8, false, 0},   {"four16s.jp2", 5, 9, 4, 16, true, 3},
    {"five12s.jp2", 7, 3, 5, 12, true, 3},  {"five16.jp2", 5, 3, 5, 16, false, 2},
};

struct BufferType {
    const char* name;
    int bytes;
};
const BufferType kTypes[] = {{"u8", 1}, {"s8", 1}, {"u16", 2}, {"s16", 2}, {"f32", 4}};

// The sample make_fixtures.sh writes at (x, y) of band b.
double written(const Fixture& f, int b, int x, int y)
{
    const int64_t n = int64_t(f.width) * f.height;
    const int64_t i = (int64_t(y) * f.width + x + b * 3) % n;
    const int64_t top = (int64_t(1) << f.bits) - 1;
    int64_t v = i * top / (n - 1);
    if (b)
        v = v * (2 * b + 1) % (top + 1);
    if (b == 3 && i % 2)
        v = top - v;
    return double(f.isSigned ? v - (int64_t(1) << (f.bits - 1)) : v);
}

// The samples of a decode written band after band: raw samples in host
// order, or a PGM (one band of unsigned samples, 16 bits high byte first).
std::vector<double> samplesOf(const std::string& bytes, const BufferType& type)
{
    std::vector<double> values;
    if (bytes.size() > 2 && bytes[0] == 'P' && bytes[1] == '5') {
        const Pnm p = parsePnm(bytes);
        if (!p.ok)
            return values;
        const bool wide = p.maxval > 255;
        for (size_t i = 0; i < p.samples.size(); i += wide ? 2 : 1)
            values.push_back(wide ? double(uint8_t(p.samples[i]) << 8 | uint8_t(p.samples[i + 1]))
                                  : double(uint8_t(p.samples[i])));
        return values;
    }
    const std::string name = type.name;
    for (size_t i = 0; i + type.bytes <= bytes.size(); i += type.bytes) {
        const char* at = bytes.data() + i;
        if (name == "u8") {
            values.push_back(uint8_t(*at));
        } else if (name == "s8") {
            values.push_back(int8_t(*at));
        } else if (name == "u16") {
            uint16_t v;
            std::memcpy(&v, at, 2);
            values.push_back(v);
        } else if (name == "s16") {
            int16_t v;
            std::memcpy(&v, at, 2);
            values.push_back(v);
        } else {
            float v;
            std::memcpy(&v, at, 4);
            values.push_back(v);
        }
    }
    return values;
}

std::string joined(const std::vector<int>& list)
{
    std::string text;
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? "," : "") + std::to_string(list[i]);
    return text;
}

// The lists tried over an image of n bands: each band alone, all of them
// in order, reversed and turned by one, the issue's orders where they
// apply, repeats, and more bands than the image has.
std::vector<std::vector<int>> listsFor(int n)
{
    std::vector<std::vector<int>> lists;
    for (int b = 0; b < n; ++b)
        lists.push_back({b});
    std::vector<int> all, reversed, turned;
    for (int b = 0; b < n; ++b) {
        all.push_back(b);
        reversed.push_back(n - 1 - b);
        turned.push_back((b + 1) % n);
    }
    lists.push_back(all);
    if (n > 1) {
        lists.push_back(reversed);
        lists.push_back(turned);
        lists.push_back({n - 1, 0});
    }
    if (n >= 3)
        lists.push_back({2, 1, 0});
    if (n >= 4)
        lists.push_back({3, 0, 1, 2});
    lists.push_back({n - 1, n - 1});
    lists.push_back({0, n - 1, 0});
    std::vector<int> longer;
    for (int i = 0; i < n + 2; ++i)
        longer.push_back(n - 1 - i % n);
    lists.push_back(longer);
    return lists;
}

class HostSelect : public hchost::testing::CartridgeTest {
protected:
    HostSelect() : CartridgeTest("hchost_select") {}
    using Result = hchost::testing::HostRun;
    Result run(const std::string& file, const std::string& args, const std::string& out)
    {
        return hchost::testing::runHchost("decode '" + kOwn + file + "' --cartridge '" + m_j2k + "' --pixelchain '" +
                                              m_pixelchain + "' --out '" + out + "' " + args,
                                          "", m_dir + "/stderr.txt", 120);
    }
    // The samples of a band-sequential decode, or none (reported).
    std::vector<double> decode(const std::string& file, const BufferType& type, const std::string& args)
    {
        const std::string out = m_dir + "/out";
        ::unlink(out.c_str());
        const Result r = run(file, "--order bsq --type " + std::string(type.name) + " " + args, out);
        EXPECT_EQ(0, r.code) << file << " " << type.name << " " << args << ": " << r.err;
        return r.code == 0 ? samplesOf(readFile(out), type) : std::vector<double>();
    }
};

// A test of its own for each fixture: hundreds of runs in all, each test
// within its time on a busy machine.
class HostSelectEach : public HostSelect, public ::testing::WithParamInterface<Fixture> {};

TEST_P(HostSelectEach, SelectedBandIsThePlainDecodesBandInEveryBufferType)
{
    const Fixture& f = GetParam();
    const size_t plane = size_t(f.width) * f.height;
    // In the image's own type the plain decode gives the samples the
    // fixture holds (as GDAL reads them), so the comparisons below
    // stand on the file's own values.
    const std::vector<double> own = decode(f.file, kTypes[f.type], "");
    ASSERT_EQ(own.size(), plane * f.bands) << f.file;
    for (int b = 0; b < f.bands; ++b)
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                ASSERT_EQ(own[b * plane + size_t(y) * f.width + x], written(f, b, x, y))
                    << f.file << " band " << b << " at " << x << "," << y;
    for (const BufferType& type : kTypes) {
        const std::vector<double> plain = decode(f.file, type, "");
        ASSERT_EQ(plain.size(), plane * f.bands) << f.file << " " << type.name;
        for (const std::vector<int>& list : listsFor(f.bands)) {
            const std::string what = std::string(f.file) + " --type " + type.name + " --select " + joined(list);
            const std::vector<double> selected = decode(f.file, type, "--select " + joined(list));
            ASSERT_EQ(selected.size(), plane * list.size()) << what;
            for (size_t k = 0; k < list.size(); ++k) {
                const bool same = std::equal(selected.begin() + k * plane, selected.begin() + (k + 1) * plane,
                                             plain.begin() + list[k] * plane);
                EXPECT_TRUE(same) << what << ": band " << k << " is not the plain decode's band " << list[k];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostSelectEach, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             const std::string file = info.param.file;
                             return file.substr(0, file.find('.'));
                         });

TEST_F(HostSelect, TheIssuesCasesGiveTheBandsOwnValues)
{
    // A 12-bit band spans the whole range of another type, as with --bands:
    // its 4095 becomes 255 in u8 and 1.0 in f32 (the fixture's band 0
    // holds 0 and 4095).
    const BufferType u8 = kTypes[0], f32 = kTypes[4];
    EXPECT_EQ(decode("rgb12.jp2", u8, "--select 1"), decode("rgb12.jp2", u8, "--bands 2"));
    const std::vector<double> selected = decode("rgb12.jp2", u8, "--select 0");
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(255.0, *std::max_element(selected.begin(), selected.end()));
    EXPECT_EQ(0.0, *std::min_element(selected.begin(), selected.end()));
    // The band query's own reordering keeps the bits too.
    const size_t rgbPlane = 9 * 7;
    const std::vector<double> rgb = decode("rgb12.jp2", u8, "");
    const std::vector<double> queried = decode("rgb12.jp2", u8, "--bands 3,2,1");
    ASSERT_EQ(rgb.size(), 3 * rgbPlane);
    ASSERT_EQ(queried.size(), 3 * rgbPlane);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(std::equal(queried.begin() + k * rgbPlane, queried.begin() + (k + 1) * rgbPlane,
                               rgb.begin() + (2 - k) * rgbPlane))
            << "band " << k;
    const std::vector<double> floats = decode("rgb12.jp2", f32, "--select 0");
    ASSERT_FALSE(floats.empty());
    EXPECT_EQ(1.0, *std::max_element(floats.begin(), floats.end()));
    EXPECT_EQ(0.0, *std::min_element(floats.begin(), floats.end()));

    // An RGBA image: the colour bands keep their values where the alpha is
    // below half (no masking: the alpha band is a band like the others).
    const size_t plane = 11 * 5;
    const std::vector<double> plain = decode("rgba8.jp2", u8, "");
    const std::vector<double> colours = decode("rgba8.jp2", u8, "--select 2,1,0");
    ASSERT_EQ(plain.size(), 4 * plane);
    ASSERT_EQ(colours.size(), 3 * plane);
    size_t seeThrough = 0;
    for (size_t i = 0; i < plane; ++i) {
        if (plain[3 * plane + i] >= 128 || plain[2 * plane + i] == 0)
            continue;
        ++seeThrough;
        EXPECT_EQ(plain[2 * plane + i], colours[i]) << "pixel " << i;
    }
    EXPECT_GT(seeThrough, 10u) << "the fixture must have coloured pixels with alpha below half";
}

TEST_F(HostSelect, ListsTheSelectorCannotApplyAreRefusedAndNothingIsWritten)
{
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += (i ? ",0" : "0");
    const struct {
        const char* file;
        std::string args;
        std::vector<std::string> said; // in the message
    } cases[] = {
        {"rgba8.jp2", "--select 0,4", {"--select", "0,4", "band 4", "4 bands"}},
        {"grey8.jp2", "--select 1", {"--select", "1", "band 1", "1 band"}},
        {"five12s.jp2", "--select 2,7,1", {"2,7,1", "band 7", "5 bands"}},
        {"two12.jp2", "--select " + many, {"--select 0,0,0", "257 bands", "256"}},
        {"rgb12.jp2", "--select 1,,2", {"--select", "1,,2", "bad band list"}},
        {"rgb12.jp2", "--select -1", {"--select", "-1", "bad band list"}},
        // A selector reads the decoder's bands itself: over another object
        // it would skip that object's work.
        {"rgb12.jp2", "--replace 0=1 --select 1", {"--select 1", "first", "--replace"}},
        {"rgb12.jp2", "--select 0 --select 2", {"--select 2", "first"}},
        {"rgb12.jp2", "--transpose 180 --select 1", {"--select 1", "before --transpose"}},
    };
    const std::string out = m_dir + "/refused";
    for (const auto& c : cases) {
        ::unlink(out.c_str());
        const Result r = run(c.file, c.args, out);
        EXPECT_NE(0, r.code) << c.file << " " << c.args;
        for (const std::string& s : c.said)
            EXPECT_NE(std::string::npos, r.err.find(s)) << c.args << ": \"" << s << "\" not in " << r.err;
        EXPECT_EQ(std::string::npos, r.err.find('\n', r.err.find('\n') + 1)) << "one line: " << r.err;
        struct stat st;
        EXPECT_NE(0, ::stat(out.c_str(), &st)) << c.args << ": something was written";
    }
}

} // namespace
