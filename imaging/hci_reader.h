// Readers: the stages at the bottom of a chain, which produce pixels.
// HCIImageReader stores every property through the override chain;
// HCIGeoImageReader adds world-file georeferencing; HCIRawImageReader reads
// raw samples from a byte stream in one of three layouts.
//
// Threading as for every stage: one thread reads a chain at a time.
#pragma once

#include "hci_override.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

class HCFileSpec;
class HCIOStreamInf;

using HCIImageReaderBase = HCIOverrideDimensions<HCIOverridePixelProps<HCIOverrideBackgroundPixel<
    HCIOverrideGeoCoord<HCIOverrideMagnification<HCIOverrideIsSelective<HCIOverrideStripHeight<
        HCIOverrideDelegates<HCIOverridePixelLookupTables<HCIOverrideMetadata<HCIImageStage>>>>>>>>>>;

// Answers every property from stored values. Subclasses fill them (init,
// initFromMetadata, or the records' setters) and implement decodeBegin,
// decodeStrip and decodeEnd.
class HCIImageReader : public HCIImageReaderBase {
public:
    HCIImageReader();
    ~HCIImageReader() override;

    // 3 for a magnification outside the range; else ceil(full size x mag).
    int32_t getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    // 0x10 for a magnification other than 1.0 in range; 0x04 when the scene
    // has fewer columns or rows than the whole image at its magnification.
    uint32_t classifyScene(const HCISceneRect& scene) const override;
    // Bytes per pixel x rows x columns / 1024 (saturated).
    int64_t getSceneSizeKB(const HCISceneRect& scene) const override;
    bool clipScene(const HCISceneRect& scene, HCISceneRect& out) const override;
    // None.
    HCIPixelMaskSource* getPixelMask() const override;

    // Takes another image's properties and metadata (null: only an empty
    // metadata database). The keys that the reader's own values stand for
    // are then removed from its copy of the metadata. Stops at the first
    // failing step.
    int32_t init(const HCIImage* image);
    // Fills the reader from a metadata database: pixel properties (completed
    // from the database when takePixelProps), dynamic range, background and
    // no-data pixels, lookup table and (when takeGeoCoord) the georeference,
    // then removes those keys from the reader's own metadata.
    int32_t initFromMetadata(const HCIMetadataDatabase& database, const HCIPixel& pixel, bool takePixelProps,
                             bool takeGeoCoord);

protected:
    // Removes the image-property keys from the reader's own metadata.
    int32_t removeImagePropertyKeys();

    // The whole pixels a strip covers: first column and row, columns and
    // rows. 0 (with no columns or rows for an empty strip); 50014 for a
    // strip outside the image; 50027 for a strip buffer smaller than it.
    struct StripPixels {
        int64_t c0 = 0;
        int64_t r0 = 0;
        int64_t columns = 0;
        int64_t rows = 0;
    };
    int32_t stripPixels(const HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene, StripPixels& out) const;
};

// A reader that may take its georeference from a world file.
class HCIGeoImageReader : public HCIImageReader {
public:
    HCIGeoImageReader();
    ~HCIGeoImageReader() override;

    using HCIImageReader::init;
    // Stores the flag, then HCIImageReader::init(null).
    int32_t init(bool useWorldFile);
    bool getUseWorldFile() const { return m_useWorldFile; }

    // Reads the world file beside imagePath (extension derived) into the
    // current georeference (the implicit one when none is stored), keeping
    // its WKT. With respectFlag set and the use-world-file flag off nothing
    // is read. found tells whether a world file was read.
    int32_t readWorldFile(const HCFileSpec& imagePath, bool& found, bool respectFlag);

private:
    bool m_useWorldFile = true;
};

// Raw samples in a byte stream, in one of three layouts:
//   kBIP (1) band-interleaved by pixel, kBSQ (2) band-sequential,
//   kBIL (3) band-interleaved by line.
// The data starts at the stream's position when initialize is called. The
// stream belongs to the caller and must outlive the reader; the reader keeps
// it closed between strips and opens and closes it once per strip.
class HCIRawImageReader : public HCIGeoImageReader {
public:
    enum Layout : uint32_t { kBIP = 1, kBSQ = 2, kBIL = 3 };

    // A new reader with the count 1; null when memory runs out.
    static HCIRawImageReader* create();

    // Call before initialize. A change after initialize drops what it set
    // up (reads answer 2 until the reader is initialised again), since the
    // row size depends on the layout.
    void setLayout(uint32_t layout);
    uint32_t getLayout() const { return m_layout; }

    // Sets up the reader over the stream, which must be open at the data's
    // first byte. 7 for a null stream, 1 for an unknown layout, 50025 when a
    // non-empty stream's size is not the image's, 8 when memory runs out,
    // or the stream's error. Whatever an earlier call set up is dropped
    // first, so a failed call leaves a reader whose reads answer 2.
    virtual int32_t initialize(HCIOStreamInf* stream, const HCIPixel& pixel, uint32_t width, uint32_t height,
                               bool useWorldFile);

    uint32_t getRowBytes() const { return m_rowBytes; }
    int64_t getDataSize() const { return m_dataSize; }
    int64_t getDataStart() const { return m_dataStart; }

protected:
    HCIRawImageReader();
    ~HCIRawImageReader() override;

    int32_t decodeBegin(const HCISceneRect& scene) override;
    // Reads the strip's samples. The strip buffer's first n bands (n the
    // smaller band count) must have the reader's sample sizes (50016); the
    // strip must lie inside the image (50014).
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    int32_t readStripBIP(HCIBandBuffer& strip, uint16_t bands, uint32_t c0, uint32_t r0, uint32_t columns,
                         uint32_t rows);
    int32_t readStripPlanar(HCIBandBuffer& strip, uint16_t bands, uint32_t c0, uint32_t r0, uint32_t columns,
                            uint32_t rows);
    // Reads count bytes at the data offset, seeking only when the stream
    // stands elsewhere; a short read gives the stream's error (1 when it has
    // none).
    int32_t readAt(uint64_t offset, uint8_t* to, uint64_t count);
    // A buffer of at least `bytes` for reading several rows at once; null
    // when it cannot grow.
    uint8_t* runBuffer(uint64_t bytes);
    void dropSetup();

    HCIOStreamInf* m_stream = nullptr;
    int64_t m_dataStart = 0; // stream position of the first data byte
    int64_t m_dataSize = 0;
    uint32_t m_rowBytes = 0;
    uint32_t m_layout = kBIP;
    uint32_t m_byteOrder = 1;
    std::unique_ptr<uint8_t[]> m_rowBuffer;
    uint64_t m_rowBufferSize = 0;
    std::unique_ptr<uint8_t[]> m_runBuffer; // several rows, grown on demand
    uint64_t m_runBufferSize = 0;
    int64_t m_position = -1; // data offset the open stream stands at; -1 unknown
};

} // namespace Halcyra
