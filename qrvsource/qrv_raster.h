// What a successful search hands the map server: a raster (the content
// object and a navigator on the requested view), its RGB stream, and the
// data block the stream decodes, whose pixel memory travels in a
// DirectMemoryHolder.
//
// Each object is reference counted (atomically) and used by the thread
// that holds it. Every object keeps its own copy of the navigator and one
// reference on the content object.
#pragma once

#include "hcv_contentInterfaces.h"
#include "hcv_navigator.h"
#include "ims_sdk.h"

#include <atomic>
#include <memory>
#include <cstdint>

namespace Halcyra {

// Frees a block's pixel memory.
using QRVFreeFn = void (*)(void*);

// A blob variant that owns pixel memory and frees it with its function.
class DirectMemoryHolder final : public CImsVariant {
public:
    // A new holder (count 1) of the memory; null when it cannot be made
    // (the memory is then not taken).
    static DirectMemoryHolder* create(void* pointer, uint32_t length, QRVFreeFn freeFn);
    ~DirectMemoryHolder() override;
    // Frees the memory with the function (ignoring any exception) and
    // forgets it.
    void clear();

private:
    DirectMemoryHolder(void* pointer, uint32_t length, QRVFreeFn freeFn);
    QRVFreeFn m_free;
};

// A content object (one reference, released with the view) and a copy of
// a navigator: what a raster and its stream each keep.
class QRVContentView {
public:
    // Throws HCUtilException 8 when the navigator cannot be copied (the
    // reference is then given back).
    QRVContentView(IHCContentImp* imp, const HCvGeoNavigator& navigator);
    IHCContentImp* imp() const { return m_imp.get(); }
    const HCvGeoNavigator& navigator() const { return m_navigator; }

private:
    struct Release {
        void operator()(IHCContentImp* imp) const { imp->Release(); }
    };
    std::unique_ptr<IHCContentImp, Release> m_imp;
    HCvGeoNavigator m_navigator;
};

class QRVRasterDataBlock final : public ImsCounted<IImsRasterDataBlock, IMS_ID_OBJECT, IMS_ID_RASTER_BLOCK> {
public:
    QRVRasterDataBlock();
    int32_t getOffsetX() override;
    int32_t getOffsetY() override;
    int32_t getWidth() override;
    int32_t getHeight() override;
    void getGeoReference(double* a, double* b, double* c, double* d, double* e, double* f) override;
    int32_t getPixelDepth() override;
    CImsVariant* getData() override;
    const ImsUString& getRasterID() override;

    // Takes the buffer's pixel memory (pBits becomes null) into a holder
    // that frees it with freeFn; the size from the scene (rounded), the
    // georeference from the navigator: A and E the resolution at its
    // magnification, C and F the geographic corner of the buffer's first
    // pixel. False when the holder cannot be made (the memory stays with the
    // buffer).
    bool init(int32_t depth, HCvDecodeBuffer& buffer, const HCvGeoNavigator& navigator, QRVFreeFn freeFn);

private:
    ~QRVRasterDataBlock() override;

    int32_t m_depth = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    double m_geo[6] = {0, 0, 0, 0, 0, 0};
    ImsUString m_rasterId;
    DirectMemoryHolder* m_holder = nullptr;
};

class QRVRGBStream final : public ImsCounted<IImsRasterInputStream, IMS_ID_OBJECT, IMS_ID_RASTER_STREAM> {
public:
    // A pending stream (count 1) with a reference on imp and a copy of the
    // navigator; null when it cannot be made.
    static QRVRGBStream* create(IHCContentImp* imp, const HCvGeoNavigator& navigator);
    int32_t hasMore() override;
    // Decodes the view once (again after reset) into 8-bit pixels: grey and
    // three- or four-band rasters as four bytes blue, green, red, 0xFF
    // (pixel depth 7), other band counts in their own layout (depth 3).
    // Null when not pending or when the buffer or the decode fails.
    IImsRasterDataBlock* getData() override;
    int32_t getFetchModes() override;
    int32_t setFetchMode(int32_t mode) override;
    void reset() override;

private:
    QRVRGBStream(IHCContentImp* imp, const HCvGeoNavigator& navigator) : m_view(imp, navigator) {}
    ~QRVRGBStream() override = default;
    IImsRasterDataBlock* decode();

    std::atomic<int32_t> m_pending{1};
    QRVContentView m_view;
};

class QRVRaster final : public ImsCounted<IImsRaster, IMS_ID_OBJECT, IMS_ID_RASTER> {
public:
    // A raster (count 1) with a reference on imp and a copy of the
    // navigator; null when it cannot be made.
    static QRVRaster* create(IHCContentImp* imp, const HCvGeoNavigator& navigator);
    IImsObject* getStreams() override;
    IImsRasterInputStream* getRGBStream() override;

    const HCvGeoNavigator& navigator() const { return m_view.navigator(); }

private:
    QRVRaster(IHCContentImp* imp, const HCvGeoNavigator& navigator) : m_view(imp, navigator) {}
    ~QRVRaster() override = default;

    QRVContentView m_view;
};

} // namespace Halcyra
