/*
 * Tests the two content readers against a fake content object and host decode buffers whose every
 * sample is set from a ramp, so a misplaced sample shows up as a value mismatch. HostBuffer builds
 * a buffer in a layout the test edits, allocates it and fills it through fillBuffer. FakeContent
 * serves raster properties, decodes through the same fillBuffer, and offers the optional
 * geospatial and colour interfaces, each of which a test can withdraw or make fail. Each test
 * initializes a fresh reader, reads through readAll or read, and compares the result with
 * expectRamp, the georeference or the stored colours.
 */
#include "hci_contentreaders.h"

#include "hci_bandbuffer.h"
#include "hci_geocoord.h"
#include "hci_spatialref.h"
#include "hci_testing.h"
#include "hcv_contentBase.h"
#include "hcv_decodeBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// The sample every fake source and host buffer holds at a place: the ramp's
// low bytes, so a misplaced, swapped or shifted sample shows.
uint64_t valueAt(uint16_t band, int64_t column, int64_t row, double mag, uint32_t bytes)
{
    // lowBytes keeps only as many bytes of the ramp as the sample holds, so the expected value
    // always fits the sample type. The magnification is part of the ramp's input, so a strip read
    // at the wrong magnification gives different values.
    return lowBytes(rampValue(band, column, row, mag), bytes);
}

// Writes the ramp for the buffer's scene into its memory wherever its layout
// puts each sample.
void fillBuffer(HCvDecodeBuffer& buf)
{
    const HCvBufferLayout& l = buf.layout;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    // Band-interleaved pixels sit pixelStride samples apart; otherwise each band is its own plane
    // and neighbouring pixels are one sample apart. Example: RGB in four-sample 8-bit pixels gives
    // a step of 4 bytes, while band-sequential 16-bit gives 2.
    const uint64_t step = l.bandOrder == HCV_ORDER_BIP ? uint64_t(l.pixelStride) * bytes : bytes;
    // Sizes and corners round half up, in the same way the reader is expected to round them: a
    // width of 100.7 gives floor(101.2) = 101 columns, and a height of 50.2 gives 50 rows.
    const int64_t columns = int64_t(std::floor(buf.scene.width + 0.5));
    const int64_t rows = int64_t(std::floor(buf.scene.height + 0.5));
    const int64_t c0 = int64_t(std::floor(buf.scene.x + 0.5));
    const int64_t r0 = int64_t(std::floor(buf.scene.y + 0.5));
    uint8_t* bits = static_cast<uint8_t*>(buf.pBits);
    for (uint16_t b = 0; b < l.samplesPerPixel; ++b)
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < columns; ++x) {
                const uint64_t v = valueAt(b, c0 + x, r0 + y, buf.scene.mag, bytes);
                // The byte offset is the band's sampleMap entry, plus the row times rowBytes, plus
                // the column times step, so padding, stride, sample order and plane order are all
                // followed. Only bytes the layout names are written, and gaps keep their
                // sentinels.
                std::memcpy(bits + l.sampleMap[b] + y * l.rowBytes + x * step, &v, bytes);
            }
}

// Every sample of the read image equals the ramp at (c0 + x, r0 + y).
void expectRamp(const HCIBandBuffer& image, int64_t c0, int64_t r0, double mag)
{
    // Only the first four mismatches are reported one by one, because ++wrong < 5 holds for counts
    // 1 to 4. The final check still fails on the full count.
    int wrong = 0;
    for (uint16_t b = 0; b < image.getNumBands(); ++b)
        for (uint32_t y = 0; y < image.getWindowHeight(); ++y)
            for (uint32_t x = 0; x < image.getWindowWidth(); ++x) {
                const uint32_t bytes = image.getBytesPerSample(b);
                if (sampleAt(image, x, y, b) != valueAt(b, c0 + x, r0 + y, mag, bytes) && ++wrong < 5)
                    ADD_FAILURE() << "band " << b << " at " << x << "," << y;
            }
    EXPECT_EQ(wrong, 0);
}

