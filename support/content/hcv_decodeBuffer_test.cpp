/*
 * Unit tests, written with GoogleTest, for the decode buffer record and the static operations of
 * HCvDecodeBufConfig: the record's byte layout, row bytes and buffer sizes in 64 bits, the sample
 * map and band order in both directions, the layout setters, alloc and dealloc, dump, the reason
 * bits of checkScene and check, and the answers of validate. Most tests start from rgbProps (a 200
 * x 100 RGB 8-bit image with magnifications 0.125 to 1), build a buffer with init or by zeroing a
 * record, change fields directly or through setters, and compare the computed fields with numbers
 * worked out by hand. RecordingWriter keeps every log line, so tests can assert on a level and a
 * text. The negotiation tests follow a host's order of calls: validate an unallocated buffer
 * (check may rewrite it), check the rewritten buffer again, alloc, then validate to S_OK.
 */
#include "hcv_decodeBuffer.h"

#include "hc_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

// Quiet NaN and infinity are the non-finite inputs fed to scene fields and magnifications; NaN
// compares unequal even to itself, so results that may be NaN are tested with std::isnan instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A log sink for assertions: write stores every (level, text) pair it is given, whatever its
// level, in call order; the stored level only answers getLevel and plays no part in what is
// recorded.
class RecordingWriter : public HCIOLogWriterInf {
public:
    void setLevel(uint32_t level) override { m_level = level; }
    uint32_t getLevel() const override { return m_level; }
    void write(uint32_t level, const char* text) override { lines.push_back({level, text}); }

    // Exact match on both the level and the whole text; with no lines recorded the answer is
    // false.
    bool has(uint32_t level, const std::string& text) const
    {
        for (const auto& line : lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }
    // compare(0, n, prefix) is 0 only when the line starts with the prefix, so a line shorter than
    // the prefix never matches; the level must still match exactly.
    bool hasPrefix(uint32_t level, const std::string& prefix) const
    {
        for (const auto& line : lines)
            if (line.first == level && line.second.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    // Public so tests can clear it between phases and count the lines, as the dump test does with
    // its two expected entries.
    std::vector<std::pair<uint32_t, std::string>> lines;

private:
    // Starts at 100; getLevel gives this back until setLevel changes it.
    uint32_t m_level = 100;
};

// Flags are the capability bits the content grants; 0 waives nothing, so every difference from the
// native layout or whole scene becomes a reason. The magnification range 0.125 to 1 is what the
// octave and continuous cases snap within.
HCvRasterProps rgbProps(uint32_t flags = 0)
{
    HCvRasterProps p;
    p.flags = flags;
    p.width = 200;
    p.height = 100;
    p.colorModel = HCV_CM_RGB;
    p.bands = 3;
    p.bitsPerSample = 8;
    p.minMag = 0.125;
    p.maxMag = 1.0;
    return p;
}

// For rgbProps this is (0, 0, 200, 100) at magnification 1, which checkScene reports as neither a
// part nor outside.
HCvScene wholeScene(const HCvRasterProps& p)
{
    return HCvScene{0.0, 0.0, double(p.width), double(p.height), 1.0};
}

// Copies the first n entries of the sample map so EXPECT_EQ can compare whole lists; n must stay
// at or below 256, the map's size.
std::vector<uint32_t> mapOf(const HCvDecodeBuffer& b, uint32_t n)
{
    return std::vector<uint32_t>(b.layout.sampleMap, b.layout.sampleMap + n);
}

// A fresh native-layout buffer for the whole image.
void nativeBuffer(HCvDecodeBuffer& b, const HCvRasterProps& p)
{
    // ASSERT_TRUE in a void helper only returns from the helper: the calling test carries on, but
    // the failure is still recorded.
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, wholeScene(p), p, false));
}

} // namespace

TEST(HCvDecodeBuffer, RecordLayoutIsTheHosts)
{
    // The record's size and field offsets are fixed by the host; with an 8-byte pointer they
    // follow from the field order in the header.
    EXPECT_EQ(sizeof(HCvDecodeBuffer), 1120u);
    // Five doubles of scene take 40 bytes, so size starts there.
    EXPECT_EQ(offsetof(HCvDecodeBuffer, size), 40u);
    // size and reserved0 are 4 bytes each, so the pointer lands at 48, already 8-byte aligned with
    // no padding.
    EXPECT_EQ(offsetof(HCvDecodeBuffer, pBits), 48u);
    EXPECT_EQ(offsetof(HCvDecodeBuffer, layout), 56u);
    // The layout runs from 56 to 1112, 1056 bytes: seven 4-byte fields, the 1024-byte sample map
    // of 256 uint32_t and bitsPerSample; reserved1 and reserved2 then end the record at 1120.
    EXPECT_EQ(offsetof(HCvDecodeBuffer, reserved1), 1112u);
}

TEST(HCvDecodeBuffer, SampleTypesAndTheirSizes)
{
    struct Case {
        uint32_t type;
        uint32_t bytes;
        HCISampleDataType dataType;
    };
    // Each known type with its bytes and data type; 4, 9 and 11 sit between and after the known
    // codes and must give 0 for both, not the nearest type.
    const Case cases[] = {{0, 1, 1}, {1, 1, 2}, {2, 2, 3}, {3, 2, 4}, {10, 4, 7},
                          {4, 0, 0}, {9, 0, 0}, {11, 0, 0}};
    // Streaming the type into each EXPECT names the failing case in the output.
    for (const Case& c : cases) {
        EXPECT_EQ(HCvDecodeBufConfig::bytesPerSample(c.type), c.bytes) << c.type;
        EXPECT_EQ(bufferTypeToDataType(c.type), c.dataType) << c.type;
    }
}

TEST(HCvDecodeBufConfig, InitTakesTheNativeLayout)
{
    HCvRasterProps p = rgbProps();
    HCvDecodeBufConfig b;
    // A non-zero reserved word before init shows that init zeroes the whole record, not just the
    // fields it sets.
    b.reserved0 = 77;
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{1, 2, 10, 5, 1}, p, false));
    EXPECT_EQ(b.size, 1120u);
    EXPECT_EQ(b.reserved0, 0u);
    EXPECT_EQ(b.reserved1, 1u);
    EXPECT_EQ(b.reserved2, 0u);
    EXPECT_EQ(b.pBits, nullptr);
    EXPECT_EQ(b.scene.x, 1.0);
    EXPECT_EQ(b.scene.height, 5.0);
    EXPECT_EQ(b.layout.colorModel, HCV_CM_RGB);
    EXPECT_EQ(b.layout.samplesPerPixel, 3u);
    EXPECT_EQ(b.layout.pixelStride, 3u);
    EXPECT_EQ(b.layout.sampleType, HCV_TYPE_UINT8);
    EXPECT_EQ(b.layout.bandOrder, HCV_ORDER_BIP);
    EXPECT_EQ(b.layout.rowAlignment, 1u);
    // A 10-pixel scene of 3 one-byte samples with alignment 1: 10 x 3 x 1 = 30 bytes.
    EXPECT_EQ(b.layout.rowBytes, 30u);
    EXPECT_EQ(b.layout.bitsPerSample, 8u);
    // The fourth entry stays 0: the identity map is written for the 3 samples only, over the
    // zeroed record.
    EXPECT_EQ(mapOf(b, 4), (std::vector<uint32_t>{0, 1, 2, 0}));

    // Sample type from the pixel's sign and the bits.
    struct Case {
        HCISampleDataType pixelType;
        uint32_t bits;
        uint32_t expected;
    };
    const Case cases[] = {{HCI_SAMPLE_UINT8, 8, HCV_TYPE_UINT8},
                          {HCI_SAMPLE_INT8, 8, HCV_TYPE_INT8},
                          {HCI_SAMPLE_UINT16, 12, HCV_TYPE_UINT16},
                          {HCI_SAMPLE_INT16, 16, HCV_TYPE_INT16}};
    // The return value of init is not checked here; only the sample type, the bits and the row
    // bytes are. The colour model stays RGB while the pixel's data type changes.
    for (const Case& c : cases) {
        // The pixel's data type decides the sign, and the bits decide the container: 12 unsigned
        // bits need UINT16.
        p.pixel = HCIPixel(HCI_CS_RGB, 3, c.pixelType);
        p.bitsPerSample = c.bits;
        HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 5, 1}, p, false);
        EXPECT_EQ(b.layout.sampleType, c.expected) << c.pixelType;
        EXPECT_EQ(b.layout.bitsPerSample, c.bits);
        // 30 for the 8-bit types, 30 x 2 = 60 for the 16-bit ones.
        EXPECT_EQ(b.layout.rowBytes, 30u * HCvDecodeBufConfig::bytesPerSample(c.expected));
    }

    // Multiband: samples from the bands.
    HCvRasterProps mb = rgbProps();
    // Multiband takes its sample count from the bands, so 7 bands give 7 samples, a stride of 7
    // and the identity map 0 to 6.
    mb.colorModel = HCV_CM_MULTIBAND;
    mb.bands = 7;
    HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 5, 1}, mb, false);
    EXPECT_EQ(b.layout.samplesPerPixel, 7u);
    EXPECT_EQ(b.layout.pixelStride, 7u);
    EXPECT_EQ(mapOf(b, 7), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// The alternative layout is always 8-bit whatever the source bits; the RGB source is 16-bit here
// to show the bits come down to 8.
TEST(HCvDecodeBufConfig, InitWithTheAlternativeLayout)
{
    HCvDecodeBufConfig b;
    HCvRasterProps rgb = rgbProps();
    rgb.bitsPerSample = 16;
    // Grey rows are aligned to 4 bytes: 10 one-byte pixels need 10, rounded up to 12.
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 5, 1}, rgb, true));
    EXPECT_EQ(b.layout.colorModel, HCV_CM_GREY);
    EXPECT_EQ(b.layout.samplesPerPixel, 1u);
    EXPECT_EQ(b.layout.pixelStride, 1u);
    EXPECT_EQ(b.layout.bitsPerSample, 8u);
    EXPECT_EQ(b.layout.sampleType, HCV_TYPE_UINT8);
    EXPECT_EQ(b.layout.rowAlignment, 4u);
    EXPECT_EQ(b.layout.rowBytes, 12u);

    HCvRasterProps cmyk = rgbProps();
    cmyk.colorModel = HCV_CM_CMYK;
    cmyk.bands = 4;
    // CMYK's alternative is RGB with blue first; its row of 10 x 3 = 30 bytes also rounds up to
    // 32, so this layout is aligned to 4 as well.
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 5, 1}, cmyk, true));
    EXPECT_EQ(b.layout.colorModel, HCV_CM_RGB);
    EXPECT_EQ(b.layout.samplesPerPixel, 3u);
    EXPECT_EQ(b.layout.pixelStride, 3u);
    // Blue first means band 2 at offset 0: the map of order 2, 1, 0 in one-byte samples.
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(b.layout.rowBytes, 32u);

    HCvRasterProps single = rgbProps();
    single.colorModel = HCV_CM_MULTIBAND;
    single.bands = 1;
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 5, 1}, single, true));
    EXPECT_EQ(b.layout.colorModel, HCV_CM_GREY);
    EXPECT_EQ(b.layout.samplesPerPixel, 1u);

    // Models the alternative does not map stay unset, with samples from the
    // bands.
    HCvRasterProps rgba = rgbProps();
    rgba.colorModel = HCV_CM_RGB_ALPHA;
    rgba.bands = 4;
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 5, 1}, rgba, true));
    // Models the alternative does not map get HCV_CM_NONE, yet init still succeeds and the samples
    // and stride come from the 4 bands.
    EXPECT_EQ(b.layout.colorModel, HCV_CM_NONE);
    EXPECT_EQ(b.layout.samplesPerPixel, 4u);
    EXPECT_EQ(b.layout.pixelStride, 4u);
}

