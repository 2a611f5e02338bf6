// HCDtImageStageBase: a decoder content object over an image stage. It
// answers the raster properties, georeference, metadata, dimensions and
// background colours of its stage, and decodes scenes of the stage into the
// host's decode buffers (the decode engine: hc_dtImageStage.cpp).
//
// Threading: the host may call from several threads. A decode holds the
// object's mutex from filter construction to copy-out; the stage itself is
// never changed by a decode (filters wrap a counted copy of the pointer).
// The queries read state that only initialisation writes; initialisation
// publishes it before it marks the object initialised.
#pragma once

#include "hc_dtInterfaces.h"
#include "hc_mutex.h"
#include "hci_stage.h"
#include "hcv_datatypeBase.h"
#include "hcv_decodeBuffer.h"
#include "hcv_rasterProps.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Halcyra {

class HCIImageStage;

// Strip height the engine sets on a pipeline for a scene of `rows` rows:
// twice the rows clamped to 512..2048, so 1024 to 4096.
uint32_t decodeStripHeight(int64_t rows);

class HCDtImageStageBase : public HCvDatatypeBase,
                           public IHCGeoSpatialInfo,
                           public IHCOG2MetaData,
                           public IHCMultibandDecoder,
                           public IHCDimsAtMag,
                           public IHCGeoTransform,
                           public IHCBackgroundColor {
public:
    // With withMutex, decodes are serialised by the object's own mutex.
    explicit HCDtImageStageBase(bool withMutex);
    ~HCDtImageStageBase() override;

    HC_COM_FORWARD_IUNKNOWN

    // The six interfaces above, then HCvDatatypeBase's. E_INVALIDARG for a
    // null out pointer.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // E_INVALIDARG for null; E_FAIL before initialisation.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // DecodeBands without a band list, logged with the scene and URL;
    // exceptions are caught (logged at level 1, E_FAIL).
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;
    // The band decode. Quality 0 only checks the buffer (0x80040401 when it
    // does not fit). Exceptions are caught as in Decode.
    HRESULT DecodeBands(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                        IHCDecodeProgress* progress) override;

    // E_FAIL when the georeference has a zero x or y resolution (a turned
    // grid), which a spatial domain cannot hold.
    HRESULT GetSpatialDomain(HCvSpatialDomain* domain) override;
    HRESULT GetSpatialReference(IHCGeoSpatialReference** reference) override;

    HRESULT GetNumRecords(uint32_t* count) override;
    HRESULT FirstRecord() override;
    HRESULT NextRecord() override;
    HRESULT FindRecord(const char* tag) override;
    HRESULT GetRecordInfo(const char** tag, uint32_t* tagLength, uint32_t* firstDim, uint32_t* secondDim,
                          int32_t* type) override;
    HRESULT GetValueAt(HCvMetaValue* value, int32_t i, int32_t j) override;
    HRESULT GetValueAtIndex(HCvMetaValue* value, int32_t j) override;
    HRESULT GetValue(HCvMetaValue* value) override;

    HRESULT GetDimsAtMag(double magnification, uint32_t* width, uint32_t* height) override;

    HRESULT GetGeoTransform(double* geoTransform) override;

    HRESULT GetBackgroundColor(int32_t* present, HCvDecodeBuffer* buffer) override;
    HRESULT GetNoDataColor(int32_t* present, HCvDecodeBuffer* buffer) override;

    // First decode stage: applies a band list (one listed band per buffer
    // sample, whatever the buffer's colour model), then doDecode2. Quality 0 or below does nothing.
    HRESULT doDecode1(HCIImageStage* stage, const HCISceneRect& scene, HCvDecodeBuffer& buffer, int32_t quality,
                      const uint16_t* bandList, IHCDecodeProgress* progress);
    // The pipeline: wraps the stage in the filters the buffer needs, embeds
    // it when the scene reaches outside, reads the scene and copies it into
    // the buffer's memory. lock takes the object's mutex.
    HRESULT doDecode2(HCIImageStage* stage, const HCISceneRect& scene, const HCvDecodeBuffer& buffer,
                      IHCDecodeProgress* progress, bool lock);

    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }

protected:
    // Takes the stage (counted) and derives the raster properties (capability
    // flags 0xCF23, magnifications at most 64) and the image layout from it,
    // then marks the object initialised. 0, or a status.
    int32_t initFromStage(HCIImageStage* stage);
    // Derives the image layout from m_rasterProps and marks the object
    // initialised (for properties that came from elsewhere).
    void completeInit();

    HCIImageStage* stage() const { return m_stage.get(); }
    HCWinMutex* mutex() const { return m_mutex.get(); }

    HCvRasterProps m_rasterProps;
    HCvBufferLayout m_imageLayout;
    HCIRefPtr<HCIImageStage> m_stage;

private:
    HRESULT decodeBandsImp(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                           IHCDecodeProgress* progress);
    HRESULT convertPixel(const HCIPixel* pixel, int32_t* present, HCvDecodeBuffer* buffer);
    // The current record, or null.
    const class HCIMetadataEntry* currentRecord(int32_t* status) const;

    std::atomic<bool> m_initialized{false};
    std::unique_ptr<HCWinMutex> m_mutex;
    uint32_t m_cursor = 0;
};

} // namespace Halcyra