// A content object of any cartridge: raster properties, decodes of the ramp
// into any buffer layout, and the two optional interfaces, each of which a
// test can take away or make fail.
class FakeContent : public HCvContentBase, public IHCGeoSpatialInfo, public IHCBackgroundColor {
public:
    // The fake's raster properties describe a width x height image in the given pixel.
    // bitsPerSample comes from the first sample's precision, and the dynamic range spans the
    // sample type's whole range. The magnification range of 1/8 to 1 is the one the content reader
    // test expects to see passed through.
    FakeContent(const HCIPixel& pixel, HCvColorModel model, uint32_t width, uint32_t height)
    {
        props.width = width;
        props.height = height;
        props.colorModel = model;
        props.bands = pixel.getNumBands();
        props.bitsPerSample = pixel.getSample(0)->getPrecision();
        props.minMag = 1.0 / 8;
        props.maxMag = 1.0;
        props.flags = 0xFFFF;
        props.pixel = pixel;
        props.dynRangeMin = pixel;
        props.dynRangeMax = pixel;
        props.dynRangeMin.setToMinimum();
        props.dynRangeMax.setToMaximum();
    }

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        // Each optional interface is handed out only while its flag is set. Clearing hasGeo or
        // hasColors leaves the query to the base class, which is how a test takes an interface
        // away.
        if (out && iid == IID_IHCGeoSpatialInfo && hasGeo)
            return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
        if (out && iid == IID_IHCBackgroundColor && hasColors)
            return handOut(static_cast<IHCBackgroundColor*>(this), out);
        return HCvContentBase::NDQueryInterface(iid, out);
    }

    // Setting propsResult to a failure makes every later GetRasterProps fail, whichever reader
    // calls it.
    HRESULT GetRasterProps(HCvRasterProps* out) override
    {
        if (FAILED(propsResult))
            return propsResult;
        *out = props;
        return S_OK;
    }

    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress*) override
    {
        // The request and its quality are recorded before any failure is returned, so a test can
        // inspect a decode that was made to fail.
        decodes.push_back(*buffer);
        qualities.push_back(quality);
        if (FAILED(decodeResult))
            return decodeResult;
        // A decode buffer of any other sample type is refused. The content reader's reads
        // therefore only succeed when it asks for the content's own type.
        if (buffer->layout.sampleType != expectedSampleType)
            return E_INVALIDARG;
        fillBuffer(*buffer);
        // This overwrites pBits after a successful fill, so the reader receives a buffer record
        // that no longer points at its own memory.
        if (rewriteBits)
            buffer->pBits = &props; // a source that scribbles on the record
        return S_OK;
    }

    HRESULT GetSpatialDomain(HCvSpatialDomain* d) override
    {
        if (FAILED(domainResult))
            return domainResult;
        *d = domain;
        return S_OK;
    }

    // An empty wkt yields a null reference and E_FAIL. The "domain without WKT" cases use this to
    // check that a failing spatial reference leaves the domain in use.
    HRESULT GetSpatialReference(IHCGeoSpatialReference** reference) override
    {
        *reference = wkt.empty() ? nullptr : new HCvGeoSpatialRefInst(nullptr, wkt.c_str());
        return wkt.empty() ? E_FAIL : S_OK;
    }

    HRESULT GetBackgroundColor(int32_t* present, HCvDecodeBuffer* buffer) override
    {
        return color(background, present, buffer);
    }
    HRESULT GetNoDataColor(int32_t* present, HCvDecodeBuffer* buffer) override
    {
        return color(noData, present, buffer);
    }

    // These fields are public so each test case can change the fake's answers before the reader is
    // initialized.
    HCvRasterProps props;
    HRESULT propsResult = S_OK;
    HRESULT decodeResult = S_OK;
    uint32_t expectedSampleType = HCV_TYPE_UINT8;
    bool rewriteBits = false;
    std::vector<HCvDecodeBuffer> decodes;
    std::vector<int32_t> qualities;

    bool hasGeo = true;
    HRESULT domainResult = S_OK;
    // The default domain has its corner on half units and a negative y resolution (north-up), so
    // tests that don't set a domain still get a usable one.
    HCvSpatialDomain domain{500000.5, 4200000.5, 2.0, -2.0};
    std::string wkt;

    bool hasColors = true;
    HRESULT colorResult = S_OK;
    // An empty vector means the colour is not reported (present 0). An explicit {0} is a reported
    // value of zero.
    std::vector<double> background; // empty: not reported
    std::vector<double> noData;

private:
    // present is set from whether values are given, even when colorResult fails. The doubles are
    // converted into a pixel of the caller's buffer type and written at the buffer's sample-map
    // offsets. When the values and the buffer's samples differ in count, only the smaller count is
    // written.
    HRESULT color(const std::vector<double>& values, int32_t* present, HCvDecodeBuffer* buffer)
    {
        *present = values.empty() ? 0 : 1;
        if (FAILED(colorResult) || values.empty())
            return colorResult;
        const HCvBufferLayout& l = buffer->layout;
        HCIPixel pixel(colorModelToColorSpace(l.colorModel), uint16_t(l.samplesPerPixel),
                       bufferTypeToDataType(l.sampleType));
        for (uint16_t b = 0; b < pixel.getNumBands() && b < values.size(); ++b) {
            pixel.getSample(b)->setValueFromDouble(values[b]);
            std::memcpy(static_cast<uint8_t*>(buffer->pBits) + l.sampleMap[b], pixel.getSampleValueBytes(b),
                        pixel.getSample(b)->getBytesPerSample());
        }
        return S_OK;
    }
};

// A counted holder for the fake (count 1 from new, released at the end).
struct Source {
    // Source takes over the count of 1 from new and releases it at scope end. The readers' own
    // references are added and removed through AddRef and Release on the same object.
    explicit Source(FakeContent* f) : fake(f) {}
    ~Source() { fake->Release(); }
    FakeContent* operator->() const { return fake; }
    FakeContent* fake;
};

HCIPixel readerPixel(const HCIImage& image)
{
    return *image.getPixelProps();
}

