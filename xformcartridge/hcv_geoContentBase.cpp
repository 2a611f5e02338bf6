/*
 * Turns a geographic rectangle into a pixel scene and decodes it through the object's own Decode,
 * answers spatial queries by forwarding them to the content below, and stores two resampler
 * values. DecodeGeo first checks its arguments, then takes the native reference and domain through
 * GetSpatialReference and GetSpatialDomain. Those two hold m_belowMutex while they find
 * IHCGeoSpatialInfo below and call it. DecodeGeo then compares references and builds an
 * HCvGeoNavigator from the raster properties and the georeference. It decodes only when the
 * resulting scene is exactly the buffer's size. Held ties each interface found below to a scope,
 * so every return path releases it.
 */
#include "hcv_geoContentBase.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

const char kSourceFile[] = "hcv_geoContentBase";

// Releases the held interface when the scope ends.
template <class T>
struct Held {
    // Held only releases and never calls AddRef, so it must be given a pointer that already
    // carries a reference for the caller, such as one from FindInterface or GetSpatialReference.
    T* p = nullptr;
    ~Held()
    {
        if (p)
            p->Release();
    }
};

bool sameText(const char* a, const char* b)
{
    // False when either text is null, so two references that carry no texts never match, even when
    // they are the same object.
    return a && b && std::strcmp(a, b) == 0;
}

// The content's grid at the magnification where it gives one
// (IHCSpatialDomainAtMag), with its steps at full resolution as a navigator
// keeps them; false when it does not.
bool gridAtMag(IHCContentImp& content, double magnification, HCvSpatialDomain& domain)
{
    void* found = nullptr;
    // The interface comes back with a reference that Held releases on every return below; a
    // FindInterface that succeeds but finds nothing also gives false.
    if (FAILED(content.FindInterface(IID_IHCSpatialDomainAtMag, &found)) || !found)
        return false;
    Held<IHCSpatialDomainAtMag> atMag{static_cast<IHCSpatialDomainAtMag*>(found)};
    HCvSpatialDomain g{};
    if (FAILED(atMag.p->GetSpatialDomainAtMag(magnification, &g)))
        return false;
    // Steps are scaled back to full resolution: a grid given at magnification 0.5 with 4 units per
    // pixel becomes 2 units per pixel, while the corner is kept as given.
    domain = HCvSpatialDomain{g.ulx, g.uly, g.xres * magnification, g.yres * magnification};
    return true;
}

} // namespace

// Both null match and one null does not; after that SRS is tried first and WKT only when the SRS
// texts differ or are missing, so EPSG:1/W1 against EPSG:2/W1 matches through WKT.
bool sameSpatialReference(IHCGeoSpatialReference* a, IHCGeoSpatialReference* b)
{
    if (!a)
        return !b;
    if (!b)
        return false;
    if (sameText(a->GetSRS(), b->GetSRS()))
        return true;
    return sameText(a->GetWKT(), b->GetWKT());
}

HCvGeoContentBase::HCvGeoContentBase() = default;

HCvGeoContentBase::~HCvGeoContentBase() = default;

HRESULT HCvGeoContentBase::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IHCGeoRaster)
        return handOut(static_cast<IHCGeoRaster*>(this), out);
    if (iid == IID_IHCGeoSpatialInfo)
        return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
    if (iid == IID_IHCResamplerConfig)
        return handOut(static_cast<IHCResamplerConfig*>(this), out);
    return HCvContentBase::NDQueryInterface(iid, out);
}

IHCGeoSpatialInfo* spatialInfoBelow(IHCContentImp* below, HRESULT& hr)
{
    // The interface returned carries a reference the caller must release; hr ends as E_FAIL
    // without an object below, FindInterface's own failure, or E_NOINTERFACE when the search
    // succeeded but found nothing.
    if (!below) {
        hr = E_FAIL;
        return nullptr;
    }
    void* found = nullptr;
    hr = below->FindInterface(IID_IHCGeoSpatialInfo, &found);
    if (FAILED(hr))
        return nullptr;
    if (!found)
        hr = E_NOINTERFACE;
    return static_cast<IHCGeoSpatialInfo*>(found);
}

HRESULT HCvGeoContentBase::GetSpatialDomain(HCvSpatialDomain* domain)
{
    // The lock is taken before info is declared, so Held releases the interface while the lock is
    // still held, and both the search and the forwarded call run under it.
    HCWinMutexLock lock(&m_belowMutex);
    HRESULT hr = S_OK;
    Held<IHCGeoSpatialInfo> info{spatialInfoBelow(containedImp(), hr)};
    return info.p ? info.p->GetSpatialDomain(domain) : hr;
}

HRESULT HCvGeoContentBase::GetSpatialReference(IHCGeoSpatialReference** reference)
{
    // Under the same lock as GetSpatialDomain; a returned reference has been counted for the
    // caller, who must release it.
    HCWinMutexLock lock(&m_belowMutex);
    HRESULT hr = S_OK;
    Held<IHCGeoSpatialInfo> info{spatialInfoBelow(containedImp(), hr)};
    return info.p ? info.p->GetSpatialReference(reference) : hr;
}

