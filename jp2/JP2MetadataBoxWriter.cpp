/*
 * Gathers an image stage's metadata into one database and writes it into a JPEG 2000 file as uuid
 * boxes. buildDatabase merges the stage's own metadata and then adds image properties, a single
 * dynamic range across bands, the encoding application keys, the range implied by a reduced
 * precision, and the colour scheme. write serialises that database into a memory stream as the
 * classical block, then writes a metadata-chunk block holding the georeference, then GeoTIFF keys
 * taken from the same database. Each payload is handed to writeUUID under its own 16-byte id, and
 * the first failing status stops the sequence.
 */
#include "JP2MetadataBoxWriter.h"

#include "JPCWriterStatus.h"
#include "JPXBox.h"
#include "MDChunk.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hci_geocoord.h"
#include "hci_geotiff.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"
#include "hci_metadata_classical.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace Halcyra {

namespace {

// Start size and growth factor passed to every memory stream this file opens.
constexpr uint32_t kStreamStart = 4096;
constexpr float kStreamGrowth = 2.0f;

// Initialises, then opens, the stream. If either step fails, it returns the stream's last error
// when that is set and the failing step's status otherwise.
int32_t openStream(HCIODynamicMemStream& stream)
{
    int32_t status = stream.initialize(kStreamStart, kStreamGrowth);
    if (status == HC_OK)
        status = stream.open();
    return status != HC_OK ? (stream.getLastError() != HC_OK ? stream.getLastError() : status) : HC_OK;
}

} // namespace