// Reads the whole reader into a new band buffer.
int32_t readAll(HCIImageStage& stage, std::unique_ptr<HCIBandBuffer>& out)
{
    // The band buffer is built from a copy of the reader's pixel and size, then filled by one read
    // of the whole image at magnification 1 from the origin.
    out.reset(new HCIBandBuffer(readerPixel(stage), stage.getWidth(), stage.getHeight()));
    return stage.read(HCISceneRect(0, 0, stage.getWidth(), stage.getHeight(), 1.0), *out);
}

// A host buffer: the scene in the layout the caller's edit makes of the
// native one, allocated.
struct HostBuffer {
    HostBuffer(HCvScene scene, HCvColorModel model, uint32_t samples, uint32_t type,
               const std::function<void(HCvDecodeBuffer&)>& edit)
    {
        HCvRasterProps props;
        // The properties describe a 4096 x 4096 image, so scenes away from the origin or at a
        // lower magnification still lie inside it when the buffer is initialized.
        props.width = 4096;
        props.height = 4096;
        props.colorModel = model;
        props.bands = samples;
        props.bitsPerSample = 8 * HCvDecodeBufConfig::bytesPerSample(type);
        props.pixel = HCIPixel(colorModelToColorSpace(model), uint16_t(samples), bufferTypeToDataType(type));
        // The order matters: the layout is initialized first, its type set, then the test's edit
        // applied. The size is taken only after the edit, so padding, stride and plane order
        // change the allocation.
        HCvDecodeBufConfig::init(buf, scene, props, false);
        HCvDecodeBufConfig::setDataType(buf, type);
        if (edit)
            edit(buf);
        const uint64_t size = HCvDecodeBufConfig::getBufferSize(buf);
        // Every byte starts as 0xA5 before the fill, so bytes the layout leaves unused stay
        // recognisable. The read-only check therefore compares them too.
        memory.assign(size_t(size), 0xA5); // sentinels wherever the layout leaves gaps
        buf.pBits = memory.data();
        fillBuffer(buf);
    }
    // pBits is cleared in the destructor body, which runs before the vector member is destroyed,
    // so buf never points into freed memory.
    ~HostBuffer() { buf.pBits = nullptr; }

    HCvDecodeBufConfig buf;
    std::vector<uint8_t> memory;
};

} // namespace

// 0 and 1 are not failures and give 0. A failure keeps its low 16 bits, as with 0x8007000E giving
// 0x000E. 0x80040000 and 0x80070000 have low bits of 0 and give 1.
TEST(ContentReaders, FailedResultsKeepTheirLowBitsAndNeverReadAsSuccess)
{
    const struct {
        uint32_t hr;
        int32_t status;
    } cases[] = {
        {0x00000000u, 0}, {0x00000001u, 0}, {0x80004002u, 0x4002}, {0x8004C351u, 0xC351},
        {0x80040000u, 1}, {0x80070000u, 1}, {0x8007000Eu, 0x000E},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hcvResultToStatus(int32_t(c.hr)), c.status) << std::hex << c.hr;
}

