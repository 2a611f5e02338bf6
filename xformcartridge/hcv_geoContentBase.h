// Content objects that can be asked for a geographic rectangle instead of a
// pixel scene (IHCGeoRaster), that answer for the georeference of the chain
// below them (IHCGeoSpatialInfo) and keep two resampler settings for the
// host (IHCResamplerConfig).
//
// A geographic decode becomes a pixel decode through the object's own
// IHCContentImp::Decode, so a derived class that replaces Decode serves
// geographic requests through it.
//
// Thread safety: every call works on locals, and every call this object
// makes to the objects below it holds belowMutex(), so that objects written
// for one call at a time may sit below it while several threads call it. The
// two settings are plain fields set by the host before it decodes.
#pragma once

#include "hc_mutex.h"
#include "hci_spatialref.h"
#include "hcv_contentBase.h"
#include "hcv_navigator.h"

#include <cstdint>

namespace Halcyra {

inline constexpr IID IID_IHCGeoRaster = {0x1B6C8626, 0xE764, 0x40A5, {0x94, 0x76, 0x20, 0x0C, 0x3A, 0x60, 0xDA, 0x29}};
inline constexpr IID IID_IHCResamplerConfig = {
    0x72FF6165, 0xDA87, 0x4FC0, {0xA6, 0xCA, 0xE8, 0xA3, 0xFA, 0xDE, 0xD7, 0xFB}};

// The geographic request does not fit the image: the references differ, or
// the scene made for the rectangle is not the buffer's size.
constexpr HRESULT HCV_E_GEO_MISMATCH = makeHResult(0x80041281u);

class IHCGeoRaster : public IUnknown {
public:
    // Decodes geoRect (upper-left x and y, then positive width and height in
    // the georeference's units; the far corner follows the resolutions'
    // signs) into finalBuf. srs is the rectangle's spatial reference or
    // null; reserved is not read.
    virtual HRESULT DecodeGeo(HCvRect geoRect, IHCGeoSpatialReference* srs, HCvDecodeBuffer* finalBuf,
                              uint32_t reserved) = 0;

protected:
    ~IHCGeoRaster() = default;
};

// Two values stored for the host; nothing here reads them. The getters give
// the values themselves.
class IHCResamplerConfig : public IUnknown {
public:
    virtual HRESULT SetRealParameter(double value) = 0;
    virtual double GetRealParameter() = 0;
    virtual HRESULT SetIntegerParameter(uint32_t value) = 0;
    virtual uint32_t GetIntegerParameter() = 0;

protected:
    ~IHCResamplerConfig() = default;
};

// Whether two references name one coordinate system: both null; or equal
// SRS texts; or else equal WKT texts (both present).
bool sameSpatialReference(IHCGeoSpatialReference* a, IHCGeoSpatialReference* b);

// The IHCGeoSpatialInfo of the content below (one reference), or null with
// the reason in hr.
IHCGeoSpatialInfo* spatialInfoBelow(IHCContentImp* below, HRESULT& hr);

// Never created on its own: the base of the persistent pixel cache.
class HCvGeoContentBase : public HCvContentBase,
                          public IHCGeoRaster,
                          public IHCGeoSpatialInfo,
                          public IHCResamplerConfig {
public:
    HCvGeoContentBase();
    ~HCvGeoContentBase() override;

    HC_COM_FORWARD_IUNKNOWN

    // IHCGeoRaster, IHCGeoSpatialInfo and IHCResamplerConfig, then the
    // content base's interfaces. E_INVALIDARG for a null out pointer.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // Steps: null buffer or pixels E_INVALIDARG; a rectangle with a value
    // that is not finite or an extent not above 0 E_INVALIDARG; no object
    // below E_FAIL; the own spatial reference and domain (their failures
    // returned); the references must match (HCV_E_GEO_MISMATCH); the own
    // raster properties; a geo navigator fits the rectangle into the
    // buffer's size; the rounded scene must have the buffer's size exactly
    // (HCV_E_GEO_MISMATCH), and is then decoded with the own Decode at best
    // quality. On success the buffer takes the scene decoded (its corner and
    // magnification) and the decode state the decode set.
    HRESULT DecodeGeo(HCvRect geoRect, IHCGeoSpatialReference* srs, HCvDecodeBuffer* finalBuf,
                      uint32_t reserved) override;

    // Forwarded to the IHCGeoSpatialInfo found down the chain; E_FAIL
    // without an object below, FindInterface's result when none answers.
    HRESULT GetSpatialDomain(HCvSpatialDomain* domain) override;
    HRESULT GetSpatialReference(IHCGeoSpatialReference** reference) override;

    HRESULT SetRealParameter(double value) override;
    double GetRealParameter() override;
    HRESULT SetIntegerParameter(uint32_t value) override;
    uint32_t GetIntegerParameter() override;

protected:
    // Held around each call to the objects below (recursive), and around
    // nothing else.
    HCWinMutex& belowMutex() { return m_belowMutex; }

private:
    HCWinMutex m_belowMutex;
    uint32_t m_integerParameter = 0;
    double m_realParameter = 0.5;
};

} // namespace Halcyra