// Each case is one row: the inputs of a zeroed record, then the expected row bytes from
// computeRowBytes and size from getBufferSize.
TEST(HCvDecodeBufConfig, RowBytesAndBufferSizes)
{
    struct Case {
        const char* name;
        double width;
        double height;
        uint32_t type;
        uint32_t order;
        uint32_t spp;
        uint32_t stride;
        uint32_t align;
        uint64_t rowBytes;
        uint64_t size;
    };
    // Traces: 10.4 rounds to floor(10.9) = 10, 10 x 3 = 30, aligned to 4 gives 32, times 2 rows
    // 64; 10.5 becomes floor(11.0) = 11, so 33; 2-byte samples with stride 4 give 10 x 2 x 4 = 80,
    // times 3 rows 240; band-sequential gives 10 x 2 = 20, times 4 rows times 3 planes 240; width
    // -3 gives 0.
    const Case cases[] = {
        {"rgb8 align 4", 10.4, 2.0, 0, HCV_ORDER_BIP, 3, 3, 4, 32, 64},
        {"width rounds up at .5", 10.5, 1.0, 0, HCV_ORDER_BIP, 3, 3, 1, 33, 33},
        {"padding stride", 10, 3, 2, HCV_ORDER_BIP, 3, 4, 8, 80, 240},
        {"float align 8", 3, 2, 10, HCV_ORDER_BIP, 1, 1, 8, 16, 32},
        {"alignment 0 is none", 5, 2, 0, HCV_ORDER_BIP, 3, 3, 0, 15, 30},
        {"band-sequential ignores stride and alignment", 10, 4, 2, HCV_ORDER_BSQ, 3, 3, 8, 20, 240},
        {"unknown order", 10, 4, 0, 7, 3, 3, 1, 0, 0},
        {"unknown type", 10, 4, 5, HCV_ORDER_BIP, 3, 3, 4, 0, 0},
        {"negative width", -3, 4, 0, HCV_ORDER_BIP, 3, 3, 4, 0, 0},
    };
    for (const Case& c : cases) {
        // Zero-initialised so every field the case does not set is 0, including rowBytes and the
        // whole sample map.
        HCvDecodeBuffer b{};
        b.scene = HCvScene{0, 0, c.width, c.height, 1};
        b.layout.sampleType = c.type;
        b.layout.bandOrder = c.order;
        b.layout.samplesPerPixel = c.spp;
        b.layout.pixelStride = c.stride;
        b.layout.rowAlignment = c.align;
        EXPECT_EQ(HCvDecodeBufConfig::computeRowBytes(b), c.rowBytes) << c.name;
        // Even the cases with 0 row bytes (unknown order or type, negative width) are accepted by
        // recompute: the identity map it writes fits.
        EXPECT_TRUE(HCvDecodeBufConfig::recompute(b)) << c.name;
        EXPECT_EQ(b.layout.rowBytes, c.rowBytes) << c.name;
        // getBufferSize works from the stored row bytes, so it must run after recompute has
        // written them.
        EXPECT_EQ(HCvDecodeBufConfig::getBufferSize(b), c.size) << c.name;
    }
}

TEST(HCvDecodeBufConfig, SizesAreComputedIn64Bits)
{
    HCvDecodeBuffer b{};
    b.layout.bandOrder = HCV_ORDER_BIP;
    b.layout.sampleType = HCV_TYPE_FLOAT32;
    b.layout.samplesPerPixel = 4;
    b.layout.pixelStride = 256;
    b.layout.rowAlignment = 8;
    b.scene = HCvScene{0, 0, 4194304.0, 2.0, 1}; // 2^22 x 4 bytes x 256 = 2^32
    // 2^22 pixels x 4 bytes x stride 256 = 2^32, one past UINT32_MAX: exact in 64 bits, where
    // 32-bit arithmetic would wrap to 0 or a small value.
    EXPECT_EQ(HCvDecodeBufConfig::computeRowBytes(b), uint64_t(1) << 32);
    // Too wide for 32-bit row bytes: stored as 0, never wrapped to a small
    // value, and the buffer does not fit.
    HCvDecodeBufConfig::recompute(b);
    // Stored as 0, and sizeFits then refuses the buffer because 0 row bytes do not cover a row.
    EXPECT_EQ(b.layout.rowBytes, 0u);
    EXPECT_FALSE(HCvDecodeBufConfig::sizeFits(b));

    // Heights times row bytes beyond 32 bits stay exact.
    b.scene = HCvScene{0, 0, 65537.0, 65536.0, 1};
    b.layout.sampleType = HCV_TYPE_UINT8;
    b.layout.pixelStride = 1;
    b.layout.samplesPerPixel = 1;
    b.layout.rowAlignment = 1;
    HCvDecodeBufConfig::recompute(b);
    EXPECT_EQ(b.layout.rowBytes, 65537u);
    // 65537 x 65536 = 4295032832, above 2^32 and still exact.
    EXPECT_EQ(HCvDecodeBufConfig::getBufferSize(b), uint64_t(65537) * 65536);

    // Beyond 64 bits, and scenes that are not finite or not 32-bit.
    b.layout.bandOrder = HCV_ORDER_BSQ;
    b.layout.samplesPerPixel = 256;
    b.layout.rowBytes = UINT32_MAX;
    b.scene.height = 4294967295.0;
    // 256 planes x UINT32_MAX row bytes x UINT32_MAX rows is past 2^64; the product saturates to
    // UINT64_MAX rather than wrapping.
    EXPECT_EQ(HCvDecodeBufConfig::getBufferSize(b), UINT64_MAX);
    EXPECT_FALSE(HCvDecodeBufConfig::sizeFits(b));
    // NaN, infinity, 1e300 and 2^32 (the first width past 32 bits) each give UINT64_MAX, as a
    // width for the row bytes and as a height for the size; each is put back to 10 before the next
    // field is spoiled, so one bad field is tested at a time.
    for (double bad : {kNaN, kInf, 1e300, 4294967296.0}) {
        b.scene.width = bad;
        EXPECT_EQ(HCvDecodeBufConfig::computeRowBytes(b), UINT64_MAX) << bad;
        b.scene.width = 10;
        b.scene.height = bad;
        EXPECT_EQ(HCvDecodeBufConfig::getBufferSize(b), UINT64_MAX) << bad;
        EXPECT_FALSE(HCvDecodeBufConfig::sizeFits(b)) << bad;
        b.scene.height = 10;
    }
}

TEST(HCvDecodeBufConfig, BandSequentialOffsetsBeyond32BitsAreRefused)
{
    // Planes of 2^24 bytes: the 256th starts at 255 x 2^24, which fits; with
    // planes of 2^25 it does not, and the map is left as it was.
    HCvDecodeBuffer b{};
    // One-byte samples and 4096-pixel rows: row bytes 4096, each plane 4096 x 4096 = 2^24 bytes.
    b.scene = HCvScene{0, 0, 4096, 4096, 1};
    b.layout.bandOrder = HCV_ORDER_BSQ;
    b.layout.sampleType = HCV_TYPE_UINT8;
    b.layout.samplesPerPixel = 256;
    b.layout.pixelStride = 1;
    ASSERT_TRUE(HCvDecodeBufConfig::recompute(b));
    // The last plane starts at 255 x 2^24 = 0xFF000000, still inside 32 bits.
    EXPECT_EQ(b.layout.sampleMap[255], 255u << 24);
    EXPECT_TRUE(HCvDecodeBufConfig::sizeFits(b));

    // Doubling the height doubles each plane to 2^25, so plane 255 would start at 255 x 2^25, past
    // 2^32.
    b.scene.height = 8192;
    b.layout.sampleMap[255] = 12345;
    // The sentinel 12345 in entry 255 shows the refusal writes nothing, not even the entries that
    // would have fitted.
    EXPECT_FALSE(HCvDecodeBufConfig::recompute(b));
    EXPECT_EQ(b.layout.sampleMap[255], 12345u);
    EXPECT_FALSE(HCvDecodeBufConfig::sizeFits(b));
    // alloc refuses because sizeFits does; it gives 0 and leaves pBits null.
    EXPECT_EQ(HCvDecodeBufConfig::alloc(b, nullptr), 0u);
    EXPECT_EQ(b.pBits, nullptr);
}

