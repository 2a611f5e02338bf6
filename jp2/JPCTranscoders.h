// Writers that take existing codestreams instead of encoding an image:
// JPCMetadataEditor copies one codestream's bytes unchanged under new boxes;
// JPMultiCompWriter merges a codestream with a second, single-component
// one, which becomes the last component (an alpha channel). The merger
// decodes both a row of tiles at a time and re-encodes losslessly on the
// first's tile grid; it needs both sources reversible (the encoder cannot
// copy coded blocks, so only lossless coding keeps the samples).
//
// Both are driven by the JPX writer manager like JPCWriter; one thread.
#pragma once

#include "JPCReader.h"
#include "JPCWriter.h"

namespace Halcyra {

class JPCMetadataEditor : public JPCWriterBase {
public:
    // Retains the reader.
    JPCMetadataEditor(JPCReader* source, JPCWriterParams* params);
    ~JPCMetadataEditor() override;

    // The parameters take the source's coding parameters through their
    // setters; the first failing status is returned.
    int32_t initialize() override;
    // Copies the codestream's bytes.
    int32_t encode(const HCISceneRect& scene) override;
    int32_t prepare(const HCISceneRect& scene, j2k::CodestreamDescription& description) override;
    int32_t open(const HCISceneRect& scene, j2k::FamilyTarget* target) override;
    HCIColorSpaceCode getColorSpace() const override { return m_source->getColorSpace(); }
    HCISampleDataType getDataType() const override { return m_source->getDataType(); }
    uint16_t getNumBands() const override { return m_source->getNumBands(); }
    const HCIPixel* getPixelProps() const override { return m_source->getPixelProps(); }
    uint32_t getWidth() const override { return m_source->getWidth(); }
    uint32_t getHeight() const override { return m_source->getHeight(); }
    int32_t getGeoCoord(HCIGeoCoord& geoCoord) const override;
    int64_t getSceneSizeKB(const HCISceneRect&) const override { return 0; }
    uint32_t getStripHeight() const override
    {
        (void)m_source->getStripHeight();
        return 0;
    }
    int32_t setStripHeight(uint32_t) override { return 2; }
    // The source's boxes, without encoding-application texts.
    int32_t writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const JPCWriterParams& params,
                          const HCISceneRect& scene, bool writeFlag, const char* name, const char* version,
                          const char* comment) override;

private:
    HCIRefPtr<JPCReader> m_source;
};

class JPMultiCompWriter : public JPCWriterBase {
public:
    // Retains both readers; the delegates are not owned.
    JPMultiCompWriter(JPCReader* first, JPCReader* second, HCIProgressDelegate* progress,
                      HCIInterruptDelegate* interrupt, JPCWriterParams* params);
    ~JPMultiCompWriter() override;

    // 50923 unless the second source is grey, both have the same data
    // type, size and signedness, and both are reversibly coded; then the
    // parameters take the first source's coding parameters.
    int32_t initialize() override;
    int32_t encode(const HCISceneRect& scene) override;
    // By total components: 2 grey with alpha, 4 RGB with alpha, otherwise
    // multispectral with alpha.
    HCIColorSpaceCode getColorSpace() const override;
    HCISampleDataType getDataType() const override { return m_first->getDataType(); }
    uint16_t getNumBands() const override { return uint16_t(m_first->getNumBands() + m_second->getNumBands()); }
    const HCIPixel* getPixelProps() const override;
    uint32_t getWidth() const override { return m_first->getWidth(); }
    uint32_t getHeight() const override { return m_first->getHeight(); }
    int32_t getGeoCoord(HCIGeoCoord& geoCoord) const override;
    int64_t getSceneSizeKB(const HCISceneRect&) const override { return 0; }
    uint32_t getStripHeight() const override
    {
        (void)m_first->getStripHeight();
        return 0;
    }
    int32_t setStripHeight(uint32_t) override { return 2; }
    int32_t writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const JPCWriterParams& params,
                          const HCISceneRect& scene, bool writeFlag, const char* name, const char* version,
                          const char* comment) override;

private:
    HCIRefPtr<JPCReader> m_first;
    HCIRefPtr<JPCReader> m_second;
    HCIProgressDelegate* m_progress;
    HCIInterruptDelegate* m_interrupt;
    std::unique_ptr<HCIPixel> m_pixel;
};

// The coding parameters of a source reader into writer parameters, through
// their setters: levels, precision, layers, tiles, precincts, order,
// code-blocks, wavelet and colour transform. The first failing status.
int32_t copyCodingParameters(const JPCReader& source, JPCWriterParams& params);

} // namespace Halcyra
