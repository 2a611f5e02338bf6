/*
 * Presents the content below turned by 0, 90, 180 or 270 degrees. refresh reads the source's
 * raster properties and swaps width and height for a quarter turn. It caches them in m_props, with
 * a full-image layout in m_layout. Decode validates against that cache, maps the requested scene
 * back into the source's frame, and decodes it into a temporary buffer in the caller's sample
 * layout. Transpose then turns those pixels into the caller's buffer. Georeference calls pass
 * through to the content below, with the spatial domain flipped for 180 degrees and refused for 90
 * and 270.
 */
#include "hcv_transposerImp.h"

#include "hc_log.h"
#include "hcv_geoContentBase.h"
#include "hcv_navigator.h"
#include "hcv_pixelchainGuard.h"
#include "hcv_sampleAccess.h"
#include "hcx_transposer.h"

#include <cmath>

namespace Halcyra {

namespace {

// 0 is not a right angle here; callers that accept no turn test for it separately.
bool rightAngle(uint32_t angle)
{
    return angle == 90 || angle == 180 || angle == 270;
}

template <class T>
void rotate(const HCvDecodeBuffer& source, HCvDecodeBuffer& destination, uint32_t angle)
{
    // Turning moves whole pixels: every sample goes as it is, whatever the
    // colour model says of it (multiband of any band count, alpha).
    ImageBufferInfo in;
    ImageBufferInfo out;
    decodeBufferToSampleInfo(source, in);
    decodeBufferToSampleInfo(destination, out);
    // Mode 0 for 90 degrees, 1 for 180, and 2 for the rest, which Transpose limits to 270.
    Transposer<T> transposer(angle == 90 ? 0u : angle == 180 ? 1u : 2u);
    transposer.setInputRaster(source.pBits, coveredCount(source.scene.width), coveredCount(source.scene.height),
                              source.layout.rowBytes, in);
    transposer.setOutputRaster(destination.pBits, coveredCount(destination.scene.width),
                               coveredCount(destination.scene.height), destination.layout.rowBytes, out);
    transposer.transform();
}

} // namespace

namespace {

// The rotated image's size at the magnification the navigator settles on
// for its properties, rounded up as a decoder sizes an image there.
void turnedSizeAtMag(const HCvRasterProps& rotated, double mag, double& width, double& height)
{
    HCvNavigator navigator;
    navigator.setImage(rotated);
    navigator.setMagnification(mag, HCV_SPACE_NORMALIZED, 0.5);
    HCvDecodeBuffer view{};
    navigator.getScene(view, HCV_SPACE_MAG, false);
    // The size at the magnification rounded up, as the object below gives
    // it: the last column or row of an odd size is a whole pixel there. The
    // tolerance keeps an exact size that the product misses by a rounding
    // error from gaining a pixel.
    width = std::ceil(view.scene.width - 1e-9);
    height = std::ceil(view.scene.height - 1e-9);
}

} // namespace

HCvScene mapSceneToSource(const HCvScene& scene, const HCvRasterProps& rotated, uint32_t angle)
{
    HCvScene result = scene;
    // Any other angle, 0 included, leaves the scene as it is.
    if (!rightAngle(angle))
        return result;
    double W = 0, H = 0;
    // W and H are the turned image's size at the scene's magnification, the frame the request is
    // given in.
    turnedSizeAtMag(rotated, scene.mag, W, H);
    const double x = scene.x, y = scene.y, w = scene.width, h = scene.height;
    switch (angle) {
    // With W 10, a scene at x 2, y 1, 3 wide and 4 high reads the source at x 1, y 10 - 5 = 5, 4
    // wide and 3 high.
    case 90:
        result.x = y;
        result.y = W - (x + w);
        result.width = h;
        result.height = w;
        break;
    case 180:
        // With W 10 and H 8, the same scene reads the source at x 5, y 3, with its size unchanged.
        result.x = W - (x + w);
        result.y = H - (y + h);
        break;
    // Reached only for 270, because rightAngle passed; with H 8 the scene above reads the source
    // at x 8 - 5 = 3, y 2, 4 wide and 3 high.
    default: // 270
        result.x = H - (y + h);
        result.y = x;
        result.width = h;
        result.height = w;
        break;
    }
    return result;
}

HCvTransposerImp::HCvTransposerImp() = default;
HCvTransposerImp::~HCvTransposerImp() = default;

HRESULT HCvTransposerImp::createInstance(IUnknown* outer, IUnknown** out)
{
    return createComObject<HCvTransposerImp>(outer, out);
}

HRESULT HCvTransposerImp::NDQueryInterface(const IID& iid, void** out)
{
    // A null out is refused before any lookup; four interfaces are handed out here and every other
    // IID goes to HCvContentBase.
    if (!out)
        return E_INVALIDARG;
    if (iid == IID_IHCTransposer)
        return handOut(static_cast<IHCTransposer*>(this), out);
    if (iid == IID_IHCTransposerImp)
        return handOut(static_cast<IHCTransposerImp*>(this), out);
    if (iid == IID_IHCGeoSpatialInfo)
        return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
    if (iid == IID_IHCSpatialDomainAtMag)
        return handOut(static_cast<IHCSpatialDomainAtMag*>(this), out);
    return HCvContentBase::NDQueryInterface(iid, out);
}

HRESULT HCvTransposerImp::GetSpatialDomain(HCvSpatialDomain* domain)
{
    return GetSpatialDomainAtMag(1.0, domain);
}

HRESULT HCvTransposerImp::GetSpatialDomainAtMag(double magnification, HCvSpatialDomain* domain)
{
    // The negated comparison also refuses NaN, and isfinite refuses infinity, so the divisions
    // below always get a positive, finite divisor.
    if (!domain || !(magnification > 0.0) || !std::isfinite(magnification))
        return E_INVALIDARG;
    IHCContentImp* below = containedImp();
    if (!below)
        return E_FAIL;
    // The grid below at the magnification: its own answer, or its spatial
    // domain scaled about the upper-left corner.
    HCvSpatialDomain d{};
    HRESULT hr = S_OK;
    void* found = nullptr;
    if (SUCCEEDED(below->FindInterface(IID_IHCSpatialDomainAtMag, &found)) && found) {
        auto* atMag = static_cast<IHCSpatialDomainAtMag*>(found);
        hr = atMag->GetSpatialDomainAtMag(magnification, &d);
        atMag->Release();
    } else {
        IHCGeoSpatialInfo* info = spatialInfoBelow(below, hr);
        if (!info)
            return hr;
        hr = info->GetSpatialDomain(&d);
        info->Release();
        // At magnification 2, a step of 1.0 per pixel becomes 0.5, while the upper-left corner
        // stays where it was.
        d.xres /= magnification;
        d.yres /= magnification;
    }
    if (FAILED(hr))
        return hr;
    if (m_angle == 0) {
        *domain = d;
        return hr;
    }
    if (m_angle != 180) {
        HCIOLogger(getLogWriter())
            .logLevel2("a grid turned by %u degrees needs rotation terms that a spatial domain cannot carry; "
                       "no georeference is given",
                       static_cast<unsigned>(m_angle));
        return E_FAIL;
    }
    HCvRasterProps props;
    // The unturned source's properties, which for 180 degrees have the same width and height as
    // the turned image.
    hr = HCvContentBase::GetRasterProps(&props);
    if (FAILED(hr))
        return hr;
    return pixelchainGuard([&]() -> HRESULT {
        // The pixels turn about the grid at the magnification, its size
        // rounded up (mapSceneToSource): the far corner of that grid's last
        // pixel becomes the upper-left corner, and the steps run the other
        // way.
        double W = 0, H = 0;
        turnedSizeAtMag(props, magnification, W, H);
        // With ulx 100, xres 2 and W 50, the turned grid starts at 200 and steps by -2.
        domain->ulx = d.ulx + W * d.xres;
        domain->uly = d.uly + H * d.yres;
        domain->xres = -d.xres;
        domain->yres = -d.yres;
        return S_OK;
    });
}

HRESULT HCvTransposerImp::GetSpatialReference(IHCGeoSpatialReference** reference)
{
    if (!reference)
        return E_INVALIDARG;
    *reference = nullptr;
    // reference is cleared first, so the early failure return leaves it null; the reference below
    // is passed on unchanged at any angle.
    HRESULT hr = S_OK;
    IHCGeoSpatialInfo* info = spatialInfoBelow(containedImp(), hr);
    if (!info)
        return hr;
    hr = info->GetSpatialReference(reference);
    info->Release();
    return hr;
}

HRESULT HCvTransposerImp::SetAngle(uint32_t angle)
{
    if (angle != 0 && !rightAngle(angle))
        return E_INVALIDARG;
    // Stored before refresh so the cache is rebuilt with the new angle; without a contained
    // object, Init or GetRasterProps rebuilds it later.
    m_angle = angle;
    if (containedImp())
        refresh(); // a source without properties leaves the cache as it was
    return S_OK;
}

HRESULT HCvTransposerImp::refresh()
{
    // m_props and m_layout are written only after the source's properties are read, so a failure
    // leaves the earlier cache in place.
    return pixelchainGuard([&]() -> HRESULT {
        HCvRasterProps props;
        const HRESULT hr = HCvContentBase::GetRasterProps(&props);
        if (FAILED(hr))
            return hr;
        if (m_angle == 90 || m_angle == 270)
            std::swap(props.width, props.height);
        HCvDecodeBufConfig whole;
        // The layout a buffer over the whole turned image would have, which Decode checks each
        // request against.
        HCvDecodeBufConfig::initFullImage(whole, props, false);
        m_props = props;
        m_layout = whole.layout;
        return hr;
    });
}

HRESULT HCvTransposerImp::Init()
{
    const HRESULT hr = HCvContentBase::Init();
    if (FAILED(hr))
        return hr;
    return refresh();
}

HRESULT HCvTransposerImp::GetRasterProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    // Refreshed on every call, so changed source properties are seen; a failed refresh returns
    // before m_props is copied out.
    const HRESULT hr = refresh();
    if (FAILED(hr))
        return hr;
    return pixelchainGuard([&]() -> HRESULT {
        *props = m_props;
        return hr;
    });
}