TEST(HCvDecodeBufConfig, MoreThan256SamplesAreRefusedBeforeTheMapIsFilled)
{
    // Every capability flag is set, so any reason left must be one that no flag waives.
    HCvRasterProps p = rgbProps(0xFFFFFFFF);
    p.colorModel = HCV_CM_MULTIBAND;
    p.bands = 300;
    HCvDecodeBufConfig b;
    // 300 bands exceed the 256 map entries: init fails but keeps the sample count, which marks the
    // buffer as unfit.
    EXPECT_FALSE(HCvDecodeBufConfig::init(b, wholeScene(p), p, false));
    EXPECT_EQ(b.layout.samplesPerPixel, 300u);
    // Nothing was written past the map: the fields after it are intact.
    EXPECT_EQ(b.layout.bitsPerSample, 8u);
    EXPECT_EQ(b.reserved1, 1u);
    EXPECT_EQ(b.reserved2, 0u);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 0, 0}));

    // With more than 256 samples setSampleMap refuses before writing, even for the identity order.
    EXPECT_FALSE(HCvDecodeBufConfig::setSampleMap(b, nullptr));
    EXPECT_FALSE(HCvDecodeBufConfig::sizeFits(b));
    // Every capability flag set: only the unfit reason remains.
    EXPECT_EQ(HCvDecodeBufConfig::check(b, b.layout, p, nullptr), HCV_REASON_UNFIT);
    // validate turns the unfit reason into HCV_E_BUFFER_MISMATCH; alloc then gives 0 and leaves
    // pBits null.
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, b.layout, p, nullptr), HCV_E_BUFFER_MISMATCH);
    EXPECT_EQ(HCvDecodeBufConfig::alloc(b, nullptr), 0u);
    EXPECT_EQ(b.pBits, nullptr);

    // The band order of such a layout fills the 256 entries it has.
    b.layout.bandOrder = HCV_ORDER_BIP;
    for (uint32_t i = 0; i < HCV_MAX_SAMPLES; ++i)
        b.layout.sampleMap[i] = i;
    // One entry more than the map, filled with 0xAB, catches any write past entry 255.
    uint8_t order[HCV_MAX_SAMPLES + 1];
    std::memset(order, 0xAB, sizeof order);
    // Samples per pixel is still 300, but only min(300, 256) = 256 entries are filled.
    HCvDecodeBufConfig::sampleMapToBandOrder(b.layout, order);
    EXPECT_EQ(order[255], 255);
    // The sentinel is intact, so nothing was written past the 256 entries.
    EXPECT_EQ(order[256], 0xAB);
}

TEST(HCvDecodeBufConfig, SampleMapToBandOrder)
{
    struct Case {
        const char* name;
        uint32_t order;
        uint32_t type;
        std::vector<uint32_t> map;
        std::vector<uint8_t> expected;
    };
    // Traces: {4, 2, 0} has distances 2 and 4 from the first offset, so d = 2 and the bands are 2,
    // 1, 0; {2000, 0, 1000} gives d = 1000 and bands 2, 0, 1; {0, 0, 2} gives d = 2 and bands 0,
    // 0, 1; {0, 1, 4000} gives d = 1, so 4000 is capped at 255; all-equal offsets give the
    // identity.
    const Case cases[] = {
        {"bgr 8-bit", HCV_ORDER_BIP, 0, {4, 2, 0}, {2, 1, 0}},
        {"identity 16-bit", HCV_ORDER_BIP, 2, {0, 2, 4, 6}, {0, 1, 2, 3}},
        {"one sample", HCV_ORDER_BIP, 0, {7}, {0}},
        {"all equal", HCV_ORDER_BIP, 0, {5, 5, 5}, {0, 1, 2}},
        {"all zero", HCV_ORDER_BIP, 0, {0, 0, 0, 0}, {0, 1, 2, 3}},
        {"one repeated", HCV_ORDER_BIP, 0, {0, 0, 2}, {0, 0, 1}},
        {"band-sequential planes", HCV_ORDER_BSQ, 0, {2000, 0, 1000}, {2, 0, 1}},
        {"bands capped at 255", HCV_ORDER_BIP, 0, {0, 1, 4000}, {0, 1, 255}},
    };
    for (const Case& c : cases) {
        // A bare layout with only the order, type, count and map set shows that none of the other
        // fields are needed for the conversion.
        HCvBufferLayout l{};
        l.bandOrder = c.order;
        l.sampleType = c.type;
        l.samplesPerPixel = uint32_t(c.map.size());
        for (size_t i = 0; i < c.map.size(); ++i)
            l.sampleMap[i] = c.map[i];
        uint8_t order[HCV_MAX_SAMPLES] = {};
        // The sample type is set in each case, but the traces above come out from the offsets and
        // d alone.
        HCvDecodeBufConfig::sampleMapToBandOrder(l, order);
        EXPECT_EQ(std::vector<uint8_t>(order, order + c.expected.size()), c.expected) << c.name;
    }
}

TEST(HCvDecodeBufConfig, SampleMapFromABandOrder)
{
    HCvDecodeBuffer b{};
    b.scene = HCvScene{0, 0, 10, 3, 1};
    b.layout.sampleType = HCV_TYPE_UINT16;
    b.layout.samplesPerPixel = 3;
    b.layout.pixelStride = 3;
    b.layout.bandOrder = HCV_ORDER_BIP;
    const uint8_t bgr[3] = {2, 1, 0};
    // recompute first so the row bytes are set; setSampleMap builds band-sequential offsets from
    // them.
    ASSERT_TRUE(HCvDecodeBufConfig::recompute(b));
    ASSERT_TRUE(HCvDecodeBufConfig::setSampleMap(b, bgr));
    // Band-interleaved offsets are band x bytes per sample: 2 x 2, 1 x 2, 0 x 2 = 4, 2, 0.
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{4, 2, 0}));
    uint8_t order[HCV_MAX_SAMPLES] = {};
    // Reading the map back gives the order it was built from: 4, 2, 0 with d = 2 gives 2, 1, 0.
    HCvDecodeBufConfig::getBandOrder(b, order);
    EXPECT_EQ(std::vector<uint8_t>(order, order + 3), (std::vector<uint8_t>{2, 1, 0}));

    b.layout.bandOrder = HCV_ORDER_BSQ;
    ASSERT_TRUE(HCvDecodeBufConfig::recompute(b));
    // Band-sequential rows hold one sample per pixel: 10 x 2 bytes = 20.
    EXPECT_EQ(b.layout.rowBytes, 20u);
    ASSERT_TRUE(HCvDecodeBufConfig::setSampleMap(b, bgr));
    // A plane is 3 rows x 20 = 60 bytes, so bands 2, 1, 0 start at 120, 60 and 0.
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{120, 60, 0}));

    // Other orders leave the map.
    b.layout.bandOrder = 5;
    // An unknown order is not refused: true comes back and the map is left as it was.
    EXPECT_TRUE(HCvDecodeBufConfig::setSampleMap(b, nullptr));
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{120, 60, 0}));
}

TEST(HCvDecodeBufConfig, LayoutSetters)
{
    HCvRasterProps p = rgbProps();
    HCvDecodeBufConfig b;
    nativeBuffer(b, p);

    // Colour models set the sample count; the stride follows when
    // band-interleaved.
    struct ModelCase {
        HCvColorModel model;
        uint32_t spp;
    };
    // The sample count each model gets, as listed for setColorModel; the list ends on RGB so the
    // tests after it start from three samples.
    const ModelCase models[] = {{HCV_CM_GREY, 1}, {HCV_CM_CMYK, 4}, {HCV_CM_YIQ, 3},
                                {HCV_CM_RGB_ALPHA, 4}, {HCV_CM_RGBK, 4}, {HCV_CM_YIQK, 4},
                                {HCV_CM_GREY_ALPHA, 4}, {HCV_CM_MULTIBAND, 4},
                                {HCV_CM_RGB, 3}};
    // The buffer stays band-interleaved and 8-bit throughout, so the stride follows the sample
    // count and rows are 200 x spp bytes.
    for (const ModelCase& c : models) {
        HCvDecodeBufConfig::setColorModel(b, c.model);
        EXPECT_EQ(b.layout.colorModel, c.model);
        EXPECT_EQ(b.layout.samplesPerPixel, c.spp) << c.model;
        EXPECT_EQ(b.layout.pixelStride, c.spp) << c.model;
        // With 200-pixel rows: 200 for grey, 600 for three samples, 800 for four.
        EXPECT_EQ(b.layout.rowBytes, 200u * c.spp) << c.model;
        // The last entry is spp - 1, so the identity map was rebuilt for the new count.
        EXPECT_EQ(b.layout.sampleMap[c.spp - 1], c.spp - 1) << c.model;
    }

    // Sample types lower the bits to their container; floats keep them.
    b.layout.bitsPerSample = 12;
    // 12 bits fit a 16-bit container, so they stay; rows become 200 x 3 x 2 = 1200 and the map
    // moves to byte offsets 0, 2, 4.
    HCvDecodeBufConfig::setDataType(b, HCV_TYPE_UINT16);
    EXPECT_EQ(b.layout.bitsPerSample, 12u);
    EXPECT_EQ(b.layout.rowBytes, 1200u);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 2, 4}));
    HCvDecodeBufConfig::setDataType(b, HCV_TYPE_INT8);
    EXPECT_EQ(b.layout.bitsPerSample, 8u);
    HCvDecodeBufConfig::setDataType(b, HCV_TYPE_FLOAT32);
    // Floats keep the bits they get: INT8 lowered 12 to 8 just before, and FLOAT32 leaves that 8.
    EXPECT_EQ(b.layout.bitsPerSample, 8u);
    // 200 x 3 x 4 bytes = 2400.
    EXPECT_EQ(b.layout.rowBytes, 2400u);

    // Bits: integer types up to their container, floats any, others none.
    EXPECT_TRUE(HCvDecodeBufConfig::setBitsPerSample(b, 32));
    // A float type accepts any bits, here 32.
    EXPECT_EQ(b.layout.bitsPerSample, 32u);
    HCvDecodeBufConfig::setDataType(b, HCV_TYPE_INT16);
    // The integer container lowers 32 to 16.
    EXPECT_EQ(b.layout.bitsPerSample, 16u);
    // 17 is past the 16-bit container, so it is refused and the 16 stays.
    EXPECT_FALSE(HCvDecodeBufConfig::setBitsPerSample(b, 17));
    EXPECT_TRUE(HCvDecodeBufConfig::setBitsPerSample(b, 10));
    EXPECT_EQ(b.layout.bitsPerSample, 10u);
    // Type 6 is not a known type, so setBitsPerSample refuses any bits.
    HCvDecodeBufConfig::setDataType(b, 6);
    // The 10 set before is still in place after the refusal.
    EXPECT_FALSE(HCvDecodeBufConfig::setBitsPerSample(b, 4));
    HCvDecodeBufConfig::setDataType(b, HCV_TYPE_UINT8);
    EXPECT_EQ(b.layout.bitsPerSample, 8u);

    // Orders: band-sequential forces stride 1 and alignment 1;
    // band-interleaved raises the stride to the sample count.
    b.layout.rowAlignment = 4;
    // Alignment 4 set directly beforehand is forced down to 1 by the band-sequential order.
    HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
    EXPECT_EQ(b.layout.pixelStride, 1u);
    EXPECT_EQ(b.layout.rowAlignment, 1u);
    // Band-sequential rows hold one sample per pixel: 200 bytes.
    EXPECT_EQ(b.layout.rowBytes, 200u);
    // Planes of 100 rows x 200 bytes = 20000 start each band.
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 20000, 40000}));
    HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BIP);
    // Back to band-interleaved the stride rises to 3, and rows are 600 because the alignment stays
    // the 1 that band-sequential left.
    EXPECT_EQ(b.layout.pixelStride, 3u);
    EXPECT_EQ(b.layout.rowBytes, 600u);

    // One sample: only the order changes.
    HCvDecodeBufConfig::setColorModel(b, HCV_CM_GREY);
    // Set directly, without a recompute, to see whether setOrder touches it.
    b.layout.rowAlignment = 4;
    const uint32_t rowBytes = b.layout.rowBytes;
    // With one sample per pixel only the order field changes: alignment and row bytes stay as they
    // were.
    HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
    EXPECT_EQ(b.layout.bandOrder, HCV_ORDER_BSQ);
    EXPECT_EQ(b.layout.rowAlignment, 4u);
    EXPECT_EQ(b.layout.rowBytes, rowBytes);

    // A band-sequential buffer that gains samples gets their planes.
    HCvDecodeBufConfig::setColorModel(b, HCV_CM_RGB);
    // The buffer is band-sequential now, so the stride stays 1 while the sample count rises to 3,
    // and the map gets planes of 20000 bytes.
    EXPECT_EQ(b.layout.pixelStride, 1u);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 20000, 40000}));
}

