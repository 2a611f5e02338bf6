/*
 * Keeps a coordinate system as an owned SRS text and WKT. GetWKT and GetSRS derive a missing one
 * through HCIGeoUtils under m_mutex and cache it. The setters move replaced texts into m_retired
 * instead of freeing them, so every pointer handed out stays readable until the object dies.
 */
#include "hci_spatialref.h"

#include "hci_geoutils.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// A copy of text, null for null or when memory runs out.
std::unique_ptr<char[]> copyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy)
        std::memcpy(copy.get(), text, length + 1);
    return copy;
}

} // namespace

HCvGeoSpatialRefInst::HCvGeoSpatialRefInst(const char* srsText, const char* wkt)
{
    setWkt(wkt);
    setSrsText(srsText);
}

HCvGeoSpatialRefInst::~HCvGeoSpatialRefInst() = default;

HRESULT HCvGeoSpatialRefInst::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IHCGeoSpatialReference)
        return handOut(static_cast<IHCGeoSpatialReference*>(this), out);
    return E_NOINTERFACE;
}

HRESULT HCvGeoSpatialRefInst::replace(std::unique_ptr<char[]>& slot, const char* text)
{
    HCWinMutexLock lock(&m_mutex);
    std::unique_ptr<char[]> copy = copyText(text);
    // The copy is made first. Retiring the old text keeps earlier returned pointers alive; if the
    // push throws, slot keeps the old text and the copy is freed.
    try {
        if (slot)
            m_retired.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY; // the old text stays held
    }
    slot = std::move(copy);
    // A null text clears the slot with S_OK; only a failed copy of a non-null text gives
    // E_OUTOFMEMORY.
    return text && !slot ? E_OUTOFMEMORY : S_OK;
}

HRESULT HCvGeoSpatialRefInst::setWkt(const char* text)
{
    return replace(m_wkt, text);
}

HRESULT HCvGeoSpatialRefInst::setSrsText(const char* text)
{
    return replace(m_srsText, text);
}

const char* HCvGeoSpatialRefInst::GetWKT()
{
    HCWinMutexLock lock(&m_mutex);
    if (!m_wkt && m_srsText) {
        char* wkt = nullptr;
        HCIGeoUtils::getWkt(m_srsText.get(), wkt);
        m_wkt.reset(wkt);
    }
    return m_wkt.get();
}

const char* HCvGeoSpatialRefInst::GetSRS()
{
    HCWinMutexLock lock(&m_mutex);
    if (!m_srsText && m_wkt) {
        int32_t code = -1;
        // A failed lookup returns null without caching anything, so each later call tries again.
        if (HCIGeoUtils::getEpsgCode(m_wkt.get(), code) != 0 || code == -1)
            return nullptr;
        char text[32];
        // For example, 32611 gives "EPSG:32611"; 32 bytes hold the prefix and any int32 code.
        std::snprintf(text, sizeof text, "EPSG:%d", int(code));
        m_srsText = copyText(text);
    }
    return m_srsText.get();
}

} // namespace Halcyra