HRESULT HCvTransposerImp::Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress)
{
    if (!buffer)
        return E_INVALIDARG;
    return pixelchainGuard([&]() -> HRESULT {
        HRESULT hr = validate(*buffer, m_layout, m_props);
        if (FAILED(hr))
            return hr;
        // No turn: the caller's buffer goes straight to the content below.
        if (m_angle == 0)
            return HCvContentBase::Decode(buffer, quality, progress);
        // The scene is mapped with the turned properties, and the temporary is sized to the result
        // in the source's frame.
        const HCvScene scene = mapSceneToSource(buffer->scene, m_props, m_angle);
        HCvRasterProps sourceProps;
        hr = HCvContentBase::GetRasterProps(&sourceProps);
        if (FAILED(hr))
            return hr;
        HCvDecodeBufConfig temporary;
        HCvDecodeBufConfig::init(temporary, scene, sourceProps, false);
        // The caller's sample layout, so that the object below converts.
        const HCvBufferLayout& wanted = buffer->layout;
        HCvDecodeBufConfig::setColorModel(temporary, wanted.colorModel);
        // A different sample count changes the pixel stride too, and recompute is then run on the
        // changed layout.
        if (temporary.layout.samplesPerPixel != wanted.samplesPerPixel) {
            temporary.layout.samplesPerPixel = wanted.samplesPerPixel;
            temporary.layout.pixelStride = wanted.samplesPerPixel;
            HCvDecodeBufConfig::recompute(temporary);
        }
        HCvDecodeBufConfig::setDataType(temporary, wanted.sampleType);
        HCvDecodeBufConfig::setBitsPerSample(temporary, wanted.bitsPerSample);
        // With quality 0, nothing is allocated or turned, but the decode below still runs and its
        // reserved fields are copied back. An alloc result of 0 means no memory.
        if (quality != 0 && HCvDecodeBufConfig::alloc(temporary, getLogWriter()) == 0)
            return E_OUTOFMEMORY;
        hr = HCvContentBase::Decode(&temporary, quality, progress);
        if (FAILED(hr))
            return hr;
        if (quality != 0)
            hr = Transpose(&temporary, buffer, m_angle);
        if (SUCCEEDED(hr)) {
            // The reserved fields set by the decode below reach the caller only when the whole
            // call succeeds.
            buffer->reserved1 = temporary.reserved1;
            buffer->reserved2 = temporary.reserved2;
        }
        return hr;
    });
}

