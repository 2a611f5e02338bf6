/*
 * Implements the stages that produce pixels. HCIImageReader copies properties into its stored
 * override values, either from another image or from a metadata database, and then strips the
 * image-property keys from its own metadata copy. HCIGeoImageReader can replace the georeference
 * with one read from a world file. HCIRawImageReader measures its byte stream once in initialize,
 * sizes a row buffer for the layout and closes the stream. Each decodeStrip then reopens the
 * stream, reads through readAt, scatters samples into the strip buffer, closes the stream and
 * byte-swaps if needed. m_position records where the open stream stands between reads, and
 * dropSetup clears every piece of setup at once.
 */
#include "hci_reader.h"

#include "hc_stream.h"
#include "hci_bandbuffer.h"
#include "hci_metadata_accessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// initFromMetadata reads a dynamic range from the database only when both keys are present; with
// either missing, the range spans the whole sample type instead.
constexpr const char* kDynamicRangeWindowKey = "IMAGE::DYNAMIC_RANGE_WINDOW";
constexpr const char* kDynamicRangeLevelKey = "IMAGE::DYNAMIC_RANGE_LEVEL";

} // namespace

// ------------------------------------------------------------ image reader

HCIImageReader::HCIImageReader() = default;
HCIImageReader::~HCIImageReader() = default;

int32_t HCIImageReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const
{
    // Written so that NaN is out of range too.
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return HCI_DIMS_MAG_OUT_OF_RANGE;
    return HCITypes::getDimsAtMag(getWidth(), getHeight(), magnification, width, height);
}

// A magnification outside the reader's range sets neither flag, since getDimsAtMag then fails too.
// With a 20 x 10 image and the header's ceil rule, a scene at 0.5 is compared against 10 x 5, so
// 10 columns by 4 rows is both scaled and cropped.
uint32_t HCIImageReader::classifyScene(const HCISceneRect& scene) const
{
    uint32_t flags = 0;
    const double mag = scene.magnification;
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification())
        flags |= HCI_SCENE_SCALED;
    uint32_t width = 0;
    uint32_t height = 0;
    if (getDimsAtMag(mag, width, height) == HC_OK &&
        (scene.getNumColumns() < int64_t(width) || scene.getNumRows() < int64_t(height)))
        flags |= HCI_SCENE_CROPPED;
    return flags;
}

// Missing pixel properties count as zero bytes per pixel, giving 0, and either multiplication
// overflowing saturates. Example: 3 bytes per pixel, 100 rows and 1000 columns give 300000 bytes,
// which integer division turns into 292.
int64_t HCIImageReader::getSceneSizeKB(const HCISceneRect& scene) const
{
    const HCIPixel* pixel = getPixelProps();
    const int64_t bytesPerPixel = pixel ? pixel->getNumBytes() : 0;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(bytesPerPixel, scene.getNumRows(), &bytes) ||
        __builtin_mul_overflow(bytes, scene.getNumColumns(), &bytes))
        return INT64_MAX / 1024;
    return bytes / 1024;
}

// out takes the clipper's scene whether or not clipToImage reports a clip; only the return value
// tells the two apart.
bool HCIImageReader::clipScene(const HCISceneRect& scene, HCISceneRect& out) const
{
    HCISceneClipper clipper(this, scene);
    const bool clipped = clipper.clipToImage();
    out = clipper.getScene();
    return clipped;
}

HCIPixelMaskSource* HCIImageReader::getPixelMask() const
{
    return nullptr;
}

int32_t HCIImageReader::removeImagePropertyKeys()
{
    // A reader with no metadata database has nothing to strip, which counts as success.
    if (!metadata)
        return HC_OK;
    HCIMetadataAccessor accessor(*metadata);
    return accessor.removeImageProperties();
}