TEST(HCvDecodeBufConfig, AllocSizesMapsAndFrees)
{
    HCvRasterProps p = rgbProps();
    RecordingWriter log;
    HCvDecodeBufConfig b;
    // A 10 x 4 native buffer, then turned band-sequential with bands in blue-first order.
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 10, 4, 1}, p, false));
    HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
    const uint8_t bgr[3] = {2, 1, 0};
    ASSERT_TRUE(HCvDecodeBufConfig::setSampleMap(b, bgr));
    // The host changes the scene; alloc sizes and maps for the new one and
    // keeps the band order.
    b.scene.width = 20;
    b.scene.height = 5;
    // alloc recomputes for the scene changed after setup: rows 20 x 1 = 20, planes 5 x 20 = 100,
    // size 100 x 3 = 300.
    ASSERT_EQ(HCvDecodeBufConfig::alloc(b, &log), 300u);
    ASSERT_NE(b.pBits, nullptr);
    EXPECT_EQ(b.layout.rowBytes, 20u);
    // The blue-first order survives the recompute: planes 2, 1, 0 at 200, 100, 0.
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{200, 100, 0}));
    const auto* bytes = static_cast<const uint8_t*>(b.pBits);
    // alloc zeroes the memory; the first and last bytes stand for the whole block.
    EXPECT_EQ(bytes[0] | bytes[299], 0);
    // Memory already there: nothing happens.
    void* before = b.pBits;
    // alloc never replaces memory already there: 0, and pBits unchanged.
    EXPECT_EQ(HCvDecodeBufConfig::alloc(b, &log), 0u);
    EXPECT_EQ(b.pBits, before);
    // dealloc also nulls pBits, so a following alloc starts from scratch.
    HCvDecodeBufConfig::dealloc(b);
    EXPECT_EQ(b.pBits, nullptr);

    // An empty scene is logged and gets no memory.
    b.scene.height = 0.2;
    // Height 0.2 rounds to floor(0.7) = 0 rows, a size of 0; it is logged at level 4 and gives no
    // memory.
    EXPECT_EQ(HCvDecodeBufConfig::alloc(b, &log), 0u);
    EXPECT_TRUE(log.has(4, "attempt to allocate 0 bytes in HCvDecodeBufConfig::alloc()"));
    EXPECT_EQ(b.pBits, nullptr);
    // Without a writer nothing is logged; the answer is still 0.
    EXPECT_EQ(HCvDecodeBufConfig::alloc(b, nullptr), 0u);

    // A map that points past the pixel stride is never allocated for.
    HCvDecodeBufConfig bad;
    ASSERT_TRUE(HCvDecodeBufConfig::init(bad, HCvScene{0, 0, 10, 4, 1}, p, false));
    // Entry 2 at 5 lies past the 3-byte stride, and 7 row bytes are less than the 30 a row needs.
    bad.layout.sampleMap[2] = 5;
    bad.layout.rowBytes = 7;
    log.lines.clear();
    // alloc checks sizeFits before it recomputes anything, so the bad fields come back untouched.
    EXPECT_EQ(HCvDecodeBufConfig::alloc(bad, &log), 0u);
    EXPECT_EQ(bad.pBits, nullptr);
    EXPECT_TRUE(log.hasPrefix(4, "HCvDecodeBufConfig::alloc() refused"));
    // A refused buffer is left as it was.
    EXPECT_EQ(bad.layout.sampleMap[2], 5u);
    EXPECT_EQ(bad.layout.rowBytes, 7u);
    // The config object frees what alloc gave it when it goes (checked by
    // the leak sanitizer).
    HCvDecodeBufConfig owned;
    ASSERT_TRUE(HCvDecodeBufConfig::init(owned, HCvScene{0, 0, 10, 4, 1}, p, false));
    // 10 x 4 pixels x 3 bytes = 120 bytes, left for the destructor to free.
    EXPECT_EQ(HCvDecodeBufConfig::alloc(owned, nullptr), 120u);
}

TEST(HCvDecodeBufConfig, DumpDescribesTheBuffer)
{
    HCvRasterProps p = rgbProps();
    HCvDecodeBufConfig b;
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{1.5, 2, 10, 4, 0.5}, p, false));
    RecordingWriter log;
    HCvDecodeBufConfig::dump(b, "buf is", &log);
    // A null prefix still gives the separating space, so the line starts with a space.
    HCvDecodeBufConfig::dump(b, nullptr, &log);
    HCvDecodeBufConfig::dump(b, "x", nullptr);
    // Two lines only: the call with a null writer logs nothing.
    ASSERT_EQ(log.lines.size(), 2u);
    const std::string description =
        "ul:1.500000,2.000000 wh:10.000000,4.000000 mag:0.500000 spp:3 stride:3 type:0 "
        "order:0 align:1 rowbytes:30 smap:0,1,2 bps:8";
    EXPECT_TRUE(log.has(7, "buf is " + description));
    // The description prints doubles with six decimals and the first samplesPerPixel entries of
    // the map, comma-separated.
    EXPECT_TRUE(log.has(7, " " + description));
}

TEST(HCvDecodeBufConfig, CheckSceneMagnifications)
{
    struct Case {
        double mag;
        uint32_t flags;
        uint32_t expected;
    };
    // Both region capabilities are granted so that only magnification bits can show up in these
    // cases.
    const uint32_t anyScene = HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE;
    // An octave magnification (0.25, 0.5) needs the octave capability and any other needs the
    // continuous one; 1.0 needs neither. 0.50000001 counts as 0.5, while 0.5001 is too far and
    // counts as continuous.
    const Case cases[] = {
        {1.0, 0, 0},
        {0.25, HCV_CAP_OCTAVE_MAG, 0},
        {0.25, HCV_CAP_CONTINUOUS_MAG, HCV_CAP_OCTAVE_MAG},
        {0.3, HCV_CAP_CONTINUOUS_MAG, 0},
        {0.3, HCV_CAP_OCTAVE_MAG, HCV_CAP_CONTINUOUS_MAG},
        {2.0, HCV_CAP_OCTAVE_MAG, 0},
        {0.50000001, HCV_CAP_OCTAVE_MAG, 0},
        {0.5001, HCV_CAP_OCTAVE_MAG, HCV_CAP_CONTINUOUS_MAG},
        {0.5001, 0, HCV_CAP_CONTINUOUS_MAG},
        {0.5, 0, HCV_CAP_OCTAVE_MAG},
    };
    for (const Case& c : cases) {
        // Flags are built per case, the region bits added to the case's magnification bit.
        HCvRasterProps p = rgbProps(c.flags | anyScene);
        HCvDecodeBuffer b{};
        b.scene = HCvScene{0, 0, 10, 10, c.mag};
        EXPECT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), c.expected) << c.mag;
    }

    // Nearly an octave: logged as treated like one.
    RecordingWriter log;
    HCvDecodeBuffer b{};
    b.scene = HCvScene{0, 0, 10, 10, 0.50000001};
    // The near-octave magnification is treated as 0.5, and that is logged at level 7.
    HCvDecodeBufConfig::checkScene(b, rgbProps(HCV_CAP_OCTAVE_MAG | anyScene), &log);
    EXPECT_TRUE(log.hasPrefix(7, "HCvDecodeBufConfig::checkScene - treating level/mag "));
    log.lines.clear();
    // An exact octave logs nothing.
    b.scene.mag = 0.5;
    HCvDecodeBufConfig::checkScene(b, rgbProps(HCV_CAP_OCTAVE_MAG | anyScene), &log);
    EXPECT_TRUE(log.lines.empty());
}