int32_t JP2MetadataBoxWriter::setEncodingApplication(const char* name, const char* version, const char* comment)
{
    // A null name or version returns 3 before any member is touched, so an earlier setting is
    // kept.
    if (!name || !version)
        return 3;
    // The strings are built inside the try so that an allocation failure is returned as
    // HC_OUT_OF_MEMORY instead of throwing. An empty name still gets the space, giving " 7.0.0"
    // for "" and "7.0.0".
    try {
        m_application = std::string(name) + " " + version;
        m_haveApplication = true;
        // A null comment clears any earlier comment, and buildDatabase then writes no comment key.
        m_haveComment = comment != nullptr;
        m_comment = comment ? comment : "";
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t JP2MetadataBoxWriter::buildDatabase(const JPCWriterParams& params, HCIMetadataDatabase& database) const
{
    // The database is cleared first, so a reused database holds only the keys from this call; the
    // tests call it twice on the same database.
    database.removeAll();
    // The stage's own metadata goes in first, and the accessor calls below write into the same
    // database.
    if (const HCIMetadataDatabase* own = m_stage->getMetadata()) {
        const int32_t status = database.merge(*own);
        if (status != HC_OK)
            return status;
    }
    HCIMetadataAccessor accessor(database);
    int32_t status = accessor.setImageProperties(*m_stage);
    if (status != HC_OK)
        return status;
    const HCIPixel* pixel = m_stage->getPixelProps();
    const HCIPixel* minimum = m_stage->getMinDynamicRange();
    const HCIPixel* maximum = m_stage->getMaxDynamicRange();
    // A range is recorded only when the stage reports a restricted range and supplies all three
    // pixels.
    if (pixel && minimum && maximum && !m_stage->hasFullDynamicRange()) {
        // One range over every band: the least minimum and the greatest maximum.
        double low = minimum->getSample(0)->getValueAsDouble();
        double high = maximum->getSample(0)->getValueAsDouble();
        // Only bands that both pixels have are compared. For example, per-band minima 10, 5, 30
        // and maxima 200, 220, 255 give 5 to 255 for every band.
        for (uint16_t b = 1; b < std::min(minimum->getNumBands(), maximum->getNumBands()); ++b) {
            low = std::min(low, minimum->getSample(b)->getValueAsDouble());
            high = std::max(high, maximum->getSample(b)->getValueAsDouble());
        }
        // The copies keep each pixel's band count and sample type; only their values are replaced.
        HCIPixel lows(*minimum);
        HCIPixel highs(*maximum);
        lows.setAllValues(low);
        highs.setAllValues(high);
        status = accessor.setDynamicRange(lows, highs);
        if (status != HC_OK)
            return status;
    }
    // The application, format and SDK version keys appear only after setEncodingApplication has
    // succeeded; without it none of them is written.
    if (m_haveApplication) {
        status = accessor.setEncodingApplication(m_application.c_str());
        if (status == HC_OK && m_haveComment)
            status = accessor.setEncodingComment(m_comment.c_str());
        if (status == HC_OK)
            status = accessor.setFormat("JPEG 2000");
        if (status == HC_OK)
            status = accessor.setSdkVersion();
        if (status != HC_OK)
            return status;
    }
    // Only a precision below the maximum and within 1 to 31 records a range. For example, P = 12
    // gives span 4096, so 0..4095 unsigned or -2048..2047 signed. A full 8-bit precision records
    // nothing here.
    if (pixel && params.precision != params.maxPrecision && params.precision >= 1 && params.precision <= 31) {
        // The range the precision allows: 0 to 2^P - 1 unsigned, and
        // -2^(P-1) to 2^(P-1) - 1 signed.
        HCIPixel lows(*pixel);
        HCIPixel highs(*pixel);
        const double span = std::ldexp(1.0, params.precision);
        const bool isSigned = pixel->isSigned();
        lows.setAllValues(isSigned ? -span / 2 : 0.0);
        highs.setAllValues(isSigned ? span / 2 - 1 : span - 1);
        status = accessor.setDynamicRange(lows, highs);
        if (status != HC_OK)
            return status;
    }
    // With no pixel, status stays at the last successful step, which is HC_OK.
    if (pixel)
        status = accessor.setColorScheme(*pixel, false);
    return status;
}

int32_t JP2MetadataBoxWriter::writeUUID(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const uint8_t* id,
                                        const uint8_t* data, uint32_t length) const
{
    // The box payload is the 16 id bytes followed by length bytes of data; the box is written
    // through target, or inside superBox.
    JPXBoxUUID box;
    box.setID(id);
    box.setData(data, length);
    return box.write(target, superBox);
}

int32_t JP2MetadataBoxWriter::write(j2k::OutputBox* superBox, j2k::FamilyTarget* target,
                                    const JPCWriterParams& params, const HCISceneRect& scene, bool writeFlag)
{
    (void)scene;
    // Without the flag nothing is built or written, and the result is 0.
    if (!writeFlag)
        return HC_OK;
    try {
        // Classical metadata.
        HCIMetadataDatabase database;
        int32_t status = buildDatabase(params, database);
        if (status != HC_OK)
            return status;
        {
            // The stream lives only in this block and is released once its bytes have been written
            // into the box.
            HCIODynamicMemStream stream;
            status = openStream(stream);
            if (status != HC_OK)
                return status;
            status = HCIMetadataClassicalWriter(&database, &stream, false).write();
            if (status != HC_OK)
                return status;
            status = writeUUID(superBox, target, kClassicalMetadataBoxID, stream.data(), stream.dataSize());
            if (status != HC_OK)
                return status;
        }

        // Metadata chunks: the georeference as it stands (the y step keeps
        // its sign), none for an implicit one.
        {
            // The block is written even with no chunk in it, so the chunk box is always present;
            // the test expects two boxes for an implicit georeference.
            MDChunkBlock block;
            const HCIGeoCoord* geo = m_stage->getGeoCoord();
            if (geo && !m_stage->isGeoCoordImplicit()) {
                std::unique_ptr<GeoMDChunk> chunk(new GeoMDChunk);
                // Chunk order: x step, x rotation, y rotation, y step, x origin, y origin. The y
                // step keeps its sign, for example -3.0.
                const double values[6] = {geo->getXRes(), geo->getXRot(), geo->getYRot(),
                                          geo->getYRes(), geo->getX(),    geo->getY()};
                std::copy(values, values + 6, chunk->values);
                block.chunks.push_back(std::move(chunk));
            }
            // The buffer is sized from getSize. A write that fails or fills any other count
            // returns J2K_METADATA_CHUNK_SIZE.
            const uint32_t size = block.getSize();
            std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
            if (!bytes)
                return HC_OUT_OF_MEMORY;
            uint32_t written = 0;
            if (!block.write(bytes.get(), written) || written != size)
                return J2K_METADATA_CHUNK_SIZE;
            status = writeUUID(superBox, target, kMetadataChunkBoxID, bytes.get(), size);
            if (status != HC_OK)
                return status;
        }

        // GeoTIFF keys.
        HCIODynamicMemStream stream;
        status = openStream(stream);
        if (status != HC_OK)
            return status;
        status = HCIGeoTiffMetadata::writeGeoTiff(database, &stream);
        if (status != HC_OK)
            return status;
        // A database without GeoTIFF keys leaves the stream empty; no third box is written and the
        // call still succeeds.
        if (stream.dataSize() == 0)
            return HC_OK;
        return writeUUID(superBox, target, kGeoTIFFBoxID, stream.data(), stream.dataSize());
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
