// Codestream writers: JPCWriterBase turns a JPCWriterParams set into the
// encoder's parameters and feeds it tiles; JPCWriter encodes one image
// stage. The JPX writer manager drives each writer through initialize,
// prepare, open, encode and finish, once.
//
// The stage is read one row of tiles at a time (fragmentHeight rows of
// tiles when HC_J2K_FRAG_HEIGHT asks for more), strip by strip, so memory
// follows a row of tiles, not the image. Samples outside the precision are
// clamped to it.
//
// One thread drives a writer; the progress delegate is called on it.
#pragma once

#include "JP2MetadataBoxWriter.h"
#include "JPCWriterParams.h"
#include "hci_geocoord.h"
#include "hci_stage.h"
#include "j2k_box.h"
#include "j2k_encode.h"
#include "j2k_header.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

// Reports base + weight x f to the user's delegate.
class JPCProgressDelegate : public HCIProgressDelegate {
public:
    explicit JPCProgressDelegate(HCIProgressDelegate* user) : m_user(user) {}
    int32_t report(float fraction) override { return m_user ? m_user->report(base + weight * fraction) : 0; }
    float base = 0.0f;
    float weight = 0.0f;

private:
    HCIProgressDelegate* m_user;
};

class JPCWriterBase {
public:
    // params is not owned (the manager owns it).
    explicit JPCWriterBase(JPCWriterParams* params) : m_params(params) {}
    virtual ~JPCWriterBase();
    JPCWriterBase(const JPCWriterBase&) = delete;
    JPCWriterBase& operator=(const JPCWriterBase&) = delete;

    virtual int32_t initialize() { return 0; }
    // Writes the codestream into the box opened by open.
    virtual int32_t encode(const HCISceneRect& scene) = 0;
    virtual HCIColorSpaceCode getColorSpace() const = 0;
    virtual HCISampleDataType getDataType() const = 0;
    virtual uint16_t getNumBands() const = 0;
    virtual const HCIPixel* getPixelProps() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    virtual int32_t getGeoCoord(HCIGeoCoord& geoCoord) const = 0;
    virtual int64_t getSceneSizeKB(const HCISceneRect& scene) const = 0;
    virtual uint32_t getStripHeight() const = 0;
    virtual int32_t setStripHeight(uint32_t rows) = 0;
    virtual int32_t writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const JPCWriterParams& params,
                                  const HCISceneRect& scene, bool writeFlag, const char* name, const char* version,
                                  const char* comment) = 0;
    // Fill the encoder's parameters from the writer parameters.
    virtual int32_t setCOD(j2k::EncodeParameters& encode);
    virtual int32_t setSIZ(j2k::EncodeParameters& encode, const HCISceneRect& scene);

    // Kit message sinks (not owned); call before prepare.
    void setMessageSinks(j2k::MessageSink* errorSink, j2k::MessageSink* warningSink);
    // The text of the codestream's comment marker (empty: the encoder's).
    void setCommentText(const std::string& text) { m_commentText = text; }

    // Fixes the coding parameters and describes the codestream for the
    // file header: 50902, 50903, 50920, 50921, 50924, 50944.
    virtual int32_t prepare(const HCISceneRect& scene, j2k::CodestreamDescription& description);
    // Opens the codestream box (header last) on target and sets up the
    // layers. 1 when the box cannot be opened.
    virtual int32_t open(const HCISceneRect& scene, j2k::FamilyTarget* target);
    // Closes the box. 1 when its header cannot be completed.
    virtual int32_t finish();

    uint32_t getNumLayers() const { return uint32_t(m_layerBytes.size()); }
    // 0 for a layer that does not exist.
    int64_t getLayerBytes(uint32_t layer) const { return layer < m_layerBytes.size() ? m_layerBytes[layer] : 0; }
    int16_t getLayerSlope(uint32_t layer) const { return layer < m_layerSlopes.size() ? m_layerSlopes[layer] : 0; }
    JPCWriterParams* getParams() const { return m_params; }
    const j2k::EncodeParameters& getEncodeParameters() const { return m_encode; }

protected:
    // Encodes the stage (whose pixel has the writer's components) tile by
    // tile into the open box.
    int32_t encodeStage(HCIImageStage* stage, const HCISceneRect& scene, HCIProgressDelegate* progress,
                        HCIInterruptDelegate* interrupt);
    // The enumerated colour space and channel definitions of a colour
    // space code with alpha flags; 50902 for one without.
    static int32_t describeColour(HCIColorSpaceCode colorSpace, uint16_t components, bool allowCMYK,
                                  j2k::CodestreamDescription& description);

    JPCWriterParams* m_params;
    j2k::EncodeParameters m_encode;
    std::unique_ptr<j2k::OutputBox> m_box;
    std::vector<int64_t> m_layerBytes;
    std::vector<int16_t> m_layerSlopes;
    uint16_t m_numComponents = 0;
    j2k::MessageSink* m_errorSink = nullptr;
    j2k::MessageSink* m_warningSink = nullptr;
    std::string m_commentText;
    bool m_allowCMYK = false;
};

class JPCWriter : public JPCWriterBase {
public:
    // Retains the stage; the delegates are not owned (may be null).
    JPCWriter(HCIImageStage* stage, HCIProgressDelegate* progress, HCIInterruptDelegate* interrupt,
              JPCWriterParams* params);
    ~JPCWriter() override;

    // 50903 unless every band has one 8- or 16-bit integer type; 50902
    // unless the colour space (alpha flags aside) is grey, RGB or
    // multispectral; 8 when out of memory.
    int32_t initialize() override;
    int32_t encode(const HCISceneRect& scene) override;
    HCIColorSpaceCode getColorSpace() const override { return m_stage->getColorSpace(); }
    HCISampleDataType getDataType() const override { return m_stage->getDataType(); }
    uint16_t getNumBands() const override { return m_stage->getNumBands(); }
    const HCIPixel* getPixelProps() const override { return m_stage->getPixelProps(); }
    uint32_t getWidth() const override { return m_stage->getWidth(); }
    uint32_t getHeight() const override { return m_stage->getHeight(); }
    int32_t getGeoCoord(HCIGeoCoord& geoCoord) const override;
    int64_t getSceneSizeKB(const HCISceneRect& scene) const override { return m_stage->getSceneSizeKB(scene); }
    uint32_t getStripHeight() const override { return m_stage->getStripHeight(); }
    int32_t setStripHeight(uint32_t rows) override { return m_stage->setStripHeight(rows); }
    int32_t writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const JPCWriterParams& params,
                          const HCISceneRect& scene, bool writeFlag, const char* name, const char* version,
                          const char* comment) override;

private:
    HCIRefPtr<HCIImageStage> m_stage;
    HCIProgressDelegate* m_progress;
    HCIInterruptDelegate* m_interrupt;
    std::unique_ptr<JP2MetadataBoxWriter> m_metadataWriter;
};

} // namespace Halcyra
