// The image-stage manager of one JPEG 2000 file: per-codestream decode
// parameters and summaries, the file's metadata boxes gathered into a
// metadata database, and one codestream reader (JPCReader) per codestream.
//
// Threading: a manager and its readers are driven by one thread at a time
// (the decoder's mutex). Each manager owns its kit message handlers and
// hands them to its source, so managers on different threads never share
// one.
#pragma once

#include "Jpeg2000ReaderSource.h"
#include "hc_pixel.h"
#include "hci_filter.h"
#include "hci_geocoord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

class HCIMetadataDatabase;
class HCIODynamicMemStream;
class JPCReader;

class Jpeg2000ReaderManager : public HCIImageStageManager {
public:
    struct Options {
        bool persistent = true;
        float bitRate = -1.0f;       // bits per pixel; 0 or less: no limit
        std::vector<uint16_t> bands; // codestream components; empty: all
    };

    struct ImageInfo {
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t numBands = 0;
        HCISampleDataType dataType = 0;
        HCIColorSpaceCode colorSpace = 0;
        HCIGeoCoord geoCoord;
    };

    // A new manager with the count 1; null when memory runs out.
    static Jpeg2000ReaderManager* create();

    // Takes the source (deleted with the manager when ownsSource, also when
    // initialize fails), gives it this manager's kit handlers, then makes a
    // reader per codestream to fill the summaries. The first failing status
    // is returned.
    virtual int32_t initialize(Jpeg2000ReaderSource* source, bool ownsSource);

    // Null for an index at or beyond the number of codestreams.
    const ImageInfo* getImageInfo(uint32_t index) const;
    uint32_t getNumBoxes() const;
    JPXBox* getBox(uint32_t index) const;
    Jpeg2000ReaderSource* getSource() const { return m_source; }

    int32_t createImageStageImp(uint32_t index, HCIImageStage*& stage) override;
    virtual void setImageCount(uint32_t count);
    // Stores the parameters of a codestream; the band list is copied.
    // 50954 for an index out of range, 8 when memory runs out.
    virtual int32_t setDecodeParameters(uint32_t index, bool persistent, float bitRate, const uint16_t* bandList,
                                        uint16_t bandCount);
    // A new reader of the codestream (count 1, the caller's) over the file's
    // metadata boxes; null on failure.
    virtual int32_t createReader(uint32_t index, JPCReader*& reader);

    J2KErrorHandler* getErrorHandler() const { return m_errorHandler.get(); }
    J2KErrorHandler* getWarningHandler() const { return m_warningHandler.get(); }

    // A uuid box's content after its 16-byte id: 50911 when no top-level
    // uuid box has the id, 50910 when one is shorter than its id or cannot
    // be read, 50952 when its content is longer than
    // JPXBox::kMaxContentLength. The first box with the id is taken.
    int32_t fetchUUIDBox(const uint8_t* id, std::unique_ptr<uint8_t[]>& data, uint32_t& length);
    // The same content in a growable memory stream at its start.
    int32_t fetchUUIDStream(const uint8_t* id, std::unique_ptr<HCIODynamicMemStream>& stream);

protected:
    Jpeg2000ReaderManager();
    ~Jpeg2000ReaderManager() override;

    // Reads one metadata box of the file (the first with its id) into the
    // database; 0 when the file has none.
    int32_t readClassicalMetadataBox(HCIMetadataDatabase& database);
    int32_t readMetadataChunkBox(HCIMetadataDatabase& database);
    int32_t readGeoTIFFBox(HCIMetadataDatabase& database);

private:
    Jpeg2000ReaderSource* m_source = nullptr;
    bool m_ownsSource = false;
    std::unique_ptr<J2KErrorHandler> m_errorHandler;
    std::unique_ptr<J2KErrorHandler> m_warningHandler;
    std::vector<Options> m_options;
    std::vector<ImageInfo> m_infos;
    int32_t m_warningKind = J2KErrorHandler::kSilent;
    int32_t m_errorKind = J2KErrorHandler::kError;
};

} // namespace Halcyra