// Each setter runs only after the previous one succeeded, so a failure leaves the reader partly
// updated, with the earlier properties already replaced.
int32_t HCIImageReader::init(const HCIImage* image)
{
    if (!image)
        return initMetadata(nullptr);
    const HCIPixel* props = image->getPixelProps();
    // Missing pixel properties stop the call before any setter runs, so the reader keeps all its
    // earlier values.
    if (!props)
        return HC_NOT_INITIALIZED;

    // Dimensions come first because the implicit georeference set below is computed from this
    // reader's height.
    int32_t status = setDimensions(image->getWidth(), image->getHeight());
    if (status == HC_OK)
        status = setPixelProps(*props);
    if (status == HC_OK)
        status = setBackgroundPixel(image->getBackgroundPixel());
    if (status == HC_OK)
        status = setNoDataPixel(image->getNoDataPixel());
    if (status == HC_OK)
        status = setPixelLookupTable(image->getPixelLookupTable());
    // Setting pixel properties resets the dynamic range to the whole type. The range is therefore
    // copied only afterwards, and only when the image has both ends; otherwise the reset range
    // stands.
    if (status == HC_OK && image->getMinDynamicRange() && image->getMaxDynamicRange())
        status = setDynamicRange(*image->getMinDynamicRange(), *image->getMaxDynamicRange());
    if (status == HC_OK) {
        // An image without a georeference of its own gets the implicit one
        // too, recomputed for this reader's height.
        const HCIGeoCoord* geo = image->getGeoCoord();
        status = (image->isGeoCoordImplicit() || !geo) ? setDefaultGeoCoord(*this) : setGeoCoord(*geo);
    }
    if (status == HC_OK)
        status = setMagnification(image->getMinMagnification(), image->getMaxMagnification());
    // The metadata is copied near the end so that removeImagePropertyKeys strips, from this copy,
    // the keys whose values were already set above.
    if (status == HC_OK)
        status = initMetadata(image->getMetadata());
    if (status == HC_OK)
        status = removeImagePropertyKeys();
    return status;
}