TEST(HCvDecodeBufConfig, CheckSceneRegions)
{
    struct Case {
        const char* name;
        HCvScene scene;
        uint32_t flags;
        uint32_t expected;
    };
    // The scene is in pixels at its magnification: at 1 the whole image is 200 x 100. Ending on
    // the edge at 10, 10 is a part; 200 x 100 from 10, 10 runs 10 pixels past the right and bottom
    // edges and also needs the outside capability.
    const Case cases[] = {
        {"whole image", {0, 0, 200, 100, 1}, 0, 0},
        {"part", {10, 10, 190, 90, 1}, 0, HCV_CAP_SUBREGION},
        {"part allowed", {10, 10, 190, 90, 1}, HCV_CAP_SUBREGION, 0},
        {"reaching out", {10, 10, 200, 100, 1}, 0, HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE},
        {"reaching out, part allowed", {10, 10, 200, 100, 1}, HCV_CAP_SUBREGION, HCV_CAP_OUTSIDE},
        {"reaching out allowed", {-5, 0, 200, 100, 1}, HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE, 0},
        {"above the top", {0, -1, 200, 100, 1}, HCV_CAP_SUBREGION, HCV_CAP_OUTSIDE},
        {"whole at an octave", {0, 0, 50, 25, 0.25}, HCV_CAP_OCTAVE_MAG, 0},
        // Without magnification flags the navigator stays at 1: half the
        // pixels are half the image.
        {"octave not allowed", {0, 0, 100, 50, 0.5}, 0, HCV_CAP_OCTAVE_MAG | HCV_CAP_SUBREGION},
    };
    // Flags come from each case alone, so any region or magnification bit not granted shows up as
    // a reason.
    for (const Case& c : cases) {
        HCvDecodeBuffer b{};
        b.scene = c.scene;
        EXPECT_EQ(HCvDecodeBufConfig::checkScene(b, rgbProps(c.flags), nullptr), c.expected)
            << c.name;
    }
}

// A scene (10, 10, width - 10, height - 10) in pixels at its magnification
// ends exactly on the image's right and bottom edges: it is only a part of
// the image and does not reach outside, for any image size (the normalised
// far edge must come out as exactly 1). One pixel more does reach outside.
TEST(HCvDecodeBufConfig, ASceneEndingOnTheImageEdgeStaysInside)
{
    // Three magnifications and widths 100 to 2093 in steps of 7; at 0.5 and 0.25 the scene sizes
    // are fractional, which is where rounding of the far edge would show.
    for (const double mag : {1.0, 0.5, 0.25}) {
        for (uint32_t width = 100; width < 2100; width += 7) {
            SCOPED_TRACE(std::to_string(width) + " at " + std::to_string(mag));
            HCvRasterProps p = rgbProps(HCV_CAP_OCTAVE_MAG);
            p.width = width;
            // Integer division: for width 100 the height is 33 + 97 = 130.
            p.height = width / 3 + 97;
            const double w = p.width * mag;
            const double h = p.height * mag;
            HCvDecodeBuffer b{};
            // SCOPED_TRACE names the width and magnification, and ASSERT_EQ stops at the first
            // failing size.
            b.scene = HCvScene{10, 10, w - 10, h - 10, mag};
            ASSERT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), HCV_CAP_SUBREGION);
            // One pixel wider crosses the right edge, so the outside bit joins.
            b.scene = HCvScene{10, 10, w - 9, h - 10, mag};
            ASSERT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE);
            b.scene = HCvScene{10, 10, w - 10, h - 10, mag};
            // With sub-regions granted the part on the edge needs nothing.
            p.flags |= HCV_CAP_SUBREGION;
            ASSERT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), 0u);
        }
    }
}

TEST(HCvDecodeBufConfig, UnusableMagnificationsAndImagesDoNotFit)
{
    const uint32_t all = 0xFFFFFFFF;
    // Zero, negative, NaN and infinite magnifications cannot be described; every flag is set, so
    // HCV_REASON_UNFIT is the only bit.
    for (double mag : {0.0, -0.5, kNaN, kInf, -kInf}) {
        HCvRasterProps p = rgbProps(all);
        HCvDecodeBufConfig b;
        nativeBuffer(b, p);
        b.scene.mag = mag;
        EXPECT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), HCV_REASON_UNFIT) << mag;
        EXPECT_EQ(HCvDecodeBufConfig::validate(b, b.layout, p, nullptr), HCV_E_BUFFER_MISMATCH);
        // validate does not change the bad magnification; NaN cannot be compared with ==, so it is
        // tested with isnan.
        EXPECT_TRUE(std::isnan(mag) ? std::isnan(b.scene.mag) : b.scene.mag == mag);
    }
    // A non-finite scene origin is also unfit, whatever flags are granted.
    for (double bad : {kNaN, kInf}) {
        HCvRasterProps p = rgbProps(all);
        HCvDecodeBufConfig b;
        nativeBuffer(b, p);
        b.scene.x = bad;
        EXPECT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), HCV_REASON_UNFIT);
        EXPECT_EQ(HCvDecodeBufConfig::validate(b, b.layout, p, nullptr), HCV_E_BUFFER_MISMATCH);
    }
    // An image of zero width or height: nothing to divide by.
    for (int zero = 0; zero < 2; ++zero) {
        HCvRasterProps p = rgbProps(all);
        HCvDecodeBufConfig b;
        // The buffer is built from the full-size properties first, then one dimension of the image
        // is set to 0.
        nativeBuffer(b, p);
        (zero ? p.height : p.width) = 0;
        // With a zero image dimension the scene cannot be measured against the image, so the
        // answer is unfit.
        EXPECT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), HCV_REASON_UNFIT);
        EXPECT_EQ(HCvDecodeBufConfig::validate(b, b.layout, p, nullptr), HCV_E_BUFFER_MISMATCH);
    }
    // A magnification range of 0 (default-made properties) with the octave
    // flag: the snap is refused, the check goes on at magnification 1.
    HCvRasterProps p = rgbProps(HCV_CAP_OCTAVE_MAG);
    // A range of 0 to 0 leaves no octave to snap to.
    p.minMag = p.maxMag = 0.0;
    HCvDecodeBuffer b{};
    b.scene = HCvScene{0, 0, 200, 100, 1.0};
    // The whole scene at magnification 1 then needs no capability at all.
    EXPECT_EQ(HCvDecodeBufConfig::checkScene(b, p, nullptr), 0u);
}

TEST(HCvDecodeBufConfig, LayoutsThatDoNotCoverThePixelsDoNotFit)
{
    const uint32_t all = 0xFFFFFFFF;
    HCvRasterProps p = rgbProps(all);
    struct Case {
        const char* name;
        std::function<void(HCvDecodeBuffer&)> spoil;
    };
    // Each spoil breaks one rule of sizeFits: the stride covers the samples, offsets lie inside
    // the stride, row bytes cover a row, the order and type are known, and planes lie inside the
    // buffer.
    const Case cases[] = {
        {"stride below the samples", [](HCvDecodeBuffer& b) { b.layout.pixelStride = 1; }},
        {"stride 0", [](HCvDecodeBuffer& b) { b.layout.pixelStride = 0; }},
        {"offset past the pixel", [](HCvDecodeBuffer& b) { b.layout.sampleMap[2] = 3; }},
        {"row bytes short of a row", [](HCvDecodeBuffer& b) { b.layout.rowBytes = 599; }},
        // Flags that waive another order or type do not make unknown ones
        // addressable.
        {"unknown band order", [](HCvDecodeBuffer& b) { b.layout.bandOrder = 2; }},
        {"unknown sample type", [](HCvDecodeBuffer& b) { b.layout.sampleType = 5; }},
        {"plane past the buffer",
         [](HCvDecodeBuffer& b) {
             HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
             // Planes are 0, 20000, 40000 in a 60000-byte buffer; plane 1 at 40001 would end at
             // 60001, past the end.
             b.layout.sampleMap[1] = b.layout.sampleMap[2] + 1;
         }},
    };
    // Every flag is granted, so check and validate can only answer with the unfit bit.
    for (const Case& c : cases) {
        HCvDecodeBufConfig b;
        nativeBuffer(b, p);
        // 200 x 100 x 3 = 60000 bytes. With memory in place check leaves the buffer as it is, so
        // each spoil is what gets checked.
        ASSERT_EQ(HCvDecodeBufConfig::alloc(b, nullptr), 60000u);
        // The spoil is applied after alloc, so the memory stays 60000 bytes while the layout no
        // longer matches it.
        c.spoil(b);
        EXPECT_FALSE(HCvDecodeBufConfig::sizeFits(b)) << c.name;
        EXPECT_EQ(HCvDecodeBufConfig::check(b, b.layout, p, nullptr), HCV_REASON_UNFIT) << c.name;
        EXPECT_EQ(HCvDecodeBufConfig::validate(b, b.layout, p, nullptr), HCV_E_BUFFER_MISMATCH)
            << c.name;
    }
    // Padding inside the pixel and longer rows are fine.
    HCvDecodeBufConfig b;
    nativeBuffer(b, p);
    ASSERT_EQ(HCvDecodeBufConfig::alloc(b, nullptr), 60000u);
    // One sample in a 2-byte stride at offset 1 sits inside the pixel.
    b.layout.samplesPerPixel = 1;
    b.layout.pixelStride = 2;
    b.layout.sampleMap[0] = 1;
    // 500 row bytes exceed the 200 x 2 = 400 a row needs, and 100 rows x 500 = 50000 stay within
    // the 60000 allocated.
    b.layout.rowBytes = 500;
    // Padding inside the pixel and longer rows both fit, and validate answers S_OK.
    EXPECT_TRUE(HCvDecodeBufConfig::sizeFits(b));
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, b.layout, p, nullptr), S_OK);
}

