// The steps of the decode pipeline that the decoder content object builds
// for one decode (hc_dtImageStage.cpp): each puts filters over the stage
// held by `top` only when the buffer calls for them. A step that fails sets
// `failed` to the name of the filter it could not set up (null when it
// logged its own reason) and gives a status.
//
// Called under the decoder's mutex; the stage below is only read.
#pragma once

#include "hc_log.h"
#include "hci_stage.h"
#include "hcv_decodeBuffer.h"

#include <cstdint>

namespace Halcyra {

class HCIBandBuffer;
class IHCGeoSpatialReference;

// A status as the HRESULT the content boundary gives: S_OK, E_OUTOFMEMORY
// for 8, else the status ORed with 0x80040000.
inline HRESULT statusResult(int32_t status)
{
    if (status == HC_OK)
        return S_OK;
    if (status == HC_OUT_OF_MEMORY)
        return E_OUTOFMEMORY;
    return static_cast<HRESULT>(statusToHResult(status));
}

// Output band i takes band bandList[i] of the stage (count bands, colour
// space `space`). 50231 when a listed band is not below the stage's band
// count.
int32_t selectListedBands(HCIRefPtr<HCIImageStage>& top, const uint16_t* bandList, uint32_t count,
                          HCIColorSpaceCode space);

// Alpha mask, dynamic range, colour transformation and band count, innermost
// first, until the stage delivers the target pixel.
int32_t wrapForTarget(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target, const char*& failed);

// The band order the buffer's sample map asks for. Band-sequential buffers
// need planes at a positive, even step (status 1 and the layout message at
// level 3 otherwise); band-interleaved ones a sample map that places every
// band at its own position (status 1 otherwise). Bands are reordered so that
// output band k is the band the map puts at position k.
int32_t arrangeForLayout(HCIRefPtr<HCIImageStage>& top, const HCvDecodeBuffer& buffer, const HCIOLogger& log,
                         const char*& failed);

// When the scene reaches outside the stage at its magnification, the stage
// is placed in a canvas that is exactly the scene, showing the background
// outside the image: the stage's own, or else the lowest value its samples
// hold in every band (HCISample::setToLowest: the bottom of the range the
// buffer holds, whatever its type, and transparent alpha); the scene then
// starts at (0, 0).
int32_t embedIfOutside(HCIRefPtr<HCIImageStage>& top, HCISceneRect& scene, const char*& failed);

// Copies the scene buffer into the host's memory in the buffer's layout,
// never more columns and rows than the buffer holds. Status 1 for a band
// order other than the two, or a scene buffer whose band count is not the
// buffer's samples per pixel.
int32_t copyToBuffer(const HCIBandBuffer& scene, const HCvDecodeBuffer& buffer, const HCIOLogger& log);

// A new spatial reference object holding the WKT (count 1 for the caller).
HRESULT makeSpatialReference(const char* wkt, IHCGeoSpatialReference** reference);

} // namespace Halcyra