TEST(DecodeBufferReader, ReadsEverySampleWhereTheLayoutPutsIt)
{
    // For each band, these arrays give the slot in the pixel (or plane) that setSampleMap assigns
    // it. bgr stores red last and blue first; reversed puts the four planes in reverse order.
    const uint8_t bgr[3] = {2, 1, 0};
    const uint8_t reversed[4] = {3, 2, 1, 0};
    const struct {
        const char* why;
        HCvScene scene;
        HCvColorModel model;
        uint32_t samples;
        uint32_t type;
        std::function<void(HCvDecodeBuffer&)> edit;
        uint32_t width, height;
    } cases[] = {
        {"packed RGB", {0, 0, 17, 9, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT8, nullptr, 17, 9},
        {"rows padded to 8 bytes", {0, 0, 13, 7, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT8,
         [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setAlignment(b, 8); }, 13, 7},
        {"blue first (BGR sample map)", {0, 0, 11, 5, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT8,
         [&](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setSampleMap(b, bgr); }, 11, 5},
        {"RGB in four-sample pixels", {0, 0, 9, 4, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT8,
         [](HCvDecodeBuffer& b) {
             // Because the stride is set directly, recompute follows to bring the rest of the
             // layout in line before HostBuffer sizes the memory.
             b.layout.pixelStride = 4;
             HCvDecodeBufConfig::recompute(b);
         },
         9, 4},
        {"band-sequential", {0, 0, 10, 6, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT8,
         [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ); }, 10, 6},
        {"band-sequential, planes in reverse", {0, 0, 7, 3, 1}, HCV_CM_MULTIBAND, 4, HCV_TYPE_UINT16,
         [&](HCvDecodeBuffer& b) {
             HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
             HCvDecodeBufConfig::setSampleMap(b, reversed);
         },
         7, 3},
        {"16-bit grey, padded", {0, 0, 5, 5, 1}, HCV_CM_GREY, 1, HCV_TYPE_UINT16,
         [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setAlignment(b, 4); }, 5, 5},
        {"float grey", {0, 0, 6, 2, 1}, HCV_CM_GREY, 1, HCV_TYPE_FLOAT32, nullptr, 6, 2},
        {"signed 16-bit RGB", {0, 0, 3, 3, 1}, HCV_CM_RGB, 3, HCV_TYPE_INT16, nullptr, 3, 3},
        {"fractional size rounds half up", {0, 0, 100.7, 50.2, 1}, HCV_CM_GREY, 1, HCV_TYPE_UINT8, nullptr, 101,
         50},
        {"scene away from the origin", {30, 40, 8, 8, 0.5}, HCV_CM_RGB, 3, HCV_TYPE_UINT8, nullptr, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HostBuffer host(c.scene, c.model, c.samples, c.type, c.edit);
        // The copy includes the sentinel bytes, so the final comparison catches any write into the
        // host's memory, whether into samples or gaps.
        const std::vector<uint8_t> before = host.memory;
        HCIRefPtr<HCvDecodeBufferReader> reader;
        reader.adopt(HCvDecodeBufferReader::create());
        // Without a source there is nothing to take a georeference or colours from, so the reader
        // must stay implicit.
        ASSERT_EQ(reader->initialize(&host.buf, nullptr), 0);
        EXPECT_EQ(reader->getWidth(), c.width);
        EXPECT_EQ(reader->getHeight(), c.height);
        EXPECT_EQ(reader->getNumBands(), c.samples);
        EXPECT_EQ(reader->getColorSpace(), colorModelToColorSpace(c.model));
        EXPECT_EQ(reader->getDataType(), bufferTypeToDataType(c.type));
        EXPECT_TRUE(reader->isGeoCoordImplicit());
        std::unique_ptr<HCIBandBuffer> image;
        ASSERT_EQ(readAll(*reader, image), 0);
        // The expected ramp starts at the scene's rounded corner and magnification. For the (30,
        // 40) scene at 0.5, the first sample read is the ramp at column 30 and row 40 at
        // magnification 0.5.
        expectRamp(*image, int64_t(std::floor(c.scene.x + 0.5)), int64_t(std::floor(c.scene.y + 0.5)),
                   c.scene.mag);
        EXPECT_EQ(host.memory, before) << "the host's pixels are read only";
    }
}

// The buffer's bits per sample are the samples' precision in the source's
// own type; a buffer of another type was filled over that type's whole
// range, whatever bits it names.
TEST(DecodeBufferReader, TakesTheBitsPerSampleAsPrecisionInTheSourcesOwnType)
{
    // Each case sets a buffer type and bit count, and optionally a source with its own type. The
    // precision expected is the buffer's bits only when the source's type matches or cannot be
    // read. Example: an 8-bit source decoded into UINT16 reports 16, not the buffer's 8.
    const struct {
        HCISampleDataType own; // the source's type; 0: no source
        uint32_t ownBits;
        bool propsFail;
        uint32_t bufferType;
        uint32_t bufferBits;
        uint32_t precision;
        const char* why;
    } cases[] = {
        {0, 0, false, HCV_TYPE_UINT16, 12, 12, "no source"},
        {HCI_SAMPLE_UINT16, 12, false, HCV_TYPE_UINT16, 12, 12, "the source's own type"},
        {HCI_SAMPLE_INT16, 12, false, HCV_TYPE_INT16, 12, 12, "the source's own signed type"},
        {HCI_SAMPLE_UINT8, 8, false, HCV_TYPE_UINT16, 8, 16, "8 bits converted to 16"},
        {HCI_SAMPLE_UINT16, 12, false, HCV_TYPE_INT16, 12, 16, "12 bits converted to signed 16"},
        {HCI_SAMPLE_UINT16, 12, true, HCV_TYPE_INT16, 12, 12, "a source that cannot tell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HostBuffer host({0, 0, 4, 4, 1}, HCV_CM_GREY, 1, c.bufferType,
                        [&](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setBitsPerSample(b, c.bufferBits); });
        std::unique_ptr<Source> source;
        if (c.own) {
            HCIPixel pixel(HCI_CS_GREY, 1, c.own);
            pixel.getSample(0)->setPrecision(c.ownBits);
            source.reset(new Source(new FakeContent(pixel, HCV_CM_GREY, 4, 4)));
            if (c.propsFail)
                (*source)->propsResult = E_FAIL;
        }
        HCIRefPtr<HCvDecodeBufferReader> reader;
        reader.adopt(HCvDecodeBufferReader::create());
        // A source whose GetRasterProps fails does not make initialize fail; the buffer's own bits
        // per sample are kept.
        ASSERT_EQ(reader->initialize(&host.buf, source ? source->fake : nullptr), 0);
        EXPECT_EQ(reader->getPixelProps()->getSample(0)->getPrecision(), c.precision);
    }
}

// Each case breaks one part of an otherwise readable 8 x 4 RGB buffer. A width of 0.4 rounds to 0
// columns, which is empty. 5e9 columns do not fit 32 bits. In the last case, moving the third
// plane one byte on makes it end past the allocation.
TEST(DecodeBufferReader, RefusesBuffersItCannotReadSafely)
{
    const struct {
        const char* why;
        std::function<void(HCvDecodeBuffer&)> edit;
        int32_t status;
    } cases[] = {
        {"null pixel memory", [](HCvDecodeBuffer& b) { b.pBits = nullptr; }, 7},
        {"unknown sample type", [](HCvDecodeBuffer& b) { b.layout.sampleType = 5; }, 3},
        {"unknown band order", [](HCvDecodeBuffer& b) { b.layout.bandOrder = 2; }, 3},
        {"row bytes shorter than a row", [](HCvDecodeBuffer& b) { b.layout.rowBytes -= 1; }, 3},
        {"sample map past the pixel", [](HCvDecodeBuffer& b) { b.layout.sampleMap[2] = 3; }, 3},
        {"stride below the samples", [](HCvDecodeBuffer& b) { b.layout.pixelStride = 2; }, 3},
        {"no samples", [](HCvDecodeBuffer& b) { b.layout.samplesPerPixel = 0; }, 3},
        {"257 samples", [](HCvDecodeBuffer& b) { b.layout.samplesPerPixel = 257; }, 3},
        {"empty scene", [](HCvDecodeBuffer& b) { b.scene.width = 0.4; }, 3},
        {"scene not finite", [](HCvDecodeBuffer& b) { b.scene.height = std::nan(""); }, 3},
        {"corner not finite", [](HCvDecodeBuffer& b) { b.scene.x = INFINITY; }, 3},
        {"magnification 0", [](HCvDecodeBuffer& b) { b.scene.mag = 0; }, 3},
        {"scene beyond 32 bits", [](HCvDecodeBuffer& b) { b.scene.width = 5e9; }, 3},
        {"band plane past the end", [](HCvDecodeBuffer& b) {
             HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
             b.layout.sampleMap[2] += 1;
         }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HostBuffer host({0, 0, 8, 4, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT8, nullptr);
        c.edit(host.buf);
        HCIRefPtr<HCvDecodeBufferReader> reader;
        reader.adopt(HCvDecodeBufferReader::create());
        EXPECT_EQ(reader->initialize(&host.buf, nullptr), c.status);
        HCIBandBuffer strip(makePixel(HCI_SAMPLE_UINT8, 3), 8, 4);
        // The read after a refused initialize must also fail, which shows that a refusal leaves
        // the reader without a setup.
        EXPECT_NE(reader->read(HCISceneRect(0, 0, 8, 4, 1.0), strip), 0) << "nothing is read after a refusal";
    }
    HCIRefPtr<HCvDecodeBufferReader> reader;
    reader.adopt(HCvDecodeBufferReader::create());
    // A null buffer is refused with 7, the same status as null pixel memory.
    EXPECT_EQ(reader->initialize(nullptr, nullptr), 7);
}

TEST(DecodeBufferReader, GeoreferencesTheBuffersSceneFromTheSourcesDomain)
{
    const std::string wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                            "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    // Expected centre = corner + (first column at full size + 0.5) x full resolution. Sub-scene:
    // 499999.5 + 10.5 x 2 = 500020.5 and 4200001.5 - 20.5 x 2 = 4199960.5. South-up at 0.5: 1000 +
    // 5 x 2.5 = 1012.5 and 2000 + 7 x 2.5 = 2017.5, with the resolution doubled to 5. Implicit
    // cases all expect (0, 3, 1, -1) whatever the domain holds, so nothing from the domain leaks
    // in.
    const struct {
        const char* why;
        HCvScene scene;
        HCvSpatialDomain domain;
        HRESULT result;
        bool hasGeo;
        bool implicit;
        double x, y, xres, yres; // hand-computed centre of the scene's first pixel
    } cases[] = {
        // The domain names the upper-left corner, the georeference the
        // centre of the scene's first pixel.
        {"whole image", {0, 0, 8, 4, 1}, {100, 201, 1, -1}, S_OK, true, false, 100.5, 200.5, 1, -1},
        {"sub-scene", {10, 20, 8, 4, 1}, {499999.5, 4200001.5, 2, -2}, S_OK, true, false, 500020.5, 4199960.5, 2,
         -2},
        // Column 10 at half size covers full columns 20 and 21 (centre 20.5),
        // row 20 full rows 40 and 41 (centre 40.5).
        {"half magnification", {10, 20, 8, 4, 0.5}, {999, 2001, 2, -2}, S_OK, true, false, 1041, 1919, 4, -4},
        // South-up: rows go north, the sign stays.
        {"a positive y resolution is kept", {0, 0, 8, 4, 1}, {3.5, 4.5, 3, 3}, S_OK, true, false, 5, 6, 3, 3},
        {"south-up sub-scene", {2, 3, 4, 4, 0.5}, {1000, 2000, 2.5, 2.5}, S_OK, true, false, 1012.5, 2017.5,
         5, 5},
        {"GetSpatialDomain fails", {0, 0, 8, 4, 1}, {1, 2, 3, -4}, E_FAIL, true, true, 0, 3, 1, -1},
        {"no interface", {0, 0, 8, 4, 1}, {1, 2, 3, -4}, S_OK, false, true, 0, 3, 1, -1},
        {"zero resolution", {0, 0, 8, 4, 1}, {1, 2, 0, -4}, S_OK, true, true, 0, 3, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The source is 100 x 100 with a WKT, so only the domain, its result and the interface
        // flag decide whether the georeference is taken.
        Source source(new FakeContent(makePixel(HCI_SAMPLE_UINT8, 3), HCV_CM_RGB, 100, 100));
        source->domain = c.domain;
        source->domainResult = c.result;
        source->hasGeo = c.hasGeo;
        source->wkt = wkt;
        HostBuffer host(c.scene, HCV_CM_RGB, 3, HCV_TYPE_UINT8, nullptr);
        HCIRefPtr<HCvDecodeBufferReader> reader;
        reader.adopt(HCvDecodeBufferReader::create());
        ASSERT_EQ(reader->initialize(&host.buf, source.fake), 0);
        ASSERT_NE(reader->getGeoCoord(), nullptr);
        EXPECT_EQ(reader->isGeoCoordImplicit(), c.implicit);
        const HCIGeoCoord& g = *reader->getGeoCoord();
        EXPECT_DOUBLE_EQ(g.getX(), c.x);
        EXPECT_DOUBLE_EQ(g.getY(), c.y);
        EXPECT_DOUBLE_EQ(g.getXRes(), c.xres);
        EXPECT_DOUBLE_EQ(g.getYRes(), c.yres);
        EXPECT_EQ(g.getXRot(), 0.0);
        EXPECT_EQ(g.getYRot(), 0.0);
        // The text outlives the spatial-reference object it came from.
        EXPECT_EQ(g.getWKT() ? std::string(g.getWKT()) : std::string(), c.implicit ? "" : wkt);
    }
}

TEST(DecodeBufferReader, StoresOnlyTheColoursTheSourceReports)
{
    const struct {
        const char* why;
        bool hasColors;
        HRESULT result;
        std::vector<double> background, noData;
    } cases[] = {
        {"both reported", true, S_OK, {7, 8, 9}, {1, 2, 3}},
        {"background only", true, S_OK, {255, 0, 0}, {}},
        {"none reported", true, S_OK, {}, {}},
        {"the calls fail", true, E_FAIL, {7, 8, 9}, {1, 2, 3}},
        {"no interface", false, S_OK, {7, 8, 9}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Source source(new FakeContent(makePixel(HCI_SAMPLE_UINT16, 3), HCV_CM_RGB, 100, 100));
        source->hasColors = c.hasColors;
        source->colorResult = c.result;
        source->background = c.background;
        source->noData = c.noData;
        HostBuffer host({0, 0, 8, 4, 1}, HCV_CM_RGB, 3, HCV_TYPE_UINT16, nullptr);
        HCIRefPtr<HCvDecodeBufferReader> reader;
        reader.adopt(HCvDecodeBufferReader::create());
        ASSERT_EQ(reader->initialize(&host.buf, source.fake), 0);
        // Colours are stored only when the interface exists and its calls succeed. Even then, a
        // colour the source does not report stays null.
        const bool stored = c.hasColors && SUCCEEDED(c.result);
        for (int which = 0; which < 2; ++which) {
            const std::vector<double>& want = which ? c.noData : c.background;
            const HCIPixel* got = which ? reader->getNoDataPixel() : reader->getBackgroundPixel();
            if (!stored || want.empty()) {
                EXPECT_EQ(got, nullptr) << which;
                continue;
            }
            ASSERT_NE(got, nullptr) << which;
            ASSERT_EQ(got->getNumBands(), 3);
            // The stored colour takes the buffer's sample type, UINT16 here, and the source's
            // doubles come back unchanged.
            EXPECT_EQ(got->getDataType(), HCI_SAMPLE_UINT16);
            for (uint16_t b = 0; b < 3; ++b)
                EXPECT_EQ(got->getSample(b)->getValueAsDouble(), want[b]);
        }
    }
}

// The fake refuses any decode buffer not of the content's own type, so a successful read here
// proves floats were requested as floats.
TEST(ContentImpReader, DecodesTheWholeImageInOneCallOfItsOwnSampleType)
{
    const struct {
        const char* why;
        HCIPixel pixel;
        HCvColorModel model;
        uint32_t type;
    } cases[] = {
        {"8-bit RGB", makePixel(HCI_SAMPLE_UINT8, 3), HCV_CM_RGB, HCV_TYPE_UINT8},
        {"16-bit grey", makePixel(HCI_SAMPLE_UINT16, 1), HCV_CM_GREY, HCV_TYPE_UINT16},
        {"signed 8-bit multiband", makePixel(HCI_SAMPLE_INT8, 5), HCV_CM_MULTIBAND, HCV_TYPE_INT8},
        {"float grey stays float", makePixel(HCI_SAMPLE_FLOAT32, 1), HCV_CM_GREY, HCV_TYPE_FLOAT32},
        {"float RGB stays float", makePixel(HCI_SAMPLE_FLOAT32, 3), HCV_CM_RGB, HCV_TYPE_FLOAT32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Source source(new FakeContent(c.pixel, c.model, 37, 23));
        source->expectedSampleType = c.type;
        HCIRefPtr<HCvContentImpImageReader> reader;
        reader.adopt(HCvContentImpImageReader::create());
        ASSERT_EQ(reader->initialize(source.fake), 0);
        EXPECT_EQ(reader->getWidth(), 37u);
        EXPECT_EQ(reader->getHeight(), 23u);
        // The strip height equals the 23-row height, so the whole-image read must lead to exactly
        // one Decode.
        EXPECT_EQ(reader->getStripHeight(), 23u);
        EXPECT_EQ(reader->getMinMagnification(), 1.0 / 8);
        EXPECT_EQ(reader->getMaxMagnification(), 1.0);
        std::unique_ptr<HCIBandBuffer> image;
        ASSERT_EQ(readAll(*reader, image), 0);
        expectRamp(*image, 0, 0, 1.0);
        // Only the whole-image read has happened at this point, so a single recorded decode shows
        // it was done in one call.
        ASSERT_EQ(source->decodes.size(), 1u);
        EXPECT_EQ(source->qualities[0], HCV_BEST_QUALITY);
        EXPECT_EQ(source->decodes[0].layout.bandOrder, HCV_ORDER_BSQ);
        EXPECT_EQ(source->decodes[0].layout.sampleType, c.type);

        // A part of the image at a lower magnification asks for exactly it.
        HCIBandBuffer part(c.pixel, 5, 4);
        // Reading 5 x 4 at magnification 0.5 from (3, 2) must pass that scene to the source
        // unchanged. The last recorded decode checks this, and the ramp at magnification 0.5
        // checks the pixels.
        ASSERT_EQ(reader->read(HCISceneRect(3, 2, 5, 4, 0.5), part), 0);
        expectRamp(part, 3, 2, 0.5);
        EXPECT_EQ(source->decodes.back().scene.x, 3.0);
        EXPECT_EQ(source->decodes.back().scene.mag, 0.5);
    }
}

TEST(ContentImpReader, FailuresComeBackAsStatuses)
{
    HCIRefPtr<HCvContentImpImageReader> reader;
    reader.adopt(HCvContentImpImageReader::create());
    // The empty reader is reused below; each adopt releases the earlier reader.
    EXPECT_EQ(reader->initialize(nullptr), 54101);

    const struct {
        const char* why;
        std::function<void(FakeContent&)> edit;
        int32_t init, read;
    } cases[] = {
        {"raster properties fail", [](FakeContent& f) { f.propsResult = int32_t(0x8004C351u); }, 0xC351, 0},
        {"a failure with low bits 0", [](FakeContent& f) { f.propsResult = int32_t(0x80040000u); }, 1, 0},
        {"no background interface", [](FakeContent& f) { f.hasColors = false; }, 0x4002, 0},
        {"double samples", [](FakeContent& f) { f.props.pixel = makePixel(HCI_SAMPLE_FLOAT64, 1); }, 50001, 0},
        {"mixed samples",
         [](FakeContent& f) {
             HCISample samples[2] = {HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8),
                                     HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT16)};
             f.props.pixel = HCIPixel(samples, 2, HCI_CS_MULTISPECTRAL);
         },
         50001, 0},
        {"decode fails", [](FakeContent& f) { f.decodeResult = int32_t(0x80040401u); }, 0, 0x0401},
        {"decode rewrites the record", [](FakeContent& f) { f.rewriteBits = true; }, 0, 50003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Source source(new FakeContent(makePixel(HCI_SAMPLE_UINT8, 1), HCV_CM_GREY, 6, 4));
        c.edit(*source.fake);
        reader.adopt(HCvContentImpImageReader::create());
        // Cases that fail initialize stop there; the others must set up cleanly and fail, or
        // succeed, only when read.
        ASSERT_EQ(reader->initialize(source.fake), c.init);
        if (c.init != 0)
            continue;
        std::unique_ptr<HCIBandBuffer> image;
        EXPECT_EQ(readAll(*reader, image), c.read);
    }
}

TEST(ContentImpReader, ColoursComeFromThePropertiesOrAreReportedNeverInvented)
{
    HCIPixel grey = makePixel(HCI_SAMPLE_UINT8, 1);
    // five and nine are copies of the grey pixel with every sample set, used as property colours
    // that must take precedence over the reported 1 and 2.
    HCIPixel five = grey;
    five.setAllValues(5);
    HCIPixel nine = grey;
    nine.setAllValues(9);
    const struct {
        const char* why;
        const HCIPixel* propsBackground;
        const HCIPixel* propsNoData;
        std::vector<double> reportedBackground, reportedNoData;
        double background, noData; // -1: none stored
    } cases[] = {
        {"both in the properties", &five, &nine, {1}, {2}, 5, 9},
        {"background in the properties, no-data stays none", &five, nullptr, {1}, {2}, 5, -1},
        {"reported by the source", nullptr, nullptr, {1}, {2}, 1, 2},
        {"reported no-data only", nullptr, nullptr, {}, {0}, -1, 0},
        {"nothing reported: nothing stored", nullptr, nullptr, {}, {}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Source source(new FakeContent(grey, HCV_CM_GREY, 6, 4));
        // Property colours are set on the fake's stored properties, which GetRasterProps copies
        // out to the reader.
        source->props.setBackgroundPixel(c.propsBackground);
        source->props.setNoDataPixel(c.propsNoData);
        source->background = c.reportedBackground;
        source->noData = c.reportedNoData;
        HCIRefPtr<HCvContentImpImageReader> reader;
        reader.adopt(HCvContentImpImageReader::create());
        ASSERT_EQ(reader->initialize(source.fake), 0);
        const HCIPixel* bg = reader->getBackgroundPixel();
        const HCIPixel* nd = reader->getNoDataPixel();
        EXPECT_EQ(bg ? bg->getSample(0)->getValueAsDouble() : -1.0, c.background);
        EXPECT_EQ(nd ? nd->getSample(0)->getValueAsDouble() : -1.0, c.noData);
    }
}

TEST(ContentImpReader, TakesTheSourcesDomainOrStaysImplicit)
{
    const struct {
        const char* why;
        bool hasGeo;
        HRESULT result;
        HCvSpatialDomain domain;
        std::string wkt;
        bool implicit;
    } cases[] = {
        {"domain and WKT", true, S_OK, {500000.5, 4200000.5, 2, -2}, "LOCAL_CS[\"x\"]", false},
        {"domain without WKT", true, S_OK, {1.5, 2.5, 0.25, 0.5}, "", false},
        {"no interface", false, S_OK, {1, 2, 3, -4}, "", true},
        {"GetSpatialDomain fails", true, E_FAIL, {1, 2, 3, -4}, "LOCAL_CS[\"x\"]", true},
        {"resolution not finite", true, S_OK, {1, 2, INFINITY, -4}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Source source(new FakeContent(makePixel(HCI_SAMPLE_UINT8, 1), HCV_CM_GREY, 6, 4));
        source->hasGeo = c.hasGeo;
        source->domainResult = c.result;
        source->domain = c.domain;
        source->wkt = c.wkt;
        HCIRefPtr<HCvContentImpImageReader> reader;
        reader.adopt(HCvContentImpImageReader::create());
        ASSERT_EQ(reader->initialize(source.fake), 0);
        ASSERT_NE(reader->getGeoCoord(), nullptr);
        EXPECT_EQ(reader->isGeoCoordImplicit(), c.implicit);
        if (c.implicit)
            continue;
        const HCIGeoCoord& g = *reader->getGeoCoord();
        // From the upper-left corner to the centre of the upper-left pixel.
        EXPECT_DOUBLE_EQ(g.getX(), c.domain.ulx + c.domain.xres / 2);
        EXPECT_DOUBLE_EQ(g.getY(), c.domain.uly + c.domain.yres / 2);
        EXPECT_EQ(g.getXRes(), c.domain.xres);
        EXPECT_EQ(g.getYRes(), c.domain.yres);
        EXPECT_EQ(g.getWKT() ? std::string(g.getWKT()) : std::string(), c.wkt);
    }
}

TEST(ContentReaders, HoldOneReferenceToTheirSource)
{
    Source source(new FakeContent(makePixel(HCI_SAMPLE_UINT8, 1), HCV_CM_GREY, 6, 4));
    HostBuffer host({0, 0, 6, 4, 1}, HCV_CM_GREY, 1, HCV_TYPE_UINT8, nullptr);
    // AddRef followed by Release leaves the count unchanged, and Release's return value gives the
    // current count. alone is therefore the fake's count before any reader holds it.
    const ULONG alone = (source->AddRef(), source->Release());
    {
        HCIRefPtr<HCvContentImpImageReader> content;
        content.adopt(HCvContentImpImageReader::create());
        HCIRefPtr<HCvDecodeBufferReader> buffer;
        buffer.adopt(HCvDecodeBufferReader::create());
        ASSERT_EQ(content->initialize(source.fake), 0);
        // Each reader is set up twice. The second setup drops the first reference before taking a
        // new one, so each reader holds exactly one.
        ASSERT_EQ(content->initialize(source.fake), 0); // set up twice: the first reference goes
        ASSERT_EQ(buffer->initialize(&host.buf, source.fake), 0);
        ASSERT_EQ(buffer->initialize(&host.buf, source.fake), 0);
        // Two readers, each set up twice, add exactly two references in total.
        EXPECT_EQ((source->AddRef(), source->Release()), alone + 2);
    }
    // Once both readers are destroyed at the end of the block, their references are gone and the
    // count is back to alone.
    EXPECT_EQ((source->AddRef(), source->Release()), alone);
}