// The negotiation of a host with a content object: a buffer without pixel
// memory is checked, rewritten, checked again, allocated and validated.
TEST(HCvDecodeBufConfig, NegotiatesBuffersAgainstCapabilities)
{
    // reasons is what validate reports before any rewrite; reasonsAfter is what check finds in the
    // rewritten buffer; verify inspects the buffer after the rewrite and again after alloc and
    // validate.
    struct Case {
        const char* name;
        uint32_t flags;
        std::function<void(HCvDecodeBuffer&)> request;
        uint32_t reasons;      // of the first check
        uint32_t reasonsAfter; // of the check of the rewritten buffer
        std::function<void(const HCvDecodeBuffer&)> verify;
    };
    // none requests the native layout itself; nothing skips the inspection.
    auto none = [](HCvDecodeBuffer&) {};
    auto nothing = [](const HCvDecodeBuffer&) {};
    auto grey = [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setColorModel(b, HCV_CM_GREY); };
    auto bgr = [](HCvDecodeBuffer& b) {
        const uint8_t order[3] = {2, 1, 0};
        HCvDecodeBufConfig::setSampleMap(b, order);
    };
    auto wide = [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setDataType(b, HCV_TYPE_UINT16); };
    auto twelveBits = [](HCvDecodeBuffer& b) {
        HCvDecodeBufConfig::setDataType(b, HCV_TYPE_UINT16);
        HCvDecodeBufConfig::setBitsPerSample(b, 12);
    };
    auto planes = [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ); };
    // The stride is set directly, so recompute is needed for the row bytes and map to follow it.
    auto padded = [](HCvDecodeBuffer& b) {
        b.layout.pixelStride = 4;
        HCvDecodeBufConfig::recompute(b);
    };
    // Each scene request recomputes so row bytes match the new width before validation.
    auto sceneOf = [](HCvScene scene) {
        return [scene](HCvDecodeBuffer& b) {
            b.scene = scene;
            HCvDecodeBufConfig::recompute(b);
        };
    };
    // part is 50 x 50 inside the image; outside starts 10 pixels left of it; halfScale is the
    // whole image at 0.5; someScale is at 0.3, not an octave.
    auto part = sceneOf(HCvScene{10, 10, 50, 50, 1.0});
    auto outside = sceneOf(HCvScene{-10, 0, 200, 100, 1.0});
    auto halfScale = sceneOf(HCvScene{0, 0, 100, 50, 0.5});
    auto someScale = sceneOf(HCvScene{0, 0, 60, 30, 0.3});
    // Floats take 32 bits; the blue-first map is set last, after the type change has moved the
    // offsets.
    auto bgrFloat = [](HCvDecodeBuffer& b) {
        HCvDecodeBufConfig::setDataType(b, HCV_TYPE_FLOAT32);
        HCvDecodeBufConfig::setBitsPerSample(b, 32);
        const uint8_t order[3] = {2, 1, 0};
        HCvDecodeBufConfig::setSampleMap(b, order);
    };
    // The native layout of rgbProps for the whole image: every rewrite that has to fall back ends
    // here.
    auto wholeRgb8 = [](const HCvDecodeBuffer& b) {
        EXPECT_EQ(b.scene.x, 0.0);
        EXPECT_EQ(b.scene.y, 0.0);
        EXPECT_EQ(b.scene.width, 200.0);
        EXPECT_EQ(b.scene.height, 100.0);
        EXPECT_EQ(b.scene.mag, 1.0);
        EXPECT_EQ(b.layout.colorModel, HCV_CM_RGB);
        EXPECT_EQ(b.layout.samplesPerPixel, 3u);
        EXPECT_EQ(b.layout.pixelStride, 3u);
        EXPECT_EQ(b.layout.sampleType, HCV_TYPE_UINT8);
        EXPECT_EQ(b.layout.bandOrder, HCV_ORDER_BIP);
        EXPECT_EQ(b.layout.bitsPerSample, 8u);
        EXPECT_EQ(b.layout.rowBytes, 600u);
        EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 1, 2}));
    };

    // Traces: "part allowed" rows are 50 x 3 = 150, "octave allowed" 100 x 3 = 300, "padded pixels
    // allowed" 200 x 4 = 800, and "everything allowed" is a float band-sequential 50 x 50 with
    // rows 200 and planes 10000, so blue first gives 20000, 10000, 0.
    const Case cases[] = {
        {"native", 0, none, 0, 0, wholeRgb8},
        {"grey", 0, grey, HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE, 0, wholeRgb8},
        {"grey allowed", HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE, grey, 0, 0,
         [](const HCvDecodeBuffer& b) { EXPECT_EQ(b.layout.colorModel, HCV_CM_GREY); }},
        {"bgr", 0, bgr, HCV_CAP_SAMPLE_MAP, 0, wholeRgb8},
        {"bgr allowed", HCV_CAP_SAMPLE_MAP, bgr, 0, 0,
         [](const HCvDecodeBuffer& b) {
             EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{2, 1, 0}));
         }},
        // Sample maps are byte offsets: 16-bit samples move them too.
        {"16-bit", 0, wide, HCV_CAP_SAMPLE_TYPE | HCV_CAP_SAMPLE_MAP, 0, wholeRgb8},
        {"16-bit, map allowed", HCV_CAP_SAMPLE_MAP, wide, HCV_CAP_SAMPLE_TYPE, 0, wholeRgb8},
        {"16-bit allowed", HCV_CAP_SAMPLE_TYPE | HCV_CAP_SAMPLE_MAP, wide, 0, 0,
         [](const HCvDecodeBuffer& b) { EXPECT_EQ(b.layout.rowBytes, 1200u); }},
        {"12 bits", HCV_CAP_SAMPLE_TYPE | HCV_CAP_SAMPLE_MAP, twelveBits,
         HCV_CAP_BITS_PER_SAMPLE, 0,
         [](const HCvDecodeBuffer& b) {
             EXPECT_EQ(b.layout.sampleType, HCV_TYPE_UINT16);
             EXPECT_EQ(b.layout.bitsPerSample, 8u);
         }},
        {"12 bits, type fixed", 0, twelveBits,
         HCV_CAP_SAMPLE_TYPE | HCV_CAP_BITS_PER_SAMPLE | HCV_CAP_SAMPLE_MAP, 0, wholeRgb8},
        {"12 bits allowed", HCV_CAP_SAMPLE_TYPE | HCV_CAP_BITS_PER_SAMPLE | HCV_CAP_SAMPLE_MAP,
         twelveBits, 0, 0,
         [](const HCvDecodeBuffer& b) { EXPECT_EQ(b.layout.bitsPerSample, 12u); }},
        {"band-sequential", 0, planes, HCV_CAP_BAND_ORDER | HCV_CAP_STRIDE, 0, wholeRgb8},
        {"band-sequential allowed", HCV_CAP_BAND_ORDER | HCV_CAP_STRIDE, planes, 0, 0,
         [](const HCvDecodeBuffer& b) {
             EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 20000, 40000}));
         }},
        {"padded pixels", 0, padded, HCV_CAP_STRIDE, 0, wholeRgb8},
        {"padded pixels allowed", HCV_CAP_STRIDE, padded, 0, 0,
         [](const HCvDecodeBuffer& b) { EXPECT_EQ(b.layout.rowBytes, 800u); }},
        {"part", 0, part, HCV_CAP_SUBREGION, 0, wholeRgb8},
        {"part allowed", HCV_CAP_SUBREGION, part, 0, 0,
         [](const HCvDecodeBuffer& b) { EXPECT_EQ(b.layout.rowBytes, 150u); }},
        // The content cannot reach outside: the host has to move the scene.
        {"outside", HCV_CAP_SUBREGION, outside, HCV_CAP_OUTSIDE, HCV_CAP_OUTSIDE, nothing},
        {"outside allowed", HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE, outside, 0, 0, nothing},
        {"octave", 0, halfScale, HCV_CAP_OCTAVE_MAG | HCV_CAP_SUBREGION, 0, wholeRgb8},
        {"octave allowed", HCV_CAP_OCTAVE_MAG, halfScale, 0, 0,
         [](const HCvDecodeBuffer& b) { EXPECT_EQ(b.layout.rowBytes, 300u); }},
        // 0.3 snaps to the octave 0.25; the part scene stays.
        {"continuous to octave", HCV_CAP_OCTAVE_MAG | HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE,
         someScale, HCV_CAP_CONTINUOUS_MAG, 0,
         [](const HCvDecodeBuffer& b) {
             EXPECT_EQ(b.scene.mag, 0.25);
             EXPECT_EQ(b.scene.width, 60.0);
         }},
        // Without sub-regions the scene becomes the view the snap left: the
        // view of magnification 0.125 (setImage) kept in view pixels at 0.25,
        // i.e. the centre half of the image at 0.25, which is still a part.
        {"continuous to octave, whole", HCV_CAP_OCTAVE_MAG, someScale,
         HCV_CAP_CONTINUOUS_MAG | HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE, HCV_CAP_SUBREGION,
         [](const HCvDecodeBuffer& b) {
             EXPECT_EQ(b.scene.mag, 0.25);
             EXPECT_EQ(b.scene.x, 13.0);
             EXPECT_EQ(b.scene.y, 6.0);
             EXPECT_EQ(b.scene.width, 25.0);
             EXPECT_EQ(b.scene.height, 13.0);
         }},
        {"continuous allowed", HCV_CAP_CONTINUOUS_MAG | HCV_CAP_SUBREGION | HCV_CAP_OUTSIDE,
         someScale, 0, 0, nothing},
        {"everything at once", 0,
         [&](HCvDecodeBuffer& b) {
             planes(b);
             part(b);
             bgrFloat(b);
         },
         HCV_CAP_SAMPLE_TYPE | HCV_CAP_BITS_PER_SAMPLE | HCV_CAP_BAND_ORDER | HCV_CAP_STRIDE |
             HCV_CAP_SAMPLE_MAP | HCV_CAP_SUBREGION,
         0, wholeRgb8},
        {"everything allowed", 0xFFFF,
         [&](HCvDecodeBuffer& b) {
             planes(b);
             part(b);
             bgrFloat(b);
         },
         0, 0,
         [](const HCvDecodeBuffer& b) {
             EXPECT_EQ(b.layout.sampleType, HCV_TYPE_FLOAT32);
             EXPECT_EQ(b.layout.bitsPerSample, 32u);
             EXPECT_EQ(b.layout.bandOrder, HCV_ORDER_BSQ);
             EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{20000, 10000, 0}));
         }},
    };

    // SCOPED_TRACE adds the case name to every failure inside the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both buffers come from the same properties, so the native layout is what init gives for
        // them.
        const HCvRasterProps p = rgbProps(c.flags);
        HCvDecodeBufConfig native;
        nativeBuffer(native, p);
        // The request starts native and is changed by the case, as a host would change it.
        HCvDecodeBufConfig b;
        nativeBuffer(b, p);
        // The request runs before any check, so every case starts from an unallocated buffer that
        // check is free to rewrite.
        c.request(b);

        RecordingWriter log;
        // The first validate reports the reasons found before the rewrite, while the buffer itself
        // may come back rewritten.
        const HRESULT first = HCvDecodeBufConfig::validate(b, native.layout, p, &log);
        if (c.reasons) {
            EXPECT_EQ(first, HCV_E_BUFFER_MISMATCH);
            // The reason is logged as a decimal number, matched here with std::to_string, followed
            // by the dump line.
            EXPECT_TRUE(log.has(7, "HCvContentBase::validate failed, reason=" +
                                       std::to_string(c.reasons)));
            EXPECT_TRUE(log.hasPrefix(7, "buf is ul:"));
        } else {
            // No reasons and no memory give HCV_E_NO_PIXEL_MEMORY with nothing logged.
            EXPECT_EQ(first, HCV_E_NO_PIXEL_MEMORY);
            EXPECT_TRUE(log.lines.empty());
        }
        // The rewritten buffer is checked again, now without a writer.
        EXPECT_EQ(HCvDecodeBufConfig::check(b, native.layout, p, nullptr), c.reasonsAfter);
        // A reason that remains, like a scene outside the image, is for the host to settle;
        // nothing is allocated for it.
        if (c.reasonsAfter)
            continue;
        // Checked before alloc and again after validate, so neither call undoes the negotiated
        // layout.
        c.verify(b);
        // alloc must give memory for every layout the negotiation accepted.
        ASSERT_GT(HCvDecodeBufConfig::alloc(b, nullptr), 0u);
        EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), S_OK);
        c.verify(b);
    }
}

