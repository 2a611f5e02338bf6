// The COM object through which a decoder hands an image's coordinate system
// to the host: an SRS text ("EPSG:" and a code) and a WKT, either derived
// from the other on first demand.
//
// Thread safety: the reference count is interlocked, and a missing text is
// derived under the object's own lock, once: a text handed out is never
// changed or freed before the object dies, so its pointer stays valid while
// the caller holds a reference.
#pragma once

#include "hc_comUnknown.h"
#include "hc_mutex.h"
#include "hccom_types.h"

#include <memory>
#include <vector>

namespace Halcyra {

inline constexpr IID IID_IHCGeoSpatialReference = {
    0x58003EA5, 0xD7B4, 0x4958, {0xB4, 0xD6, 0x69, 0x16, 0x1C, 0x40, 0x60, 0x00}};

// A coordinate system in its two text forms. Both operations give a text
// owned by the object, or null; not HRESULTs.
class IHCGeoSpatialReference : public IUnknown {
public:
    virtual const char* GetWKT() = 0;
    virtual const char* GetSRS() = 0;

protected:
    ~IHCGeoSpatialReference() = default;
};

class HCvGeoSpatialRefInst : public HCComUnknown, public IHCGeoSpatialReference {
public:
    // Count 1. Either text may be null; a copy that fails leaves it null.
    HCvGeoSpatialRefInst(const char* srsText, const char* wkt);
    ~HCvGeoSpatialRefInst() override;

    HC_COM_FORWARD_IUNKNOWN

    // IHCGeoSpatialReference for its id (count raised), E_NOINTERFACE (out
    // null) for others, E_INVALIDARG for a null out pointer.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // The held WKT; without one but with an SRS text, the WKT GDAL makes of
    // that text (tried again at the next call when it fails).
    const char* GetWKT() override;
    // The held SRS text; without one but with a WKT, "EPSG:" and the code
    // of that WKT when it matches an EPSG definition, else null.
    const char* GetSRS() override;

    // Replace the held text by a copy (null clears it). S_OK, or
    // E_OUTOFMEMORY with the text then null. A replaced text stays
    // allocated until the object dies, so pointers handed out stay valid.
    HRESULT setWkt(const char* text);
    HRESULT setSrsText(const char* text);

private:
    HRESULT replace(std::unique_ptr<char[]>& slot, const char* text);

    HCWinMutex m_mutex;
    std::unique_ptr<char[]> m_wkt;
    std::unique_ptr<char[]> m_srsText;
    std::vector<std::unique_ptr<char[]>> m_retired; // replaced texts, kept alive
};

} // namespace Halcyra
