// Writes one JP2/JPX file to a byte stream from a list of codestream
// writers, each fed by an image stage (or copying an existing codestream):
// the header boxes, the first writer's metadata boxes and any extra
// top-level boxes (ahead of the codestreams unless metadata-first is
// cleared), then one codestream box per writer, in the order added.
//
// J2KCompressedTarget is the kit's view of the output stream, with the
// rewrite support that lets a codestream box write its header last.
//
// One thread at a time per manager. Each manager has its own kit message
// handlers, so managers on different threads do not share them.
#pragma once

#include "JPCWriter.h"
#include "JPCWriterParams.h"
#include "JPXBox.h"
#include "Jpeg2000ReaderSource.h"
#include "j2k_io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

class HCIOStreamInf;

class J2KCompressedTarget : public j2k::CompressedTarget {
public:
    // The stream is not owned.
    explicit J2KCompressedTarget(HCIOStreamInf* stream) : m_stream(stream) {}
    // True; the stream stays open.
    bool close() override { return true; }
    // False for a negative backtrack, one past the current position, or a
    // rewrite already under way; else the position is saved and the
    // stream moves back.
    bool startRewrite(int64_t backtrack) override;
    // False when no position is saved; else back to it.
    bool endRewrite() override;
    // True when the stream took all count bytes.
    bool write(const uint8_t* buffer, int64_t count) override;

private:
    HCIOStreamInf* m_stream;
    int64_t m_saved = -1;
};

class JPXWriterManager {
public:
    // The stream must be open for writing; with ownsStream it is closed and
    // deleted when done.
    JPXWriterManager(HCIOStreamInf* stream, bool ownsStream);
    virtual ~JPXWriterManager();
    JPXWriterManager(const JPXWriterManager&) = delete;
    JPXWriterManager& operator=(const JPXWriterManager&) = delete;

    // Makes the message handlers. 0, or 8.
    virtual int32_t initialize();
    // An existing codestream re-written under new boxes, its coded bytes
    // unchanged. The stage must be a JPCReader (retained).
    virtual int32_t addTranscodedCodestream(HCIImageStage* stage);
    // Two codestreams merged: the second (one grey component) becomes the
    // last component (an alpha channel). Both must be JPCReaders.
    virtual int32_t addMergedCodestream(HCIImageStage* stage, HCIImageStage* second);
    // A stage to encode (retained). The writer's status on failure (50902,
    // 50903), 8 when out of memory, 2 before initialize.
    virtual int32_t addImageStage(HCIImageStage* stage);
    // Writes the file. 50943 without entries; see the step codes.
    virtual int32_t write();

    // Entry queries; null, 0 or 1 for an entry that does not exist.
    virtual JPCWriterParams* getWriterParams(uint32_t entry) const;
    virtual uint32_t getNumLayers(uint32_t entry) const;
    // 50943 for an entry or layer that does not exist.
    virtual int32_t getLayerInfo(uint32_t entry, uint32_t layer, int64_t& bytes, int16_t& slope) const;
    virtual void setProgressDelegate(HCIProgressDelegate* delegate) { m_progress = delegate; }
    virtual void setInterruptDelegate(HCIInterruptDelegate* delegate) { m_interrupt = delegate; }
    virtual HCIProgressDelegate* getProgressDelegate() const { return m_progress; }
    virtual HCIInterruptDelegate* getInterruptDelegate() const { return m_interrupt; }
    // 1 without effect for an entry that does not exist.
    virtual int32_t setStripHeight(uint32_t rows, uint32_t entry);
    virtual uint32_t getStripHeight(uint32_t entry) const;

    // 3 without name or version; the comment may be null. The application
    // text also becomes the codestreams' comment marker.
    int32_t setEncodingApplication(const char* name, const char* version, const char* comment);
    // Takes ownership of a top-level box written after the metadata boxes.
    // 8 when the list cannot grow (the box is deleted).
    int32_t addExtraBox(JPXBox* box);
    uint32_t getNumEntries() const { return uint32_t(m_entries.size()); }

    bool metadataFirst = true;

protected:
    struct Entry {
        std::unique_ptr<JPCWriterBase> writer;
        std::unique_ptr<JPCWriterParams> params;
    };
    int32_t addEntry(std::unique_ptr<JPCWriterBase> writer, std::unique_ptr<JPCWriterParams> params);

private:
    int32_t writeSteps(int32_t& tag);
    int32_t writeMetadataAndExtras(j2k::FamilyTarget& family, const HCISceneRect& scene);
    void closeOwnedStream();

    std::vector<Entry> m_entries;
    std::vector<std::unique_ptr<JPXBox>> m_extraBoxes;
    HCIOStreamInf* m_stream;
    bool m_ownsStream;
    HCIProgressDelegate* m_progress = nullptr;
    HCIInterruptDelegate* m_interrupt = nullptr;
    std::unique_ptr<J2KErrorHandler> m_warningHandler;
    std::unique_ptr<J2KErrorHandler> m_errorHandler;
    std::unique_ptr<std::string> m_appName;
    std::unique_ptr<std::string> m_appVersion;
    std::unique_ptr<std::string> m_appComment;
    bool m_initialized = false;
    bool m_written = false;
};

} // namespace Halcyra