TEST(HCvDecodeBufConfig, ReasonsOfAnAllocatedBufferLeaveItAlone)
{
    const HCvRasterProps p = rgbProps();
    HCvDecodeBufConfig native;
    nativeBuffer(native, p);
    HCvDecodeBufConfig b;
    // The grey alternative (8-bit, rows aligned to 4) for a part of the image at magnification
    // 0.5, with no capabilities granted.
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{10, 10, 50, 50, 0.5}, p, true));
    // With memory in place check must report and not rewrite.
    ASSERT_GT(HCvDecodeBufConfig::alloc(b, nullptr), 0u);
    HCvDecodeBuffer before;
    // A byte copy of the record alone, without the config object around it, to compare afterwards.
    std::memcpy(&before, static_cast<HCvDecodeBuffer*>(&b), sizeof before);
    // Four reasons: a part scene, the octave 0.5, and grey against native RGB, which changes the
    // model and the stride.
    EXPECT_EQ(HCvDecodeBufConfig::check(b, native.layout, p, nullptr),
              HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG | HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE);
    // Not a byte of the record changed.
    EXPECT_EQ(std::memcmp(&before, static_cast<HCvDecodeBuffer*>(&b), sizeof before), 0);
}

TEST(HCvDecodeBufConfig, ValidateOrdersItsAnswers)
{
    const HCvRasterProps p = rgbProps(HCV_CAP_SUBREGION);
    HCvDecodeBufConfig native;
    nativeBuffer(native, p);
    HCvDecodeBufConfig b;
    nativeBuffer(b, p);
    // A native buffer fits but has no memory yet.
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), HCV_E_NO_PIXEL_MEMORY);
    // After alloc the same buffer is complete, and validate answers S_OK.
    ASSERT_GT(HCvDecodeBufConfig::alloc(b, nullptr), 0u);
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), S_OK);
    // A fitting buffer with memory whose scene is empty: E_FAIL.
    b.scene.width = 0;
    // A zero width with memory in place: the buffer fits but the scene is empty, so E_FAIL.
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), E_FAIL);
    b.scene.width = 200;
    // A negative height is empty too, so E_FAIL as well.
    b.scene.height = -4;
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), E_FAIL);
}

TEST(HCvDecodeBufConfig, InitFromAnotherBuffersLayout)
{
    struct Case {
        const char* what;
        uint32_t order;
        uint32_t type;
        uint32_t stride;
        uint32_t alignment;
        std::vector<uint32_t> map; // of the layout given
        uint32_t rowBytes;         // for a 10 x 5 scene
        std::vector<uint32_t> rebuilt;
    };
    // Traces for a 10 x 5 scene: BIP 8-bit rows 10 x 3 = 30; 16-bit with stride 4 rows 10 x 2 x 4
    // = 80, already a multiple of 8; BSQ 8-bit rows 10, planes 5 x 10 = 50, so order 0, 1, 2 gives
    // 0, 50, 100; BSQ float rows 40, planes 200, and map {800, 0, 400} reads as order 2, 0, 1, so
    // 400, 0, 200.
    const std::vector<Case> cases = {
        {"BIP 8-bit blue first", HCV_ORDER_BIP, HCV_TYPE_UINT8, 3, 1, {2, 1, 0}, 30, {2, 1, 0}},
        {"BIP 16-bit padded, aligned", HCV_ORDER_BIP, HCV_TYPE_UINT16, 4, 8, {4, 2, 0}, 80, {4, 2, 0}},
        {"BSQ 8-bit natural", HCV_ORDER_BSQ, HCV_TYPE_UINT8, 1, 1, {0, 400, 800}, 10, {0, 50, 100}},
        {"BSQ float reordered", HCV_ORDER_BSQ, HCV_TYPE_FLOAT32, 1, 1, {800, 0, 400}, 40, {400, 0, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HCvDecodeBuffer other{};
        other.layout.colorModel = HCV_CM_RGB;
        other.layout.samplesPerPixel = 3;
        other.layout.pixelStride = c.stride;
        other.layout.sampleType = c.type;
        other.layout.bandOrder = c.order;
        other.layout.rowAlignment = c.alignment;
        // A value that must not survive: initFromLayout recomputes the row bytes.
        other.layout.rowBytes = 12345;
        // Bits are copied from the layout as they are: 12 comes back even in 8-bit and float
        // layouts.
        other.layout.bitsPerSample = 12;
        std::copy(c.map.begin(), c.map.end(), other.layout.sampleMap);

        // The record is filled with 0x5A bytes so any field that initFromLayout fails to set shows
        // up.
        HCvDecodeBufConfig b;
        // The cast limits the fill to the 1120 bytes of the record.
        std::memset(static_cast<void*>(static_cast<HCvDecodeBuffer*>(&b)), 0x5A, sizeof(HCvDecodeBuffer));
        // The destructor deallocates whatever pBits holds, and an ASSERT failure would leave the
        // test before initFromLayout clears the pattern, so null goes in first.
        b.pBits = nullptr;
        // The band order is read from the other layout's map and rebuilt for the new scene size.
        ASSERT_TRUE(HCvDecodeBufConfig::initFromLayout(b, HCvScene{3, 4, 10, 5, 0.5}, other.layout));
        EXPECT_EQ(b.size, 1120u);
        EXPECT_EQ(b.reserved0, 0u);
        EXPECT_EQ(b.reserved1, 1u);
        EXPECT_EQ(b.reserved2, 0u);
        EXPECT_EQ(b.pBits, nullptr);
        EXPECT_EQ(b.scene.x, 3.0);
        EXPECT_EQ(b.scene.mag, 0.5);
        EXPECT_EQ(b.layout.pixelStride, c.stride);
        EXPECT_EQ(b.layout.bitsPerSample, 12u);
        // Row bytes come from the new scene, never from the other layout's 12345.
        EXPECT_EQ(b.layout.rowBytes, c.rowBytes);
        EXPECT_EQ(mapOf(b, 3), c.rebuilt);
        // Entry 3 was 0x5A bytes before init; 0 here shows the whole map was zeroed.
        EXPECT_EQ(b.layout.sampleMap[3], 0u);
    }
}

TEST(HCvDecodeBufConfig, InitFullImage)
{
    HCvRasterProps p = rgbProps();
    HCvDecodeBufConfig b;
    // initFullImage with the alternative flag: the whole 200 x 100 scene at magnification 1 in
    // 8-bit grey.
    ASSERT_TRUE(HCvDecodeBufConfig::initFullImage(b, p, true));
    EXPECT_EQ(b.scene.x, 0.0);
    EXPECT_EQ(b.scene.y, 0.0);
    EXPECT_EQ(b.scene.width, 200.0);
    EXPECT_EQ(b.scene.height, 100.0);
    EXPECT_EQ(b.scene.mag, 1.0);
    // The alternative layout of RGB: 8-bit grey.
    EXPECT_EQ(b.layout.samplesPerPixel, 1u);
    // 200 one-byte pixels are already a multiple of 4.
    EXPECT_EQ(b.layout.rowBytes, 200u);
}

TEST(HCvDecodeBufConfig, SetAlignment)
{
    HCvRasterProps p = rgbProps();
    HCvDecodeBufConfig b;
    // A 5 x 2 scene of 3 one-byte samples: 15 bytes a row.
    ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 5, 2, 1}, p, false));
    uint8_t order[HCV_MAX_SAMPLES] = {2, 1, 0};
    // A blue-first map set before any alignment change.
    ASSERT_TRUE(HCvDecodeBufConfig::setSampleMap(b, order));
    // Unchanged: nothing happens, the map stays.
    HCvDecodeBufConfig::setAlignment(b, 1);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{2, 1, 0}));
    // 15 bytes a row, aligned to 8: 16; the map is natural again.
    HCvDecodeBufConfig::setAlignment(b, 8);
    // A changed alignment recomputes, and recompute writes the identity map, so blue first is
    // lost.
    EXPECT_EQ(b.layout.rowAlignment, 8u);
    EXPECT_EQ(b.layout.rowBytes, 16u);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 1, 2}));
    // Band-sequential buffers keep alignment 1.
    HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
    // Band-sequential buffers keep alignment 1 and rows of 5 one-byte samples.
    HCvDecodeBufConfig::setAlignment(b, 4);
    EXPECT_EQ(b.layout.rowAlignment, 1u);
    EXPECT_EQ(b.layout.rowBytes, 5u);
}