HRESULT HCvGeoContentBase::DecodeGeo(HCvRect geoRect, IHCGeoSpatialReference* srs, HCvDecodeBuffer* finalBuf,
                                     uint32_t)
{
    // Each refusal up to the reference check returns before any decode runs, and finalBuf is left
    // unchanged.
    const HCIOLogger log(getLogWriter());
    if (!finalBuf) {
        log.logLevel2("null pointer %s in file %s at line %d", "finalBuf", kSourceFile, __LINE__);
        return E_INVALIDARG;
    }
    if (!finalBuf->pBits) {
        log.logLevel2("null pointer %s in file %s at line %d", "finalBuf->pBits", kSourceFile, __LINE__);
        return E_INVALIDARG;
    }
    // The navigator cannot place a rectangle without a positive, finite
    // extent: such a request would otherwise come out as some other scene.
    if (!std::isfinite(geoRect.x) || !std::isfinite(geoRect.y) || !std::isfinite(geoRect.width) ||
        !std::isfinite(geoRect.height) || !(geoRect.width > 0) || !(geoRect.height > 0)) {
        log.logLevel2("bad geographic rectangle in file %s at line %d", kSourceFile, __LINE__);
        return E_INVALIDARG;
    }
    if (!containedImp()) {
        log.logLevel2("null pointer %s in file %s at line %d", "getContainedImp()", kSourceFile, __LINE__);
        return E_FAIL;
    }

    Held<IHCGeoSpatialReference> srsNative;
    // An image without a reference can answer S_OK with a null pointer, which the reference check
    // below treats as having no reference; Held releases any non-null reference on every return.
    HRESULT hr = GetSpatialReference(&srsNative.p);
    log.logResult(hr, "%s (file: %s line: %d)", "GetSpatialReference(&srsNative)", kSourceFile, __LINE__);
    // E_NOINTERFACE here means nothing below answers IHCGeoSpatialInfo; the reason is written at
    // level 1 and the code is returned as it is.
    if (hr == E_NOINTERFACE)
        log.logLevel1("HCvGeoContentBase: the image has no coordinate system for a geographic request");
    if (FAILED(hr))
        return hr;

    HCvSpatialDomain geoDomainNative{};
    hr = GetSpatialDomain(&geoDomainNative);
    log.logResult(hr, "%s (file: %s line: %d)", "GetSpatialDomain(&geoDomainNative)", kSourceFile, __LINE__);
    if (FAILED(hr))
        return hr;

    // A given srs needs a native reference that matches it, and a null srs needs the image to have
    // none; with both null the request goes on.
    if (srs ? !(srsNative.p && sameSpatialReference(srs, srsNative.p)) : srsNative.p != nullptr)
        return HCV_E_GEO_MISMATCH;

    // The navigator works on a copy, so finalBuf keeps its scene when any later step fails; only a
    // successful decode writes back.
    HCvDecodeBuffer request = *finalBuf;
    try {
        HCvRasterProps props;
        // The derived class's properties where it has its own.
        hr = static_cast<IHCContentImp*>(this)->GetRasterProps(&props);
        log.logResult(hr, "%s (file: %s line: %d)", "GetRasterProps(&props)", kSourceFile, __LINE__);
        if (FAILED(hr))
            return hr;

        HCvGeoNavigator nav;
        // An image or georeference the navigator refuses leaves no scene
        // that could fit the buffer.
        if (!nav.setImage(props))
            return HCV_E_GEO_MISMATCH;
        // The view is the buffer's size in pixels, and zoomToFit chooses the magnification at
        // which the rectangle fits it.
        nav.setViewSize(finalBuf->scene.width, finalBuf->scene.height, HCV_SPACE_MAG);
        if (!nav.setGeoReference(geoDomainNative))
            return HCV_E_GEO_MISMATCH;
        nav.zoomToFit(geoRect, HCV_SPACE_GEO, 0.5);
        // The rectangle is placed on the content's own grid at the
        // magnification chosen, where the content gives one.
        HCvSpatialDomain atMag{};
        bool hasGrid = false;
        {
            // The content is asked for its grid under the lock, as every call below is; without a
            // grid the native georeference set above stays.
            HCWinMutexLock lock(&m_belowMutex);
            hasGrid = gridAtMag(*static_cast<IHCContentImp*>(this), nav.getMagnification(), atMag);
        }
        if (hasGrid && !nav.setGeoReference(atMag))
            return HCV_E_GEO_MISMATCH;
        nav.setView(geoRect, HCV_SPACE_GEO);
        // The rounded scene for the rectangle at the chosen magnification is written into request.
        nav.getScene(request, HCV_SPACE_MAG, true);
    } catch (const HCUtilException&) {
        // Exceptions thrown while building the scene, from either the utility layer or allocation,
        // are returned as E_OUTOFMEMORY.
        return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    // A magnification clamped to the image's range, or a rectangle of another aspect, gives a
    // scene of another size. For example, 32 x 16 units at 2 units per pixel into a 64 x 32 buffer
    // would need magnification 4. Such a scene is refused rather than decoded into a buffer it
    // does not fit.
    if (request.scene.width != finalBuf->scene.width || request.scene.height != finalBuf->scene.height)
        return HCV_E_GEO_MISMATCH;
    // The call dispatches to a derived class's Decode where it has one, so a cache over this base
    // serves geographic requests from its tiles.
    hr = static_cast<IHCContentImp*>(this)->Decode(&request, HCV_BEST_QUALITY, nullptr);
    if (SUCCEEDED(hr)) {
        // Only the scene and the two reserved fields are copied back; the buffer's pixels were
        // written in place through the copied pBits.
        finalBuf->scene = request.scene;
        finalBuf->reserved1 = request.reserved1;
        finalBuf->reserved2 = request.reserved2;
    }
    return hr;
}

HRESULT HCvGeoContentBase::SetRealParameter(double value)
{
    // Stored as given, with no range check; nothing in this class reads either value.
    m_realParameter = value;
    return S_OK;
}

double HCvGeoContentBase::GetRealParameter()
{
    return m_realParameter;
}

HRESULT HCvGeoContentBase::SetIntegerParameter(uint32_t value)
{
    m_integerParameter = value;
    return S_OK;
}

uint32_t HCvGeoContentBase::GetIntegerParameter()
{
    return m_integerParameter;
}

} // namespace Halcyra