// Nothing here sets the dimensions, so they must be set beforehand whenever the implicit
// georeference may be chosen. Library and allocation exceptions become status codes, and a failure
// midway leaves the earlier setters applied.
int32_t HCIImageReader::initFromMetadata(const HCIMetadataDatabase& database, const HCIPixel& pixel,
                                         bool takePixelProps, bool takeGeoCoord)
{
    try {
        // The accessor only reads here.
        HCIMetadataAccessor accessor(const_cast<HCIMetadataDatabase&>(database));
        HCIPixel props(pixel);
        int32_t status = HC_OK;
        if (takePixelProps) {
            status = accessor.getPixelProps(props);
            if (status != HC_OK)
                return status;
        }

        // Both range ends start as copies of props, so they carry the same samples as the pixel
        // being set.
        HCIPixel minimum(props);
        HCIPixel maximum(props);
        if (database.has(kDynamicRangeWindowKey) && database.has(kDynamicRangeLevelKey)) {
            status = accessor.getDynamicRange(minimum, maximum);
            if (status != HC_OK)
                return status;
        } else {
            minimum.setToMinimum();
            maximum.setToMaximum();
        }
        // Pixel properties are set before the range because setting them resets the dynamic range.
        if (takePixelProps) {
            status = setPixelProps(props);
            if (status != HC_OK)
                return status;
        }
        status = setDynamicRange(minimum, maximum);
        if (status != HC_OK)
            return status;

        HCIPixel background(props);
        // A background absent from the database passes null, which clears any background an
        // earlier call left.
        status = setBackgroundPixel(accessor.getBackgroundPixel(background) == HC_OK ? &background : nullptr);
        if (status != HC_OK)
            return status;
        HCIPixel noData(props);
        status = setNoDataPixel(accessor.getNoDataPixel(noData) == HC_OK ? &noData : nullptr);
        if (status != HC_OK)
            return status;

        HCIPixelLookupTable* table = nullptr;
        status = accessor.getLookupTable(props, table);
        // The table is wrapped before the status check, so a table handed back alongside a failing
        // status is deleted too, as it is on every later return.
        std::unique_ptr<HCIPixelLookupTable> ownedTable(table);
        if (status != HC_OK)
            return status;
        status = setPixelLookupTable(ownedTable.get());
        if (status != HC_OK)
            return status;

        // Without takeGeoCoord, the reader's current georeference stays as it is.
        if (takeGeoCoord) {
            HCIGeoCoord geo;
            bool found = false;
            status = geo.readFromMetadata(database, found);
            if (status != HC_OK)
                return status;
            // Finding no georeference keys means the implicit georeference, built from the current
            // height.
            status = found ? setGeoCoord(geo) : setDefaultGeoCoord(*this);
            if (status != HC_OK)
                return status;
        }
        return removeImagePropertyKeys();
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

// -------------------------------------------------------- geo image reader

HCIGeoImageReader::HCIGeoImageReader() = default;
HCIGeoImageReader::~HCIGeoImageReader() = default;

int32_t HCIGeoImageReader::init(bool useWorldFile)
{
    // init(null) replaces the metadata with an empty database. The flag itself is read by
    // readWorldFile and the getter.
    m_useWorldFile = useWorldFile;
    return HCIImageReader::init(nullptr);
}

int32_t HCIGeoImageReader::readWorldFile(const HCFileSpec& imagePath, bool& found, bool respectFlag)
{
    // found is cleared first, so every early return reports that no world file was read.
    found = false;
    if (!m_useWorldFile && respectFlag)
        return HC_OK;
    try {
        // A reader without a georeference starts from the implicit one.
        HCIGeoCoord geo = getGeoCoord() ? *getGeoCoord() : HCIGeoCoord::makeImplicit(getHeight());
        bool read = false;
        // The world file is read into a copy, so the reader's georeference changes only when a
        // file was read and setGeoCoord accepts it. A missing file returns HC_OK with found false.
        int32_t status = geo.readWorldFileFor(imagePath, true, read);
        if (status != HC_OK || !read)
            return status;
        status = setGeoCoord(geo);
        found = status == HC_OK;
        return status;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

// -------------------------------------------------------------- raw reader

HCIRawImageReader* HCIRawImageReader::create()
{
    // nothrow new turns an allocation failure into null instead of an exception.
    return new (std::nothrow) HCIRawImageReader;
}

HCIRawImageReader::HCIRawImageReader() = default;
HCIRawImageReader::~HCIRawImageReader() = default;

namespace {

// The stream's last error, 1 when it reports none.
int32_t streamError(const HCIOStreamInf& stream)
{
    const int32_t error = stream.getLastError();
    // A short read must fail even when the stream records no error, so HC_OK is never passed on
    // from here.
    return error != HC_OK ? error : HC_FAILURE;
}

} // namespace

// Clearing m_rowBuffer is what makes decodeStrip answer HC_NOT_INITIALIZED, and an m_position of
// -1 forces the next read to seek. The layout and byte order are kept.
void HCIRawImageReader::dropSetup()
{
    m_stream = nullptr;
    m_dataStart = 0;
    m_dataSize = 0;
    m_rowBytes = 0;
    m_rowBuffer.reset();
    m_rowBufferSize = 0;
    m_runBuffer.reset();
    m_runBufferSize = 0;
    m_position = -1;
}

void HCIRawImageReader::setLayout(uint32_t layout)
{
    // Setup is dropped only when one exists and the layout really changes, because row bytes
    // depend on the layout. Three 8-bit bands 4 wide give 4 bytes per BSQ row but 12 per BIP row,
    // more than a BSQ row buffer holds.
    if (layout != m_layout && m_rowBuffer)
        dropSetup();
    m_layout = layout;
}

int32_t HCIRawImageReader::initialize(HCIOStreamInf* stream, const HCIPixel& pixel, uint32_t width,
                                      uint32_t height, bool useWorldFile)
{
    // Dropping first means any failing return below leaves a reader that answers
    // HC_NOT_INITIALIZED, rather than one still holding the previous stream.
    dropSetup();
    if (!stream)
        return HC_NULL_ARGUMENT;
    int32_t status = HCIGeoImageReader::init(useWorldFile);
    if (status == HC_OK)
        status = setPixelProps(pixel);
    if (status == HC_OK)
        status = setDimensions(width, height);
    if (status == HC_OK)
        status = setDefaultGeoCoord(*this);
    if (status != HC_OK)
        return status;

    // The data runs from the stream's position now to its end; the start is
    // kept, since every strip reopens the stream and seeks from its start.
    const int64_t start = stream->tell();
    if (start < 0)
        return streamError(*stream);
    status = stream->seek(0, HC_SEEK_END);
    if (status != HC_OK)
        return status;
    const int64_t end = stream->tell();
    if (end < start)
        return streamError(*stream);
    status = stream->seek(start, HC_SEEK_SET);
    if (status != HC_OK)
        return status;
    // The stream is left closed; decodeStrip opens it again for each strip.
    status = stream->close();
    if (status != HC_OK)
        return status;

    try {
        HCIMetadataAccessor accessor(*metadata);
        const char* id = stream->getID();
        // Only a non-empty stream ID is recorded as the input name.
        if (id && *id) {
            status = accessor.setInputName(id);
            if (status != HC_OK)
                return status;
        }

        uint64_t rowBytes = 0;
        uint64_t planes = 1;
        // BIP rows hold every band's samples, while planar rows hold one band, each sample taking
        // the largest sample size. For two 8-bit bands 10 wide, BIP gives 20 bytes x 1 plane and
        // BSQ or BIL give 10 bytes x 2 planes, both 80 bytes for 4 rows.
        switch (m_layout) {
        case kBIP:
            rowBytes = uint64_t(pixel.getNumBytes()) * width;
            break;
        case kBSQ:
        case kBIL:
            rowBytes = uint64_t(pixel.getMaxBytesPerSample()) * width;
            planes = pixel.getNumBands();
            break;
        default:
            // An unknown layout fails here with HC_FAILURE, whereas decodeStrip answers
            // HCI_UNKNOWN_LAYOUT for the same case.
            return HC_FAILURE;
        }
        if (rowBytes > UINT32_MAX)
            return HC_OUT_OF_MEMORY; // one row must fit the row buffer

        const int64_t dataSize = end - start;
        // An empty stream skips the size check and records no file size; its reads fail later. An
        // expected size that overflows counts as a mismatch.
        if (dataSize != 0) {
            uint64_t expected = 0;
            if (__builtin_mul_overflow(rowBytes, uint64_t(height), &expected) ||
                __builtin_mul_overflow(expected, planes, &expected) || expected != uint64_t(dataSize))
                return HCI_STREAM_SIZE_MISMATCH;
            status = accessor.setInputFileSize(double(dataSize));
            if (status != HC_OK)
                return status;
        }
        // A zero-width image still gets one byte, so m_rowBuffer is non-null and the setup counts
        // as complete.
        const uint64_t bufferSize = rowBytes ? rowBytes : 1;
        m_rowBuffer.reset(new (std::nothrow) uint8_t[bufferSize]);
        if (!m_rowBuffer)
            return HC_OUT_OF_MEMORY;
        // Set up only now that every check passed.
        m_rowBufferSize = bufferSize;
        m_rowBytes = static_cast<uint32_t>(rowBytes);
        m_stream = stream;
        m_dataStart = start;
        m_dataSize = dataSize;
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return HC_OK;
}

int32_t HCIRawImageReader::decodeBegin(const HCISceneRect&)
{
    return HC_OK;
}

int32_t HCIRawImageReader::decodeEnd()
{
    return HC_OK;
}

// offset counts from the first data byte, and both it and the absolute position must fit a signed
// 64-bit seek.
int32_t HCIRawImageReader::readAt(uint64_t offset, uint8_t* to, uint64_t count)
{
    const uint64_t position = uint64_t(m_dataStart) + offset;
    if (position > uint64_t(INT64_MAX) || offset > uint64_t(INT64_MAX))
        return HCI_SCENE_PARTLY_OUTSIDE;
    // The seek is skipped when the stream already stands at the offset. m_position is cleared
    // before seeking, so a failed seek leaves it unknown.
    if (m_position < 0 || uint64_t(m_position) != offset) {
        m_position = -1;
        const int32_t status = m_stream->seek(int64_t(position), HC_SEEK_SET);
        if (status != HC_OK)
            return status;
        m_position = int64_t(offset);
    }
    while (count > 0) {
        // The stream reads at most UINT32_MAX bytes per call, so large counts go in parts.
        const uint32_t part = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
        const uint32_t got = m_stream->read(to, part);
        if (got != part) {
            // After a short read the stream's position is unknown, so the next read seeks.
            m_position = -1;
            return streamError(*m_stream);
        }
        m_position += got;
        to += got;
        count -= got;
    }
    return HC_OK;
}

uint8_t* HCIRawImageReader::runBuffer(uint64_t bytes)
{
    // The run buffer only grows. A failed growth has already freed the old buffer and leaves the
    // size at 0, so callers fall back to single rows and a later call tries again.
    if (bytes <= m_runBufferSize)
        return m_runBuffer.get();
    m_runBuffer.reset(new (std::nothrow) uint8_t[bytes]);
    m_runBufferSize = m_runBuffer ? bytes : 0;
    return m_runBuffer.get();
}

namespace {

// Copies count samples of a fixed size, taking one every stride bytes.
template <size_t Size>
void gatherFixed(uint8_t* to, const uint8_t* from, uint32_t count, uint64_t stride)
{
    // stride is the reader's whole pixel size, so from walks one band through interleaved pixels
    // while to stays packed.
    for (uint32_t k = 0; k < count; ++k, from += stride, to += Size)
        std::memcpy(to, from, Size);
}

// The common sample sizes get a copy the compiler can inline.
void gatherSamples(uint8_t* to, const uint8_t* from, uint32_t count, uint32_t size, uint64_t stride)
{
    switch (size) {
    case 1: gatherFixed<1>(to, from, count, stride); return;
    case 2: gatherFixed<2>(to, from, count, stride); return;
    case 4: gatherFixed<4>(to, from, count, stride); return;
    case 8: gatherFixed<8>(to, from, count, stride); return;
    // Other sizes take the same copy with a size known only at run time.
    default:
        for (uint32_t k = 0; k < count; ++k, from += stride, to += size)
            std::memcpy(to, from, size);
    }
}

} // namespace

namespace {

// Rows read with one call at most (when they follow each other).
constexpr uint64_t kRunBytes = uint64_t(4) << 20;

} // namespace

// Sample offsets come from the reader's pixel rather than the strip buffer, so the stride skips
// over bands beyond those the strip buffer holds.
int32_t HCIRawImageReader::readStripBIP(HCIBandBuffer& strip, uint16_t bands, uint32_t c0, uint32_t r0,
                                        uint32_t columns, uint32_t rows)
{
    // De-interleave by the reader's own pixel: every band of the stream
    // takes its room, whatever the strip buffer holds.
    const HCIPixel& props = *getPixelProps();
    const uint64_t pixelBytes = props.getNumBytes();
    const uint64_t count = uint64_t(columns) * pixelBytes; // <= row bytes: the strip lies inside the image
    if (count > m_rowBufferSize || count > m_rowBytes)
        return HC_NOT_INITIALIZED; // the row buffer was made for another layout
    // Whole rows follow each other in the stream: read several at once.
    uint32_t perRead = 1;
    uint8_t* rowsBuffer = m_rowBuffer.get();
    // Only a strip spanning the full width has its rows back to back in the stream. For two 16-bit
    // bands 5 wide, count is 20 and 4 MiB / 20 allows far more than 4 rows, so a 4-row strip
    // becomes one 80-byte read. Without a run buffer the strip is read row by row.
    if (count == m_rowBytes && rows > 1 && count > 0) {
        const uint64_t wanted = std::min<uint64_t>(rows, std::max<uint64_t>(1, kRunBytes / count));
        if (wanted > 1) {
            if (uint8_t* run = runBuffer(wanted * count)) {
                rowsBuffer = run;
                perRead = uint32_t(wanted);
            }
        }
    }
    for (uint32_t i = 0; i < rows; i += perRead) {
        const uint32_t n = std::min(perRead, rows - i);
        // c0 is zero whenever several rows are read at once, since count then equals a full row.
        const int32_t status =
            readAt(uint64_t(r0 + i) * m_rowBytes + uint64_t(c0) * pixelBytes, rowsBuffer, n * count);
        if (status != HC_OK)
            return status;
        for (uint32_t j = 0; j < n; ++j) {
            const uint8_t* row = rowsBuffer + j * count;
            uint32_t bandOffset = 0;
            // bandOffset sums the reader's sample sizes, so 8-, 16- and 64-bit bands start at
            // bytes 0, 1 and 3 of an 11-byte pixel.
            for (uint16_t b = 0; b < bands; ++b) {
                const uint32_t size = props.getSample(b)->getBytesPerSample();
                gatherSamples(strip.getSampleOffset(0, i + j, b), row + bandOffset, columns, size, pixelBytes);
                bandOffset += size;
            }
        }
    }
    return HC_OK;
}

// Every band steps by the largest sample size, which decodeStrip has required of each band it
// reads.
int32_t HCIRawImageReader::readStripPlanar(HCIBandBuffer& strip, uint16_t bands, uint32_t c0, uint32_t r0,
                                           uint32_t columns, uint32_t rows)
{
    const HCIPixel& props = *getPixelProps();
    const uint64_t size = props.getMaxBytesPerSample();
    const uint64_t imageBands = props.getNumBands();
    const uint64_t rowBytes = m_rowBytes;
    // planeBytes is one band's whole plane, and BSQ band b starts at b times it.
    const uint64_t planeBytes = rowBytes * getHeight();
    const uint64_t lineBytes = uint64_t(columns) * size;
    const bool wholeRows = lineBytes == rowBytes && lineBytes > 0;
    if (m_layout == kBSQ) {
        // Plane after plane: a band's whole rows follow each other, and so
        // do the strip buffer's rows when it is no wider than the scene.
        for (uint16_t b = 0; b < bands; ++b) {
            // For two 16-bit bands 5 x 6, rowBytes is 10 and planeBytes 60, so rows 4 and 5 of
            // band 1 start at 60 + 40 = 100.
            const uint64_t bandStart = b * planeBytes + uint64_t(r0) * rowBytes + uint64_t(c0) * size;
            // One read fills the band only when the strip spans whole rows and the buffer's band
            // rows are exactly lineBytes long, matching the stream. Otherwise each row is read
            // into its own buffer row.
            if (wholeRows && (rows == 1 || strip.getRowBytes(b) == lineBytes)) {
                const int32_t status = readAt(bandStart, strip.getSampleOffset(0, 0, b), rows * lineBytes);
                if (status != HC_OK)
                    return status;
                continue;
            }
            for (uint32_t i = 0; i < rows; ++i) {
                const int32_t status = readAt(bandStart + i * rowBytes, strip.getSampleOffset(0, i, b), lineBytes);
                if (status != HC_OK)
                    return status;
            }
        }
        return HC_OK;
    }
    // BIL: the bands' lines of each row in turn. Whole rows of every band
    // follow each other: read them at once and hand out the lines.
    const uint64_t runLine = imageBands * rowBytes;
    // runLine is one image row of every band, whether or not the strip buffer takes them all.
    uint32_t perRead = 0;
    uint8_t* run = nullptr;
    if (wholeRows) {
        // Unlike BIP there is no floor of 1 here: a row of all bands larger than 4 MiB gives 0 and
        // falls back to per-band reads.
        const uint64_t wanted = std::min<uint64_t>(rows, kRunBytes / runLine);
        if (wanted > 0 && (run = runBuffer(wanted * runLine)) != nullptr)
            perRead = uint32_t(wanted);
    }
    for (uint32_t i = 0; i < rows;) {
        const uint64_t row = uint64_t(r0) + i;
        if (perRead) {
            const uint32_t n = std::min(perRead, rows - i);
            const int32_t status = readAt(row * runLine, run, n * runLine);
            if (status != HC_OK)
                return status;
            // Only the first bands lines of each row are copied out; the stream's remaining bands
            // within the run are skipped.
            for (uint32_t j = 0; j < n; ++j)
                for (uint16_t b = 0; b < bands; ++b)
                    std::memcpy(strip.getSampleOffset(0, i + j, b), run + j * runLine + b * rowBytes, lineBytes);
            i += n;
            continue;
        }
        for (uint16_t b = 0; b < bands; ++b) {
            // Band b of row r begins at (r x bands + b) x rowBytes. With 3 bands of 10 bytes, row
            // 1 band 1 read from column 2 starts at byte 42.
            const int32_t status = readAt((row * imageBands + b) * rowBytes + uint64_t(c0) * size,
                                          strip.getSampleOffset(0, i, b), lineBytes);
            if (status != HC_OK)
                return status;
        }
        ++i;
    }
    return HC_OK;
}

int32_t HCIImageReader::stripPixels(const HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene,
                                    StripPixels& out) const
{
    // out is filled from the scene before any check, so it holds the scene's values even when an
    // error is returned.
    out = StripPixels{stripScene.getUpperLeftColumn(), stripScene.getUpperLeftRow(), stripScene.getNumColumns(),
                      stripScene.getNumRows()};
    if (out.columns <= 0 || out.rows <= 0) {
        out.columns = out.rows = 0;
        return HC_OK;
    }
    // A strip reaching past the image is refused; for example, column 8 plus 3 columns on a
    // 10-wide image reaches 11.
    if (out.c0 < 0 || out.r0 < 0 || out.c0 + out.columns > int64_t(getWidth()) ||
        out.r0 + out.rows > int64_t(getHeight()))
        return HCI_SCENE_PARTLY_OUTSIDE;
    if (out.columns > int64_t(stripBuffer.getWindowWidth()) || out.rows > int64_t(stripBuffer.getWindowHeight()))
        return HCI_BUFFER_TOO_SMALL;
    return HC_OK;
}

int32_t HCIRawImageReader::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    // The layout is checked before the setup, so a layout set to an unknown value answers
    // HCI_UNKNOWN_LAYOUT even though setLayout dropped the setup.
    if (m_layout != kBIP && m_layout != kBSQ && m_layout != kBIL)
        return HCI_UNKNOWN_LAYOUT;
    const HCIPixel* props = getPixelProps();
    if (!props || !m_stream || !m_rowBuffer)
        return HC_NOT_INITIALIZED;

    StripPixels strip;
    const int32_t placed = stripPixels(stripBuffer, stripScene, strip);
    // An empty strip returns HC_OK without opening the stream.
    if (placed != HC_OK || strip.columns <= 0 || strip.rows <= 0)
        return placed;
    const int64_t c0 = strip.c0, r0 = strip.r0, columns = strip.columns, rows = strip.rows;

    // Bands are limited to those both sides have; strip-buffer bands beyond the reader's are left
    // unwritten.
    const uint16_t bands = std::min(stripBuffer.getNumBands(), props->getNumBands());
    for (uint16_t b = 0; b < bands; ++b) {
        // Planar rows step every band by the largest sample, so in BSQ or BIL each checked band
        // must have that size as well as match the buffer.
        const uint32_t size = props->getSample(b)->getBytesPerSample();
        if (size == 0)
            return HCI_UNSUPPORTED_DATA_TYPE;
        // Planar layouts step every band by the largest sample.
        if (stripBuffer.getBytesPerSample(b) != size ||
            (m_layout != kBIP && size != props->getMaxBytesPerSample()))
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }

    int32_t status = m_stream->open();
    if (status != HC_OK)
        return status;
    const int64_t at = m_stream->tell(); // wherever opening left it
    // A position before the data start is treated as unknown, which forces readAt to seek.
    m_position = at >= m_dataStart ? at - m_dataStart : -1;
    if (m_layout == kBIP)
        status = readStripBIP(stripBuffer, bands, uint32_t(c0), uint32_t(r0), uint32_t(columns), uint32_t(rows));
    else
        status = readStripPlanar(stripBuffer, bands, uint32_t(c0), uint32_t(r0), uint32_t(columns), uint32_t(rows));
    // The stream is closed whatever the read returned, keeping it closed between strips; the close
    // status is not checked.
    m_stream->close();
    if (status != HC_OK)
        return status;
    // The byte swap runs over the whole strip buffer once all samples are in.
    if (HCITypes::needsByteSwap(props->getDataType(), int32_t(m_byteOrder)))
        stripBuffer.byteSwap();
    return HC_OK;
}

} // namespace Halcyra
