/*
 * Writes a JP2 or JPX file from entries that each pair a codestream writer with its parameters.
 * Adding a stage, or one or two existing codestreams, makes an entry, and write then runs once.
 * Every writer is prepared and describes its codestream for the file header. The first entry's
 * metadata and the extra boxes go before or after the codestreams as metadataFirst says, and each
 * writer opens, encodes and finishes its codestream box in turn. J2KCompressedTarget carries bytes
 * to the stream and lets a box seek back to patch its header; exceptions from any step become
 * status codes.
 */
#include "JPXWriterManager.h"

#include "JPCTranscoders.h"
#include "JPCWriterStatus.h"
#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "j2k_header.h"

#include <new>

namespace Halcyra {

// ------------------------------------------------------ J2KCompressedTarget

bool J2KCompressedTarget::write(const uint8_t* buffer, int64_t count)
{
    // Writes in pieces of at most 1 GiB so each fits the stream's 32-bit count; 3 GiB goes out as
    // three pieces, and a short write stops at once.
    while (count > 0) {
        const uint32_t piece = uint32_t(std::min<int64_t>(count, 1 << 30));
        if (m_stream->write(buffer, piece) != piece)
            return false;
        buffer += piece;
        count -= piece;
    }
    return count == 0;
}

bool J2KCompressedTarget::startRewrite(int64_t backtrack)
{
    const int64_t position = m_stream->tell();
    // Only one rewrite may be under way at a time, and m_saved is -1 when none is. A backtrack
    // past the start of the stream is refused.
    if (backtrack < 0 || position < 0 || backtrack > position || m_saved >= 0)
        return false;
    // At position 1000 with backtrack 200, the stream moves to 800 and 1000 is kept for
    // endRewrite.
    if (m_stream->seek(-backtrack, HC_SEEK_CUR) != HC_OK)
        return false;
    m_saved = position;
    return true;
}

bool J2KCompressedTarget::endRewrite()
{
    if (m_saved < 0)
        return false;
    const int64_t saved = m_saved;
    // Cleared before the seek, so a failed seek still ends the rewrite and a new one may start.
    m_saved = -1;
    return m_stream->seek(saved, HC_SEEK_SET) == HC_OK;
}

// --------------------------------------------------------- JPXWriterManager

JPXWriterManager::JPXWriterManager(HCIOStreamInf* stream, bool ownsStream) : m_stream(stream), m_ownsStream(ownsStream)
{
}

JPXWriterManager::~JPXWriterManager()
{
    // Releases an owned stream that write has not already closed.
    closeOwnedStream();
}

void JPXWriterManager::closeOwnedStream()
{
    if (m_ownsStream && m_stream) {
        m_stream->close();
        delete m_stream;
        // Nulled so a later call, such as the destructor's after write, does nothing.
        m_stream = nullptr;
    }
}

int32_t JPXWriterManager::initialize()
{
    // With nothrow allocation a failure is reported as out of memory instead of throwing;
    // m_initialized stays false, so add and write keep refusing.
    m_warningHandler.reset(new (std::nothrow) J2KErrorHandler(J2KErrorHandler::kSilent));
    m_errorHandler.reset(new (std::nothrow) J2KErrorHandler(J2KErrorHandler::kError));
    if (!m_warningHandler || !m_errorHandler)
        return HC_OUT_OF_MEMORY;
    m_initialized = true;
    return HC_OK;
}

int32_t JPXWriterManager::setEncodingApplication(const char* name, const char* version, const char* comment)
{
    if (!name || !version)
        return 3;
    try {
        // Later calls replace earlier texts, and a null comment clears any earlier one.
        m_appName.reset(new std::string(name));
        m_appVersion.reset(new std::string(version));
        m_appComment.reset(comment ? new std::string(comment) : nullptr);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t JPXWriterManager::addExtraBox(JPXBox* box)
{
    // Owned before the null check, so a box that push_back cannot store is still deleted when
    // owned leaves scope.
    std::unique_ptr<JPXBox> owned(box);
    if (!box)
        return HC_NULL_ARGUMENT;
    try {
        m_extraBoxes.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t JPXWriterManager::addEntry(std::unique_ptr<JPCWriterBase> writer, std::unique_ptr<JPCWriterParams> params)
{
    // The writer is initialized before it is stored; on failure both writer and params are dropped
    // with their unique pointers.
    const int32_t status = writer->initialize();
    if (status != HC_OK)
        return status;
    // Every writer reports through this manager's own handlers.
    writer->setMessageSinks(m_errorHandler.get(), m_warningHandler.get());
    try {
        m_entries.push_back(Entry{std::move(writer), std::move(params)});
    } catch (...) {
        return HC_FAILURE;
    }
    return HC_OK;
}

int32_t JPXWriterManager::addImageStage(HCIImageStage* stage)
{
    if (!m_initialized)
        return HC_NOT_INITIALIZED;
    if (!stage)
        return HC_NULL_ARGUMENT;
    // The entry owns the params next to the writer, which gets only a raw pointer. Entry declares
    // writer before params, so the writer is destroyed first.
    std::unique_ptr<JPCWriterParams> params(new (std::nothrow) JPCWriterParams);
    if (!params)
        return HC_OUT_OF_MEMORY;
    params->setFromStage(stage);
    // The progress and interrupt delegates are passed as they stand now, so they must be set
    // before stages are added.
    std::unique_ptr<JPCWriterBase> writer(new (std::nothrow) JPCWriter(stage, m_progress, m_interrupt, params.get()));
    if (!writer)
        return HC_OUT_OF_MEMORY;
    return addEntry(std::move(writer), std::move(params));
}

int32_t JPXWriterManager::addTranscodedCodestream(HCIImageStage* stage)
{
    if (!m_initialized)
        return HC_NOT_INITIALIZED;
    // A null stage, or one that is not a JPCReader, is reported as a null argument.
    JPCReader* reader = dynamic_cast<JPCReader*>(stage);
    if (!reader)
        return HC_NULL_ARGUMENT;
    std::unique_ptr<JPCWriterParams> params(new (std::nothrow) JPCWriterParams);
    if (!params)
        return HC_OUT_OF_MEMORY;
    params->setFromReaderStage(stage);
    std::unique_ptr<JPCWriterBase> writer(new (std::nothrow) JPCMetadataEditor(reader, params.get()));
    if (!writer)
        return HC_OUT_OF_MEMORY;
    return addEntry(std::move(writer), std::move(params));
}

int32_t JPXWriterManager::addMergedCodestream(HCIImageStage* stage, HCIImageStage* second)
{
    if (!m_initialized)
        return HC_NOT_INITIALIZED;
    JPCReader* first = dynamic_cast<JPCReader*>(stage);
    JPCReader* other = dynamic_cast<JPCReader*>(second);
    if (!first || !other)
        return HC_NULL_ARGUMENT;
    std::unique_ptr<JPCWriterParams> params(new (std::nothrow) JPCWriterParams);
    if (!params)
        return HC_OUT_OF_MEMORY;
    // The params take their settings from the first codestream only.
    params->setFromReaderStage(stage);
    std::unique_ptr<JPCWriterBase> writer(
        new (std::nothrow) JPMultiCompWriter(first, other, m_progress, m_interrupt, params.get()));
    if (!writer)
        return HC_OUT_OF_MEMORY;
    return addEntry(std::move(writer), std::move(params));
}

JPCWriterParams* JPXWriterManager::getWriterParams(uint32_t entry) const
{
    return entry < m_entries.size() ? m_entries[entry].params.get() : nullptr;
}

uint32_t JPXWriterManager::getNumLayers(uint32_t entry) const
{
    return entry < m_entries.size() ? m_entries[entry].writer->getNumLayers() : 0;
}

int32_t JPXWriterManager::getLayerInfo(uint32_t entry, uint32_t layer, int64_t& bytes, int16_t& slope) const
{
    if (entry >= m_entries.size() || layer >= m_entries[entry].writer->getNumLayers())
        return J2K_WRITE_NO_ENTRY;
    bytes = m_entries[entry].writer->getLayerBytes(layer);
    slope = m_entries[entry].writer->getLayerSlope(layer);
    return HC_OK;
}

int32_t JPXWriterManager::setStripHeight(uint32_t rows, uint32_t entry)
{
    return entry < m_entries.size() ? m_entries[entry].writer->setStripHeight(rows) : HC_FAILURE;
}

uint32_t JPXWriterManager::getStripHeight(uint32_t entry) const
{
    // Returns 1 for an entry that does not exist.
    return entry < m_entries.size() ? m_entries[entry].writer->getStripHeight() : 1;
}

int32_t JPXWriterManager::writeMetadataAndExtras(j2k::FamilyTarget& family, const HCISceneRect& scene)
{
    // Only the first entry's writer writes metadata, for its own scene, passing each application
    // text or null.
    Entry& first = m_entries.front();
    int32_t status = first.writer->writeMetadata(nullptr, &family, *first.params, scene, true,
                                                 m_appName ? m_appName->c_str() : nullptr,
                                                 m_appVersion ? m_appVersion->c_str() : nullptr,
                                                 m_appComment ? m_appComment->c_str() : nullptr);
    if (status != HC_OK)
        return status;
    for (std::unique_ptr<JPXBox>& box : m_extraBoxes) {
        status = box->write(&family, nullptr);
        if (status != HC_OK)
            return status;
    }
    // Cleared only after every box was written; the first failing box ends the loop and leaves the
    // list in place.
    m_extraBoxes.clear();
    return HC_OK;
}

int32_t JPXWriterManager::writeSteps(int32_t& tag)
{
    // tag records the step under way, so write can report an unknown exception as that step.
    tag = J2K_WRITE_OPENING;
    J2KCompressedTarget target(m_stream);
    j2k::FamilyTarget family;
    family.open(&target);

    tag = J2K_WRITE_HEADERS;
    std::string comment;
    if (m_appName && m_appVersion) {
        comment = *m_appName + " " + *m_appVersion;
        // Leading spaces are dropped: an empty name gives " 7.0.0", which is stored as "7.0.0". A
        // text made only of spaces is cleared.
        comment.erase(0, comment.find_first_not_of(' '));
    }
    j2k::FileHeader header;
    std::vector<HCISceneRect> scenes;
    for (Entry& entry : m_entries) {
        // Each entry is encoded at full resolution over its whole image; the scenes are kept so
        // that open and encode get the same rects that prepare saw.
        scenes.emplace_back(0.0, 0.0, double(entry.writer->getWidth()), double(entry.writer->getHeight()), 1.0);
        j2k::CodestreamDescription description;
        entry.writer->setCommentText(comment);
        const int32_t status = entry.writer->prepare(scenes.back(), description);
        if (status != HC_OK)
            return status;
        header.codestreams.push_back(std::move(description));
    }
    // Only the first entry's profile sets the file's feature: 1 and 2 choose the two profiles, and
    // any other value is unrestricted.
    const int32_t profile = m_entries.front().params->profile;
    header.codestreamFeature =
        profile == 1 ? j2k::kFeatureProfile0 : profile == 2 ? j2k::kFeatureProfile1 : j2k::kFeatureUnrestricted;
    if (!j2k::writeFileHeader(family, header))
        return m_stream->getLastError() != HC_OK ? m_stream->getLastError() : HC_FAILURE;
    if (metadataFirst) {
        const int32_t status = writeMetadataAndExtras(family, scenes.front());
        if (status != HC_OK)
            return status;
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        JPCWriterBase& writer = *m_entries[i].writer;
        // Each codestream box is opened, encoded and finished before the next starts, so the boxes
        // appear in the order the entries were added.
        int32_t status = writer.open(scenes[i], &family);
        if (status == HC_OK)
            status = writer.encode(scenes[i]);
        if (status == HC_OK)
            status = writer.finish();
        if (status != HC_OK)
            return status;
    }

    tag = J2K_WRITE_CODESTREAMS;
    if (!metadataFirst) {
        const int32_t status = writeMetadataAndExtras(family, scenes.front());
        if (status != HC_OK)
            return status;
    }
    // The target's close leaves the stream open; closing the stream is left to write.
    family.close();
    target.close();
    return HC_OK;
}

int32_t JPXWriterManager::write()
{
    if (!m_initialized)
        return HC_NOT_INITIALIZED;
    if (m_entries.empty() || m_written || !m_stream)
        return J2K_WRITE_NO_ENTRY;
    // Set before writing, so even a failed write cannot be repeated on a half-written stream.
    m_written = true;
    int32_t tag = J2K_WRITE_OPENING;
    int32_t status = HC_OK;
    try {
        status = writeSteps(tag);
    } catch (const HCUtilException& e) {
        status = e.code();
    } catch (const j2k::KitError&) {
        status = J2K_KIT_ERROR;
    } catch (const std::bad_alloc&) {
        status = HC_OUT_OF_MEMORY;
    } catch (...) {
        // Any other exception is reported as the step tag.
        status = tag;
    }
    // An owned stream's close may be where buffered bytes fail to land.
    if (m_ownsStream && m_stream) {
        const int32_t closed = m_stream->close();
        // A close failure replaces only a success, so the first error is the one reported.
        if (status == HC_OK && closed != HC_OK)
            status = closed;
    }
    closeOwnedStream();
    return status;
}

} // namespace Halcyra