HRESULT HCvTransposerImp::Transpose(const HCvDecodeBuffer* source, HCvDecodeBuffer* destination, uint32_t angle)
{
    if (!source || !destination || !isAddressable(source) || !isAddressable(destination))
        return E_INVALIDARG;
    if (!rightAngle(angle))
        return E_FAIL;
    const HCvScene& s = source->scene;
    const HCvScene& d = destination->scene;
    const bool turned = angle == 90 || angle == 270;
    // A quarter turn needs the destination's sides swapped: a 300 by 200 source needs a 200 by 300
    // destination, while 180 needs the same size.
    const bool shaped = turned ? (d.width == s.height && d.height == s.width)
                               : (d.width == s.width && d.height == s.height);
    const HCvBufferLayout& sl = source->layout;
    const HCvBufferLayout& dl = destination->layout;
    // Colour model, sample count, type and bit depth must match exactly, since pixels are moved
    // without conversion; Decode sets up its temporary to meet this.
    if (!shaped || sl.colorModel != dl.colorModel || sl.samplesPerPixel != dl.samplesPerPixel ||
        sl.sampleType != dl.sampleType || sl.bitsPerSample != dl.bitsPerSample)
        return E_INVALIDARG;
    if (sl.sampleType != HCV_TYPE_UINT8 && sl.sampleType != HCV_TYPE_INT8 && sl.sampleType != HCV_TYPE_UINT16 &&
        sl.sampleType != HCV_TYPE_INT16) {
        HCIOLogger(getLogWriter())
            .logLevel2("the transposer turns 8- and 16-bit samples only, not sample type %u",
                       static_cast<unsigned>(sl.sampleType));
        return E_FAIL;
    }
    if (sl.samplesPerPixel == 0 || sl.samplesPerPixel > HCX_MAX_PLAIN_SAMPLES) {
        HCIOLogger(getLogWriter())
            .logLevel2("the transposer turns 1 to %u samples per pixel, not %u", HCX_MAX_PLAIN_SAMPLES,
                       static_cast<unsigned>(sl.samplesPerPixel));
        return E_FAIL;
    }
    return pixelchainGuard([&]() -> HRESULT {
        // Signed and unsigned samples of one width share a routine because their bits are moved
        // unchanged.
        if (sl.sampleType == HCV_TYPE_UINT8 || sl.sampleType == HCV_TYPE_INT8)
            rotate<uint8_t>(*source, *destination, angle);
        else
            rotate<uint16_t>(*source, *destination, angle);
        return S_OK;
    });
}

} // namespace Halcyra
