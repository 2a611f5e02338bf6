// The transposer content object: presents the image of the object below
// rotated clockwise by 90, 180 or 270 degrees.
#pragma once

#include "hcv_contentBase.h"
#include "hcv_pixelchainInterfaces.h"

#include <cstdint>

namespace Halcyra {

// The source scene that a scene of the rotated image comes from. W and H
// are the rotated image's size at the magnification the navigator settles
// on for the rotated properties, rounded up as a decoder sizes an image at a
// magnification; the magnification stays.
// Angle 0 (and any other angle) gives the scene unchanged. May throw
// HCUtilException 8.
HCvScene mapSceneToSource(const HCvScene& scene, const HCvRasterProps& rotated, uint32_t angle);

// Decodes the source-oriented scene from the object below into a temporary
// buffer and rotates it into the caller's buffer. The temporary buffer takes
// the caller's colour model, samples per pixel, data type and bits per
// sample (the object below converts, as the shared capability flags allow),
// so that any buffer the check accepts can be rotated. Whole pixels move,
// every sample as it is, whatever the colour model (multiband of any band
// count, alpha included); only 8- and 16-bit samples (signed or not) can.
//
// Thread safety: none of its own (the angle and the cached properties are
// not guarded); one call at a time per object.
//
// The georeference turns with the pixels (IHCGeoSpatialInfo, answered before
// the object below's): at 180 degrees the far corner's pixel becomes the
// first and both resolutions change sign; at 0 it is the one below. At a
// reduced magnification the pixels turn about the grid there, whose size is
// rounded up: its far corner is not the full-resolution one scaled when the
// size times the magnification is not whole, so the turned grid at a
// magnification is given through IHCSpatialDomainAtMag. A grid
// turned by 90 or 270 degrees needs rotation terms that a spatial domain
// has no place for: GetSpatialDomain then fails (E_FAIL, the reason logged
// at level 2), so that no caller takes the unturned georeference for the
// turned pixels.
class HCvTransposerImp : public HCvContentBase,
                         public IHCTransposer,
                         public IHCTransposerImp,
                         public IHCGeoSpatialInfo,
                         public IHCSpatialDomainAtMag {
public:
    HCvTransposerImp();
    ~HCvTransposerImp() override;

    HC_COM_FORWARD_IUNKNOWN

    static HRESULT createInstance(IUnknown* outer, IUnknown** out);

    // IHCTransposer, IHCTransposerImp, IHCGeoSpatialInfo,
    // IHCSpatialDomainAtMag, then the content base's.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // 0, 90, 180 or 270 (E_INVALIDARG for any other value, 360 and angles
    // that were negative included; the angle is kept). Refreshes the cached
    // properties and layout from the object below when it answers; S_OK.
    HRESULT SetAngle(uint32_t angle) override;
    // Rotates source into destination. E_INVALIDARG for a null or
    // unaddressable buffer, no pixel memory, a destination whose size is not
    // exactly the rotated source's, or colour models, samples per pixel,
    // data types or bits that differ; E_FAIL for an angle other than 90,
    // 180, 270, float samples (the reason logged at level 2), more than 254
    // samples per pixel and failures inside the transformer. Each buffer
    // covers floor(v + 0.5) columns and rows.
    HRESULT Transpose(const HCvDecodeBuffer* source, HCvDecodeBuffer* destination, uint32_t angle) override;

    // The content base's Init; when it succeeds, the rotated properties are
    // cached (GetRasterProps) and their result given.
    HRESULT Init() override;
    // The object below's properties with width and height swapped at 90 and
    // 270; caches them and the native layout of the whole rotated image.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // Checks the buffer against the cached layout and properties; angle 0
    // is the plain decode below and its result. Otherwise the mapped scene is
    // decoded into a temporary buffer and, for a quality other than 0,
    // rotated in; the decode state fields follow on success.
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;

    // The object below's domain turned with the pixels (see above): the
    // domain at magnification 1.
    HRESULT GetSpatialDomain(HCvSpatialDomain* domain) override;
    // The grid below at the magnification (its own IHCSpatialDomainAtMag,
    // or its spatial domain scaled) turned about that grid's size rounded
    // up, as Decode turns the pixels. E_INVALIDARG for a null pointer or a
    // magnification that is not positive and finite; the failure of the
    // object below, or E_FAIL without one or at 90 and 270.
    HRESULT GetSpatialDomainAtMag(double magnification, HCvSpatialDomain* domain) override;
    // The object below's reference: turning keeps the coordinate system.
    HRESULT GetSpatialReference(IHCGeoSpatialReference** reference) override;

private:
    HRESULT refresh();

    uint32_t m_angle = 0;
    HCvRasterProps m_props;
    HCvBufferLayout m_layout{};
};

} // namespace Halcyra