TEST(HCvDecodeBufConfig, NegotiationRepairsTheRowBytesOfABufferWithoutMemory)
{
    // A host changes the scene of an unallocated buffer (as the navigator's
    // getScene does) and leaves row bytes and sample map behind; negotiation
    // must still end with a buffer that fits.
    const HCvRasterProps p = rgbProps(HCV_CAP_SUBREGION | HCV_CAP_COLOR_MODEL | HCV_CAP_STRIDE |
                                      HCV_CAP_SAMPLE_TYPE | HCV_CAP_BAND_ORDER | HCV_CAP_SAMPLE_MAP);
    // The native buffer is only a reference here and is never allocated.
    HCvDecodeBufConfig native;
    nativeBuffer(native, p);
    // Traces: RGB 200 wide gives 600 row bytes; grey aligned to 4 needs 199 bytes, rounded up to
    // 200; band-sequential 120 x 60 gives rows of 120 and planes of 60 x 120 = 7200, so planes at
    // 0, 7200 and 14400.
    struct Case {
        const char* what;
        bool alternative; // one grey sample, rows aligned to 4 bytes
        uint32_t order;
        double width, height;
        uint32_t rowBytes; // by hand
        std::vector<uint32_t> map;
    } cases[] = {
        {"RGB, wider", false, HCV_ORDER_BIP, 200, 50, 600, {0, 1, 2}},
        {"grey aligned to 4, wider", true, HCV_ORDER_BIP, 199, 50, 200, {0}},
        {"RGB band-sequential, wider and taller", false, HCV_ORDER_BSQ, 120, 60, 120, {0, 7200, 14400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HCvDecodeBufConfig b;
        // Initialised for a 50 x 50 scene, so row bytes and map are for 50 pixels.
        ASSERT_TRUE(HCvDecodeBufConfig::init(b, HCvScene{0, 0, 50, 50, 1.0}, p, c.alternative));
        // The order is set before the scene changes, so the plane offsets are computed for 50
        // rows.
        HCvDecodeBufConfig::setOrder(b, c.order);
        // The new scene is written without recompute, leaving the 50-pixel row bytes and map
        // stale.
        b.scene.width = c.width;
        b.scene.height = c.height;
        // At most four validations: each one may rewrite the unallocated buffer toward a fit.
        HRESULT hr = HCvDecodeBufConfig::validate(b, native.layout, p, nullptr);
        // The loop stops as soon as the answer is anything but a mismatch.
        for (int round = 0; round < 3 && hr == HCV_E_BUFFER_MISMATCH; ++round)
            hr = HCvDecodeBufConfig::validate(b, native.layout, p, nullptr);
        EXPECT_EQ(hr, HCV_E_NO_PIXEL_MEMORY) << "negotiation ends";
        // The row bytes and map are repaired for the host's scene, and the scene itself is kept.
        EXPECT_EQ(b.layout.rowBytes, c.rowBytes);
        EXPECT_EQ(mapOf(b, uint32_t(c.map.size())), c.map);
        EXPECT_EQ(b.scene.width, c.width) << "the scene is the host's";
    }
}

TEST(HCvDecodeBufConfig, ValidateReportsMissingMemoryBeforeAnEmptyScene)
{
    const HCvRasterProps p = rgbProps(HCV_CAP_SUBREGION);
    HCvDecodeBufConfig native;
    nativeBuffer(native, p);
    HCvDecodeBufConfig b;
    nativeBuffer(b, p);
    // Without memory, HCV_E_NO_PIXEL_MEMORY comes before the check for an empty scene, which would
    // otherwise give E_FAIL.
    b.scene.width = 0;
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), HCV_E_NO_PIXEL_MEMORY);
    // The same holds with both the width and the height at 0.
    b.scene.height = 0;
    EXPECT_EQ(HCvDecodeBufConfig::validate(b, native.layout, p, nullptr), HCV_E_NO_PIXEL_MEMORY);
}

// A pixel stride resets the sample map, so a band order goes on after it.
TEST(HCvDecodeBufConfig, PixelStrideThenBandOrder)
{
    // A plain record, not a config object: no destructor, and nothing is allocated in this test.
    HCvDecodeBuffer b{};
    nativeBuffer(b, rgbProps());
    // 8-bit band-interleaved: bands 2, 1, 0 become offsets 2, 1, 0.
    HCvDecodeBufConfig::setBandOrder3(b, 2, 1, 0);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{2, 1, 0}));

    // A stride of 4 gives rows of 200 x 4 = 800 and resets the map to the identity.
    HCvDecodeBufConfig::setPixelStride(b, 4);
    EXPECT_EQ(b.layout.pixelStride, 4u);
    EXPECT_EQ(b.layout.rowBytes, 200u * 4);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{0, 1, 2}));
    HCvDecodeBufConfig::setBandOrder3(b, 2, 1, 0);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{2, 1, 0}));

    // Smaller than the samples per pixel, the same stride, band-sequential:
    // nothing changes.
    HCvDecodeBufConfig::setPixelStride(b, 2);
    // 2 is below the 3 samples and 4 is the stride already there, so neither call changes anything
    // and the blue-first map stays.
    HCvDecodeBufConfig::setPixelStride(b, 4);
    EXPECT_EQ(b.layout.pixelStride, 4u);
    EXPECT_EQ(mapOf(b, 3), (std::vector<uint32_t>{2, 1, 0}));
    HCvDecodeBuffer bsq{};
    nativeBuffer(bsq, rgbProps());
    HCvDecodeBufConfig::setOrder(bsq, HCV_ORDER_BSQ);
    const std::vector<uint32_t> planes = mapOf(bsq, 3);
    // Band-sequential buffers ignore a stride: it stays 1 and the planes are kept.
    HCvDecodeBufConfig::setPixelStride(bsq, 4);
    EXPECT_EQ(bsq.layout.pixelStride, 1u);
    EXPECT_EQ(mapOf(bsq, 3), planes);

    // One sample per pixel: no band order.
    HCvRasterProps grey = rgbProps();
    grey.colorModel = HCV_CM_GREY;
    grey.bands = 1;
    HCvDecodeBuffer g{};
    nativeBuffer(g, grey);
    ASSERT_EQ(g.layout.samplesPerPixel, 1u);
    // One sample per pixel: setBandOrder3 does nothing, so entry 0 stays 0.
    HCvDecodeBufConfig::setBandOrder3(g, 2, 1, 0);
    EXPECT_EQ(g.layout.sampleMap[0], 0u);
}

// The values a buffer's samples span: the image's bits in its own type,
// the whole range of any other type (a decode converted them), floats 0 to
// 1; without the image's type, the type the bits need.
TEST(HCvDecodeBufConfig, SampleRangeOfTheImagesOwnAndOfConvertedTypes)
{
    // The image's type not being known makes sampleRange judge from the bits and the buffer's own
    // sign.
    const uint32_t unknown = HCV_TYPE_UNKNOWN;
    // Traces: signed 12 bits in their own type span -2^11 = -2048 to 2047; 0 bits fall back to the
    // whole 16-bit container, 0 to 65535; up to 8 bits in a 16-bit buffer of unknown image type
    // count as converted, so 0 to 65535; an unknown buffer type gives 0 to 0.
    struct Case {
        const char* what;
        uint32_t type;
        uint32_t bits;
        uint32_t image;
        double minimum, maximum;
    } cases[] = {
        {"8 bits, own", HCV_TYPE_UINT8, 8, HCV_TYPE_UINT8, 0, 255},
        {"4 bits, own", HCV_TYPE_UINT8, 4, HCV_TYPE_UINT8, 0, 15},
        {"12 bits, own", HCV_TYPE_UINT16, 12, HCV_TYPE_UINT16, 0, 4095},
        {"signed 12 bits, own", HCV_TYPE_INT16, 12, HCV_TYPE_INT16, -2048, 2047},
        {"8 bits into u16", HCV_TYPE_UINT16, 8, HCV_TYPE_UINT8, 0, 65535},
        {"8 bits into s16", HCV_TYPE_INT16, 8, HCV_TYPE_UINT8, -32768, 32767},
        {"8 bits into s8", HCV_TYPE_INT8, 8, HCV_TYPE_UINT8, -128, 127},
        {"4 bits into s8", HCV_TYPE_INT8, 4, HCV_TYPE_UINT8, -128, 127},
        {"12 bits into s16", HCV_TYPE_INT16, 12, HCV_TYPE_UINT16, -32768, 32767},
        {"signed 12 bits into u16", HCV_TYPE_UINT16, 12, HCV_TYPE_INT16, 0, 65535},
        {"16 bits into u8", HCV_TYPE_UINT8, 8, HCV_TYPE_UINT16, 0, 255},
        {"8 bits into f32", HCV_TYPE_FLOAT32, 8, HCV_TYPE_UINT8, 0, 1},
        {"16 bits into f32", HCV_TYPE_FLOAT32, 16, unknown, 0, 1},
        {"no bits, own", HCV_TYPE_UINT16, 0, HCV_TYPE_UINT16, 0, 65535},
        {"unknown: 12 bits in u16", HCV_TYPE_UINT16, 12, unknown, 0, 4095},
        {"unknown: 8 bits in u16", HCV_TYPE_UINT16, 8, unknown, 0, 65535},
        {"unknown: 12 bits in s16", HCV_TYPE_INT16, 12, unknown, -2048, 2047},
        {"unknown: 4 bits in u8", HCV_TYPE_UINT8, 4, unknown, 0, 15},
        {"unknown buffer type", 5, 8, unknown, 0, 0},
    };
    for (const Case& c : cases) {
        // Only the sample type and bits are set; the rest of the layout stays zero.
        HCvBufferLayout layout{};
        layout.sampleType = c.type;
        layout.bitsPerSample = c.bits;
        const HCvSampleRange r = HCvDecodeBufConfig::sampleRange(layout, c.image);
        EXPECT_EQ(r.minimum, c.minimum) << c.what;
        EXPECT_EQ(r.maximum, c.maximum) << c.what;
    }
    // The image's own type is its native layout's.
    HCvRasterProps p = rgbProps();
    // 8-bit RGB is natively UINT8.
    EXPECT_EQ(HCvDecodeBufConfig::nativeSampleType(p), HCV_TYPE_UINT8);
    p.bitsPerSample = 12;
    // 12 bits need a 16-bit container, so the native type becomes UINT16.
    EXPECT_EQ(HCvDecodeBufConfig::nativeSampleType(p), HCV_TYPE_UINT16);
}
