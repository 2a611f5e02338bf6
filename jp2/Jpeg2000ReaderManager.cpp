/*
 * Builds one codestream reader per codestream of a JPEG 2000 source and keeps, for each
 * codestream, its decode options and a summary of size, bands, sample type, color space and
 * georeference. initialize takes the source and hooks the manager's own warning and error handlers
 * into it. It then sizes the option and summary vectors through setImageCount, and creates and
 * drops a reader per codestream to fill the summaries. createReader serves both initialize and
 * createImageStageImp: it first gathers the JP2-family metadata boxes (classical metadata,
 * metadata chunks, GeoTIFF) into a fresh database, then initializes a JPCReader with the stored
 * options. The box readers find their uuid boxes through fetchUUIDBox, which brackets its scan
 * with the control's beginAccess and endAccess.
 */
#include "Jpeg2000ReaderManager.h"

#include "JPCReader.h"
#include "MDChunk.h"
#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hc_streamutils.h"
#include "hci_geotiff.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"
#include "hci_metadata_classical.h"

#include <cstring>
#include <new>

namespace Halcyra {

Jpeg2000ReaderManager* Jpeg2000ReaderManager::create()
{
    // Nothrow new: a failed allocation yields null rather than std::bad_alloc, so callers must
    // check the result.
    return new (std::nothrow) Jpeg2000ReaderManager;
}

Jpeg2000ReaderManager::Jpeg2000ReaderManager() = default;

Jpeg2000ReaderManager::~Jpeg2000ReaderManager()
{
    // Owned or not, the source is unhooked from the handlers; only an owned source is deleted, and
    // the handlers themselves go with their unique_ptr members after this body.
    if (m_source) {
        // The source must not keep pointing at the handlers deleted here.
        m_source->setMessageSinks(nullptr, nullptr);
        if (m_ownsSource)
            delete m_source;
    }
}

int32_t Jpeg2000ReaderManager::initialize(Jpeg2000ReaderSource* source, bool ownsSource)
{
    // An earlier owned source is deleted before being replaced, but not when the same object is
    // passed again. The new ownership flag is stored even for a null source, so the destructor and
    // a later initialize see it.
    if (m_source && m_ownsSource && m_source != source)
        delete m_source;
    m_source = source;
    m_ownsSource = ownsSource;
    if (!source)
        return HC_NULL_ARGUMENT;
    // The handlers are rebuilt on each call. Warnings use m_warningKind (silent by default) and
    // errors use m_errorKind, whose flush throws HCUtilException.
    m_warningHandler.reset(new (std::nothrow) J2KErrorHandler(m_warningKind));
    m_errorHandler.reset(new (std::nothrow) J2KErrorHandler(m_errorKind));
    if (!m_warningHandler || !m_errorHandler)
        return HC_OUT_OF_MEMORY;
    source->setMessageSinks(m_errorHandler.get(), m_warningHandler.get());
    try {
        // setImageCount sizes options and summaries together, so every index below getNumImages is
        // valid in both; a bad_alloc there becomes HC_OUT_OF_MEMORY.
        setImageCount(uint32_t(source->getNumCodestreams()));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < getNumImages(); ++i) {
        JPCReader* reader = nullptr;
        // Each reader is created only to read its summary; the first codestream whose reader fails
        // stops initialize with that status, and later summaries keep their defaults.
        const int32_t status = createReader(i, reader);
        if (status != HC_OK)
            return status;
        // held takes over the reader's reference, so the reader is released on every path out of
        // this iteration, including the return from the catch below.
        HCIRefPtr<JPCReader> held;
        held.adopt(reader);
        ImageInfo& info = m_infos[i];
        info.width = reader->getWidth();
        info.height = reader->getHeight();
        info.numBands = reader->getNumBands();
        info.dataType = reader->getDataType();
        info.colorSpace = reader->getColorSpace();
        try {
            // Without a georeference the summary keeps a default-constructed HCIGeoCoord; an
            // HCUtilException thrown here becomes the returned status.
            if (const HCIGeoCoord* geo = reader->getGeoCoord())
                info.geoCoord = *geo;
        } catch (const HCUtilException& e) {
            return e.code();
        }
    }
    return HC_OK;
}

const Jpeg2000ReaderManager::ImageInfo* Jpeg2000ReaderManager::getImageInfo(uint32_t index) const
{
    // An index is valid only after initialize or setImageCount has sized m_infos.
    return index < m_infos.size() ? &m_infos[index] : nullptr;
}

uint32_t Jpeg2000ReaderManager::getNumBoxes() const
{
    // Before a source is set there are no boxes: zero here and null from getBox.
    return m_source ? m_source->getNumBoxes() : 0;
}

JPXBox* Jpeg2000ReaderManager::getBox(uint32_t index) const
{
    return m_source ? m_source->getBox(index) : nullptr;
}

void Jpeg2000ReaderManager::setImageCount(uint32_t count)
{
    // Every option and summary is reset to its default, so earlier setDecodeParameters calls are
    // discarded.
    setNumImages(count);
    m_options.assign(count, Options());
    m_infos.assign(count, ImageInfo());
}

int32_t Jpeg2000ReaderManager::setDecodeParameters(uint32_t index, bool persistent, float bitRate,
                                                   const uint16_t* bandList, uint16_t bandCount)
{
    // Parameters can be stored only once the option vector has been sized by initialize or
    // setImageCount.
    if (index >= m_options.size())
        return J2K_BAD_CODESTREAM_INDEX;
    try {
        Options& options = m_options[index];
        options.persistent = persistent;
        options.bitRate = bitRate;
        // A null list or a zero count clears the band list, which means all components; for
        // example, bandList {2, 0} with count 2 stores both, in that order.
        if (bandList && bandCount > 0)
            options.bands.assign(bandList, bandList + bandCount);
        else
            options.bands.clear();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t Jpeg2000ReaderManager::createImageStageImp(uint32_t index, HCIImageStage*& stage)
{
    // On success the reader is handed out as the stage with the reference createReader gave it; on
    // failure the stage stays null.
    stage = nullptr;
    JPCReader* reader = nullptr;
    const int32_t status = createReader(index, reader);
    if (status == HC_OK)
        stage = reader;
    return status;
}

int32_t Jpeg2000ReaderManager::createReader(uint32_t index, JPCReader*& reader)
{
    reader = nullptr;
    if (!m_source)
        return HC_NOT_INITIALIZED;
    if (index >= m_options.size())
        return J2K_BAD_CODESTREAM_INDEX;
    try {
        HCIMetadataDatabase database;
        // Only JP2-family files carry boxes; a raw codestream gets an empty database.
        if (m_source->isJP2Family()) {
            // Metadata that cannot be read is left out, but not that of
            // another file, nor one that could not be opened (which ends
            // the reading there, its reason kept), nor one the system failed
            // to read. Each is an access of its own.
            using Read = int32_t (Jpeg2000ReaderManager::*)(HCIMetadataDatabase&);
            for (const Read read : {&Jpeg2000ReaderManager::readClassicalMetadataBox,
                                    &Jpeg2000ReaderManager::readMetadataChunkBox,
                                    &Jpeg2000ReaderManager::readGeoTIFFBox}) {
                // Any other failing status, such as J2K_BAD_METADATA_CHUNKS, is dropped here and
                // the next box is tried.
                const int32_t status = (this->*read)(database);
                if (status == HC_FILE_CHANGED || status == J2K_CANNOT_OPEN)
                    return status;
                // This is checked after each box so that a failed system read during that box's
                // access is reported as J2K_BOX_UNREADABLE rather than as damage or absence.
                if (m_source->getReadError())
                    return J2K_BOX_UNREADABLE;
            }
        }
        JPCReader* made = JPCReader::create();
        if (!made)
            return HC_OUT_OF_MEMORY;
        const Options& options = m_options[index];
        // database is a local destroyed when this function returns, so it is passed by address for
        // the span of this call only.
        const int32_t status =
            made->initialize(this, m_source, index, options.persistent, options.bitRate,
                             options.bands.empty() ? nullptr : options.bands.data(), uint16_t(options.bands.size()),
                             &database);
        if (status != HC_OK) {
            // A reader whose initialize failed is released here, so the caller never receives it.
            made->release();
            return status;
        }
        reader = made;
        return HC_OK;
    } catch (const HCUtilException& e) {
        // Kit errors raised through the error handler's flush arrive as HCUtilException and become
        // their code.
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t Jpeg2000ReaderManager::fetchUUIDBox(const uint8_t* id, std::unique_ptr<uint8_t[]>& data, uint32_t& length)
{
    data.reset();
    length = 0;
    if (!m_source || !m_source->getCompressedSource() || !m_source->getControl())
        return HC_NOT_INITIALIZED;
    Jpeg2000CompressedSourceControlBase* control = m_source->getControl();
    // This reopens the stream if the control closed it after an earlier access; every path below
    // reaches endAccess.
    int32_t status = control->beginAccess();
    if (status != HC_OK)
        return status;
    status = J2K_BOX_NOT_FOUND;
    j2k::InputBox box;
    // Only top-level boxes are scanned. The first uuid box whose 16-byte id matches is taken, and
    // later ones are ignored.
    for (bool open = box.openFirst(m_source->getCompressedSource()); open; open = box.openNext()) {
        if (box.getType() != j2k::kUuidBox)
            continue;
        uint8_t boxID[16];
        // A uuid box too short for its id, or a failed read, ends the search as unreadable.
        if (!box.readExact(boxID, 16)) {
            box.close();
            status = J2K_BOX_UNREADABLE;
            break;
        }
        if (std::memcmp(boxID, id, 16) != 0)
            continue;
        uint64_t size = 0;
        // copyContent reads the rest of the box after the id; its status, including a content over
        // the limit, is returned as it is.
        status = JPXBox::copyContent(box, data, size);
        length = uint32_t(size); // at most the content limit
        break;
    }
    // If the scan ran out without a match and the box list did not end cleanly, not every box was
    // reached, so the result is unreadable rather than not found.
    if (status == J2K_BOX_NOT_FOUND && !box.endedCleanly())
        status = J2K_BOX_UNREADABLE;
    const int32_t ended = control->endAccess();
    // A failed close overrides the search result, so the caller learns the access failed even when
    // a box was found.
    return ended != HC_OK ? ended : status;
}

int32_t Jpeg2000ReaderManager::fetchUUIDStream(const uint8_t* id, std::unique_ptr<HCIODynamicMemStream>& stream)
{
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    const int32_t status = fetchUUIDBox(id, data, length);
    if (status != HC_OK)
        return status;
    // One block of the content's size: the stream never grows.
    stream.reset(new (std::nothrow) HCIODynamicMemStream);
    // The size is at least 1 so that empty content still yields a usable stream; any failure to
    // set up the stream is reported as HC_OUT_OF_MEMORY.
    if (!stream || stream->initialize(length > 0 ? length : 1, 2.0f) != HC_OK || stream->open() != HC_OK)
        return HC_OUT_OF_MEMORY;
    if (length > 0 && stream->write(data.get(), length) != length)
        return stream->getLastError();
    // The stream is rewound so that its readers parse from the content's first byte; the seek's
    // status is the result.
    return stream->seek(0, HC_SEEK_SET);
}

int32_t Jpeg2000ReaderManager::readClassicalMetadataBox(HCIMetadataDatabase& database)
{
    std::unique_ptr<HCIODynamicMemStream> stream;
    const int32_t status = fetchUUIDStream(kClassicalMetadataBoxID, stream);
    if (status != HC_OK)
        return status == J2K_BOX_NOT_FOUND ? HC_OK : status;
    return HCIMetadataClassicalReader(&database, stream.get()).read();
}

int32_t Jpeg2000ReaderManager::readMetadataChunkBox(HCIMetadataDatabase& database)
{
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    int32_t status = fetchUUIDBox(kMetadataChunkBoxID, data, length);
    if (status == J2K_BOX_NOT_FOUND)
        return HC_OK;
    if (status != HC_OK)
        return status;
    MDChunkBlock block;
    // Malformed chunk data refuses the box; a well-formed block without georeferencing adds
    // nothing and succeeds.
    if (block.parse(data.get(), length) != MDChunkBlock::kOK)
        return J2K_BAD_METADATA_CHUNKS;
    double v[6];
    if (!block.getGeoreferencing(v))
        return HC_OK;
    // The fourth value is the y step itself (see MDChunk.h).
    const HCIGeoCoord geo(v[4], v[5], v[0], v[3], v[1], v[2]);
    HCIMetadataAccessor accessor(database);
    return accessor.setGeoCoord(geo);
}

int32_t Jpeg2000ReaderManager::readGeoTIFFBox(HCIMetadataDatabase& database)
{
    std::unique_ptr<HCIODynamicMemStream> stream;
    int32_t status = fetchUUIDStream(kGeoTIFFBoxID, stream);
    if (status != HC_OK)
        return status == J2K_BOX_NOT_FOUND ? HC_OK : status;
    HCIGeoTiffDirectory directory;
    status = directory.read(stream.get());
    // Geo keys are imported only when the directory was read; otherwise the read status is
    // returned.
    return status == HC_OK ? HCIGeoTiffMetadata::importGeoKeys(directory, database) : status;
}

} // namespace Halcyra
